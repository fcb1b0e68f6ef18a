#pragma once
// A ring of encoded frames: the frames' bytes one after another in a buffer sized for a
// bit rate over a buffering time, and an index of the last frames with the caller's
// description of each. A push that would run past the buffer's end starts again at its
// beginning; entries are not invalidated when the ring later wraps over their bytes, so a
// reader holds the lock while it uses an entry's bytes. Any thread may push.

#include "link/okarn/lib/LibTime.h"

#include <cstdint>
#include <memory>
#include <mutex>

// The caller's description of a frame, copied as given; its meaning is the caller's.
struct RingBufferIndexInfo_T {
    uint8_t type;
    uint32_t inum;
    uint8_t pnum;
    uint8_t d;
    uint8_t h;
    uint8_t vl;
    TimeStamp_T ts;
    uint32_t uts_sec;
    uint16_t uts_ms;
    uint32_t reserved;
};
static_assert(sizeof(RingBufferIndexInfo_T) == 84, "the frame description keeps its layout");

// One frame: its length, where its bytes lie in the ring, and its description. (92 bytes on
// the board; the address is pointer-wide here.)
struct RingBufferIndex_T {
    int length;
    uint8_t* offset;
    RingBufferIndexInfo_T info;
};

struct RingBuffer_T {
    std::unique_ptr<uint8_t[]> buffer;
    int bitrate;         // kbit/s
    int framerate;
    int bufferingtime;   // seconds
    int maxlength;       // bytes of buffer
    int maxindex;        // entries of index
    int curindex;
    int curpos;
    std::unique_ptr<RingBufferIndex_T[]> index;
    std::mutex mutex;
};

// maxindex = framerate x bufferingtime entries and maxlength = bufferingtime x
// (bitrate_kbps / 8) x 1024 x 1.5 bytes, both zeroed. Null for sizes that are not positive,
// too large, or when memory runs out.
RingBuffer_T* RingBufferCreate(int bitrate_kbps, int framerate, int bufferingtime);
int RingBufferFree(RingBuffer_T* rb);   // 0; null is ignored
// The entry at index 0 .. maxindex - 1, null outside.
RingBufferIndex_T* RingBufferIndex(RingBuffer_T* rb, int index);
int RingBufferLock(RingBuffer_T* rb);     // 0, -1 for null
int RingBufferUnlock(RingBuffer_T* rb);   // 0, -1 for null
// Copies the frame into the ring and records it with a copy of info: the entry index used.
// A frame longer than the ring (or of negative length, or without data) is refused: -1.
int RingBufferPush(RingBuffer_T* rb, const void* data, int length, const RingBufferIndexInfo_T* info);
