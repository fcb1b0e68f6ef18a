/*
 * Checks that a guard locks its mutex when made and releases it when its scope ends.
 */
#include "framework/base/LockGuard.h"

#include <gtest/gtest.h>

#include <future>

TEST(LockGuard, HoldsTheMutexForItsScope) {
    CMutex mutex;
    {
        CLockGuard guard(mutex);
        // Tried from another thread, since a recursive mutex would let its owner in again.
        auto elsewhere = std::async(std::launch::async, [&] { return mutex.TryLock(); });
        EXPECT_EQ(elsewhere.get(), 0);
    }
    EXPECT_EQ(mutex.TryLock(), 1);
    mutex.Unlock();
}
