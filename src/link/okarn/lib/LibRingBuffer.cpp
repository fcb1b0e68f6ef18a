/*
 * Keeps recent frames in two rings that advance together: raw bytes at curpos and one index entry
 * per frame at curindex. Push fills both under the mutex and returns the entry's number, which
 * RingBufferIndex turns back into a pointer.
 */
#include "link/okarn/lib/LibRingBuffer.h"

#include <climits>
#include <cstring>
#include <new>

RingBuffer_T* RingBufferCreate(int bitrate_kbps, int framerate, int bufferingtime) {
    if (bitrate_kbps <= 0 || framerate <= 0 || bufferingtime <= 0) return nullptr;
    const long long entries = static_cast<long long>(framerate) * bufferingtime;
    // For 4000 kbit/s, 30 frames and 5 seconds this gives 150 entries and 5 x 500 x 1024 x 1.5 =
    // 3840000 bytes. The division is whole, so a rate below 8 yields 0 bytes and is refused.
    const long long bytes = static_cast<long long>(static_cast<double>(
        static_cast<long long>(bufferingtime) * (bitrate_kbps / 8) * 1024) * 1.5);
    if (entries > INT_MAX || bytes <= 0 || bytes > INT_MAX) return nullptr;
    std::unique_ptr<RingBuffer_T> rb(new (std::nothrow) RingBuffer_T());
    if (!rb) return nullptr;
    rb->buffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]());
    rb->index.reset(new (std::nothrow) RingBufferIndex_T[static_cast<size_t>(entries)]());
    if (!rb->buffer || !rb->index) return nullptr;
    rb->bitrate = bitrate_kbps;
    rb->framerate = framerate;
    rb->bufferingtime = bufferingtime;
    rb->maxlength = static_cast<int>(bytes);
    rb->maxindex = static_cast<int>(entries);
    rb->curindex = 0;
    rb->curpos = 0;
    return rb.release();
}

int RingBufferFree(RingBuffer_T* rb) {
    delete rb;
    return 0;
}

RingBufferIndex_T* RingBufferIndex(RingBuffer_T* rb, int index) {
    if (!rb || index < 0 || index >= rb->maxindex) return nullptr;
    return &rb->index[static_cast<size_t>(index)];
}

int RingBufferLock(RingBuffer_T* rb) {
    if (!rb) return -1;
    // The mutex is not recursive and Push takes it too, so a thread holding it here must unlock
    // before it pushes.
    rb->mutex.lock();
    return 0;
}

int RingBufferUnlock(RingBuffer_T* rb) {
    if (!rb) return -1;
    rb->mutex.unlock();
    return 0;
}

int RingBufferPush(RingBuffer_T* rb, const void* data, int length, const RingBufferIndexInfo_T* info) {
    if (!rb || !data || length < 0 || length > rb->maxlength) return -1;
    std::lock_guard<std::mutex> lock(rb->mutex);
    // A frame is never split: at position 900 of 1000, 200 bytes go to the start, while 100 still
    // fit exactly.
    if (rb->curpos + length > rb->maxlength) rb->curpos = 0;
    uint8_t* at = rb->buffer.get() + rb->curpos;
    memcpy(at, data, static_cast<size_t>(length));
    const int used = rb->curindex;
    RingBufferIndex_T& entry = rb->index[static_cast<size_t>(used)];
    entry.length = length;
    entry.offset = at;
    if (info) entry.info = *info;
    else memset(&entry.info, 0, sizeof entry.info);
    rb->curindex = used + 1 >= rb->maxindex ? 0 : used + 1;
    rb->curpos += length;
    return used;
}
