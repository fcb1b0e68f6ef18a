#include "link/usb/uvc_buffer.h"

#include "board/clock.h"
#include "link/usb/uvc_device.h"
#include "link/usb/uvc_encode.h"
#include "link/usb/uvc_user.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

namespace usb {

namespace {

// The exchange; created, released and filled under buffer_mutex. The gadget thread, which
// alone creates and releases it, reads the pointer without the lock.
std::mutex buffer_mutex;
std::unique_ptr<video_uvc> uvc;
std::atomic<bool> uvc_process{false};

// The output buffer that carries the last frame sent, and its size: a buffer whose frame is
// late goes out with that frame again, so that the host never sees an older picture after a
// newer one. Only the gadget thread touches them; a new exchange forgets them.
int g_LastFilled = -1;
uint32_t g_LastSize = 0;

// Without a committed rate the fill step waits as for the fastest one offered.
constexpr int64_t kDefaultIntervalNs = 333333 * 100;

std::unique_ptr<uvc_buffer> make_buffer(int width, int height) {
    const size_t bytes = size_t(width) * size_t(height) * 2;
    std::unique_ptr<uvc_buffer> b(new (std::nothrow) uvc_buffer());
    if (!b) return nullptr;
    b->buffer.reset(new (std::nothrow) uint8_t[bytes]());
    if (!b->buffer) return nullptr;
    b->width = width;
    b->height = height;
    b->size = static_cast<uint32_t>(bytes);
    b->total_size = static_cast<uint32_t>(bytes);
    return b;
}

void fill_frame(uvc_buffer* b, const void* extra_data, uint32_t extra_size, const void* data, uint32_t size,
                uint32_t fcc) {
    switch (fcc) {
    case kFccMjpeg:
        memcpy(b->buffer.get(), data, size);
        break;
    case kFccYuyv:
        NV12_to_YUYV(b->width, b->height, static_cast<const uint8_t*>(data), b->buffer.get());
        break;
    case kFccH264:
        if (extra_data && extra_size) memcpy(b->buffer.get(), extra_data, extra_size);
        memcpy(b->buffer.get() + extra_size, data, size);
        break;
    default:
        break;
    }
}

// The oldest filled frame, left first in line.
uvc_buffer* peek_filled() {
    std::lock_guard<std::mutex> lock(uvc->read.mutex);
    return uvc->read.buffer_list.empty() ? nullptr : uvc->read.buffer_list.front().get();
}

void recycle_oldest_filled() {
    std::unique_ptr<uvc_buffer> b = uvc_buffer_pop_front(&uvc->read);
    if (b) uvc_buffer_push_back(&uvc->write, std::move(b));
}

// A late frame: the buffer carries the last frame sent once more; before any, it goes as it
// was dequeued.
void repeat_last_frame(uvc_device* dev, struct v4l2_buffer* buf) {
    if (g_LastFilled < 0 || static_cast<unsigned>(g_LastFilled) >= dev->mapped || g_LastSize > buf->length) return;
    if (static_cast<unsigned>(g_LastFilled) != buf->index)
        memcpy(dev->mem[buf->index].start, dev->mem[g_LastFilled].start, g_LastSize);
    buf->bytesused = g_LastSize;
    g_LastFilled = static_cast<int>(buf->index);
}

int count_of(uvc_buffer_list& list) {
    std::lock_guard<std::mutex> lock(list.mutex);
    return static_cast<int>(list.buffer_list.size());
}

}  // namespace

std::unique_ptr<uvc_buffer> uvc_buffer_pop_front(uvc_buffer_list* list) {
    std::lock_guard<std::mutex> lock(list->mutex);
    if (list->buffer_list.empty()) return nullptr;
    std::unique_ptr<uvc_buffer> b = std::move(list->buffer_list.front());
    list->buffer_list.pop_front();
    return b;
}

void uvc_buffer_push_back(uvc_buffer_list* list, std::unique_ptr<uvc_buffer> buffer) {
    std::lock_guard<std::mutex> lock(list->mutex);
    list->buffer_list.push_back(std::move(buffer));
}

std::deque<std::unique_ptr<uvc_buffer>> uvc_buffer_clear(uvc_buffer_list* list) {
    std::lock_guard<std::mutex> lock(list->mutex);
    std::deque<std::unique_ptr<uvc_buffer>> out;
    out.swap(list->buffer_list);
    return out;
}

void uvc_buffer_destroy(uvc_buffer_list* list) {
    std::lock_guard<std::mutex> lock(list->mutex);
    list->buffer_list.clear();
}

int uvc_buffer_init() {
    int width, height;
    uvc_get_user_resolution(&width, &height);
    std::lock_guard<std::mutex> lock(buffer_mutex);
    std::unique_ptr<video_uvc> exchange(new (std::nothrow) video_uvc());
    if (!exchange || width <= 0 || height <= 0) return -1;
    printf("UVC_BUFFER_NUM = %d\n", UVC_BUFFER_NUM);
    for (int i = 0; i < UVC_BUFFER_NUM; ++i) {
        std::unique_ptr<uvc_buffer> b = make_buffer(width, height);
        if (!b) return -1;
        uvc_buffer_push_back(&exchange->write, std::move(b));
    }
    uvc = std::move(exchange);
    g_LastFilled = -1;
    uvc_process.store(true);
    return 0;
}

void uvc_buffer_deinit() {
    std::lock_guard<std::mutex> lock(buffer_mutex);
    if (!uvc) return;
    uvc_process.store(false);
    g_LastFilled = -1;
    uvc_buffer_destroy(&uvc->write);
    uvc_buffer_destroy(&uvc->read);
    uvc.reset();
}

int uvc_buffer_process_state() { return uvc_process.load() ? 1 : 0; }

int uvc_buffer_write_enable() {
    std::unique_lock<std::mutex> lock(buffer_mutex, std::try_to_lock);
    if (!lock.owns_lock() || !uvc) return 0;
    return count_of(uvc->write) > 0 ? 1 : 0;
}

void uvc_buffer_write(const void* extra_data, uint32_t extra_size, const void* data, uint32_t size, uint32_t fcc) {
    std::lock_guard<std::mutex> lock(buffer_mutex);
    if (!uvc || !data) return;
    std::unique_ptr<uvc_buffer> b = uvc_buffer_pop_front(&uvc->write);
    if (!b) return;
    if (!extra_data) extra_size = 0;
    if (uint64_t(extra_size) + size > b->total_size) {
        uvc_buffer_push_back(&uvc->write, std::move(b));   // dropped
        return;
    }
    fill_frame(b.get(), extra_data, extra_size, data, size, fcc);
    b->size = extra_size + size;
    uvc_buffer_push_back(&uvc->read, std::move(b));
}

void uvc_user_fill_buffer(uvc_device* dev, struct v4l2_buffer* buf) {
    if (!uvc || !uvc_process.load() || buf->index >= dev->mapped) {
        buf->bytesused = buf->length;
        return;
    }
    int width, height;
    uvc_get_user_resolution(&width, &height);
    // A frame late by more than one interval is not waited for: the host's requests, a
    // stream-off among them, are answered meanwhile, and the buffer goes as it came.
    const int64_t interval_ns =
        dev->commit.dwFrameInterval ? int64_t(dev->commit.dwFrameInterval) * 100 : kDefaultIntervalNs;
    const int64_t deadline = board_mono_ns() + interval_ns;
    while (uvc_get_user_run_state()) {
        uvc_buffer* frame = peek_filled();
        if (!frame) {
            if (board_mono_ns() < deadline) {
                board_sleep_ms(1);
                continue;
            }
            repeat_last_frame(dev, buf);
            return;
        }
        if (frame->width != width || frame->height != height) return;
        if (buf->length >= frame->size) {
            memcpy(dev->mem[buf->index].start, frame->buffer.get(), frame->size);
            buf->bytesused = frame->size;
            g_LastFilled = static_cast<int>(buf->index);
            g_LastSize = frame->size;
        } else {
            repeat_last_frame(dev, buf);   // the frame is dropped
        }
        recycle_oldest_filled();
        return;
    }
    buf->bytesused = buf->length;
}

int uvc_buffer_free_count() {
    std::lock_guard<std::mutex> lock(buffer_mutex);
    return uvc ? count_of(uvc->write) : -1;
}

int uvc_buffer_filled_count() {
    std::lock_guard<std::mutex> lock(buffer_mutex);
    return uvc ? count_of(uvc->read) : -1;
}

int uvc_buffer_filled_sizes(uint32_t* out, int n) {
    std::lock_guard<std::mutex> lock(buffer_mutex);
    if (!uvc) return -1;
    std::lock_guard<std::mutex> list(uvc->read.mutex);
    int i = 0;
    for (const auto& b : uvc->read.buffer_list) {
        if (i >= n) break;
        out[i++] = b->size;
    }
    return i;
}

std::mutex& uvc_buffer_mutex() { return buffer_mutex; }

}  // namespace usb
