#pragma once
// Streaming clients, one per connected socket, each served by a sender thread of its own
// that the list starts with the list's sender function and the client's record; a broadcast
// copies a frame description into every client's queue. Deleting a client clears its live
// flag and waits for its thread, so the sender function must return soon after live becomes
// 0, and must never take the list's lock (deletes and the release join while holding it).
// The client's lock is the caller's, for the sender function; the list never takes it.

#include "link/okarn/lib/LibStreamingQueue.h"

#include <atomic>
#include <map>
#include <mutex>
#include <pthread.h>

struct StreamingListClient_T {
    int sock;
    std::atomic<int> live;   // 1 while the sender thread shall run
    pthread_t thid;
    bool started;            // the sender thread was started
    bool leaving;            // a delete is waiting for the thread
    std::mutex* mutex;       // the caller's
    StreamingQueue_T* sq;
    void* userdata;
};

// Receives the client's record.
using StreamingSenderFunc = void* (*)(void* client);

struct StreamingList_T {
    std::map<int, StreamingListClient_T*> sclist;
    StreamingSenderFunc streaming;
    std::mutex mutex;
};

constexpr unsigned kStreamingClientQueue = 600;

// Null when memory runs out.
StreamingList_T* StreamingListCreate(StreamingSenderFunc streaming);
// Adds the client (a client of the same socket is deleted first) with a queue of 600
// entries and starts its sender thread. 0; -1 when the record cannot be made. A thread that
// fails to start leaves the client listed without one.
int StreamingListAdd(StreamingList_T* sl, int sock, std::mutex* mutex, void* userdata);
// Deletes the client of sock, waiting for its thread with the list's lock released. 0.
int StreamingListDel(StreamingList_T* sl, int sock);
// The same for a caller that holds the list's lock. 0.
int StreamingListDelNolock(StreamingList_T* sl, int sock);
// Deletes every client and releases the list. 0.
int StreamingListFree(StreamingList_T* sl);
// A copy of rbi into every client's queue, in socket order: the number of clients.
int StreamingListBroadCasting(StreamingList_T* sl, const RingBufferIndex_T* rbi);
int StreamingListCount(StreamingList_T* sl);
