#pragma once
// Waiting on device nodes. On the board select() reports a driver's state; here a stand-in's
// node is a regular file, which select() always finds ready, so a program that waits on such
// a node goes through board_select. A stand-in registers a wait handler for its node that
// tells which conditions the node shows now, and calls board_device_notify whenever they may
// have changed; every other descriptor behaves as under select().

#include <sys/select.h>
#include <sys/time.h>

// Conditions a node shows, as select() reports them.
enum {
    BOARD_WAIT_READ = 1,
    BOARD_WAIT_WRITE = 2,
    BOARD_WAIT_EXCEPT = 4,
};

// Conditions of one node now: fd as the program opened it, the device path it was opened on.
using board_wait_fn = int (*)(int fd, const char* devpath);

// Registers a wait handler for a device path (exact, or a prefix ending in '*'; an exact path
// wins over a prefix, as for board_register_device).
void board_register_device_wait(const char* devpath, board_wait_fn fn);

// select() over any descriptors. A null timeout waits until something is ready; the timeout
// is virtual time (board/clock.h). Returns the number of ready conditions, 0 at the timeout,
// or -1 with errno (EINTR for a signal, EBADF for a closed descriptor, EINVAL).
int board_select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, struct timeval* timeout);

// Wakes every board_select in progress to look at the stand-in nodes again. Safe from any
// thread, also from inside a wait or ioctl handler.
void board_device_notify();
