#pragma once
// The kernel's uevents on the host. On the board a netlink socket carries them; here they
// are datagrams to the UNIX socket run/uevent under the sandbox root, in the kernel's byte
// format: "ACTION@DEVPATH", then "KEY=VALUE" fields, each ended by a zero byte. Whoever
// watches for uevents binds that socket; with nobody bound an event is lost, as on a board
// where no one listens.

#include <initializer_list>

// Sends one event: action ("add", "remove", ...), the device path, then the extra fields
// ("SUBSYSTEM=net", ...). ACTION, DEVPATH and SEQNUM are added. 0 when delivered, -1 when
// nobody listens or the event does not fit a datagram of 2,048 bytes.
int board_uevent_send(const char* action, const char* devpath, std::initializer_list<const char*> fields);
