// Timing of the clock timer; bounds are loose and the file runs alone.
#include "framework/helper/ClockTimer.h"

#include "board/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {
using namespace std::chrono;
using namespace std::chrono_literals;

// The cast drops fractions of a millisecond, so lower bounds in the tests sit a little under the
// nominal time.
int64_t elapsed_ms(steady_clock::time_point since) {
    return duration_cast<milliseconds>(steady_clock::now() - since).count();
}
}  // namespace

TEST(ClockTimer, StartIsRefusedForZeroAndWhileRunning) {
    CClockTimer timer;
    EXPECT_FALSE(timer.Start(0, true));
    EXPECT_FALSE(timer.IsRunning());
    EXPECT_FALSE(timer.Wait(0)) << "not running";
    ASSERT_TRUE(timer.Start(1000, true));
    EXPECT_FALSE(timer.Start(1000, true));
    EXPECT_TRUE(timer.Stop());
    EXPECT_TRUE(timer.Stop()) << "stopping a stopped timer";
}

// The first expiration comes one full period after the start, so four waits take about 4 * 50 =
// 200 ms. The 5000 is only a limit for a timer that never fires.
TEST(ClockTimer, PeriodicTimerFiresAtItsPeriod) {
    CClockTimer timer;
    auto start = steady_clock::now();
    ASSERT_TRUE(timer.Start(50, true));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(timer.Wait(5000)) << i;
    int64_t ms = elapsed_ms(start);
    EXPECT_GE(ms, 195);
    EXPECT_LT(ms, 2000);
}

// Expirations are counted, not merged: after 350 ms those of 100, 200 and 300 ms are pending, and
// each wait takes one of them without blocking.
TEST(ClockTimer, LateWaiterGetsEveryExpirationOnce) {
    CClockTimer timer;
    // Read before the start, so the measured time can't come out shorter than the timer's own.
    auto armed = steady_clock::now();
    ASSERT_TRUE(timer.Start(100, true));
    std::this_thread::sleep_for(350ms);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(timer.Wait(0)) << "expiration " << i << " at once";
    int64_t taken = elapsed_ms(armed);
    // The fourth waits for the next period at 400 ms, unless the machine was too slow to
    // tell (the fourth expiration has then come already).
    EXPECT_TRUE(timer.Wait(5000));
    if (taken < 390) {
        EXPECT_GE(elapsed_ms(armed), 399);
    }
}

TEST(ClockTimer, OneShotFiresOnceThenTimesOut) {
    CClockTimer timer;
    auto start = steady_clock::now();
    ASSERT_TRUE(timer.Start(60, false));
    EXPECT_TRUE(timer.Wait(5000));
    EXPECT_GE(elapsed_ms(start), 55);
    // 150 ms is longer than the 60 ms period, so a timer that repeated would be caught here.
    EXPECT_FALSE(timer.Wait(150));
    EXPECT_FALSE(timer.Wait(10));
}

// The timer's hour and the waiter's 100 seconds both lie far beyond the test, so only the stop can
// end the wait this soon.
TEST(ClockTimer, StopReleasesALongWait) {
    CClockTimer timer;
    ASSERT_TRUE(timer.Start(3600000, true));
    std::promise<void> waiting;
    // Declared after the timer and the promise, so it is destroyed first. Destroying this future
    // waits for its thread, which keeps both alive for as long as the thread uses them.
    auto waiter = std::async(std::launch::async, [&] {
        waiting.set_value();
        return timer.Wait(100000);
    });
    waiting.get_future().wait();
    // Gives the waiter time to block; a Stop that comes first gives the same answer.
    std::this_thread::sleep_for(20ms);
    auto stop = steady_clock::now();
    EXPECT_TRUE(timer.Stop());
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(waiter.get());
    EXPECT_LT(elapsed_ms(stop), 200);
    EXPECT_FALSE(timer.IsRunning());
}

TEST(ClockTimer, RestartDiscardsPendingExpirations) {
    CClockTimer timer;
    ASSERT_TRUE(timer.Start(20, true));
    std::this_thread::sleep_for(120ms);
    ASSERT_TRUE(timer.Wait(0));   // several were pending
    ASSERT_TRUE(timer.Stop());
    // With a one-shot an hour away, a wait of 50 ms could succeed only on an expiration kept from
    // the 20 ms run.
    ASSERT_TRUE(timer.Start(3600000, false));
    EXPECT_FALSE(timer.Wait(50)) << "nothing of the earlier run is left";
}

TEST(ClockTimer, PeriodFollowsTheTimeScale) {
    // At scale 100 the 10000 ms period should pass in about 100 ms of real time, which the steady
    // clock measures.
    board_clock_reset(100);
    CClockTimer timer;
    auto start = steady_clock::now();
    ASSERT_TRUE(timer.Start(10000, false));
    bool fired = timer.Wait(60000);
    int64_t ms = elapsed_ms(start);
    // The scale is shared by the whole process, so it is put back before the results are checked.
    board_clock_reset(1);
    EXPECT_TRUE(fired);
    EXPECT_GE(ms, 95);
    EXPECT_LT(ms, 3000);
}
