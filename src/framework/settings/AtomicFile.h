#pragma once
// Whole-file replacement for the settings stores: the content goes to a temporary file beside
// the target, is flushed to the card and renamed over the target, so that a reader, a second
// writer or a power cut sees the old file or the new one, never a torn or mixed one.
// Calls are serialised process-wide.

#include <cstddef>
#include <sys/types.h>

// Writes len bytes as the whole of a device file, created with the given mode. 0 or -1
// (the old file is then left as it was).
int writeFileAtomic(const char* devpath, const void* data, size_t len, mode_t mode);
