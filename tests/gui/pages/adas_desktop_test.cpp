// The calibration and factory pages on the live-view desktop itself: the desktop hands the
// calibration page the buffers' readiness and the pipeline's stop, and in factory mode opens
// the factory page at its creation and hands it every framework event.

#include "gui_fixture.h"

#include "framework/camera_hooks/camera_hooks.h"
#include "framework/settings/Environment.h"
#include "gui/pages/AdasSpeical.h"
#include "gui/pages/Calib.h"
#include "gui/pages/Manufacture.h"
#include "recorder/pipeline_stand_in.h"

namespace {

int TwoCameras() { return 2; }

class AdasDesktopTest : public gui_test::DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        static const camera_hooks hooks{TwoCameras, nullptr, nullptr};
        camera_hooks_install(&hooks);
        board_clock_reset(10);
        stand_in::reset();
    }
    void TearDown() override {
        CQDesktop::m_DlgID = ID_DESKTOP_DIALOG;
        camera_hooks_install(nullptr);
        DesktopTest::TearDown();
    }
    void Event(int message, intptr_t p2 = 0, intptr_t p3 = 0) {
        m_Desktop->Send(message, p2, p3);
        kit_test::Drain();
    }
    static std::vector<std::string> DisplayCalls() {
        std::vector<std::string> out;
        for (const std::string& e : stand_in::take())
            if (e.rfind("display_", 0) == 0) out.push_back(e);
        return out;
    }
};

TEST_F(AdasDesktopTest, TheFactoryPageIsTheFirstScreenOnlyInFactoryModeAndTakesTheEvents) {
    for (int manufacture : {1, 0}) {
        SCOPED_TRACE(manufacture);
        getSysStatus()->manufacture = manufacture;
        MakeDesktop();
        kit_test::Drain();
        const HWND front = CMenuBase::GetActiveHandle();
        if (manufacture) {
            EXPECT_FALSE(IsWindowVisible(Desktop()));
            ASSERT_NE(front, Desktop());
            EXPECT_STREQ(GetWindowCaption(front), "Manufacture");
            EXPECT_TRUE(IsTimerInstalled(front, IDT_MF_REFRESH));
            stand_in::take();
            Event(MSG_VIDEO_START);
            EXPECT_EQ(DisplayCalls(), (std::vector<std::string>{"display_switch_to_front 4", "display_show 3 0",
                                                                 "display_show 4 1"}));
        } else {
            EXPECT_TRUE(IsWindowVisible(Desktop()));
            EXPECT_EQ(front, Desktop());
        }
        DestroyDesktop();
        CQDesktop::m_DlgID = ID_DESKTOP_DIALOG;
    }
}

TEST_F(AdasDesktopTest, TheDesktopHandsTheCalibrationPageTheBuffersAndTheStop) {
    MakeDesktop();
    getSysStatus()->bootComplete = 1;
    kit_test::Drain();
    Environment::m_boolAdasSpecialMode = true;
    SendMessage(Desktop(), MSG_DESKTOP_CREATE_DIALOG, ID_ADASSPECIAL_DIALOG, ID_CALIB_DIALOG);
    kit_test::Drain();
    const HWND calib = CMenuBase::GetActiveHandle();
    ASSERT_NE(GetDlgItem(calib, IDC_CALIB_BOT_LINE), HWND_INVALID);
    stand_in::take();

    Event(MSG_BUFFERREADY, 1, 1);
    EXPECT_EQ(DisplayCalls(), (std::vector<std::string>{"display_switch_to_front 3", "display_show 3 1",
                                                         "display_show 4 0"}));
    Event(MSG_VIDEO_START);   // the desktop's own reaction is skipped under the page
    EXPECT_TRUE(DisplayCalls().empty());

    Event(MSG_VIDEO_STOP);
    const HWND special = CMenuBase::GetActiveHandle();
    EXPECT_FALSE(IsWindow(calib));
    EXPECT_NE(GetDlgItem(special, IDC_ADASS_SENSSET), HWND_INVALID);
}

// The page's start notice runs the loop before the page is in its slot, and the board reports
// its buffers once, not at every start of recording: readiness that came meanwhile, or before,
// is the page's once it is there, not the desktop's (whose own would show the rear camera too).
TEST_F(AdasDesktopTest, ReadinessBeforeTheCalibrationPageIsInItsSlotReachesThePage) {
    for (bool during_notice : {true, false}) {
        SCOPED_TRACE(during_notice);
        MakeDesktop();
        getSysStatus()->bootComplete = 1;
        getSysStatus()->systemACC = 1;
        getSysStatus()->bufferReady = during_notice ? 0 : 1;
        Environment::m_FlagRecRestart = false;
        kit_test::Drain();
        Environment::m_boolAdasSpecialMode = true;
        stand_in::take();
        if (during_notice) m_Desktop->Send(MSG_BUFFERREADY, 1, 1);   // handled inside the notice's loop
        SendMessage(Desktop(), MSG_DESKTOP_CREATE_DIALOG, ID_ADASSPECIAL_DIALOG, ID_CALIB_DIALOG);
        kit_test::Drain();
        ASSERT_NE(GetDlgItem(CMenuBase::GetActiveHandle(), IDC_CALIB_BOT_LINE), HWND_INVALID);
        EXPECT_EQ(DisplayCalls(), (std::vector<std::string>{"display_switch_to_front 3", "display_show 3 1",
                                                             "display_show 4 0"}));
        DestroyDesktop();
        CQDesktop::m_DlgID = ID_DESKTOP_DIALOG;
    }
}

}  // namespace
