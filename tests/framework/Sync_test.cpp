/*
 * Checks that a wait on a CSync ends through its own signal or, when given a time, through a
 * timeout.
 */
#include "framework/base/Sync.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>

TEST(Sync, WaitsOnItsOwnMutexAndCondition) {
    CSync sync;
    bool ready = false;
    auto waiter = std::async(std::launch::async, [&] {
        sync.Lock();
        // The flag is tested under the lock, so a signal sent before the wait begins is not
        // missed.
        int rc = 0;
        while (!ready && rc == 0) rc = sync.Wait(0);
        sync.Unlock();
        return rc;
    });
    sync.Lock();
    ready = true;
    sync.Signal();
    sync.Unlock();
    EXPECT_EQ(waiter.get(), 0);

    sync.Lock();
    EXPECT_EQ(sync.Wait(10), ETIMEDOUT);
    sync.Unlock();
    EXPECT_STREQ(sync.GetClassname(), "Sync");
}
