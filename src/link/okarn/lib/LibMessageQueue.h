#pragma once
// A message queue of copied payloads, like the event queue, except that a receive always
// waits for a send's wake-up before it looks (in waits of a second, as long as it takes):
// a message sent while no receiver waits is taken only after the next send. Sends and
// receives are serialised by the queue's own lock.

#include "link/okarn/lib/LibEventQueue.h"

#include <deque>
#include <mutex>

struct MQ_T {
    Signal_T* pSignal;
    std::deque<QueuePayload_T> mQueue;
    std::mutex mutex;
};

// uniqueid is not used. Null when memory runs out.
MQ_T* _MQInit(int uniqueid);
MQ_T* MQCreate(int uniqueid);
// Queues a copy of len bytes and wakes a receiver. 0 (also when the copy cannot be made, in
// which case nothing is queued).
int MQSend(MQ_T* mq, const void* data, int len);
// After the next wake-up, the oldest message into data: len; 0 when the queue is empty.
int MQRecv(MQ_T* mq, void* data, int len);
int MQSize(MQ_T* mq);    // 0, changes nothing
int MQClear(MQ_T* mq);   // 0, changes nothing
int MQFree(MQ_T* mq);    // 0; releases the messages still queued
