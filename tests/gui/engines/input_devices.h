#pragma once
// Event devices for the key tests: FIFOs at /dev/input/eventN with an input device N in
// sysfs (its uevent, with or without a "KEY" line, and its name), and 16-byte event records
// written to them as the board's drivers write them.

#include "board/files.h"
#include "support/test_root.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace engine_test {

inline void MakeEventDevice(const TestRoot& root, int n, bool keys, const char* name) {
    std::string dev = "/dev/input/event" + std::to_string(n);
    board_mkfifo(dev.c_str(), 0600);
    std::string sys = "/sys/class/input/input" + std::to_string(n);
    root.write((sys + "/uevent").c_str(),
               std::string("PRODUCT=19/0/0/0\nNAME=\"") + name + "\"\n" + (keys ? "KEY=100000 0 0 0\n" : "") + "EV=3\n");
    root.write((sys + "/name").c_str(), std::string(name) + "\n");
}

// One record {sec, usec, type, code, value} into device n; true when written whole.
inline bool WriteEvent(int n, uint16_t type, uint16_t code, int32_t value) {
    std::string dev = "/dev/input/event" + std::to_string(n);
    int fd = board_open(dev.c_str(), O_WRONLY);
    if (fd < 0) return false;
    unsigned char rec[16] = {};
    memcpy(rec + 8, &type, 2);
    memcpy(rec + 10, &code, 2);
    memcpy(rec + 12, &value, 4);
    bool ok = write(fd, rec, sizeof rec) == static_cast<ssize_t>(sizeof rec);
    close(fd);
    return ok;
}

}  // namespace engine_test
