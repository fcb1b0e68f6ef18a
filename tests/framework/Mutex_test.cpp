/*
 * Checks the return codes of CMutex and that it keeps threads apart: Lock and Unlock answer 0 on
 * success, while TryLock answers 1 when it took the mutex.
 */
#include "framework/base/Mutex.h"

#include <gtest/gtest.h>

#include <future>

TEST(Mutex, TryLockAnswersOneWhenTakenAndZeroWhenHeldElsewhere) {
    CMutex mutex;
    ASSERT_EQ(mutex.Lock(), 0);
    // The try needs a thread of its own, and get collects it before Unlock, so the mutex is surely
    // held meanwhile.
    auto elsewhere = std::async(std::launch::async, [&] { return mutex.TryLock(); });
    EXPECT_EQ(elsewhere.get(), 0);
    ASSERT_EQ(mutex.Unlock(), 0);
    EXPECT_EQ(mutex.TryLock(), 1);
    EXPECT_EQ(mutex.TryLock(), 0) << "a normal mutex is not recursive";
    EXPECT_EQ(mutex.Unlock(), 0);
}

TEST(Mutex, SerialisesIncrementsOfManyThreads) {
    CMutex mutex;
    long counter = 0;
    std::vector<std::future<void>> workers;
    for (int t = 0; t < 4; ++t) {
        workers.push_back(std::async(std::launch::async, [&] {
            for (int i = 0; i < 20000; ++i) {
                mutex.Lock();
                ++counter;
                mutex.Unlock();
            }
        }));
    }
    for (auto& w : workers) w.get();
    EXPECT_EQ(counter, 80000);
}
