// How long a scaled timer takes in host time. Timed, so it runs alone and its bound is loose.

#include "kit_fixture.h"

#include <chrono>

using namespace kit_test;

namespace {

bool g_Fired = false;

TEST(KitTimerHostTime, ThirtySecondsAtScaleThousandTakeAFractionOfASecond) {
    TestRoot root;
    UseKitDefaults(root);
    board_clock_reset(1000.0);
    ASSERT_EQ(0, InitGUI(0, nullptr));
    WNDPROC proc = [](HWND hwnd, int message, WPARAM w, LPARAM l) {
        if (message == MSG_TIMER) g_Fired = true;
        return DefaultMainWinProc(hwnd, message, w, l);
    };
    HWND win = MakeMain(0, 0, 10, 10, proc);
    auto start = std::chrono::steady_clock::now();
    SetTimer(win, 1, 3000);
    EXPECT_TRUE(PumpUntil([] { return g_Fired; }, 60000));
    auto host = std::chrono::steady_clock::now() - start;
    EXPECT_LT(host, std::chrono::seconds(5));
    TerminateGUI(0);
    board_clock_reset(1.0);
}

}  // namespace
