// The factory test page over the desktop's page requests: its tiles and their values kept
// current by the refresh timer, the sound test's commands and notices, the ways out, the
// framework events the desktop hands it, and the camera picture on an HDMI display.

#include "page_fixture.h"
#include "popup_watch.h"

#include "framework/settings/Environment.h"
#include "framework/system/SystemQuit.h"
#include "gui/pages/Manufacture.h"
#include "recorder/pipeline_stand_in.h"
#include "recorder/tasks/TaskCommands.h"

#include <mutex>

namespace {
using page_test::PageTest;
using page_test::PopupWatch;

constexpr POINT kNoAnswer = {-1, -1};
// The buttons that go and come back together when the page gives way to the camera picture.
constexpr int kBottomButtons[] = {IDC_MF_ONE, IDC_MF_TWO, IDC_MF_THREE, IDC_MF_FOCUS};

// Takes the waiting commands off the device queue, so a second call returns just those posted
// since the first.
std::vector<int> DeviceCommands() {
    std::vector<int> out;
    for (const CMessage& m : gui_test::ReadQueue(TASK_KEY_DEVICE)) out.push_back(m.GetCommand());
    return out;
}

// Adds access to the page object, its tiles and the screen's pixels, so the tests can check what
// is painted as well as what is posted.
class FactoryPageTest : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        board_clock_reset(10);
        stand_in::reset();
        // Empties the device queue, so a test doesn't count commands posted before it began.
        DeviceCommands();
    }
    // Null when the router has no factory page; the tests call it only after a successful opening.
    CManufacture* Factory() { return static_cast<CManufacture*>(router().Page(ID_MF_DIALOG)); }
    HWND OpenFactory() { return Open(ID_MF_DIALOG, 0); }
    // Takes two look-ups, because a tile is a child of its group's window and not of the page.
    static HWND Tile(HWND page, int group, int id) { return GetDlgItem(GetDlgItem(page, group), id); }
    // The pixels of a rectangle of the screen, after the refresh timer ran at least once.
    std::vector<uint16_t> RefreshedArea(int x, int y, int w, int h) {
        // The condition is never true, so messages are pumped for the full time and the refresh
        // timer gets its turn before the pixels are copied.
        gui_test::PumpPolled([] { return false; }, 60);
        const std::vector<uint16_t> s = mg_screen_pixels();
        std::vector<uint16_t> out;
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i) out.push_back(page_test::ScreenAt(s, i, j));
        return out;
    }
    // A tap at a point of the screen, and what follows it up to its last notice.
    void TapAt(int x, int y) {
        // Goes in as a touch at a position, so that the page's own hit handling decides which tile
        // is meant. The order matters: the input must be taken in first, then handled, then any
        // notice waited out, and whatever the notice's end has posted is handled last.
        mg_dummy_input_tap(x, y);
        mg_input_wait_idle(2000);
        kit_test::Drain();
        kit_test::PumpUntil([] { return !CMsgBox::get()->isRunning(); }, 100000);
        kit_test::Drain();
    }
    // The tests read 0 as the panel and 1 as the HDMI output.
    static int OutDevice() {
        rkfb_host_state st{};
        rk_fb_host_state_get(&st);
        return st.out_device;
    }
    static bool KeyOn() {
        rkfb_host_state st{};
        rk_fb_host_state_get(&st);
        return st.key_enable != 0;
    }
    // True only if the whole row is visible. It isn't the opposite of BottomHidden: with part of
    // the row visible both are false, so a test must ask for the state it expects.
    static bool BottomShown(HWND page) {
        for (int id : kBottomButtons)
            if (!IsWindowVisible(GetDlgItem(page, id))) return false;
        return true;
    }
    static bool BottomHidden(HWND page) {
        for (int id : kBottomButtons)
            if (IsWindowVisible(GetDlgItem(page, id))) return false;
        return true;
    }
};

// The tiles are checked twice, as windows with a position and size and as glyphs painted on the
// screen.
TEST_F(FactoryPageTest, ThePageShowsTheFirstGroupOfTilesUnderARefreshTimer) {
    HWND page = OpenFactory();
    ASSERT_NE(page, HWND_INVALID);
    EXPECT_STREQ(GetWindowCaption(page), "Manufacture");
    EXPECT_TRUE(IsTimerInstalled(page, IDT_MF_REFRESH));
    EXPECT_TRUE(BottomShown(page));
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(page, IDC_MF_PAGE_ONE)));
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, IDC_MF_PAGE_TWO)));
    struct Case {
        int id;
        int x, y;
        char glyph;
    };
    // Three columns of 160 and two rows of 130, with the glyphs 'A' to 'F' running along the rows.
    const Case tiles[] = {
        {IDC_MF_VERSION, 0, 0, 'A'},   {IDC_MF_TOUCH, 160, 0, 'B'},   {IDC_MF_GSENSOR, 320, 0, 'C'},
        {IDC_MF_VOLTAGE, 0, 130, 'D'}, {IDC_MF_SOUND, 160, 130, 'E'}, {IDC_MF_GPS, 320, 130, 'F'},
    };
    page_test::Picture strip("manufacture/itemfont.bmp");
    const std::vector<uint16_t> screen = mg_screen_pixels();
    for (const Case& t : tiles) {
        SCOPED_TRACE(t.id);
        HWND tile = Tile(page, IDC_MF_PAGE_ONE, t.id);
        ASSERT_NE(tile, HWND_INVALID);
        RECT rc;
        GetWindowRect(tile, &rc);
        EXPECT_EQ(rc.left, t.x);
        EXPECT_EQ(rc.top, t.y);
        EXPECT_EQ(RECTW(rc), 160);
        EXPECT_EQ(RECTH(rc), 130);
        // The 120 by 74 glyph is looked for in a band that starts 10 rows below the tile's top.
        // For the sound tile at (160, 130) that is rows 140 to 214.
        EXPECT_TRUE(page_test::ShowsGlyph(screen, strip, t.glyph, 120, 74, {t.x, t.y + 10, t.x + 160, t.y + 84}));
    }
    // The second group's tiles already exist while their group is hidden.
    EXPECT_NE(Tile(page, IDC_MF_PAGE_TWO, IDC_MF_FOCUSISP), HWND_INVALID);
}

// Changes the status behind the page's back and compares the painted value line before and after,
// so that only the timer can have brought the new value there.
TEST_F(FactoryPageTest, TheValueTilesFollowTheStatusWithoutATouch) {
    SysStatus* status = getSysStatus();
    HWND page = OpenFactory();
    ASSERT_NE(page, HWND_INVALID);
    struct Case {
        const char* what;
        double* field;
        double before, after;
        bool same;   // the tile's text is the same for both
        // The value line starts 84 rows below the tile's top: row 84 for the upper tiles, and 130
        // + 84 = 214 for the lower ones.
        int x, y;    // the tile's value line
    };
    // An axis is cut to its whole number, so 1.0 and 1.9 look the same. The voltage has two
    // places, so 12.004 still reads as 12.00, while 12.01 changes the picture.
    const Case cases[] = {
        {"an axis truncated", &status->accX, 1.0, 1.9, true, 320, 84},
        {"an axis changed", &status->accY, 1.0, -2.0, false, 320, 84},
        {"the third axis", &status->accZ, 0.0, 9.5, false, 320, 84},
        {"the voltage to two places", &status->systemVoltage, 12.0, 12.004, true, 0, 214},
        {"the voltage changed", &status->systemVoltage, 12.0, 12.01, false, 0, 214},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        *c.field = c.before;
        // Taken after a refresh with the first value, so that whatever an earlier case left on the
        // tile is already painted over.
        const std::vector<uint16_t> before = RefreshedArea(c.x, c.y, 160, 20);
        *c.field = c.after;
        const std::vector<uint16_t> after = RefreshedArea(c.x, c.y, 160, 20);
        EXPECT_EQ(before == after, c.same);
    }
    // The clock's seconds move on the GPS tile.
    const std::vector<uint16_t> now = RefreshedArea(320, 240, 160, 20);
    // A longer wait, so that the clock moves on by at least a second between the two pictures.
    gui_test::PumpPolled([] { return false; }, 150);
    EXPECT_NE(RefreshedArea(320, 240, 160, 20), now);
}

TEST_F(FactoryPageTest, TheSoundTestClearsTheSampleAndPostsRecordThenPlayUnderTheirNotices) {
    HWND page = OpenFactory();
    ASSERT_NE(page, HWND_INVALID);
    // Held while the watcher's callback fills the list; the test reads the list without it only
    // after the watch was stopped.
    std::mutex lock;
    std::vector<std::pair<std::string, std::vector<int>>> seen;   // each notice with the commands posted by then
    PopupWatch watch({{"manufacture/capture.bmp", false}, {"manufacture/play.bmp", false}},
                     [&](const std::string& image) {
                         std::lock_guard<std::mutex> held(lock);
                         // Reading empties the queue at each notice, so every entry holds the
                         // commands since the one before. Play posted too early would be listed
                         // under the capture notice.
                         seen.push_back({image, DeviceCommands()});
                     });
    // The middle of the sound tile: 160 + 80 and 130 + 65.
    TapAt(240, 195);   // SOUND
    watch.Stop();
    // The clearing is checked by the shell command that was logged, not by a file disappearing.
    EXPECT_NE(m_Root->read("/run/shell.log").find("rm -rf /tmp/sample.wav\n"), std::string::npos);
    using Seen = std::vector<std::pair<std::string, std::vector<int>>>;
    EXPECT_EQ(seen, (Seen{{"manufacture/capture.bmp", {CMD_DEV_SOUND_TEST}},
                          {"manufacture/play.bmp", {CMD_DEV_PLAY_SAMPLE}}}));
    // The sound test must end on the factory page, without asking for another one.
    EXPECT_NE(router().Page(ID_MF_DIALOG), nullptr);
}

TEST_F(FactoryPageTest, TouchOpensTheTouchPageAndACloseReturnsToTheLiveView) {
    HWND page = OpenFactory();
    ASSERT_NE(page, HWND_INVALID);
    // The middles of the version, G-sensor, voltage and GPS tiles, then the two outer buttons at
    // the bottom.
    for (POINT at : {POINT{80, 65}, POINT{400, 65}, POINT{80, 195}, POINT{400, 195}, POINT{40, 290}, POINT{440, 290}})
        TapAt(at.x, at.y);   // the other tiles and the bottom buttons only log
    // The one request is the opening of the page itself; none of the taps may add to it.
    EXPECT_EQ(router().Requests().size(), 1u);
    EXPECT_TRUE(DeviceCommands().empty());
    TapAt(240, 65);   // TOUCH
    EXPECT_EQ(router().Requests().back(), std::make_pair(static_cast<int>(ID_MF_DIALOG), static_cast<int>(ID_TOUCH_DIALOG)));

    SendMessage(page, MSG_CLOSE, 0, 0);
    kit_test::Drain();
    EXPECT_EQ(router().LiveReturns(), 1);
    EXPECT_EQ(router().Page(ID_MF_DIALOG), nullptr);
}

TEST_F(FactoryPageTest, APowerOffShowsItsReasonsNoticeWithTheBacklightOn) {
    struct Case {
        int reason;
        const char* image;
        MSGBOX_KINDS kind;
    };
    // Parking, a missing card and a reboot share the full kind and differ in their picture; the
    // temperature notice has a kind of its own.
    const Case cases[] = {
        {SYSTEM_QUIT_REASON_PARKOFF, "msgbox/shutdown_parking.bmp", MSGBOX_FULL},
        {SYSTEM_QUIT_REASON_THREMAL, "msgbox/temperature_shutdown.bmp", MSGBOX_TEMPSHUTDOWN},
        {SYSTEM_QUIT_REASON_NOSDCARD, "msgbox/shutdown_sdcard.bmp", MSGBOX_FULL},
        {SYSTEM_QUIT_REASON_REBOOT, "msgbox/shutdown.bmp", MSGBOX_FULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        HWND page = OpenFactory();
        ASSERT_NE(page, HWND_INVALID);
        // The backlight is off beforehand, so the 7 read below must have been written for the
        // notice.
        m_Root->write("/sys/class/backlight/backlight.19/brightness", "0\n");
        // The reason travels in the status and not in the event, whose argument is 0, so it must
        // be set before the event is handed over.
        getSysStatus()->powerOff = c.reason;
        // Written in the watcher's callback and read by the test; -1 stays if the notice was never
        // seen.
        std::atomic<int> kind{-1};
        // Seen, the notice is closed rather than waited for.
        PopupWatch watch({{c.image, true}}, [&](const std::string&) {
            kind = CMsgBox::get()->getKinds();
            CMsgBox::get()->Delete();
        });
        Factory()->OnProcess(MSG_POWEROFF, 0);
        watch.Stop();
        EXPECT_TRUE(watch.Saw(c.image));
        EXPECT_EQ(kind.load(), c.kind);
        EXPECT_EQ(Backlight(), "7\n");
        router().Stop();
        router().Start();
    }
}

TEST_F(FactoryPageTest, OtherEventsDoNothingAndAVideoStartShowsTheCameras) {
    HWND page = OpenFactory();
    ASSERT_NE(page, HWND_INVALID);
    // Drops the display calls of the opening, so that the empty list below speaks for the three
    // events alone.
    stand_in::take();
    for (int event : {MSG_VIDEO_STOP, MSG_BUFFERREADY, MSG_SDCORD_CHANGE}) Factory()->OnProcess(event, 0);
    EXPECT_TRUE(stand_in::take().empty());
    Factory()->OnProcess(MSG_VIDEO_START, 0);
    EXPECT_EQ(stand_in::take(),
              (std::vector<std::string>{"display_switch_to_front 4", "display_show 3 0", "display_show 4 1"}));
    // On the panel the page stays as it is.
    EXPECT_EQ(OutDevice(), 0);
    EXPECT_TRUE(BottomShown(page));
}

TEST_F(FactoryPageTest, OnHdmiThePageShowsACameraThereOnEachVideoStartAndTouchRelease) {
    struct Case {
        bool rear;
        bool touch;   // a touch release instead of the video start
        std::vector<std::string> display;
    };
    // With a rear camera, 4 is brought to the front and 3 hidden; without one it is the other way
    // round. A touch release must give the same result as a video start.
    const Case cases[] = {
        {true, false, {"display_switch_to_front 4", "display_show 3 0", "display_show 4 1"}},
        {false, false, {"display_switch_to_front 3", "display_show 3 1", "display_show 4 0"}},
        {true, true, {"display_switch_to_front 4", "display_show 3 0", "display_show 4 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rear << " " << c.touch);
        // The display and the camera must be set before the page opens, because with HDMI
        // connected it is built without tiles and without a refresh timer.
        rk_fb_host_set_hdmi_connect(1);
        stand_in::set_rear_camera(c.rear);
        HWND page = OpenFactory();
        ASSERT_NE(page, HWND_INVALID);
        EXPECT_EQ(GetDlgItem(page, IDC_MF_PAGE_ONE), HWND_INVALID);
        EXPECT_FALSE(IsTimerInstalled(page, IDT_MF_REFRESH));
        // The buttons are still there after the opening; the camera picture is what hides them.
        EXPECT_TRUE(BottomShown(page));
        stand_in::take();
        if (c.touch)
            TapAt(240, 130);
        else
            Factory()->OnProcess(MSG_VIDEO_START, 0);
        EXPECT_EQ(stand_in::take(), c.display);
        EXPECT_EQ(OutDevice(), 1);
        EXPECT_TRUE(KeyOn());
        EXPECT_TRUE(BottomHidden(page));
        router().Stop();
        router().Start();
        // The connected display and the chosen camera would otherwise carry over into the next
        // case.
        rk_fb_host_reset();
        stand_in::reset();
    }
}

TEST_F(FactoryPageTest, OnHdmiTheFirstVideoStartShowsTheRecordStartNoticeWithTheIgnitionOn) {
    struct Case {
        int acc;
        bool restarted;
        bool notice;
    };
    // As on the calibration page, the notice needs the ignition on and a recording that hasn't
    // been restarted yet.
    const Case cases[] = {{1, false, true}, {0, false, false}, {1, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.acc << " " << c.restarted);
        rk_fb_host_set_hdmi_connect(1);
        getSysStatus()->systemACC = c.acc;
        Environment::m_FlagRecRestart = c.restarted;
        HWND page = OpenFactory();
        ASSERT_NE(page, HWND_INVALID);
        // The watch starts after the opening, because here the notice comes with the video start.
        PopupWatch watch({{"msgbox/record_start.bmp", false}});
        Factory()->OnProcess(MSG_VIDEO_START, 0);
        watch.Stop();
        EXPECT_EQ(watch.Saw("msgbox/record_start.bmp"), c.notice);
        // Set by the video start even when no notice was shown, so a later one finds the recording
        // already restarted.
        EXPECT_TRUE(Environment::m_FlagRecRestart.load());
        router().Stop();
        router().Start();
    }
}

TEST_F(FactoryPageTest, AMissingPictureStopsTheRegistrationAndThePageStillOpens) {
    unlink(m_Root->path("/vexmora/res/ko/manufacture/two.bmp").c_str());
    HWND page = OpenFactory();
    ASSERT_NE(page, HWND_INVALID);
    // The tiles' font is registered after the removed picture, so it is missing as well.
    EXPECT_EQ(GetResource(Str2Key("manufacture/itemfont.bmp")), nullptr);
    EXPECT_TRUE(IsTimerInstalled(page, IDT_MF_REFRESH));
    // Run for its painting alone: the refresh timer must get through tiles whose font pictures are
    // null.
    RefreshedArea(0, 0, 480, 260);   // tiles painted without their fonts
    TapAt(240, 65);
    EXPECT_EQ(router().Requests().back(), std::make_pair(static_cast<int>(ID_MF_DIALOG), static_cast<int>(ID_TOUCH_DIALOG)));
}

// Calls OnFocus directly and twice; the second call must undo the first completely, from the page
// state and the output to the key, the tiles and the buttons.
TEST_F(FactoryPageTest, FocusSwitchesBetweenTheHdmiOutputAndThePanel) {
    HWND page = OpenFactory();
    ASSERT_NE(page, HWND_INVALID);
    Factory()->OnFocus();
    // State 1 goes with the HDMI output, where the colour key is on and the page's controls are
    // hidden to let the camera through.
    EXPECT_EQ(GetWindowElementAttr(page, ATTR_PAGE_STATE), 1u);
    EXPECT_EQ(OutDevice(), 1);
    EXPECT_TRUE(KeyOn());
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, IDC_MF_PAGE_ONE)));
    EXPECT_TRUE(BottomHidden(page));
    Factory()->OnFocus();
    EXPECT_EQ(GetWindowElementAttr(page, ATTR_PAGE_STATE), 0u);
    EXPECT_EQ(OutDevice(), 0);
    EXPECT_FALSE(KeyOn());
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(page, IDC_MF_PAGE_ONE)));
    EXPECT_TRUE(BottomShown(page));
}

}  // namespace
