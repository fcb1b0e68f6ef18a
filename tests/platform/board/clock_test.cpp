/*
 * Checks that setting the wall clock leaves monotonic time alone and that a time scale divides the
 * host time spent waiting; a guard in each test puts the scale back to 1.
 */
#include "board/clock.h"

#include <gtest/gtest.h>

namespace {
struct ScaleGuard {
    explicit ScaleGuard(double k) { board_clock_reset(k); }
    ~ScaleGuard() { board_clock_reset(1.0); }
};
}  // namespace

TEST(Clock, SettingTheTimeMovesOnlyTheWallClock) {
    ScaleGuard guard(1.0);
    int64_t mono_before = board_mono_ns();
    struct timespec want = {1709647629, 0};   // 2024-03-05 14:07:09 UTC
    board_settime(&want);
    time_t now = board_time(nullptr);
    EXPECT_GE(now, want.tv_sec);
    EXPECT_LE(now, want.tv_sec + 2);
    EXPECT_GE(board_mono_ns(), mono_before) << "monotonic time never steps";
    struct timeval tv;
    board_gettimeofday(&tv);
    EXPECT_NEAR(static_cast<double>(tv.tv_sec), static_cast<double>(want.tv_sec), 2.0);
}

TEST(Clock, ScaledDurationsRoundUpAndNeverVanish) {
    // At scale 100, 101 ns comes to 1.01 and rounds up to 2, and 1 ns stays 1 instead of becoming
    // 0.
    ScaleGuard guard(100.0);
    EXPECT_EQ(board_host_ns(0), 0);
    EXPECT_EQ(board_host_ns(-5), 0);
    EXPECT_EQ(board_host_ns(1), 1);
    EXPECT_EQ(board_host_ns(101), 2);
    EXPECT_EQ(board_host_ns(10000000000LL), 100000000LL);
}

TEST(Clock, ATimeScaleShortensSleeps) {
    ScaleGuard guard(1000.0);
    auto start = std::chrono::steady_clock::now();
    int64_t v0 = board_mono_ms();
    board_sleep_ms(2000);   // 2 ms of host time
    double host_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(board_mono_ms() - v0, 2000);
    // Unscaled, the sleep would take 2000 ms, so this bound tells the two apart and still allows
    // for a slow host.
    EXPECT_LT(host_ms, 1000.0);
}
