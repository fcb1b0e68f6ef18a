// The desktop's painting read back from the kit's screen: the screen for each operating state,
// the title bar's texts and icons, the blinking status window, the quick bar's rows, the clock
// screen, the debug text and the two timers.

#include "gui_fixture.h"
#include "screen_probe.h"

#include "framework/camera_hooks/camera_hooks.h"
#include "framework/settings/NandConfig.h"
#include "minigui/control.h"

#include <ctime>

namespace {
using gui_test::CentredText;
using gui_test::Plain;
using gui_test::Shows;

// The colour the screen is expected to have wherever the desktop draws nothing. The tests compare
// whole areas with it to show that a picture is absent.
constexpr uint16_t kUiKey = 0x2926;

// Paints a booted desktop at a fixed time and compares the screen's pixels with the skin pictures.
// No camera hooks are installed here, so tests that depend on the camera count write m_channel
// themselves.
class DesktopPaintTest : public gui_test::DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        // 2024-03-05 14:07:09, a Tuesday.
        struct timespec ts{1709647629, 0};
        // Set before the desktop is made, so that nothing is painted with another time. Starting
        // at second 9 leaves 51 seconds before the minute changes, so the expected 14:07 holds
        // even if the clock runs on.
        board_settime(&ts);
        MakeDesktop();
        getSysStatus()->bootComplete = 1;
        getSysStatus()->systemACC = 1;
        m_Desktop->BufferReady(0, 1);
        EnableWindow(Desktop(), TRUE);
        Environment::SetOper(SS_OPER_DRIVE);
        Environment::SetMode(ENV_MODE_NORMAL);
        // The LED updates the paints schedule are not under test here.
        Environment::m_sameModeCount = 1;
    }
    // The desktop alone, its children hidden.
    std::vector<uint16_t> Screen(bool children = false) {
        // The children lie over parts of the desktop, so they are hidden unless asked for. Passing
        // true also shows them again after an earlier call has hidden them.
        for (int id : {IDC_DESKTOP_TITLEWND, IDC_DESKTOP_STATUSWND, IDC_DESKTOP_QUICK_WIDEWND})
            ShowWindow(Child(id), children ? SW_SHOW : SW_HIDE);
        // Invalidating only marks the window. The painting is done while the queue is drained, so
        // the pixels have to be read after that.
        InvalidateRect(Desktop(), nullptr, TRUE);
        kit_test::Drain();
        return mg_screen_pixels();
    }
    // Repaints one window but returns the whole screen, so positions in the checks are screen
    // positions even for a child.
    std::vector<uint16_t> Repaint(HWND hWnd) {
        InvalidateRect(hWnd, nullptr, TRUE);
        kit_test::Drain();
        return mg_screen_pixels();
    }
};

TEST_F(DesktopPaintTest, TheDriveScreenFollowsTheFirstStateThatApplies) {
    struct Case {
        const char* what;
        int thermalLcd, accOff, pwkTouch, layout, channels, thermal, cation;
        const char* picture;
        int x, y;
    };
    // The first rows switch on several states at once to show which wins: the first has thermal
    // mode, ignition confirmation and touch reset all set, and the thermal picture must appear.
    // Each following row drops the state that won before.
    const Case cases[] = {
        {"thermal LCD mode", 1, 1, 1, 0, 2, 0, 0, "msgbox/lcdoff.bmp", 0, 0},
        {"ACC-off confirmation", 0, 1, 1, 0, 2, 0, 0, "desktop/blackcam.bmp", 0, 0},
        {"power key's touch reset", 0, 0, 1, 3, 2, 0, 0, "msgbox/touch_init.bmp", 0, 0},
        {"PIP with two cameras", 0, 0, 0, 0, 2, 0, 0, "desktop/pip.bmp", 300, 30},
        {"warning over the PIP", 0, 0, 0, 0, 2, 0, ADAS_CATION_FCWS, "desktop/warning_fcws.bmp", 169, 86},
        {"lane warning, front layout", 0, 0, 0, 1, 1, 0, ADAS_CATION_LDWS, "desktop/warning_ldws.bmp", 169, 86},
        {"right lane warning", 0, 0, 0, 2, 2, 0, ADAS_CATION_LDWS_RIGHT, "desktop/warning_ldws_right.bmp", 169, 86},
        {"departure warning", 0, 0, 0, 1, 2, 1, ADAS_CATION_FVDW, "desktop/warning_fvdw.bmp", 169, 86},
    };
    for (const Case& c : cases) {
        // Every state is written anew for each case, so a row does not depend on what the row
        // before left behind.
        Environment::m_ThermalLCDMode = c.thermalLcd;
        Environment::g_confirmAccOff = c.accOff != 0;
        Environment::g_pwk_touch = c.pwkTouch != 0;
        getSysStatus()->dtStatus = c.layout;
        getSysStatus()->thermalStatus = c.thermal;
        m_Desktop->m_channel = c.channels;
        m_Desktop->m_AdasCation = c.cation;
        EXPECT_TRUE(Shows(Screen(), c.picture, c.x, c.y)) << c.what;
    }
}

TEST_F(DesktopPaintTest, ThePipFrameOnlyInLayoutZeroWithTwoCamerasNotOverheated) {
    struct Case {
        int layout, channels, thermal;
        bool pip;
    };
    // The first row meets all three conditions. The others each break one: a single camera,
    // overheating, then layouts 1 and 2.
    const Case cases[] = {{0, 2, 0, true}, {0, 1, 0, false}, {0, 2, 1, false}, {1, 2, 0, false}, {2, 2, 0, false}};
    for (const Case& c : cases) {
        getSysStatus()->dtStatus = c.layout;
        getSysStatus()->thermalStatus = c.thermal;
        m_Desktop->m_channel = c.channels;
        const auto screen = Screen();
        EXPECT_EQ(Shows(screen, "desktop/pip.bmp", 300, 30), c.pip) << c.layout << c.channels << c.thermal;
        // Without the frame the whole 480 by 320 area must be bare, which also rules out a frame
        // drawn at another place.
        if (!c.pip) EXPECT_TRUE(Plain(screen, 0, 0, 480, 320, kUiKey));
    }
}

TEST_F(DesktopPaintTest, TheParkScreenFollowsTheFirstStateThatApplies) {
    Environment::SetOper(SS_OPER_PARK);
    struct Case {
        int thermalLcd;
        bool accOn, parkReady;
        const char* picture;
    };
    // Each row removes the condition that decided the row above: first the thermal mode, then the
    // ignition confirmation, then the ready flag. The last row, with none of them, gets the plain
    // parking picture.
    const Case cases[] = {
        {1, true, true, "msgbox/lcdoff.bmp"},
        {0, true, true, "desktop/blackcam.bmp"},
        {0, false, true, "msgbox/topark.bmp"},
        {0, false, false, "msgbox/parking.bmp"},
    };
    for (const Case& c : cases) {
        Environment::m_ThermalLCDMode = c.thermalLcd;
        Environment::g_confirmAccOn = c.accOn;
        m_Desktop->m_flagParkReady = c.parkReady;
        EXPECT_TRUE(Shows(Screen(), c.picture, 0, 0)) << c.picture;
    }
}

TEST_F(DesktopPaintTest, BeforeTheBootTheLogoOrNothingAndNothingWhileAPageOpens) {
    getSysStatus()->bootComplete = 0;
    EXPECT_TRUE(Shows(Screen(), "desktop/logo.bmp", 0, 0));
    // Boot is still incomplete here, so the format mode alone is what takes the logo away.
    m_Desktop->m_sdcard_formatstart_mode = EXFAT_FIND;
    EXPECT_TRUE(Plain(Screen(), 0, 0, 480, 320, kUiKey));

    // Put back to normal, with the boot complete, so that the blank screens below have other
    // causes.
    m_Desktop->m_sdcard_formatstart_mode = NORMAL;
    getSysStatus()->bootComplete = 1;
    // This state would draw its picture in the drive state, so an empty screen shows that the page
    // state is looked at first. It stays set for the menu check below, where the page state is 0
    // again and the operating state alone keeps the screen empty.
    Environment::g_confirmAccOff = true;
    SetWindowElementAttr(Desktop(), ATTR_PAGE_STATE, 1);
    EXPECT_TRUE(Plain(Screen(), 0, 0, 480, 320, kUiKey));
    Environment::SetOper(SS_OPER_MENU);
    SetWindowElementAttr(Desktop(), ATTR_PAGE_STATE, 0);
    EXPECT_TRUE(Plain(Screen(), 0, 0, 480, 320, kUiKey));
}

TEST_F(DesktopPaintTest, TheDebugMonitorDrawsItsTextInPlaceOfTheWarning) {
    getSysStatus()->debugMonitor = 1;
    // Sets the start back by 1 day, 2 hours, 3 minutes and 4 seconds, 93784 seconds in all, which
    // gives the text RUN[ 1D: 2H: 3M: 4S]. Numbers of one digit are padded with a space. The
    // seconds match only if painting follows promptly.
    getSysStatus()->debugBootClock = board_time(nullptr) - (86400 + 3600 * 2 + 60 * 3 + 4);
    getSysStatus()->dbgThermTop = 71;
    getSysStatus()->systemThermal = 65;
    getNandConfig()->bootTimes = 12;
    // A warning is pending on purpose: its picture must be missing because the debug text takes
    // its place.
    m_Desktop->m_AdasCation = ADAS_CATION_FCWS;
    const auto screen = Screen();
    EXPECT_FALSE(Shows(screen, "desktop/warning_fcws.bmp", 169, 86));
    const char* strip = "manufacture/ascii.bmp";
    // Checks a line glyph by glyph: characters are 14 wide from x 30 and sit 17 above bottom, so
    // the third character of the first line is at x 58, y 53. Spaces are skipped, as they have
    // nothing to compare.
    auto line = [&](const std::string& text, int top, int bottom) {
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] != ' ' && !gui_test::GlyphAt(screen, strip, ' ', 14, 0x2945, text[i], 30 + 14 * int(i), bottom - 17))
                return false;
        return top < bottom;
    };
    EXPECT_TRUE(line("VER:[3.5.3] BOOT[12]", 50, 70));
    EXPECT_TRUE(line("Top:[71] T:[65]", 70, 90));
    EXPECT_TRUE(line("RUN[ 1D: 2H: 3M: 4S]", 110, 130));
    // Parked, the park screen; in the menu nothing.
    Environment::SetOper(SS_OPER_PARK);
    // The debug monitor is still on, yet the parking picture appears, so the park screen is not
    // affected by it.
    EXPECT_TRUE(Shows(Screen(), "msgbox/parking.bmp", 0, 0));
}

TEST_F(DesktopPaintTest, TitleBarIconsPackFromTheRight) {
    struct Case {
        int gps, qel, adasOn, wifi;
        int xGps, xKeep, xQel, xAdas, xWifi;   // -1: not drawn
    };
    // Each icon ends where the one to its right begins, counted from 480. With all on, the GPS
    // icon takes 30, the next three 60 each and Wi-Fi 30, giving 450, 390, 330, 270 and 240.
    // Without GPS, the other four move 30 to the right. The keep icon is there in every row.
    const Case cases[] = {
        {1, 1, 1, 1, 450, 390, 330, 270, 240},
        {0, 1, 1, 1, -1, 420, 360, 300, 270},
        {1, 0, 1, 1, 450, 390, -1, 330, 300},
        {0, 0, 0, 1, -1, 420, -1, -1, 390},
        {1, 0, 0, 0, 450, 390, -1, -1, -1},
    };
    for (const Case& c : cases) {
        getSysStatus()->gpsStatus = c.gps;
        getNandConfig()->qel = c.qel;
        // The setting runs the other way round: the ADAS icon is expected for the value 0 and not
        // for 1.
        getNandConfig()->adasSet = c.adasOn ? 0 : 1;
        getNandConfig()->WifiOn = c.wifi;
        // The pixels returned here are not used. The call makes the child windows visible, so that
        // the title bar can be painted and probed next.
        Screen(true);
        const auto screen = Repaint(Child(IDC_DESKTOP_TITLEWND));
        struct Icon {
            const char* name;
            int x;
        };
        for (Icon i : {Icon{"desktop/i_gps.bmp", c.xGps}, Icon{"desktop/xkeep.bmp", c.xKeep},
                       Icon{"desktop/Qel10.bmp", c.xQel}, Icon{"desktop/i_adas.bmp", c.xAdas},
                       Icon{"desktop/i_wifi.bmp", c.xWifi}}) {
            // An icon that is not drawn has no position to probe. Its absence shows in the icons
            // to its left, which move right by its width.
            if (i.x >= 0) EXPECT_TRUE(Shows(screen, i.name, i.x, 0)) << i.name << " at " << i.x;
        }
        if (c.xWifi < 0) EXPECT_FALSE(Shows(screen, "desktop/i_wifi.bmp", 240, 0));
    }
}

TEST_F(DesktopPaintTest, TitleBarTextsInTheTopbarFont) {
    getSysStatus()->systemVoltage = 12.34;
    Screen(true);
    const auto screen = Repaint(Child(IDC_DESKTOP_TITLEWND));
    const char* strip = "desktop/topbarfont.bmp";
    // Characters are 10 wide, so the ten of the date fill 4 to 104 exactly and the six of the
    // voltage fill 180 to 240. The time's five need 50 of the 57 between 114 and 171, so there the
    // centring matters.
    EXPECT_TRUE(CentredText(screen, strip, '-', 10, 15, 0x2945, "2024.03.05", 4, 0, 104, 30));
    EXPECT_TRUE(CentredText(screen, strip, '-', 10, 15, 0x2945, "14:07", 114, 0, 171, 30));
    EXPECT_TRUE(CentredText(screen, strip, '-', 10, 15, 0x2945, "12.34>", 180, 0, 240, 30));
}

TEST_F(DesktopPaintTest, TheStatusWindowBlinksItsModeRowAndShowsTheSpeed) {
    struct Case {
        int mode;
        int row;
    };
    // The modes share two rows of the picture: normal and park use row 0, event and manual use row
    // 1.
    const Case cases[] = {{ENV_MODE_NORMAL, 0}, {ENV_MODE_EVENT, 1}, {ENV_MODE_MANUAL, 1}, {ENV_MODE_PARK, 0}};
    Screen(true);
    for (const Case& c : cases) {
        Environment::SetMode(c.mode);
        // Two repaints in a row catch both phases of the blink. Which comes first depends on the
        // paints before, so the test asks only that exactly one shows the picture.
        const auto first = Repaint(Child(IDC_DESKTOP_STATUSWND));
        const auto second = Repaint(Child(IDC_DESKTOP_STATUSWND));
        const bool a = Shows(first, "desktop/status.bmp", 0, 35, 2, c.row);
        const bool b = Shows(second, "desktop/status.bmp", 0, 35, 2, c.row);
        EXPECT_NE(a, b) << std::hex << c.mode;
        // Picks the repaint without the picture and requires its area to be bare, so the dark
        // phase does not show the other row by mistake.
        EXPECT_TRUE(Plain(a ? second : first, 0, 35, 130, 85, kUiKey)) << std::hex << c.mode;
    }
    getSysStatus()->gpsStatus = 1;
    // The speed is cut off and not rounded, so 87.9 appears as 087, padded to three digits. At 39
    // each they fill 10 to 127 exactly.
    getSysStatus()->gpsSpeed = 87.9;
    auto speed = Repaint(Child(IDC_DESKTOP_STATUSWND));
    EXPECT_TRUE(CentredText(speed, "desktop/gpsfont.bmp", '0', 39, 48, 0x2945, "087", 10, 65, 127, 113));
    // The GPS values are unchanged, so the clock layout alone makes the speed disappear from this
    // window.
    getSysStatus()->dtStatus = QDESKTOP_STATUS_CLOCK;
    speed = Repaint(Child(IDC_DESKTOP_STATUSWND));
    EXPECT_FALSE(CentredText(speed, "desktop/gpsfont.bmp", '0', 39, 48, 0x2945, "087", 10, 65, 127, 113));
}

TEST_F(DesktopPaintTest, QuickButtonsShowTheRowOfTheirSettingAndOneLowerPressed) {
    struct Case {
        int id;
        const char* skin;
        int rows;
        int x, y;
        std::function<void(bool)> set;
    };
    // The positions are relative to the quick bar, whose corner is at 27, 243 on the screen. The
    // menu button has no setting behind it, hence its two rows and empty setter.
    const Case cases[] = {
        {IDC_QUICK_MENU, "desktop/menu.bmp", 2, 79, 7, [](bool) {}},
        {IDC_QUICK_PARK, "desktop/park.bmp", 4, 148, 7, [](bool on) { getNandConfig()->parkRecordOn = on; }},
        {IDC_QUICK_WIFI, "desktop/wifi.bmp", 4, 217, 7, [](bool on) { getNandConfig()->WifiOn = on; }},
        {IDC_QUICK_MIC, "desktop/mic.bmp", 4, 286, 7, [](bool on) { getNandConfig()->micStatus = on; }},
        {IDC_QUICK_REC, "desktop/record.bmp", 4, 355, 7,
         [](bool on) { Environment::SetMode(on ? ENV_MODE_TOMANUAL : ENV_MODE_NORMAL); }},
    };
    // The bar has to be open before it is painted, or the buttons beside the fold button would not
    // be in view.
    getNandConfig()->quickFold = 0;
    Screen(true);
    for (const Case& c : cases) {
        for (bool on : {false, true}) {
            if (c.rows == 2 && on) continue;
            c.set(on);
            for (bool pressed : {false, true}) {
                SendMessage(Child(c.id), BM_SETSTATE, pressed ? 1 : 0, 0);
                const auto screen = Repaint(Child(c.id));
                // The setting picks the pair of rows and the press the row within it: off and
                // released is 0, off and pressed 1, on and released 2, on and pressed 3.
                const int row = (on ? 2 : 0) + (pressed ? 1 : 0);
                EXPECT_TRUE(Shows(screen, c.skin, 27 + c.x, 243 + c.y, c.rows, row, 243 + 70)) << c.skin << " row " << row;
            }
            // Leaves the button released. The record button is painted once more after the loop
            // and is expected in the released row 2.
            SendMessage(Child(c.id), BM_SETSTATE, 0, 0);
        }
    }
    // The loop used the mode that leads into manual recording. Manual recording itself must show
    // the same row.
    Environment::SetMode(ENV_MODE_MANUAL);
    EXPECT_TRUE(Shows(Repaint(Child(IDC_QUICK_REC)), "desktop/record.bmp", 27 + 355, 250, 4, 2));
    EXPECT_TRUE(Shows(Repaint(Child(IDC_QUICK_QUICK)), "desktop/quick_unfold.bmp", 27, 243, 2, 0));
}

TEST_F(DesktopPaintTest, TheClockScreenDrawsTimeDateWeekdayAndSpeed) {
    getSysStatus()->dtStatus = QDESKTOP_STATUS_CLOCK;
    getSysStatus()->gpsStatus = 1;
    getSysStatus()->gpsSpeed = 42.6;
    const auto screen = Screen();
    // Upper-case: the info font has no lower-case letters.
    EXPECT_TRUE(CentredText(screen, "desktop/info_ascii.bmp", '@', 18, 21, 0, "PM", 114, 75, 150, 96, true));
    // The hour is on a 12-hour clock, so 14 becomes 02 with PM beside it. The colon belongs to the
    // hour's text: three cells of 57 fill 97 to 268, where the minutes begin.
    EXPECT_TRUE(CentredText(screen, "desktop/hour.bmp", '0', 57, 72, 0, "02:", 97, 107, 268, 179));
    EXPECT_TRUE(CentredText(screen, "desktop/minute.bmp", '0', 57, 72, 0, "07", 268, 107, 382, 179));
    // The date's digits from the number strip, the weekday's letters from the letter strip.
    const std::string date = "2024/03/05 TUE";
    // The 14 characters need 252 but the field from 124 to 370 has 246, so the text starts 3 to
    // the left, at 121. The size is cast to int because an unsigned subtraction would wrap around
    // here.
    const int x0 = 124 + (370 - 124 - 18 * int(date.size())) / 2;
    for (size_t i = 0; i < date.size(); ++i) {
        if (date[i] == ' ') continue;
        // Digits and the slash come before @ in ASCII and capital letters after it, so one
        // comparison picks the strip.
        const bool letter = date[i] >= '@';
        EXPECT_TRUE(gui_test::GlyphAt(screen, letter ? "desktop/info_ascii.bmp" : "desktop/info_num.bmp",
                                      letter ? '@' : '.', 18, 0, date[i], x0 + 18 * int(i), 206))
            << date[i];
    }
    const std::string speed = "042 KM/H";
    // Eight characters take 144 of the 246, so the text starts 51 into the field, at 175. The
    // speed of 42.6 is cut to 042.
    const int s0 = 124 + (370 - 124 - 18 * int(speed.size())) / 2;
    for (size_t i = 0; i < speed.size(); ++i) {
        if (speed[i] == ' ') continue;
        // The slash in KM/H counts as no letter here, so it is looked up in the number strip in
        // the middle of the letters.
        const bool letter = speed[i] >= '@';
        EXPECT_TRUE(gui_test::GlyphAt(screen, letter ? "desktop/info_ascii.bmp" : "desktop/info_num.bmp",
                                      letter ? '@' : '.', 18, 0, speed[i], s0 + 18 * int(i), 247))
            << speed[i];
    }
}

TEST_F(DesktopPaintTest, TheWarningTimerEndsTheWarningAndTheStatusTimerRepaints) {
    m_Desktop->m_AdasCation = ADAS_CATION_FCWS;
    getSysStatus()->dtStatus = QDESKTOP_STATUS_FRONT;
    EXPECT_TRUE(Shows(Screen(), "desktop/warning_fcws.bmp", 169, 86));
    // Installed by hand so that the handler has a timer to remove. The handler is then called
    // directly, which spares the test the wait.
    SetTimer(Desktop(), IDT_DESKTOP_ADAS, 250);
    m_Desktop->OnTimer(Desktop(), IDT_DESKTOP_ADAS);
    EXPECT_FALSE(IsTimerInstalled(Desktop(), IDT_DESKTOP_ADAS));
    EXPECT_EQ(m_Desktop->m_AdasCation.load(), ADAS_NONE);
    // The handler leaves the repaint in the queue, so the screen is bare only after this. The
    // front layout draws nothing of its own that could hide a warning left behind.
    kit_test::Drain();
    EXPECT_TRUE(Plain(mg_screen_pixels(), 0, 0, 480, 320, kUiKey));

    // On the clock screen the repaint hides a quick bar that came up meanwhile.
    Screen(true);
    // The bar was shown just before, so here it is up on a clock screen, the situation the status
    // timer has to correct.
    getSysStatus()->dtStatus = QDESKTOP_STATUS_CLOCK;
    m_Desktop->OnTimer(Desktop(), IDT_DESKTOP_STATUS);
    EXPECT_FALSE(IsWindowVisible(Child(IDC_DESKTOP_QUICK_WIDEWND)));
    // The counterpart: on the front layout the same timer must leave a visible bar alone.
    getSysStatus()->dtStatus = QDESKTOP_STATUS_FRONT;
    ShowWindow(Child(IDC_DESKTOP_QUICK_WIDEWND), SW_SHOW);
    m_Desktop->OnTimer(Desktop(), IDT_DESKTOP_STATUS);
    EXPECT_TRUE(IsWindowVisible(Child(IDC_DESKTOP_QUICK_WIDEWND)));
}

}  // namespace
