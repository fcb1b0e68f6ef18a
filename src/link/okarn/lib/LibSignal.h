#pragma once
// A timed wake-up: one thread waits until another sends, or until its time runs out on the
// program's clock. There is no condition to re-check, so a wake-up sent while nobody waits
// is lost; callers that need more look at their own state after the wait.

#include <condition_variable>
#include <mutex>

constexpr int SIG_SUCCEED = 0;

struct Signal_T {
    std::condition_variable cond;
    std::mutex mutex;
    int max_wait_time_ms;   // the wait used when a caller passes 0
};

// Null when memory runs out.
Signal_T* SignalCreate(int max_wait_time_ms);
// Wakes one waiter. 0, -1 for null.
int SignalSend(Signal_T* signal);
// Waits until woken or until timeout_ms (0: the signal's own wait) have passed: SIG_SUCCEED
// when woken, ETIMEDOUT otherwise (also for null).
int SignalWait(Signal_T* signal, int timeout_ms);
// -1 for null; else releases it: 0.
int SignalFree(Signal_T* signal);
int Test_LibSignal();   // 0
