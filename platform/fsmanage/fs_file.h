#pragma once
// Stands in for the file-system manager's file calls: files under the sandbox root written
// through a cache in whole 128 KiB pieces, recordings reported by FILE_NEW and FILE_END.
// Writes to the card meet its state: once the card is taken out they fail with EIO and
// CARD_BAD is reported, once they would exceed the card's size (run/card "size_mib=") they
// fail with ENOSPC and FS_NOSPC is reported, each once per file; a failed write-out sticks.
// Callers use each descriptor from one thread at a time; paths are device paths.

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

// Opens a file. A file created in a recording folder is a new recording: room is made for
// it within its folder's share and FILE_NEW reported (FILE_END at its close). The cache
// (about a second of the recorders' bit rate) is written out before any seek, read, size
// query or close. A descriptor, or -1 with errno: ENODEV for a path on the card while it is
// not mounted, EBUSY when a file still being written would be created again (two
// recordings named in the same second must not truncate one another).
int fs_manage_open(const char* path, int flags, mode_t mode);
ssize_t fs_manage_write(int fd, const void* buf, size_t size);
ssize_t fs_manage_read(int fd, void* buf, size_t size);
int64_t fs_manage_lseek(int fd, int64_t offset, int whence);
// 0 with st filled (the size includes cached data), or -1.
int fs_manage_fstat(int fd, struct stat* st);
int fs_manage_close(int fd);
// Writes the cache out. 0 or -1.
int fs_manage_writetrail(int fd);
// End of the data written so far (cached data included), -1 for an unknown descriptor.
int64_t fs_manage_get_tailoff(int fd);

// Pictures and thumbnails: written straight through. flags 65 is write-only and create.
int fs_picture_open(const char* path, int flags, mode_t mode);
ssize_t fs_picture_write(int fd, const void* data, size_t size);
int fs_picture_close(int fd);
// Writes one whole picture file. Bytes written, or -1.
ssize_t fs_picture_mjpg_write(const char* path, const void* data, size_t size);

// The recorders' current and configured total bit rates (bits per second); the cache is
// sized from the current one. 0.
int fs_cache_set_bitrate(int current, int original);

// Closes out every open file when the manager is released: the cache is written, later
// calls on the descriptor fail (EIO) and only fs_manage_close releases it, so that a
// descriptor number is never reused under a writer that still holds it.
void fs_file_release_all();

// ---- For tests of the callers.

// Records every call (e.g. "open 0x241 /mnt/sdcard/Drive/x.mp4", "write 131072",
// "lseek 0 0", "close") while on.
void fs_manage_trace(bool on);
std::vector<std::string> fs_manage_trace_take();
// Every fs_cache_set_bitrate pair since the last call, in order.
std::vector<std::pair<int, int>> fs_cache_bitrate_take();
