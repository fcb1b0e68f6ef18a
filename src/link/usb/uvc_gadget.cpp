/*
 * Runs the gadget's loop on the video output node, from opening it to releasing it.
 * uvc_gadget_main checks the node, prepares one uvc_device record and then repeats wait_and_serve
 * until the run flag falls or the wait fails. An exception on the node means an event: setup and
 * data stages go to the request handlers, while stream on and off build and tear down the mapped
 * buffers. A writable node means a buffer to dequeue, fill and queue again. The record's mapped,
 * nbufs and is_streaming fields tie these paths together, so each start must leave them consistent
 * for the matching stop.
 */
#include "link/usb/uvc_gadget.h"

#include "board/clock.h"
#include "board/devreq.h"
#include "board/devwait.h"
#include "board/files.h"
#include "board/unique_fd.h"
#include "link/usb/uvc_buffer.h"
#include "link/usb/uvc_device.h"
#include "link/usb/uvc_user.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>

namespace usb {

namespace {

// The output buffer the loop dequeues into.
struct v4l2_buffer ubuf;

// V4L2 delivers only subscribed event types, so a new case in uvc_events_process needs its type
// listed here as well.
constexpr uint32_t kSubscribed[] = {UVC_EVENT_SETUP, UVC_EVENT_DATA, UVC_EVENT_STREAMON, UVC_EVENT_STREAMOFF};

void subscribe_events(int fd) {
    for (uint32_t type : kSubscribed) {
        struct v4l2_event_subscription sub;
        memset(&sub, 0, sizeof sub);
        sub.type = type;
        board_ioctl(fd, VIDIOC_SUBSCRIBE_EVENT, &sub);
    }
}

// Returns the granted buffers to the driver after a start that went no further.
void release_buffers(uvc_device* dev) {
    // Mappings go before the buffers, because V4L2 may refuse to free buffers that are still
    // mapped.
    uvc_uninit_device(dev);
    uvc_video_reqbufs(dev, 0);
}

// Asks the driver for each buffer's length and offset and maps it. On -1 the buffers mapped so far
// stay counted in dev->mapped, and the caller releases them.
int map_buffers(uvc_device* dev, unsigned int count) {
    dev->mem.reset(new (std::nothrow) buffer[count]());
    if (!dev->mem) {
        printf("UVC: Out of memory\n");
        return -1;
    }
    for (unsigned int i = 0; i < count; ++i) {
        buffer& b = dev->mem[i];
        b.buf.index = i;
        b.buf.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        b.buf.memory = V4L2_MEMORY_MMAP;
        if (board_ioctl(dev->uvc_fd, VIDIOC_QUERYBUF, &b.buf) < 0) {
            printf("UVC: VIDIOC_QUERYBUF failed for buf %d: %s (%d).\n", i, strerror(errno), errno);
            return -1;
        }
        // The offset is the driver's token from VIDIOC_QUERYBUF, and MAP_SHARED makes the frame
        // bytes written here visible to the driver.
        void* start = mmap(nullptr, b.buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, dev->uvc_fd, b.buf.m.offset);
        if (start == MAP_FAILED) {
            printf("UVC: Unable to map buffer %u: %s (%d).\n", i, strerror(errno), errno);
            return -1;
        }
        b.start = start;
        b.length = b.buf.length;
        // Advanced only after a successful mmap: if buffer 2 of 4 fails, mapped is 2 and the
        // cleanup unmaps buffers 0 and 1 alone.
        dev->mapped = i + 1;
        printf("UVC: Buffer %u mapped at address %p.\n", i, start);
    }
    return 0;
}

// Hands every buffer to the driver with no picture in it, so that the loop gets them back through
// VIDIOC_DQBUF to fill. It works on a copy, which leaves the queried descriptor in mem unchanged.
int queue_all_buffers(uvc_device* dev) {
    for (unsigned int i = 0; i < dev->nbufs; ++i) {
        struct v4l2_buffer buf = dev->mem[i].buf;
        buf.bytesused = 0;
        if (board_ioctl(dev->uvc_fd, VIDIOC_QBUF, &buf) < 0) {
            printf("UVC: VIDIOC_QBUF failed : %s (%d).\n", strerror(errno), errno);
            return -1;
        }
        ++dev->qbuf_count;
    }
    return 0;
}

// Stops the node first, since the driver may use the buffers until then, and unmaps them before
// freeing them. dev->nbufs keeps its value, so the next start asks for the same number again.
void stop_stream(uvc_device* dev) {
    uvc_video_stream(dev->uvc_fd, 0);
    uvc_uninit_device(dev);
    uvc_video_reqbufs(dev, 0);
    dev->is_streaming = 0;
    dev->first_buffer_queued = 0;
}

void send_response(uvc_device* dev, uvc_request_data* resp) {
    if (board_ioctl(dev->uvc_fd, UVCIOC_SEND_RESPONSE, resp) < 0)
        printf("UVCIOC_S_EVENT failed: %s (%d)\n", strerror(errno), errno);
}

void uvc_events_process(uvc_device* dev) {
    struct v4l2_event v4l2_event;
    memset(&v4l2_event, 0, sizeof v4l2_event);
    if (board_ioctl(dev->uvc_fd, VIDIOC_DQEVENT, &v4l2_event) < 0) {
        printf("VIDIOC_DQEVENT failed: %s (%d)\n", strerror(errno), errno);
        return;
    }
    struct uvc_event uvc_event;
    memcpy(&uvc_event, v4l2_event.u.data, sizeof uvc_event);
    struct uvc_request_data resp;
    memset(&resp, 0, sizeof resp);
    // The default answer is a stall: a setup request that no handler fills in goes out with this
    // length.
    resp.length = kStallLength;
    switch (v4l2_event.type) {
    case UVC_EVENT_CONNECT:
        return;
    case UVC_EVENT_DISCONNECT:
        dev->uvc_shutdown_requested = 1;
        printf("UVC: Possible USB shutdown requested from Host, seen via UVC_EVENT_DISCONNECT\n");
        return;
    case UVC_EVENT_STREAMON:
        uvc_handle_streamon_event(dev);
        return;
    case UVC_EVENT_STREAMOFF:
        // The stream may never have started, but the exchange is torn down either way because a
        // commit already sets it up before the stream begins.
        if (dev->is_streaming) stop_stream(dev);
        uvc_buffer_deinit();
        return;
    case UVC_EVENT_SETUP:
        uvc_events_process_setup(dev, &uvc_event.req, &resp);
        break;
    case UVC_EVENT_DATA:
        // A data stage normally needs no answer; true comes back only when the node refused the
        // committed format, and then the stall prepared above is sent.
        if (!uvc_events_process_data(dev, &uvc_event.data, &resp)) return;
        break;
    default:
        break;
    }
    send_response(dev, &resp);
}

// The gadget's lines tell a watcher of the console how the host negotiated.
void uvc_events_process_and_flush(uvc_device* dev) {
    uvc_events_process(dev);
    fflush(stdout);
}

void uvc_video_process(uvc_device* dev) {
    if (!dev->is_streaming) {
        // Should the node count as writable while no stream runs, this pause keeps the loop from
        // spinning.
        board_sleep_ms(10);
        return;
    }
    memset(&ubuf, 0, sizeof ubuf);
    ubuf.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    ubuf.memory = V4L2_MEMORY_MMAP;
    // The node is opened non-blocking, so with no finished buffer this fails at once and the pass
    // ends quietly.
    if (board_ioctl(dev->uvc_fd, VIDIOC_DQBUF, &ubuf) < 0) return;
    ++dev->dqbuf_count;
    uvc_user_fill_buffer(dev, &ubuf);
    if (board_ioctl(dev->uvc_fd, VIDIOC_QBUF, &ubuf) < 0) {
        printf("UVC: Unable to queue buffer: %s (%d).\n", strerror(errno), errno);
        return;
    }
    ++dev->qbuf_count;
}

// One pass of the loop: waits for the host (an event, a buffer to fill) or a stop. false when
// the wait failed for good.
bool wait_and_serve(uvc_device* dev) {
    const int fd = dev->uvc_fd;
    const int wake = uvc_user_wake_fd();
    fd_set rfds, wfds, efds;
    FD_ZERO(&rfds);
    FD_ZERO(&wfds);
    FD_ZERO(&efds);
    FD_SET(fd, &wfds);
    FD_SET(fd, &efds);
    if (wake >= 0) FD_SET(wake, &rfds);
    // There is no timeout, so a thread that clears the run flag must also signal the wake
    // descriptor, or the loop may sleep on.
    int ret = board_select(std::max(fd, wake) + 1, &rfds, &wfds, &efds, nullptr);
    if (ret == -1) {
        printf("select error %d, %s\n", errno, strerror(errno));
        return errno == EINTR;
    }
    if (ret == 0) {
        printf("select timeout\n");
        return false;
    }
    // Left undrained, the wake descriptor would stay readable and every later select would return
    // immediately.
    if (wake >= 0 && FD_ISSET(wake, &rfds)) uvc_user_wake_drain();
    if (!uvc_get_user_run_state()) return true;
    // Events come before buffers: after a stream off in this pass, uvc_video_process finds
    // is_streaming 0 and dequeues nothing.
    if (FD_ISSET(fd, &efds)) uvc_events_process_and_flush(dev);
    if (FD_ISSET(fd, &wfds)) uvc_video_process(dev);
    return true;
}

}  // namespace

// Unmaps what a normal stop has not; uvc_uninit_device sets mapped to 0, so nothing is unmapped
// twice.
uvc_device::~uvc_device() {
    for (unsigned int i = 0; i < mapped; ++i) munmap(mem[i].start, mem[i].length);
}

int uvc_video_stream(int fd, int enable) {
    int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    if (!enable) {
        if (board_ioctl(fd, VIDIOC_STREAMOFF, &type) < 0) {
            printf("UVC: VIDIOC_STREAMOFF failed: %s (%d).\n", strerror(errno), errno);
            return -1;
        }
        printf("UVC: Stopping video stream.\n");
        return 0;
    }
    if (board_ioctl(fd, VIDIOC_STREAMON, &type) < 0) {
        printf("UVC: Unable to start streaming %s (%d).\n", strerror(errno), errno);
        return -1;
    }
    printf("UVC: Starting video stream.\n");
    return 0;
}

void uvc_uninit_device(uvc_device* dev) {
    for (unsigned int i = 0; i < dev->mapped; ++i) {
        if (munmap(dev->mem[i].start, dev->mem[i].length) < 0) {
            printf("UVC: munmap failed\n");
            break;
        }
    }
    dev->mapped = 0;
    dev->mem.reset();
}

// Requests nbufs buffers and maps what the driver grants, which may be another number: asked for 4
// and granted 3, it maps 3 and stores 3 in dev->nbufs. With nbufs 0 it frees the driver's buffers.
int uvc_video_reqbufs(uvc_device* dev, unsigned int nbufs) {
    struct v4l2_requestbuffers rb;
    memset(&rb, 0, sizeof rb);
    rb.count = nbufs;
    rb.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    rb.memory = V4L2_MEMORY_MMAP;
    if (board_ioctl(dev->uvc_fd, VIDIOC_REQBUFS, &rb) < 0) {
        if (errno == EINVAL) printf("UVC: does not support memory mapping\n");
        else printf("UVC: Unable to allocate buffers: %s (%d).\n", strerror(errno), errno);
        return -1;
    }
    // A freeing call ends here, which also keeps release_buffers and this function from calling
    // each other endlessly.
    if (nbufs == 0) return 0;
    if (rb.count == 0) return -1;
    // Nothing of a start that goes no further stays with the gadget or the driver.
    if (rb.count == 1) {
        printf("UVC: Insufficient buffer memory.\n");
        release_buffers(dev);
        return -1;
    }
    if (map_buffers(dev, rb.count) != 0) {
        release_buffers(dev);
        return -1;
    }
    dev->nbufs = rb.count;
    printf("UVC: %u buffers allocated.\n", rb.count);
    return 0;
}

int uvc_handle_streamon_event(uvc_device* dev) {
    if (uvc_video_reqbufs(dev, dev->nbufs) < 0) return -1;
    // The buffers are queued before the node starts, and a failed queueing skips the start.
    if (queue_all_buffers(dev) != 0 || uvc_video_stream(dev->uvc_fd, 1) != 0) {
        release_buffers(dev);
        return -1;
    }
    dev->uvc_shutdown_requested = 0;
    // Streaming only once the node streams: a failed start leaves nothing to dequeue.
    dev->first_buffer_queued = 1;
    dev->is_streaming = 1;
    return 0;
}

int uvc_gadget_main() {
    char devname[32];
    snprintf(devname, sizeof devname, "/dev/video%d", uvc_get_user_video_id());
    UniqueFd fd(board_open(devname, O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        printf("UVC: device open failed: %s (%d).\n", strerror(errno), errno);
        return 1;
    }
    struct v4l2_capability cap;
    memset(&cap, 0, sizeof cap);
    if (board_ioctl(fd.get(), VIDIOC_QUERYCAP, &cap) < 0) {
        printf("UVC: unable to query uvc device: %s (%d)\n", strerror(errno), errno);
        return 1;
    }
    if (!(cap.capabilities & V4L2_CAP_VIDEO_OUTPUT)) {
        printf("UVC: %s is no video output device\n", devname);
        return 1;
    }
    std::unique_ptr<uvc_device> dev(new (std::nothrow) uvc_device());
    if (!dev) {
        printf("UVC: Out of memory\n");
        return 1;
    }
    printf("uvc device is %s on bus %s\n", reinterpret_cast<const char*>(cap.card),
           reinterpret_cast<const char*>(cap.bus_info));
    printf("uvc open succeeded, file descriptor = %d\n", fd.get());
    // The record only borrows the descriptor; UniqueFd closes it.
    dev->uvc_fd = fd.get();
    memcpy(dev->uvc_devname, devname, sizeof dev->uvc_devname);
    uvc_set_user_fcc(kFccMjpeg);
    // Both records start as the first frame of the first format, so a host that reads them before
    // setting anything gets a complete answer.
    uvc_fill_streaming_control(dev.get(), &dev->probe, 0, 0);
    uvc_fill_streaming_control(dev.get(), &dev->commit, 0, 0);
    subscribe_events(dev->uvc_fd);
    // Clears a wake-up left from an earlier run before the flag is raised for this one.
    uvc_user_wake_drain();
    uvc_set_user_run_state(1);
    fflush(stdout);

    while (uvc_get_user_run_state()) {
        if (!wait_and_serve(dev.get())) break;
    }
    // The stop needs the open node, so the stream ends and the record goes before the descriptor
    // is closed.
    if (dev->is_streaming) stop_stream(dev.get());
    dev.reset();
    fd.reset();
    uvc_buffer_deinit();
    return 0;
}

}  // namespace usb
