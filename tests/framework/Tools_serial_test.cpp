// The delay of later on the scaled clock; run alone.
#include "framework/tools/Tools.h"

#include "board/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

TEST(ToolsTiming, LaterReturnsAtOnceAndCallsAfterTheDelay) {
    using namespace std::chrono;
    board_clock_reset(10);   // the delay lasts 200 ms of host time
    std::promise<int64_t> called;
    int64_t start = board_mono_ns();
    auto host_start = steady_clock::now();
    later(2000, true, [&called] { called.set_value(board_mono_ns()); });
    auto returned = steady_clock::now() - host_start;
    auto f = called.get_future();
    bool ready = f.wait_for(seconds(10)) == std::future_status::ready;
    board_clock_reset(1);
    ASSERT_TRUE(ready);
    int64_t virtual_ms = (f.get() - start) / 1000000;
    EXPECT_LT(returned, milliseconds(150)) << "the constructor does not wait";
    EXPECT_GE(virtual_ms, 1999);
    EXPECT_LT(virtual_ms, 60000);
}
