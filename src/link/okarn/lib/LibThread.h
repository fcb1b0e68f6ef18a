#pragma once
// A thread with a run flag: the thread function receives its own record and runs while
// `live` is 1; ThreadJoin clears the flag and waits for it.

#include <atomic>
#include <pthread.h>

struct ThreadCaller_Source {
    pthread_t thid;          // 0 when none
    std::atomic<int> live;   // 1 while the thread should run
    void* arg;               // the caller's argument
};

using ThreadFunc = void* (*)(void*);

// Starts func with the new record as its argument. Null when the record or the thread
// cannot be made (nothing is left).
ThreadCaller_Source* ThreadStart(ThreadFunc func, void* arg);
// Clears live, joins the thread and frees the record; nothing for null.
void ThreadJoin(ThreadCaller_Source* tc);
// Joins and frees without touching live; nothing for null.
void ThreadWait(ThreadCaller_Source* tc);
