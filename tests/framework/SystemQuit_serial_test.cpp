#include "framework/system/SystemQuit.h"

#include "framework/settings/SysParam.h"
#include "support/test_root.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

// On the real clock: the caller gets control back at once, and the supply goes off about
// two seconds later. The bounds are loose; this runs alone.
TEST(PowerOffTiming, ReturnsAtOnceAndSwitchesOffTwoSecondsLater) {
    TestRoot root;
    test_power_events();
    getSysStatus()->dbgLogSecret = 0;
    auto start = std::chrono::steady_clock::now();
    SystemQuit(SYSTEM_QUIT_REASON_PARKOFF);
    auto returned = std::chrono::steady_clock::now();
    EXPECT_LT(returned - start, std::chrono::milliseconds(500));
    EXPECT_TRUE(test_power_events().empty());

    std::vector<std::string> events;
    while (events.empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(15)) {
        events = test_power_events();
        if (events.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto off = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(events, std::vector<std::string>{"poweroff"});
    EXPECT_GE(off, std::chrono::milliseconds(1900));
    EXPECT_LT(off, std::chrono::seconds(10));
    EXPECT_EQ(root.read("/run/shell.log"), "echo 0 > /sys/rk816/shutdown\n");
}
