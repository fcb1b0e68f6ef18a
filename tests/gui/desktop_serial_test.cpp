// The desktop's repaint timer after the pipeline's start: every second, or ten times a
// second while the driver-assistance monitor is on. Runs alone, on the kit's ticks at a time
// scale of 20.

#include "gui_fixture.h"

#include "recorder/tasks/TaskCommands.h"

namespace {
using gui_test::WindowSpy;

class DesktopTimers : public gui_test::DesktopTest {};

TEST_F(DesktopTimers, TheStatusTimerRunsAtOneOrTenHertz) {
    board_clock_reset(20);
    for (int adas : {0, 1}) {
        getSysStatus()->adasMonitor = adas;
        MakeDesktop();
        WindowSpy::Watch(Desktop(), {MSG_TIMER});
        m_Desktop->OnProcess(MSG_VIDEO_START, 0);
        gui_test::PumpPolled([] { return false; }, 1000);
        size_t ticks = 0;
        for (const auto& seen : WindowSpy::Taken()) ticks += seen.wParam == IDT_DESKTOP_STATUS;
        if (adas) {
            EXPECT_GE(ticks, 50u);
        } else {
            EXPECT_GE(ticks, 5u);
            EXPECT_LE(ticks, 11u);
        }
        DestroyDesktop();
    }
}
}  // namespace
