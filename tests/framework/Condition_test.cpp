/*
 * Checks the condition variable wrapper: the deadline sum on its own, the refusal of a null mutex,
 * and real waits with the mutex held, which answer ETIMEDOUT when time runs out and 0 when woken.
 */
#include "framework/base/Condition.h"

#include "framework/base/Mutex.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>

TEST(Condition, DeadlineCarriesMicrosecondsIntoSeconds) {
    struct Case { time_t sec; suseconds_t usec; unsigned ms; time_t want_sec; long want_nsec; };
    // 10.8 s plus 1500 ms is 12.3 s: 800 ms and the 500 ms left over make 1.3 s, so one second
    // carries and tv_nsec stays below a second.
    const Case cases[] = {
        {10, 800000, 1500, 12, 300000000},
        {10, 999999, 999, 11, 998999000},
        {10, 0, 0, 10, 0},
        {5, 500000, 2000500, 2006, 0},
    };
    for (const Case& c : cases) {
        struct timeval now = {c.sec, c.usec};
        struct timespec d = CCondition::Deadline(now, c.ms);
        EXPECT_EQ(d.tv_sec, c.want_sec) << c.sec << "." << c.usec << " + " << c.ms;
        EXPECT_EQ(d.tv_nsec, c.want_nsec) << c.sec << "." << c.usec << " + " << c.ms;
    }
}

TEST(Condition, NullMutexIsRefusedAtOnce) {
    CCondition cond;
    EXPECT_EQ(cond.Wait(nullptr, 0), -1);
    EXPECT_EQ(cond.Wait(nullptr, 100), -1);
}

TEST(Condition, TimedWaitEndsWithTimeOutUnlessSignalled) {
    CCondition cond;
    CMutex mutex;
    mutex.Lock();
    EXPECT_EQ(cond.Wait(&mutex, 20), ETIMEDOUT);
    mutex.Unlock();

    bool ready = false;
    auto waiter = std::async(std::launch::async, [&] {
        mutex.Lock();
        int rc = 0;
        while (!ready && rc == 0) rc = cond.Wait(&mutex, 60000);
        mutex.Unlock();
        return rc;
    });
    mutex.Lock();
    ready = true;
    cond.Broadcast();
    mutex.Unlock();
    EXPECT_EQ(waiter.get(), 0);
}
