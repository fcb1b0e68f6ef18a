/*
 * Wraps a condition variable with a default wait. The mutex protects no state; it is there because
 * wait_until needs one.
 */
#include "link/okarn/lib/LibSignal.h"

#include "board/clock.h"

#include <cerrno>
#include <new>

Signal_T* SignalCreate(int max_wait_time_ms) {
    Signal_T* s = new (std::nothrow) Signal_T();
    if (s) s->max_wait_time_ms = max_wait_time_ms;
    return s;
}

int SignalSend(Signal_T* signal) {
    if (!signal) return -1;
    signal->cond.notify_one();
    return 0;
}

int SignalWait(Signal_T* signal, int timeout_ms) {
    if (!signal) return ETIMEDOUT;
    const int ms = timeout_ms > 0 ? timeout_ms : signal->max_wait_time_ms;
    std::unique_lock<std::mutex> lock(signal->mutex);
    const auto deadline = board_deadline_ms(ms > 0 ? ms : 0);
    // A condition variable may also wake without a send, which still counts as SIG_SUCCEED, so
    // callers must check their own state.
    return signal->cond.wait_until(lock, deadline) == std::cv_status::no_timeout ? SIG_SUCCEED : ETIMEDOUT;
}

int SignalFree(Signal_T* signal) {
    if (!signal) return -1;
    delete signal;
    return 0;
}

int Test_LibSignal() { return 0; }
