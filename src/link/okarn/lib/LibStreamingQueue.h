#pragma once
// A bounded queue of frame descriptions (ring-buffer entries, copied) from a producer to one
// sender: a full queue drops its oldest entry rather than the new one, and a pop waits for a
// push when the queue is empty.

#include "link/okarn/lib/LibRingBuffer.h"
#include "link/okarn/lib/LibSignal.h"

#include <deque>
#include <mutex>

struct StreamingQueue_T {
    std::deque<RingBufferIndex_T> queue;
    std::mutex mutex;
    Signal_T* qsignal;
    unsigned maxqueue;
};

// Null when memory runs out.
StreamingQueue_T* StreamingQueueCreate(unsigned max_queue_size);
// Appends a copy of rbi (dropping the oldest while the queue holds maxqueue entries or
// more) and wakes the receiver. 0; -1 for null arguments. timeout_ms is not used.
int StreamingQueuePush(StreamingQueue_T* sq, const RingBufferIndex_T* rbi, int timeout_ms);
// The oldest entry into rbi, removed: the number of entries there were before. When the
// queue is empty, waits up to timeout_ms (0: 10 s) for a push and looks again; 0 when none
// came.
int StreamingQueuePop(StreamingQueue_T* sq, RingBufferIndex_T* rbi, int timeout_ms);
int StreamingQueueClear(StreamingQueue_T* sq);   // 0
int StreamingQueueFree(StreamingQueue_T* sq);    // 0
