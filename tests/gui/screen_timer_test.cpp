// The screen timer's expiry actions and arming, and the touch hook, on the kit's ticks with a
// time scale (a minute of the clock lasts 60 ms here).

#include "gui_fixture.h"

#include "gui/QDesktop.h"
#include "gui/ScreenTimer.h"

namespace {
using gui_test::GuiTest;
using gui_test::WindowSpy;

constexpr double kScale = 1000;
constexpr int kTimer = CScreenTimer::IDT_GUI_TIMER;

class ScreenTimerTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        board_clock_reset(kScale);
        m_Desktop = kit_test::MakeMain(0, 0, 480, 320, nullptr);
        CMenuBase::SetDesktopHandle(m_Desktop);
        WindowSpy::Watch(m_Desktop, {MSG_DESKTOP_CLOSE_DIALOG, MSG_DESKTOP_DTSTATUS, MSG_DESKTOP_PARKDISP_UP,
                                     MSG_THERMAL_LCDDISP_UP});
        Environment::SetOper(SS_OPER_DRIVE);
        ClearBacklight();
    }
    void TearDown() override {
        // The timer belongs to HWND_DESKTOP and not to the test's window, so destroying the window
        // would leave it running into the next test.
        KillTimer(HWND_DESKTOP, kTimer);
        DestroyMainWindow(m_Desktop);
        GuiTest::TearDown();
    }
    // The "x" is neither the "0" of switching off nor the "7" of switching on, so finding it again
    // means that nothing wrote the backlight.
    void ClearBacklight() { m_Root->write("/sys/class/backlight/backlight.19/brightness", "x"); }
    // Pumps the main thread's loop for a number of the timer's periods.
    void PumpPeriods(double periods) {
        // The condition is never true, so the pump runs for its full time: 1.5 periods of 6000
        // ticks are 9000 ticks.
        gui_test::PumpPolled([] { return false; }, static_cast<unsigned>(CScreenTimer::PeriodTicks() * periods));
    }

    HWND m_Desktop = 0;
};

TEST_F(ScreenTimerTest, ThePeriodFollowsTheDisplaySettingAndTheBrowser) {
    // A hundred ticks make a second, so 6000 is one minute and 18000 is three. Only setting 1 gets
    // the longer time, an unknown 9 falls back to the minute, and a live browser overrides the
    // setting with 30000.
    const struct {
        int lcdStatus;
        bool browser;
        unsigned ticks;
    } cases[] = {{0, false, 6000}, {1, false, 18000}, {2, false, 6000}, {3, false, 6000},
                 {9, false, 6000}, {1, true, 30000}};
    for (const auto& c : cases) {
        getSysParam()->lcdStatus = c.lcdStatus;
        Environment::g_browserAlive = c.browser;
        EXPECT_EQ(CScreenTimer::PeriodTicks(), c.ticks) << c.lcdStatus << " " << c.browser;
    }
}

TEST_F(ScreenTimerTest, AnExpiryInDriveActsOnceByTheDisplaySetting) {
    const struct {
        int lcdStatus;
        const char* backlight;
        bool clock;
    } cases[] = {{0, "0\n", false}, {1, "0\n", false}, {2, "7\n", true}, {3, "7\n", false}};
    // Settings 0 and 1 switch the light off; 2 and 3 write it on, and only 2 also asks the desktop
    // for the clock.
    for (const auto& c : cases) {
        getSysParam()->lcdStatus = c.lcdStatus;
        ClearBacklight();
        // Watched afresh in each round, so the clock message of setting 2 is not found again under
        // setting 3.
        WindowSpy::Watch(m_Desktop, {MSG_DESKTOP_DTSTATUS});
        CScreenTimer::OnScreenUpdateTimer(true);
        ASSERT_TRUE(gui_test::PumpPolled([&] { return Backlight() != "x"; }, CScreenTimer::PeriodTicks() * 3)) << c.lcdStatus;
        EXPECT_EQ(Backlight(), c.backlight) << c.lcdStatus;
        EXPECT_EQ(WindowSpy::Got(MSG_DESKTOP_DTSTATUS, 1, 0), c.clock) << c.lcdStatus;
        // Nothing more until the next arming.
        ClearBacklight();
        // One and a half periods would contain another expiry if the timer were still set to act.
        PumpPeriods(1.5);
        EXPECT_EQ(Backlight(), "x") << c.lcdStatus;
    }
}

TEST_F(ScreenTimerTest, AnOpenPageIsClosedAndTheTimerArmedAgain) {
    // A disabled desktop window together with m_DlgID stands for an open page.
    EnableWindow(m_Desktop, FALSE);
    CQDesktop::m_DlgID = ID_SOUND_DIALOG;
    CScreenTimer::OnScreenUpdateTimer(true);
    ASSERT_TRUE(gui_test::PumpPolled([] { return WindowSpy::Count(MSG_DESKTOP_CLOSE_DIALOG) >= 2; }, CScreenTimer::PeriodTicks() * 5));
    EXPECT_TRUE(WindowSpy::Got(MSG_DESKTOP_CLOSE_DIALOG, ID_DESKTOP_DIALOG, ID_SOUND_DIALOG));
    EXPECT_EQ(Backlight(), "x");   // no drive action while a page is open
    // A static member, put back so that later tests do not find a page open.
    CQDesktop::m_DlgID = ID_DESKTOP_DIALOG;
}

TEST_F(ScreenTimerTest, ThePlayerRemovesTheTimerAtItsFirstExpiry) {
    CScreenTimer::OnScreenUpdateTimer(true);
    // The player appears after the arming, so it is the expiry that has to notice it and remove
    // the timer.
    Environment::g_playerAlive = true;
    ASSERT_TRUE(gui_test::PumpPolled([] { return !IsTimerInstalled(HWND_DESKTOP, kTimer); }, CScreenTimer::PeriodTicks() * 3));
    EXPECT_EQ(Backlight(), "x");
    CScreenTimer::OnScreenUpdateTimer(true);   // left alone while the player lives
    EXPECT_FALSE(IsTimerInstalled(HWND_DESKTOP, kTimer));
    Environment::g_playerAlive = false;
    CScreenTimer::OnScreenUpdateTimer(true);
    EXPECT_TRUE(IsTimerInstalled(HWND_DESKTOP, kTimer));
}

TEST_F(ScreenTimerTest, ArmedWithoutExpiryNothingHappens) {
    getSysParam()->lcdStatus = 0;
    // False installs the timer without letting it act: two expiries pass in 2.5 periods with the
    // light untouched. Arming with true afterwards makes the same timer act.
    CScreenTimer::OnScreenUpdateTimer(false);
    PumpPeriods(2.5);
    EXPECT_EQ(Backlight(), "x");
    EXPECT_TRUE(IsTimerInstalled(HWND_DESKTOP, kTimer));
    CScreenTimer::OnScreenUpdateTimer(true);
    EXPECT_TRUE(gui_test::PumpPolled([&] { return Backlight() == "0\n"; }, CScreenTimer::PeriodTicks() * 3));
}

TEST_F(ScreenTimerTest, InThermalLcdModeArmingSwitchesTheLcdOffAndLeavesTheTimer) {
    Environment::m_ThermalLCDMode = 1;
    // The light is checked without pumping, so it is the arming call itself that switches it off
    // and not an expiry.
    CScreenTimer::OnScreenUpdateTimer(true);
    EXPECT_EQ(Backlight(), "0\n");
    EXPECT_FALSE(IsTimerInstalled(HWND_DESKTOP, kTimer));
}

TEST_F(ScreenTimerTest, OneTimerServesEveryArmingThreadAndExpiresOnTheMainThread) {
    // Setting 2 is used because its expiry sends a message, and the spy notes the thread with each
    // message.
    getSysParam()->lcdStatus = 2;
    // Both threads have ended before the expiry, so the timer cannot depend on the thread that
    // armed it.
    std::thread([] { CScreenTimer::OnScreenUpdateTimer(true); }).join();
    std::thread([] { CScreenTimer::OnScreenUpdateTimer(true); }).join();
    ASSERT_TRUE(gui_test::PumpPolled([] { return WindowSpy::Count(MSG_DESKTOP_DTSTATUS) > 0; }, CScreenTimer::PeriodTicks() * 3));
    EXPECT_EQ(WindowSpy::Taken().front().thread, std::this_thread::get_id());
    // The count of removed timers is 1 although two threads armed it: the second arming took over
    // the first one's timer.
    EXPECT_EQ(KillTimer(HWND_DESKTOP, kTimer), 1);
}

TEST_F(ScreenTimerTest, TheHookActsOnPressesByOperation) {
    // In drive and park a thermal status sends its message and does nothing else. Drive lights the
    // screen only with a page open, and both drive and menu arm the timer unless the player lives
    // or thermal LCD mode is on. Park asks for its display unless confirmAccOn is set; with no
    // operation a press does nothing.
    const struct {
        int oper;
        int thermalStatus;
        int thermalLcd;
        bool confirmAccOn;
        bool pageOpen;
        bool player;
        int posted;       // 0 for none
        bool lcdOn;
        bool armed;
    } cases[] = {
        {SS_OPER_MENU, 0, 0, false, true, false, 0, false, true},
        {SS_OPER_MENU, 0, 1, false, true, false, 0, false, false},
        {SS_OPER_MENU, 0, 0, false, true, true, 0, false, false},
        {SS_OPER_DRIVE, 1, 0, false, true, false, MSG_THERMAL_LCDDISP_UP, false, false},
        {SS_OPER_DRIVE, 0, 1, false, true, false, 0, false, false},
        {SS_OPER_DRIVE, 0, 0, false, true, false, 0, true, true},
        {SS_OPER_DRIVE, 0, 0, false, false, false, 0, false, true},
        {SS_OPER_DRIVE, 0, 0, false, true, true, 0, true, false},
        {SS_OPER_PARK, 1, 0, false, false, false, MSG_THERMAL_LCDDISP_UP, false, false},
        {SS_OPER_PARK, 0, 0, false, false, false, MSG_DESKTOP_PARKDISP_UP, false, false},
        {SS_OPER_PARK, 0, 0, true, false, false, 0, false, false},
        {SS_OPER_NONE, 0, 0, false, true, false, 0, false, false},
    };
    int row = 0;
    for (const auto& c : cases) {
        Environment::SetOper(c.oper);
        getSysStatus()->thermalStatus = c.thermalStatus;
        Environment::m_ThermalLCDMode = c.thermalLcd;
        Environment::g_confirmAccOn = c.confirmAccOn;
        Environment::g_playerAlive = c.player;
        EnableWindow(m_Desktop, c.pageOpen ? FALSE : TRUE);
        // The timer and the light are put back before each row, so what is found afterwards comes
        // from this row's press.
        KillTimer(HWND_DESKTOP, kTimer);
        ClearBacklight();
        WindowSpy::Watch(m_Desktop, {MSG_DESKTOP_PARKDISP_UP, MSG_THERMAL_LCDDISP_UP});
        // The hook answers HOOK_GOON for releases and presses alike, so the event still goes on to
        // the window.
        EXPECT_EQ(CScreenTimer::HookMouseProc(nullptr, m_Desktop, MSG_LBUTTONUP, 0, 0), HOOK_GOON);
        EXPECT_FALSE(IsTimerInstalled(HWND_DESKTOP, kTimer));   // releases are not looked at
        EXPECT_EQ(CScreenTimer::HookMouseProc(nullptr, m_Desktop, MSG_LBUTTONDOWN, 0, 0), HOOK_GOON);
        // Delivers the posted message before the spy is read.
        kit_test::Drain();
        const auto seen = WindowSpy::Taken();
        EXPECT_EQ(seen.size(), c.posted ? 1u : 0u) << "row " << row;
        if (c.posted && !seen.empty()) {
            EXPECT_EQ(seen[0].message, c.posted) << "row " << row;
        }
        EXPECT_EQ(Backlight(), c.lcdOn ? "7\n" : "x") << "row " << row;
        EXPECT_EQ(IsTimerInstalled(HWND_DESKTOP, kTimer) != 0, c.armed) << "row " << row;
        ++row;
    }
    // The state below is that of the park row that did send its message, with the thermal status
    // still 0 from the last row, so the missing desktop handle alone accounts for the silence.
    CMenuBase::SetDesktopHandle(HWND_INVALID);
    Environment::SetOper(SS_OPER_PARK);
    Environment::m_ThermalLCDMode = 0;
    Environment::g_confirmAccOn = false;
    WindowSpy::Watch(m_Desktop, {MSG_DESKTOP_PARKDISP_UP});
    CScreenTimer::HookMouseProc(nullptr, m_Desktop, MSG_LBUTTONDOWN, 0, 0);
    kit_test::Drain();
    EXPECT_EQ(WindowSpy::Count(MSG_DESKTOP_PARKDISP_UP), 0u);   // no desktop, no display
}
}  // namespace
