// When the screen timer expires: never before its period, and soon after it. Runs alone on
// the kit's ticks at a time scale of 100 (the 180 s of lcdStatus 1 last 1.8 s).

#include "gui_fixture.h"

#include "gui/ScreenTimer.h"

namespace {
using gui_test::GuiTest;

TEST_F(GuiTest, TheLcdGoesOffOnePeriodAfterTheLastArming) {
    board_clock_reset(100);
    Environment::SetOper(SS_OPER_DRIVE);
    HWND desktop = kit_test::MakeMain(0, 0, 480, 320, nullptr);
    CMenuBase::SetDesktopHandle(desktop);
    for (int lcdStatus : {1, 0}) {
        const DWORD period = lcdStatus == 1 ? 18000 : 6000;
        getSysParam()->lcdStatus = lcdStatus;
        m_Root->write("/sys/class/backlight/backlight.19/brightness", "x");
        const DWORD armed = GetTickCount();
        CScreenTimer::OnScreenUpdateTimer(true);
        ASSERT_TRUE(gui_test::PumpPolled([&] { return Backlight() != "x"; }, period * 2)) << lcdStatus;
        const DWORD elapsed = GetTickCount() - armed;
        EXPECT_EQ(Backlight(), "0\n");
        EXPECT_GE(elapsed, period) << lcdStatus;        // not at 17900
        EXPECT_LT(elapsed, period + 1000) << lcdStatus;  // loose: the host may be busy
    }
    KillTimer(HWND_DESKTOP, CScreenTimer::IDT_GUI_TIMER);
    DestroyMainWindow(desktop);
}
}  // namespace
