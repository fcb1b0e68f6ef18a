#pragma once
// A queue of copied messages between threads: a send copies the payload and wakes a
// receiver; a receive hands out the oldest, waiting up to a second when the queue is empty.
// Each payload keeps its size, so a receive never reads more than was sent (a larger
// receive gets the rest zeroed).

#include "link/okarn/lib/LibSignal.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

// One copied message, owned by its queue until a receive hands it out.
struct QueuePayload_T {
    std::unique_ptr<char[]> data;
    size_t size;
};
// A zeroed copy of nSize bytes of pData; false (nothing made) when nSize is negative, the
// data missing or memory short.
bool QueuePayloadCopy(const void* pData, int nSize, QueuePayload_T* out);
// Copies the payload into pData (nSize bytes: the payload, then zeros). nSize.
int QueuePayloadHandOut(const QueuePayload_T& payload, void* pData, int nSize);

struct EventQueue_T {
    Signal_T* pSignal;
    std::deque<QueuePayload_T> mQueueList;
    std::mutex mutex;
};

EventQueue_T* EventQueueCreate();   // null when memory runs out
// Queues a copy of nSize bytes and wakes a receiver: 1; 0 when the copy cannot be made
// (nothing is queued).
int EventQueueSend(EventQueue_T* q, const void* pData, int nSize);
// The oldest message into pData: nSize; 0 when none came within a second.
int EventQueueRecv(EventQueue_T* q, void* pData, int nSize);
int EventQueueClear(EventQueue_T* q);   // 0, changes nothing
int EventQueueSize(EventQueue_T* q);    // 0, changes nothing
// Releases the queue with the messages still in it; null is ignored.
void EventQueueFree(EventQueue_T* q);
