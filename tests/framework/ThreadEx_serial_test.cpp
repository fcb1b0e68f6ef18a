// Timing of the cancellable wait on the scaled clock; run alone.
#include "framework/helper/ThreadEx.h"

#include "board/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace {
using namespace std::chrono_literals;

// Sets the scale for one scope. The destructor restores it even when a failed ASSERT leaves the
// test early.
struct ScaledClock {
    explicit ScaledClock(double k) { board_clock_reset(k); }
    ~ScaledClock() { board_clock_reset(1); }
};
}  // namespace

TEST(ThreadExTiming, WaitEndsAtItsScaledDeadline) {
    ScaledClock clock(100);
    std::promise<std::pair<bool, int64_t>> result;
    CThreadEx t([&](void* self) {
        int64_t start = board_mono_ns();
        bool woken = static_cast<CThreadEx*>(self)->Wait(2000);
        result.set_value({woken, (board_mono_ns() - start) / 1000000});
        return 0;
    });
    auto host_start = std::chrono::steady_clock::now();
    ASSERT_EQ(t.Start(0, 0), 0);
    auto f = result.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    auto [woken, virtual_ms] = f.get();
    EXPECT_FALSE(woken);
    // At a scale of 100 the 2000 ms wait takes about 20 ms on the host. The 10 ms below 2000 are
    // tolerance, and the host limit of 1500 ms would be missed by a wait that ran its 2 s in real
    // time.
    EXPECT_GE(virtual_ms, 1990);
    EXPECT_LT(std::chrono::steady_clock::now() - host_start, 1500ms) << "the wait was not scaled";
}

TEST(ThreadExTiming, SettingTheWallClockDoesNotMoveTheDeadline) {
    std::promise<void> waiting;
    std::promise<bool> result;
    CThreadEx t([&](void* self) {
        waiting.set_value();
        result.set_value(static_cast<CThreadEx*>(self)->Wait(600000));
        return 0;
    });
    ASSERT_EQ(t.Start(0, 0), 0);
    ASSERT_EQ(waiting.get_future().wait_for(10s), std::future_status::ready);
    // A wall-clock time decades ahead: a deadline kept on that clock would pass at once, whereas
    // the 600 s wait must still be pending 200 ms later.
    struct timespec later = {4000000000, 0};
    board_settime(&later);
    auto f = result.get_future();
    EXPECT_EQ(f.wait_for(200ms), std::future_status::timeout);
    t.Signal();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    // True means that Signal ended the wait, not its deadline.
    EXPECT_TRUE(f.get());
    board_clock_reset(1);
}
