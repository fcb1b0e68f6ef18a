#pragma once
// Kernel device events (uevents) on the host. On the board they come from a netlink socket;
// here from a UNIX datagram socket bound at /run/uevent under the root, which carries the
// kernel's byte format ("ACTION@DEVPATH\0KEY=VALUE\0..."). The socket file is mode 0600, so
// only the program's own user may send: the host's form of accepting events from the kernel
// alone. The board simulator, the tests and the stand-ins send with board_uevent_send.

#include <cstddef>

// A datagram socket for the listener. The descriptor, or -1 with errno set.
int board_uevent_socket();

// Binds fd at /run/uevent: a socket file left by an earlier run is replaced, the file is
// made mode 0600. 0, or -1 with errno set (ENAMETOOLONG, with a line on stderr, when the
// root is too long for a socket address).
int board_uevent_bind(int fd);

// Sends one datagram to the listener. 0, or -1 with errno set (ENOENT or ECONNREFUSED
// while nobody has bound it).
int board_uevent_send(const void* data, size_t len);
