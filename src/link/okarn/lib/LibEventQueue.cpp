/*
 * Passes copied messages between threads through a locked list and a signal. EventQueueSend copies
 * the data, appends it and signals; EventQueueRecv takes the oldest message, waiting once if there
 * is none, and copies it out. The list is the truth and the signal just a hint to look again.
 */
#include "link/okarn/lib/LibEventQueue.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {
constexpr int kWaitMs = 1000;

bool take_oldest(EventQueue_T* q, QueuePayload_T* out) {
    std::lock_guard<std::mutex> lock(q->mutex);
    if (q->mQueueList.empty()) return false;
    *out = std::move(q->mQueueList.front());
    q->mQueueList.pop_front();
    return true;
}
}  // namespace

bool QueuePayloadCopy(const void* pData, int nSize, QueuePayload_T* out) {
    if (!out || nSize < 0 || (!pData && nSize > 0)) return false;
    // The extra zeroed byte ends text payloads and lets an empty message have a buffer too. It is
    // not counted in size.
    out->data.reset(new (std::nothrow) char[static_cast<size_t>(nSize) + 1]());
    if (!out->data) return false;
    if (nSize > 0) memcpy(out->data.get(), pData, static_cast<size_t>(nSize));
    out->size = static_cast<size_t>(nSize);
    return true;
}

int QueuePayloadHandOut(const QueuePayload_T& payload, void* pData, int nSize) {
    if (!pData || nSize <= 0) return 0;
    const size_t want = static_cast<size_t>(nSize);
    // A 5-byte payload received into 8 bytes gives 5 bytes and 3 zeros; a 12-byte one gives its
    // first 8.
    const size_t n = std::min(want, payload.size);
    memcpy(pData, payload.data.get(), n);
    memset(static_cast<char*>(pData) + n, 0, want - n);
    return nSize;
}

EventQueue_T* EventQueueCreate() {
    std::unique_ptr<EventQueue_T> q(new (std::nothrow) EventQueue_T());
    if (!q) return nullptr;
    q->pSignal = SignalCreate(kWaitMs);
    if (!q->pSignal) return nullptr;
    return q.release();
}

int EventQueueSend(EventQueue_T* q, const void* pData, int nSize) {
    QueuePayload_T payload;
    if (!q || !QueuePayloadCopy(pData, nSize, &payload)) return 0;
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        q->mQueueList.push_back(std::move(payload));
    }
    // Signalled after the lock is released, so the woken receiver does not run straight into it.
    SignalSend(q->pSignal);
    return 1;
}

int EventQueueRecv(EventQueue_T* q, void* pData, int nSize) {
    if (!q) return 0;
    QueuePayload_T payload;
    if (!take_oldest(q, &payload)) {
        SignalWait(q->pSignal, kWaitMs);
        // Looks again whatever ended the wait, since another receiver may have taken the message
        // first; then the result is 0.
        if (!take_oldest(q, &payload)) return 0;
    }
    return QueuePayloadHandOut(payload, pData, nSize);
}

int EventQueueClear(EventQueue_T*) { return 0; }
int EventQueueSize(EventQueue_T*) { return 0; }

void EventQueueFree(EventQueue_T* q) {
    if (!q) return;
    // No thread may still be sending or receiving here.
    SignalFree(q->pSignal);
    delete q;
}
