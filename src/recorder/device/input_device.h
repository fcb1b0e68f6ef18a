#pragma once
// Finding an input device by its name, as the sensors do at their start: every entry of
// /dev/input but "." and ".." is opened read-only and asked its name (EVIOCGNAME, at most
// limit bytes into a zeroed buffer); the first of the wanted name is kept, every other
// descriptor closed. Any thread.

#include <cstddef>
#include <functional>

// Called for each device asked: its name ("" when it gave none), its path, and whether it is
// the one kept.
using input_device_seen = std::function<void(const char* devname, const char* path, bool kept)>;

// The kept descriptor, or -1 when none has the name or the folder cannot be read.
int input_device_find(const char* name, size_t limit, const input_device_seen& seen = nullptr);
