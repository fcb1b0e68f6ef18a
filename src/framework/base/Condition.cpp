/*
 * Wraps a pthread condition whose timed waits run on the monotonic clock. Wait computes a
 * wall-clock deadline, turns it into the time left, and adds that to the monotonic time for the
 * actual wait.
 */
#include "framework/base/Condition.h"

#include "board/clock.h"
#include "framework/base/Mutex.h"

#include <cstdint>

namespace {
constexpr int64_t kNsPerSec = 1000000000;
}

CCondition::CCondition() {
    SetClassname("Condition");
    Init();
}

CCondition::~CCondition() { Destroy(); }

int CCondition::Init() {
    if (m_bInit) return 0;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Must match the clock read in Wait, because pthread_cond_timedwait compares its absolute time
    // against this one.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    int rc = pthread_cond_init(&m_Cond, &attr);
    pthread_condattr_destroy(&attr);
    m_bInit = (rc == 0);
    return rc;
}

int CCondition::Destroy() {
    if (!m_bInit) return 0;
    int rc = pthread_cond_destroy(&m_Cond);
    if (rc == 0) m_bInit = false;
    return rc;
}

int CCondition::Signal() { return pthread_cond_signal(&m_Cond); }

int CCondition::Broadcast() { return pthread_cond_broadcast(&m_Cond); }

struct timespec CCondition::Deadline(const struct timeval& now, unsigned ms) {
    struct timespec ts;
    // Milliseconds below a second join the microseconds and may carry. From 10.9 s with ms = 1200,
    // nsec is 900000000 + 200000000 = 1100000000, giving 10 + 1 + 1 = 12 s and 100000000 ns.
    int64_t nsec = static_cast<int64_t>(now.tv_usec) * 1000 + static_cast<int64_t>(ms % 1000) * 1000000;
    ts.tv_sec = now.tv_sec + ms / 1000 + nsec / kNsPerSec;
    ts.tv_nsec = static_cast<long>(nsec % kNsPerSec);
    return ts;
}

// The caller must hold the mutex and test its own state again afterwards, since POSIX allows a
// wake-up without a signal.
int CCondition::Wait(CMutex* mutex, unsigned ms) {
    if (!mutex) return -1;
    if (ms == 0) return pthread_cond_wait(&m_Cond, mutex->GetMutex());

    struct timeval now;
    board_gettimeofday(&now);
    struct timespec deadline = Deadline(now, ms);
    // What is left of the wall-clock deadline, bounded by ms in case the clock was set
    // between the two readings.
    struct timespec wall;
    board_wall(&wall);
    int64_t left = (static_cast<int64_t>(deadline.tv_sec) - wall.tv_sec) * kNsPerSec +
                   (deadline.tv_nsec - wall.tv_nsec);
    int64_t limit = static_cast<int64_t>(ms) * 1000000;
    if (left > limit) left = limit;
    // A deadline already behind becomes a zero wait rather than a negative one.
    if (left < 0) left = 0;

    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    // The sum can exceed one second, so it is split again below; timedwait rejects a tv_nsec of
    // 1000000000 or more.
    int64_t host = static_cast<int64_t>(until.tv_nsec) + board_host_ns(left);
    until.tv_sec += host / kNsPerSec;
    until.tv_nsec = static_cast<long>(host % kNsPerSec);
    return pthread_cond_timedwait(&m_Cond, mutex->GetMutex(), &until);
}
