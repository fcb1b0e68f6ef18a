#pragma once
// Input event devices on the host. On the board /dev/input/eventN are the kernel's input
// nodes; here each is a FIFO under the root, fed by the board simulator or a test with the
// board's 16-byte event records, and its device name lives where the kernel keeps it in
// sysfs: /sys/class/input/inputN/name. The name request (EVIOCGNAME) of any
// /dev/input/eventN is answered from that file; other nodes fail it.

#include <cstddef>

// The flags a FIFO under /dev/input/ is opened with, whatever the caller asked: read and
// write, non-blocking, so that a scan of the folder never waits for a writer and a writer
// that closes never leaves the reader with an endless hang-up. Other paths keep flags.
// devpath is the device's path, mapped the host path it was mapped to.
int board_input_open_flags(const char* devpath, const char* mapped, int flags);

// The request handler of /dev/input/event* (board/devreq.h).
int board_input_ioctl(int fd, const char* devpath, unsigned long request, void* arg);

// The board's input event record, 16 bytes, as the board's driver writes it (the host's
// struct input_event is 24 bytes).
struct board_input_event {
    unsigned int sec;
    unsigned int usec;
    unsigned short type;
    unsigned short code;
    int value;
};
static_assert(sizeof(board_input_event) == 16, "the board's input record");
