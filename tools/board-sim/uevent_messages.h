#pragma once
// The kernel's uevent datagrams that the board simulator sends for its "uevent" steps:
// "ACTION@DEVPATH" followed by KEY=VALUE strings, each terminated by a NUL, as the kernel's
// netlink messages carry them.

#include <string>
#include <vector>

// The datagram of a named event with its arguments ("card-add", "powerkey down", ...), or
// "" when the event or an argument is unknown. device is the card's partition name.
std::string uevent_message(const std::vector<std::string>& words, const std::string& card_device);

// The strings given, each terminated.
std::string uevent_raw(const std::vector<std::string>& strings);
