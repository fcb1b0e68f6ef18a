/*
 * Copied payloads pass from MQSend to MQRecv through a deque under the queue's lock, while a
 * separate signal carries the wake-up. The signal holds no count, so the deque alone says what is
 * waiting.
 */
#include "link/okarn/lib/LibMessageQueue.h"

#include <new>

namespace {
constexpr int kWaitMs = 1000;
}  // namespace

MQ_T* _MQInit(int) {
    std::unique_ptr<MQ_T> mq(new (std::nothrow) MQ_T());
    if (!mq) return nullptr;
    mq->pSignal = SignalCreate(kWaitMs);
    if (!mq->pSignal) return nullptr;
    return mq.release();
}

MQ_T* MQCreate(int uniqueid) { return _MQInit(uniqueid); }

int MQSend(MQ_T* mq, const void* data, int len) {
    QueuePayload_T payload;
    if (!mq || !QueuePayloadCopy(data, len, &payload)) return 0;
    {
        std::lock_guard<std::mutex> lock(mq->mutex);
        mq->mQueue.push_back(std::move(payload));
    }
    // Sent after the push and outside the lock, so a woken receiver finds the message and need not
    // wait for this thread to let go.
    SignalSend(mq->pSignal);
    return 0;
}

int MQRecv(MQ_T* mq, void* data, int len) {
    if (!mq) return 0;
    while (SignalWait(mq->pSignal, kWaitMs) != SIG_SUCCEED) {
    }
    QueuePayload_T payload;
    {
        std::lock_guard<std::mutex> lock(mq->mutex);
        // A wake-up proves nothing about the deque, since another receiver may have emptied it
        // first.
        if (mq->mQueue.empty()) return 0;
        payload = std::move(mq->mQueue.front());
        mq->mQueue.pop_front();
    }
    return QueuePayloadHandOut(payload, data, len);
}

int MQSize(MQ_T*) { return 0; }
int MQClear(MQ_T*) { return 0; }

int MQFree(MQ_T* mq) {
    if (!mq) return 0;
    SignalFree(mq->pSignal);
    delete mq;
    return 0;
}
