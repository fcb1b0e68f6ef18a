#include "link/okarn/lib/LibStreamingQueue.h"

#include <new>

namespace {
constexpr int kWaitMs = 10000;

// The number of entries before the oldest was taken into rbi, 0 when empty.
int take_oldest(StreamingQueue_T* sq, RingBufferIndex_T* rbi) {
    std::lock_guard<std::mutex> lock(sq->mutex);
    if (sq->queue.empty()) return 0;
    const int count = static_cast<int>(sq->queue.size());
    *rbi = sq->queue.front();
    sq->queue.pop_front();
    return count;
}
}  // namespace

StreamingQueue_T* StreamingQueueCreate(unsigned max_queue_size) {
    std::unique_ptr<StreamingQueue_T> sq(new (std::nothrow) StreamingQueue_T());
    if (!sq) return nullptr;
    sq->qsignal = SignalCreate(kWaitMs);
    if (!sq->qsignal) return nullptr;
    sq->maxqueue = max_queue_size;
    return sq.release();
}

int StreamingQueuePush(StreamingQueue_T* sq, const RingBufferIndex_T* rbi, int) {
    if (!sq || !rbi) return -1;
    {
        std::lock_guard<std::mutex> lock(sq->mutex);
        while (!sq->queue.empty() && sq->queue.size() >= sq->maxqueue) sq->queue.pop_front();
        sq->queue.push_back(*rbi);
    }
    SignalSend(sq->qsignal);
    return 0;
}

int StreamingQueuePop(StreamingQueue_T* sq, RingBufferIndex_T* rbi, int timeout_ms) {
    if (!sq || !rbi) return 0;
    for (;;) {
        if (int count = take_oldest(sq, rbi)) return count;
        // A push between the look and the wait wakes nobody: its entry is taken by the
        // last look after the time-out.
        if (SignalWait(sq->qsignal, timeout_ms) != SIG_SUCCEED) return take_oldest(sq, rbi);
    }
}

int StreamingQueueClear(StreamingQueue_T* sq) {
    if (!sq) return 0;
    std::lock_guard<std::mutex> lock(sq->mutex);
    sq->queue.clear();
    return 0;
}

int StreamingQueueFree(StreamingQueue_T* sq) {
    if (!sq) return 0;
    SignalFree(sq->qsignal);
    delete sq;
    return 0;
}
