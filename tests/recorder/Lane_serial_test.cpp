// The lane thread's wait for a frame runs on the program's clock: setting the wall clock,
// as the GPS and the settings do, neither ends it early nor stretches it. Measures time.

#include "recorder/device/Lane.h"

#include "board/clock.h"
#include "lane_fixture.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

TEST(LaneWait, SettingTheClockNeitherEndsNorStretchesTheWaitForAFrame) {
    captured_stdout([] { lane_fresh_start(); });
    board_clock_reset(1.0);
    std::unique_ptr<CLane> lane;
    captured_stdout([&] { lane = std::make_unique<CLane>(); });
    ASSERT_FALSE(lane->Process(1, 2.0, 0.017453277777777776));

    const auto start = std::chrono::steady_clock::now();
    auto pass = std::async(std::launch::async, [&] { return lane->Process(500, 2.0, 0.017453277777777776); });
    // The wall clock jumps a day ahead and back again for as long as the pass waits.
    while (pass.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        for (int day : {1, -1}) {
            struct timespec now;
            board_wall(&now);
            now.tv_sec += day * 86400;
            board_settime(&now);
        }
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    board_clock_reset(1.0);
    EXPECT_FALSE(pass.get()) << "a time-out";
    EXPECT_GE(ms, 450);
    EXPECT_LT(ms, 5000);
    EXPECT_EQ(lane->GetState(), 1);
}

}  // namespace
