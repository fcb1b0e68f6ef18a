#pragma once
// File calls of the program on device paths. Each maps its path under the sandbox root
// (board/root.h) and then does what the libc call of the same name does; a refused path
// fails with errno set, as the call would.

#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

// A FIFO under /dev/input/ (the board's input devices) opens read-write and non-blocking
// whatever flags ask, so that opening one never waits for a writer.
int board_open(const char* path, int flags, mode_t mode = 0);
FILE* board_fopen(const char* path, const char* mode);
DIR* board_opendir(const char* path);
int board_stat(const char* path, struct stat* st);
int board_lstat(const char* path, struct stat* st);
int board_statfs(const char* path, struct statfs* st);
int board_access(const char* path, int mode);
int board_mkdir(const char* path, mode_t mode);
int board_unlink(const char* path);
int board_rmdir(const char* path);
int board_remove(const char* path);
int board_rename(const char* from, const char* to);
int board_truncate(const char* path, off_t size);
int board_chmod(const char* path, mode_t mode);
// Makes a FIFO (the live stream's pipes under /tmp).
int board_mkfifo(const char* path, mode_t mode);

// Creates the folder and its parents (mkdir -p). 0 when it exists afterwards.
int board_mkdirs(const char* path, mode_t mode);

// Writes len bytes to a device file (truncating, or appending), as a shell "echo >" or a
// sysfs write would. A write of "0" to the power controller's switch-off attribute is
// noticed here and ends the process as a power cut would (board/power.h).
// Returns the bytes written, or -1.
int board_write_file(const char* path, const void* data, size_t len, bool append);

// Reads at most size-1 bytes of a device file into buf, terminated. Bytes read, or -1.
int board_read_file(const char* path, char* buf, size_t size);
