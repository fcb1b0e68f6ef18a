// Timers in ticks of 10 ms of the clock seam: MSG_TIMER and callbacks, removal by a callback,
// reset and kill, and the process-wide timers of HWND_DESKTOP armed from other threads.

#include "kit_fixture.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace kit_test;

namespace {

std::vector<WPARAM> g_Timers;
// Clock time of the first MSG_TIMER; 0 means none has come yet, and later expiries leave it alone.
int64_t g_FiredAtNs = 0;

int TimerProc(HWND hwnd, int message, WPARAM wparam, LPARAM lparam) {
    if (message == MSG_TIMER) {
        g_Timers.push_back(wparam);
        if (!g_FiredAtNs) g_FiredAtNs = board_mono_ns();
        return 0;
    }
    return DefaultMainWinProc(hwnd, message, wparam, lparam);
}

class KitTimers : public KitTest {
protected:
    // The base class sets the clock's scale back to 1, so a test has to choose its own scale
    // afterwards.
    void SetUp() override {
        KitTest::SetUp();
        g_Timers.clear();
        g_FiredAtNs = 0;
        m_Win = MakeMain(0, 0, 100, 100, TimerProc);
        ASSERT_NE(HWND_INVALID, m_Win);
    }
    HWND m_Win = 0;
};

TEST_F(KitTimers, ThirtySecondTimerRunsOnTheScaledClock) {
    board_clock_reset(1000.0);   // 30 s of virtual time are 30 ms here
    // Read after the clock is reset and before the timer is set, so that the 30 s lower bound
    // measures on one clock and cannot come out too short.
    int64_t start = board_mono_ns();
    ASSERT_TRUE(SetTimer(m_Win, 2452, 3000));
    // The limit of 60000 ticks is 600 s of virtual time, about 0.6 s at this scale.
    ASSERT_TRUE(PumpUntil([] { return !g_Timers.empty(); }, 60000));
    EXPECT_EQ(2452u, g_Timers.front());
    EXPECT_GE(g_FiredAtNs - start, 30'000'000'000) << "never early";
}

int g_Calls = 0;
// The return value decides the timer's fate: FALSE here removes it after one call, TRUE in Forever
// keeps it running.
BOOL Once(HWND, int, DWORD) {
    ++g_Calls;
    return FALSE;
}
BOOL Forever(HWND, int, DWORD) {
    ++g_Calls;
    return TRUE;
}

TEST_F(KitTimers, InstallResetKillAndCallbackRemoval) {
    board_clock_reset(100.0);
    EXPECT_TRUE(SetTimerEx(m_Win, 1, 5, Once));
    EXPECT_FALSE(SetTimerEx(m_Win, 1, 5, Once)) << "a second install of one id is refused";
    EXPECT_FALSE(ResetTimerEx(m_Win, 2, 5, Once)) << "only an installed timer resets";
    g_Calls = 0;
    ASSERT_TRUE(PumpUntil([] { return g_Calls > 0; }, 2000));
    EXPECT_FALSE(IsTimerInstalled(m_Win, 1)) << "FALSE from the callback removes it";

    EXPECT_TRUE(SetTimerEx(m_Win, 3, 2, Forever));
    g_Calls = 0;
    ASSERT_TRUE(PumpUntil([] { return g_Calls >= 3; }, 2000));
    EXPECT_TRUE(IsTimerInstalled(m_Win, 3));
    // Reset to a message timer: expiries now arrive as MSG_TIMER.
    EXPECT_TRUE(ResetTimerEx(m_Win, 3, 2, nullptr));
    ASSERT_TRUE(PumpUntil([] { return !g_Timers.empty(); }, 2000));
    EXPECT_EQ(3u, g_Timers.front());
    // KillTimer returns how many timers it removed: 1 here, 0 when asked again, and 2 for the pair
    // below.
    EXPECT_EQ(1, KillTimer(m_Win, 3));
    EXPECT_FALSE(IsTimerInstalled(m_Win, 3));
    EXPECT_EQ(0, KillTimer(m_Win, 3));

    SetTimer(m_Win, 4, 100);
    SetTimer(m_Win, 5, 100);
    EXPECT_EQ(2, KillTimer(m_Win, 0)) << "id 0 kills every timer of the window";
    SetTimer(m_Win, 6, 100);
    DestroyMainWindow(m_Win);
    EXPECT_FALSE(IsTimerInstalled(m_Win, 6)) << "a window's timers go with it";
    EXPECT_FALSE(SetTimer(m_Win, 7, 1));
}

std::atomic<std::thread::id> g_FiredOn{};
std::atomic<int> g_DesktopCalls{0};
// Returns TRUE and so stays installed until the test kills it. The posted message wakes PumpUntil,
// since a callback alone does not end its wait.
BOOL DesktopTimer(HWND hwnd, int id, DWORD) {
    EXPECT_EQ(HWND_DESKTOP, hwnd);
    EXPECT_EQ(2549, id);
    g_FiredOn = std::this_thread::get_id();
    ++g_DesktopCalls;
    PostMessage(HWND_DESKTOP, MSG_NULL, 0, 0);
    return TRUE;
}

TEST_F(KitTimers, DesktopTimerArmedFromAnotherThreadRunsOnTheInitThread) {
    board_clock_reset(100.0);
    std::thread([] {
        // 6000 ticks are longer than the 3000 that PumpUntil allows below, so the test passes only
        // if the reset to 5 ticks took effect.
        EXPECT_TRUE(SetTimerEx(HWND_DESKTOP, 2549, 6000, DesktopTimer));
        EXPECT_TRUE(IsTimerInstalled(HWND_DESKTOP, 2549));
        // Re-armed, shorter, by another thread again.
        EXPECT_TRUE(ResetTimerEx(HWND_DESKTOP, 2549, 5, DesktopTimer));
    }).join();
    g_DesktopCalls = 0;
    ASSERT_TRUE(PumpUntil([] { return g_DesktopCalls > 0; }, 3000));
    EXPECT_EQ(std::this_thread::get_id(), g_FiredOn.load());
    KillTimer(HWND_DESKTOP, 2549);
}

TEST_F(KitTimers, TickCountFollowsTheClock) {
    DWORD a = GetTickCount();
    board_sleep_ms(50);
    DWORD b = GetTickCount();
    // A tick is 10 ms, and the unsigned difference stays right even if the counter wraps between
    // the two readings.
    EXPECT_GE(b - a, 5u) << "50 ms are at least 5 ticks";
}

}  // namespace
