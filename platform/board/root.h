#pragma once
// The sandbox root: every absolute path of the device (/mnt/sdcard, /sys, /dev, /proc, /tmp,
// /vexmora) is opened under the folder named by VEXMORA_ROOT, never on the host itself.
// Paths inside records, messages and logs stay the device's own; map them only at the point
// of I/O (board/files.h does that for every call that takes a path).

#include <cstddef>
#include <string>

// Reads VEXMORA_ROOT and checks it: refused (-1, with the reason on stderr) when unset,
// empty, relative, missing, not a folder, or resolving to "/". 0 once the root is set.
int board_root_init();

// Sets the root directly (tests, tools). Same checks as board_root_init.
int board_set_root(const char* dir);

// The root in use, "" before one is set. The first mapping without a root tries
// board_root_init itself.
const char* board_root();

// Maps an absolute device path into out. -1 with errno set when the path is relative
// (EINVAL), climbs with a ".." component (EACCES), does not fit (ENAMETOOLONG) or no root
// is set (ENOENT).
int board_map(const char* devpath, char* out, size_t size);

// The same as a string, "" when refused.
std::string board_path(const char* devpath);

// True for a single file name read from outside (the card, the phone): not empty, not
// "." or "..", no '/'. Such a name may be joined to a folder without leaving it.
bool board_name_ok(const char* name);
