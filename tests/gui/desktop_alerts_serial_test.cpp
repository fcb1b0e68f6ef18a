// The desktop's delays on the scaled clock, with loose bounds: the parking alert after a
// parking period with events, its OK opening the browser, and the park display's 10 s that a
// second touch does not extend. A recording message box answers the pop-ups.

#include "gui_fixture.h"
#include "recording_msgbox.h"

#include "framework/board/board_services.h"
#include "gui/ScreenTimer.h"

namespace {
// Ten virtual milliseconds pass in one real millisecond. The limits and bounds below are virtual,
// so a wait of 10000 takes at most about a second.
constexpr double kScale = 10.0;

class AlertsSerialTest : public gui_test::DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        MakeDesktop();
        getSysStatus()->bootComplete = 1;
        getSysStatus()->systemACC = 1;
        m_Desktop->BufferReady(0, 1);
        Environment::m_sameModeCount = 1;
        kit_test::Drain();
        // Throws away the pop-ups of the start-up, so that the first one a test sees is its own.
        TakeShown();
        // Speeding up the clock comes last, so the preparation above runs before the scaled time
        // begins.
        board_clock_reset(kScale);
    }
    // Virtual milliseconds until done holds, pumping the kit; -1 past max_ms.
    template <class Done>
    long Until(Done done, long max_ms) {
        const int64_t start = board_mono_ms();
        while (!done()) {
            if (board_mono_ms() - start > max_ms) return -1;
            // Pumps in short slices, so the limit is checked between them. A result of 0 or more
            // therefore means that the condition held.
            kit_test::PumpUntil([&] { return done(); }, 5);
        }
        return static_cast<long>(board_mono_ms() - start);
    }
    bool LcdOn() { return Backlight().find('7') != std::string::npos; }
};

TEST_F(AlertsSerialTest, TheParkingAlertComesAfterTheDriveNoticeAndItsOkOpensTheBrowser) {
    Environment::m_event_count = 2;
    Environment::m_motion_count = 0;
    Environment::SetOper(SS_OPER_DRIVE);
    {
        std::lock_guard<std::mutex> held(g_BoxLock);
        g_Answer = true;
    }
    m_Desktop->OnOperChanged();
    std::vector<Shown> shown = TakeShown();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0].image, "./desktop/blackcam.bmp");

    // TakeShown hands over each pop-up once, so the find has to be remembered for the next time
    // the condition is asked.
    bool seen = false;
    const long alert = Until([&] {
        if (seen) return true;
        for (const Shown& s : TakeShown()) {
            if (s.image == "msgbox/park_alert.bmp") {
                EXPECT_EQ(s, (Shown{"msgbox/park_alert.bmp", true, MSGBOX_PARKALERT, 5, MSGBOX_BTNTWO, {}}));
                // The box receives the two counters set at the start, 2 events and 0 motions.
                EXPECT_EQ(s.p0, 2);
                EXPECT_EQ(s.p1, 0);
                return seen = true;
            }
        }
        return false;
    }, 10000);
    EXPECT_GE(alert, 1500);
    EXPECT_LT(alert, 4000);
    const long browser = Until([&] { return CQDesktop::m_DlgID == ID_BROWSER_DIALOG; }, 10000);
    EXPECT_GE(browser, 400);
    EXPECT_LT(browser, 3000);
    EXPECT_EQ(Environment::m_event_count.load(), 0);
    EXPECT_EQ(Environment::m_motion_count.load(), 0);
    EXPECT_EQ(GetWindowElementAttr(Desktop(), ATTR_PAGE_STATE), 1u);
    {
        std::lock_guard<std::mutex> held(g_BoxLock);
        // The answer is shared with later tests, so it goes back to false.
        g_Answer = false;
    }
}

TEST_F(AlertsSerialTest, ASecondParkTouchDoesNotExtendTheTenSeconds) {
    Environment::SetOper(SS_OPER_PARK);
    lcdBrightness(false);
    ASSERT_GE(Until([&] { return !LcdOn(); }, 3000), 0);
    SendMessage(Desktop(), MSG_DESKTOP_PARKDISP_UP, 0, 0);
    const int64_t first = board_mono_ms();
    ASSERT_GE(Until([&] { return LcdOn(); }, 3000), 0);
    // A condition that never holds turns Until into a plain wait that keeps the kit running, here
    // until 5000 ms after the first touch.
    Until([] { return false; }, 5000 - (board_mono_ms() - first));
    SendMessage(Desktop(), MSG_DESKTOP_PARKDISP_UP, 0, 0);
    ASSERT_GE(Until([&] { return !LcdOn(); }, 15000), 0);
    const long off = static_cast<long>(board_mono_ms() - first);
    // Ten seconds from the first touch fall inside these bounds. Counting again from the second
    // touch at 5000 would end near 15000 and fail.
    EXPECT_GE(off, 9500);
    EXPECT_LT(off, 13000);
    EXPECT_GE(Until([&] { return !m_Desktop->m_flag_Touch_ToPark; }, 1000), 0);
}

}  // namespace
