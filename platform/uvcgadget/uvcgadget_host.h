#pragma once
// Stands in for the kernel's UVC gadget function: its V4L2 video output node /dev/video<id>
// under the sandbox root, and the USB host behind it, which is a client of the seqpacket
// socket run/uvc-host (one host at a time; the records are in uvcgadget/uvc_host_wire.h).
// The node answers through board_ioctl (capabilities with bus "gadget:uvc", event
// subscription and dequeue, UVCIOC_SEND_RESPONSE, REQBUFS, QUERYBUF, QBUF, DQBUF, STREAMON,
// STREAMOFF, S_FMT) and board_select (an exception while an event waits, writable while a
// buffer can be dequeued). Its buffers are regions of the node file, so the program's mmap of
// the node is shared memory. The host's records become the gadget's events (connect,
// disconnect, stream on and off, setup, data) once the program has subscribed to their kind;
// until then they wait. Every answer goes back to the host, clipped to the request's wLength as
// the kernel does; a queued buffer is sent while both the node and the host stream, and can be
// dequeued again once sent. A buffer queued with 0 bytes used goes out at its full length.
// These functions are for tests, tools and the program's host start-up.

#include <cstdint>

// Lays out /dev/video<id> under the root and serves it with the host socket; a node
// installed before is removed first. id is 2 to 29 and not a node of the camera stand-in's
// table; another id, a missing root or a socket that cannot be made is refused (-1, with a
// line on stdout).
int uvcgadget_host_install(int id);
// Stops serving: the host is disconnected, the socket and the node file are removed.
void uvcgadget_host_uninstall();

enum uvcgadget_fault {
    UVCGADGET_FAIL_REQBUFS,
    UVCGADGET_FAIL_QUERYBUF,
    UVCGADGET_FAIL_QBUF,
    UVCGADGET_FAIL_STREAMON,
    UVCGADGET_FAIL_S_FMT,
    UVCGADGET_FAULTS
};
// The next `count` requests of the kind fail with errno err.
void uvcgadget_host_fail_next(uvcgadget_fault fault, int count, int err);
// At most max buffers are granted by REQBUFS (32 by default).
void uvcgadget_host_grant_buffers(unsigned max);
// Whether the node announces the video output capability (it does by default).
void uvcgadget_host_set_output(bool output);

struct uvcgadget_host_state {
    bool installed;
    int id;
    bool host_connected;
    bool streaming;            // STREAMON without STREAMOFF since
    unsigned buffers;          // granted and not returned
    unsigned buffer_length;
    unsigned width, height, pixelformat, sizeimage;   // the node's format
    unsigned subscribed;       // bit n: event UVC_EVENT_FIRST + n is subscribed
    uint64_t frames_sent;      // buffers sent to hosts since the install
    uint64_t answers_sent;
};
void uvcgadget_host_get_state(uvcgadget_host_state* out);
