// The desktop's park and thermal displays, the end of the thermal LCD mode, the LED update by
// recording mode, the parking-alert record and the delayed calls' window check, with a
// recording message box; the delayed calls are called directly here.

#include "gui_fixture.h"
#include "recording_msgbox.h"

#include "framework/board/board_services.h"
#include "framework/settings/NandConfig.h"
#include "gui/ScreenTimer.h"
#include "minigui/control.h"

namespace {
constexpr const char* kShellLog = "/run/shell.log";
// The shell lines are matched word for word, because the LED helper writes to the same files with
// other values.
constexpr const char* kWifiTimer = "(echo timer > /sys/class/leds/vexmora,wifi/trigger) &";
constexpr const char* kWifiDelay = "(echo 0 > /sys/class/leds/vexmora,wifi/delay_on) &";

class AlertsTest : public gui_test::DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        MakeDesktop();
        getSysStatus()->bootComplete = 1;
        getSysStatus()->systemACC = 1;
        m_Desktop->BufferReady(0, 1);
        Environment::SetOper(SS_OPER_PARK);
        Environment::m_sameModeCount = 1;
        kit_test::Drain();
        TakeShown();
        // Emptied last, so that the log holds only the commands a test causes.
        m_Root->write(kShellLog, "");
    }
    std::string Shell() { return m_Root->read(kShellLog); }
    bool Visible(int id) { return IsWindowVisible(Child(id)); }
    bool LcdOn() { return Backlight().find('7') != std::string::npos; }
    // The backlight follows a request with some delay, so the tests poll for it and do not read it
    // once.
    bool WaitLcd(bool on) {
        return gui_test::PumpPolled([&] { return LcdOn() == on; }, 3000);
    }
};

TEST_F(AlertsTest, ParkTouchesLightTheLcdAndTheEndKeepsItForAPendingAccOff) {
    // During the ignition confirmation the first touch only marks itself.
    Environment::g_confirmAccOn = true;
    SendMessage(Desktop(), MSG_DESKTOP_PARKDISP_UP, 0, 0);
    EXPECT_TRUE(m_Desktop->m_firstFlagParkTouchUp);
    EXPECT_FALSE(m_Desktop->m_flag_Touch_ToPark);
    EXPECT_TRUE(Visible(IDC_DESKTOP_TITLEWND));

    Environment::g_confirmAccOn = false;
    // The confirmation touch has set this flag, so it is cleared to show that the normal touch
    // sets it again. The LCD is switched off for the same reason.
    m_Desktop->m_firstFlagParkTouchUp = false;
    lcdBrightness(false);
    ASSERT_TRUE(WaitLcd(false));
    SendMessage(Desktop(), MSG_DESKTOP_PARKDISP_UP, 0, 0);
    EXPECT_TRUE(m_Desktop->m_flag_Touch_ToPark);
    EXPECT_TRUE(m_Desktop->m_firstFlagParkTouchUp);
    EXPECT_FALSE(Visible(IDC_DESKTOP_TITLEWND));
    EXPECT_FALSE(Visible(IDC_DESKTOP_STATUSWND));
    EXPECT_TRUE(WaitLcd(true));

    // Its end with the ACC-off confirmation pending: the LCD stays on, both flags clear.
    m_Desktop->m_flagParkReady = true;
    Environment::g_confirmAccOff = true;
    // Called directly in place of waiting for the delay.
    CQDesktop::laterCall_Lcd_Delay_Off(Desktop());
    EXPECT_FALSE(m_Desktop->m_flag_Touch_ToPark);
    EXPECT_FALSE(m_Desktop->m_flagParkReady);
    m_Root->write(kShellLog, "");
    // Without it the LCD goes off; a second end with nothing running does nothing.
    Environment::g_confirmAccOff = false;
    m_Desktop->m_flag_Touch_ToPark = true;
    CQDesktop::laterCall_Lcd_Delay_Off(Desktop());
    EXPECT_TRUE(WaitLcd(false));
    // The call before has cleared the touch flag, so the next one finds nothing running and must
    // leave the relit LCD alone.
    lcdBrightness(true);
    ASSERT_TRUE(WaitLcd(true));
    CQDesktop::laterCall_Lcd_Delay_Off(Desktop());
    EXPECT_TRUE(LcdOn());
}

TEST_F(AlertsTest, ThermalLcdShowsItsNoticeOnceAndAlwaysStopsTheScreenTimer) {
    Environment::m_ThermalLCDMode = 1;
    // The second round starts with the touch lock left by the first and must not show the notice
    // again.
    for (int round = 0; round < 2; ++round) {
        SetTimer(HWND_DESKTOP, CScreenTimer::IDT_GUI_TIMER, 6000);
        m_Desktop->OnThermalLcd(0, 0);
        const auto shown = TakeShown();
        if (round == 0) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0], (Shown{"msgbox/lcdoff.bmp", true, MSGBOX_HOTLCDOFF, 6, 0, {}}));
            EXPECT_TRUE(m_Desktop->m_flag_thermalLCD_touchLock);
            EXPECT_FALSE(Visible(IDC_DESKTOP_QUICK_WIDEWND));
            EXPECT_FALSE(mg_screen_get_color_key(nullptr));
        } else {
            EXPECT_TRUE(shown.empty());
        }
    }
    // Its end switches the LCD off only while still hot.
    CQDesktop::laterCall_Thermal_Lcd_Delay_Off(Desktop());
    EXPECT_FALSE(m_Desktop->m_flag_thermalLCD_touchLock);
    // m_ThermalLCDMode is still 1 here, which is the hot case that switches the LCD off.
    EXPECT_TRUE(WaitLcd(false));
}

TEST_F(AlertsTest, LcdNormalActsOnlyInThermalModeByOper) {
    // With the thermal mode at 0 the call must leave the window visible and the mode unchanged.
    ShowWindow(Child(IDC_DESKTOP_QUICK_WIDEWND), SW_SHOW);
    m_Desktop->OnLcdNormal(0, 0);
    EXPECT_TRUE(Visible(IDC_DESKTOP_QUICK_WIDEWND));
    EXPECT_EQ(Environment::m_ThermalLCDMode.load(), 0);

    struct Case {
        int oper;
        bool quickBefore, quickAfter;
    };
    // Each case starts with the window in the opposite state to the expected one, so only the
    // handler can produce the result. Parking hides it and driving shows it.
    for (Case c : {Case{SS_OPER_PARK, true, false}, Case{SS_OPER_DRIVE, false, true}}) {
        Environment::SetOper(c.oper);
        Environment::m_ThermalLCDMode = 1;
        lcdBrightness(false);
        ASSERT_TRUE(WaitLcd(false));
        ShowWindow(Child(IDC_DESKTOP_QUICK_WIDEWND), c.quickBefore ? SW_SHOW : SW_HIDE);
        m_Desktop->OnLcdNormal(0, 0);
        EXPECT_EQ(Environment::m_ThermalLCDMode.load(), 0);
        EXPECT_EQ(Visible(IDC_DESKTOP_QUICK_WIDEWND), c.quickAfter);
        if (c.oper == SS_OPER_PARK) EXPECT_TRUE(WaitLcd(true));
    }
}

TEST_F(AlertsTest, LedsFollowTheModeAndWifi) {
    struct Case {
        int mode;
        int wifi;
        bool timerLines;
    };
    // The timer lines need Wi-Fi on together with normal, park or manual mode. Event and motion
    // mode go without them even with Wi-Fi on.
    const Case cases[] = {
        {ENV_MODE_NORMAL, 1, true},  {ENV_MODE_NORMAL, 0, false}, {ENV_MODE_PARK, 1, true},
        {ENV_MODE_MANUAL, 1, true},  {ENV_MODE_EVENT, 1, false},  {ENV_MODE_MOTION, 1, false},
    };
    for (const Case& c : cases) {
        Environment::SetMode(c.mode);
        getNandConfig()->WifiOn = c.wifi;
        m_Root->write(kShellLog, "");
        m_Desktop->LedControl();
        const std::string log = Shell();
        const size_t timer = log.find(kWifiTimer), delay = log.find(kWifiDelay);
        // The LED helper's own blink writes another delay.
        EXPECT_EQ(delay != std::string::npos, c.timerLines) << std::hex << c.mode << log;
        // The order counts: on Linux an LED has its delay_on file only once its trigger is set to
        // timer.
        if (c.timerLines) EXPECT_LT(timer, delay);
        EXPECT_NE(log.find("vexmora,indicator"), std::string::npos) << log;
        // Without the timer lines the Wi-Fi trigger must still be written, so the LED is not left
        // in its former state.
        if (!c.timerLines) EXPECT_NE(log.find("vexmora,wifi/trigger"), std::string::npos) << log;
    }
    // The LED update marks the mode as seen; all off once with the shutdown flag.
    Environment::m_sameModeCount = 0;
    CQDesktop::laterCall_Leds(Desktop());
    EXPECT_EQ(Environment::m_sameModeCount.load(), 1);
    m_Root->write(kShellLog, "");
    CQDesktop::laterCall_allLedsOff(Desktop());
    const std::string off = Shell();
    for (const char* led : {"vexmora,wifi", "vexmora,indicator", "vexmora,adas"})
        EXPECT_NE(off.find(led), std::string::npos) << off;
}

TEST_F(AlertsTest, AHighCollisionInEventModeQueuesOneCopyPerFlag) {
    Environment::SetMode(ENV_MODE_EVENT);
    Environment::m_HighColliFilePath = "/mnt/sdcard/Event/20240305-140709_EVT_D2R.mp4";
    Environment::m_HighColliFileName = "20240305-140709_EVT_D2R.mp4";
    Environment::m_FlagHighColli = true;
    m_Desktop->LedControl();
    // The first call takes the path and clears the flag, so the second finds nothing to queue and
    // the list stays at one entry.
    m_Desktop->LedControl();
    EXPECT_FALSE(Environment::m_FlagHighColli);
    // The lists are read under their lock, which is released at the end of the test body, before
    // TearDown.
    std::lock_guard<std::mutex> held(m_Desktop->m_collisionLock);
    ASSERT_EQ(m_Desktop->m_collisionFileNames.size(), 1u);
    EXPECT_STREQ(m_Desktop->m_collisionFilefullPaths[0].c_str(), "/mnt/sdcard/Event/20240305-140709_EVT_D2R.mp4");
}

// The first argument chooses the step: 0 arms the record, 1 adds a mark and 2 finishes it. For a
// mark the second argument chooses between the lists e and m.
TEST_F(AlertsTest, ParkAlertRecordArmsMarksAndFinishesWithNothing) {
    EXPECT_EQ(m_Desktop->SetParkAlert(0, true), 0);
    EXPECT_TRUE(m_Desktop->m_ParkAlert.flag);
    EXPECT_EQ(m_Desktop->m_ParkAlert.end, 0);
    // Marks within 5 s of arming are ignored.
    m_Desktop->SetParkAlert(1, true);
    EXPECT_TRUE(m_Desktop->m_ParkAlert.e.empty());
    // Moves the clock 6 s ahead, just past the 5 s in which marks are ignored, without a real
    // wait.
    struct timespec later{board_time(nullptr) + 6, 0};
    board_settime(&later);
    m_Desktop->SetParkAlert(1, true);
    m_Desktop->SetParkAlert(1, false);
    EXPECT_EQ(m_Desktop->m_ParkAlert.e.size(), 1u);
    EXPECT_EQ(m_Desktop->m_ParkAlert.m.size(), 1u);
    // Finishing must leave the record ready to be armed again, with the flag, the list e and the
    // start time cleared.
    EXPECT_EQ(m_Desktop->SetParkAlert(2, false), 0);
    EXPECT_FALSE(m_Desktop->m_ParkAlert.flag);
    EXPECT_TRUE(m_Desktop->m_ParkAlert.e.empty());
    EXPECT_EQ(m_Desktop->m_ParkAlert.start, 0);
    // A step outside 0 to 2 is accepted and also answers 0.
    EXPECT_EQ(m_Desktop->SetParkAlert(7, true), 0);
}

TEST_F(AlertsTest, ADelayedCallWhoseWindowHasGoneDoesNothing) {
    Environment::g_pwk_touch = true;
    // This is the handle of the desktop, which still exists; the destroyed window is the other
    // one. It serves as the counterpart at the end.
    const HWND gone = Desktop();
    // A window that existed once and is gone: the kit never hands its handle out again.
    HWND other = CreateWindowEx(CTRL_STATIC, "", WS_VISIBLE, 0, 1, 0, 0, 10, 10, Desktop(), 0);
    DestroyWindow(other);
    CQDesktop::laterCall_powerKey(other);
    EXPECT_TRUE(Environment::g_pwk_touch);
    m_Desktop->m_flag_Touch_ToPark = true;
    CQDesktop::laterCall_Lcd_Delay_Off(other);
    EXPECT_TRUE(m_Desktop->m_flag_Touch_ToPark);
    // The same call with a live window does clear the flag, which shows that the earlier call was
    // stopped by its window and not by some other condition.
    CQDesktop::laterCall_powerKey(gone);
    EXPECT_FALSE(Environment::g_pwk_touch);
}

}  // namespace
