#pragma once
// Device requests. On the board the program's ioctls reach drivers; here the device nodes
// are regular files under the sandbox root, which answer ENOTTY, so every request goes
// through board_ioctl, which finds the node a descriptor was opened on and lets that
// device's handler act on files under the root. Built in: the RTC (/dev/rtc0, a text file
// of local time "YYYY-MM-DD HH:MM:SS" that runs on from its last write), the watchdog
// (/dev/watchdog, whose state lands in run/watchdog), NAND vendor storage
// (/dev/vendor_storage, one file per item in dev/vendor_storage.d/), the G-sensor
// (/dev/bma250, 6-byte records) and the input nodes' names (/dev/input/eventN,
// board/input.h). Stand-ins add their own devices with board_register_device.

#include <cstddef>

// Handler of one device: fd as opened by the program, the device path it was opened on.
using board_ioctl_fn = int (*)(int fd, const char* devpath, unsigned long request, void* arg);

// Registers a handler for a device path (exact match, or prefix when it ends in '*').
void board_register_device(const char* devpath, board_ioctl_fn fn);

// -1 with errno ENOTTY when no handler knows the descriptor's node.
int board_ioctl(int fd, unsigned long request, void* arg);

// The device path (as the program knows it) that a descriptor was opened on; -1 when the
// descriptor is not a file under the root.
int board_fd_devpath(int fd, char* out, size_t size);
