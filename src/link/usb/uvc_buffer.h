#pragma once
// The frame exchange between a producer (a camera frame thread) and the UVC gadget thread:
// three frame buffers of the committed size, a list of free ones a producer may fill and a list
// of filled frames, oldest first. The gadget creates the exchange on a commit and releases it
// on a stream-off; the producer only tries its lock in uvc_buffer_write_enable, so it never
// waits behind the gadget there. Lock order: buffer_mutex before a list's mutex.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

struct v4l2_buffer;

namespace usb {

struct uvc_device;

constexpr int UVC_BUFFER_NUM = 3;

struct uvc_buffer {
    std::unique_ptr<uint8_t[]> buffer;
    uint32_t size = 0;         // bytes of frame data
    uint32_t total_size = 0;   // capacity
    int width = 0;
    int height = 0;
};

struct uvc_buffer_list {
    std::deque<std::unique_ptr<uvc_buffer>> buffer_list;
    std::mutex mutex;
};

struct video_uvc {
    uvc_buffer_list write;   // free buffers
    uvc_buffer_list read;    // filled frames
};

// Creates the exchange for the committed resolution: 0, or -1 (nothing made).
int uvc_buffer_init();
void uvc_buffer_deinit();
int uvc_buffer_process_state();
// 1 when a producer may write a frame now; 0 also when the exchange is busy elsewhere.
int uvc_buffer_write_enable();
// Puts one frame into the first free buffer: MJPG copies data, YUYV converts data (an NV12
// picture of the buffer's size), H264 copies extra_data (the parameter sets) and data behind
// it. A frame that does not fit is dropped and its buffer goes to the end of the free list.
void uvc_buffer_write(const void* extra_data, uint32_t extra_size, const void* data, uint32_t size, uint32_t fcc);
// On the gadget thread: fills a dequeued output buffer from the oldest filled frame, waiting
// at most one frame interval of the committed rate for one; a buffer whose frame is late
// carries the last frame sent again (before the first, it goes as it was dequeued). Without
// an active exchange the buffer goes at its full length.
void uvc_user_fill_buffer(uvc_device* dev, struct v4l2_buffer* buf);

std::unique_ptr<uvc_buffer> uvc_buffer_pop_front(uvc_buffer_list* list);
void uvc_buffer_push_back(uvc_buffer_list* list, std::unique_ptr<uvc_buffer> buffer);
// Empties the list, handing its entries to the caller.
std::deque<std::unique_ptr<uvc_buffer>> uvc_buffer_clear(uvc_buffer_list* list);
// Releases every entry with its bytes.
void uvc_buffer_destroy(uvc_buffer_list* list);

// Test view: buffers in the free and filled lists (-1 without an exchange), and the sizes of
// the filled frames, oldest first, copied into out (at most n).
int uvc_buffer_free_count();
int uvc_buffer_filled_count();
int uvc_buffer_filled_sizes(uint32_t* out, int n);
// The lock of the exchange, for tests that hold it elsewhere.
std::mutex& uvc_buffer_mutex();

}  // namespace usb
