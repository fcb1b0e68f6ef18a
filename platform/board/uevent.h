#pragma once
// Kernel device events (uevents) on the host. On the board they come from a netlink socket;
// here they are datagrams to a UNIX socket bound at /run/uevent under the root, in the
// kernel's byte format: "ACTION@DEVPATH", then "KEY=VALUE" fields, each ended by a zero byte.
// The socket file is mode 0600, so only the program's own user may send: the host's form of
// accepting events from the kernel alone. With nobody bound an event is lost, as on a board
// where no one listens. The board simulator, the tests and the stand-ins send.

#include <cstddef>
#include <initializer_list>

// A datagram socket for the listener. The descriptor, or -1 with errno set.
int board_uevent_socket();

// Binds fd at /run/uevent: a socket file left by an earlier run is replaced, the file is
// made mode 0600. 0, or -1 with errno set (ENAMETOOLONG, with a line on stderr, when the
// root is too long for a socket address).
int board_uevent_bind(int fd);

// Sends one datagram as it is. 0, or -1 with errno set (ENOENT or ECONNREFUSED while
// nobody has bound the socket).
int board_uevent_send(const void* data, size_t len);

// Sends one event: action ("add", "remove", ...), the device path, then the extra fields
// ("SUBSYSTEM=net", ...). ACTION, DEVPATH and SEQNUM are added. 0 when delivered, -1 when
// nobody listens or the event does not fit a datagram of 2,048 bytes.
int board_uevent_send(const char* action, const char* devpath, std::initializer_list<const char*> fields);
