// The horizon calibration page over the desktop's page requests, with the desktop's hand-over
// of the pipeline's reports (the stop report, the buffers' readiness) done as the live-view
// desktop does it while the page exists: the recording started and stopped around it, the
// lines placed, moved and stored, the ways out and the closes from outside.

#include "page_fixture.h"
#include "popup_watch.h"

#include "framework/settings/Environment.h"
#include "gui/pages/Calib.h"
#include "recorder/pipeline_stand_in.h"
#include "recorder/tasks/TaskCommands.h"

#include <cstddef>

namespace {
using page_test::PageTest;
using page_test::PopupWatch;
using page_test::Router;

// Given to TapAnswering where no question is expected; the point lies off the screen.
constexpr POINT kNoAnswer = {-1, -1};
constexpr const char* kStopNotice = "msgbox/record_stop.bmp";
constexpr const char* kStartNotice = "msgbox/record_start.bmp";
constexpr const char* kSaved = "msgbox/save.bmp";

// The router's own desktop handler, kept when DesktopProc is put in front of it. It is a global
// because a window procedure carries no object of the test.
WNDPROC g_RouterProc = nullptr;

// Looks the page up anew on each call and gives null once the router no longer has it, so no test
// keeps a pointer to a deleted page.
CCalib* Calib() { return static_cast<CCalib*>(Router::Get().Page(ID_CALIB_DIALOG)); }

// The desktop's side of the framework events while the calibration page exists.
int DesktopProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    // Messages other than the framework's events go on to the router, which needs them to open and
    // close pages.
    if (message != MSG_DESKTOP_PROCESS) return g_RouterProc(hWnd, message, wParam, lParam);
    // A report that arrives when the page is gone is dropped; a late stop must not reach a deleted
    // page.
    if (CCalib* calib = Calib()) {
        if (wParam == MSG_BUFFERREADY)
            calib->BufferReady(static_cast<int>(lParam));
        else if (wParam == MSG_VIDEO_STOP)
            calib->OnProcess(static_cast<unsigned>(wParam), static_cast<unsigned long>(lParam));
    }
    return 0;
}

// Posted and not sent, so the caller doesn't wait for the page to react. The report is handled
// when the desktop's messages are next pumped, by Drain or while a notice is standing.
void ReportVideoStop() { PostMessage(CMenuBase::GetDesktopHandle(), MSG_DESKTOP_PROCESS, MSG_VIDEO_STOP, 0); }

// Reading takes the commands off the queue, in the order they were posted. Some callers ignore the
// result and use it just to empty the queue before the part they want to observe.
std::vector<int> EncoderCommands() {
    std::vector<int> out;
    for (const CMessage& m : gui_test::ReadQueue(TASK_KEY_ENDECODER)) out.push_back(m.GetCommand());
    return out;
}

// Puts DesktopProc before the router's handler for each test and gives the tests a way to open the
// page with an empty encoder queue.
class CalibPageTest : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        board_clock_reset(10);
        stand_in::reset();
        // Has to follow PageTest::SetUp, since the desktop window must exist before its handler
        // can be replaced.
        g_RouterProc = SetWindowCallbackProc(CMenuBase::GetDesktopHandle(), DesktopProc);
        EncoderCommands();
    }
    // Sets both configurations in memory and saves both, so the page finds the same rows wherever
    // it reads them. The nand fields are 16 bits wide, those of the card plain ints.
    void StoreLines(int top, int bottom) {
        getNandConfig()->TopHLineYPoint = static_cast<int16_t>(top);
        getNandConfig()->BottomHLineYPoint = static_cast<int16_t>(bottom);
        getSysParam()->TopHLineYPoint = top;
        getSysParam()->BottomHLineYPoint = bottom;
        saveNandConfig();
        saveSysConfigFile();
    }
    // The page as the special page opens it, in the special mode.
    HWND OpenCalib() {
        // The mode decides what happens at the page's end: while it is still on, the recorder is
        // started again.
        Environment::m_boolAdasSpecialMode = true;
        HWND page = Open(ID_CALIB_DIALOG, ID_ADASSPECIAL_DIALOG);
        // Drops the start command posted by the opening, so later checks see just what the test
        // itself caused.
        EncoderCommands();
        return page;
    }
    void Restart() {
        router().Stop();
        router().Start();
        // Relies on Start having installed the router's own handler. Were DesktopProc still in
        // place, g_RouterProc would become DesktopProc itself and it would forward to itself
        // without end.
        g_RouterProc = SetWindowCallbackProc(CMenuBase::GetDesktopHandle(), DesktopProc);
        EncoderCommands();
    }
    // The position of the window on the screen, checked beside the page's own figure to show that
    // the control really moved.
    static int LineY(HWND page, int id) {
        RECT rc;
        GetWindowRect(GetDlgItem(page, id), &rc);
        return rc.top;
    }
    static bool KeyOn() {
        rkfb_host_state st{};
        rk_fb_host_state_get(&st);
        return st.key_enable != 0;
    }
};

// Checks what opening does to the recorder, the colour key, the page before it and the way its
// pictures are drawn.
TEST_F(CalibPageTest, OpeningStartsRecordingUnderTheKeyAndEnablesThePageOnceTheNoticeIsGone) {
    struct Case {
        int acc;
        bool restarted;
        bool notice;
    };
    // The start notice needs the ignition on and a recording not yet restarted; either one missing
    // opens the page without it.
    const Case cases[] = {{1, false, true}, {0, false, false}, {1, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.acc << " " << c.restarted);
        getSysStatus()->systemACC = c.acc;
        Environment::m_FlagRecRestart = c.restarted;
        // Switched off first, so that finding the key on afterwards is the work of the opening.
        mg_screen_set_color_key(0, 0, 0, FALSE);
        // Set up before the page opens, because the notice appears and goes during the opening.
        PopupWatch watch({{kStartNotice, false}});
        // OpenCalib isn't used here, as it would throw away the start command checked below.
        Environment::m_boolAdasSpecialMode = true;
        HWND page = Open(ID_CALIB_DIALOG, ID_ADASSPECIAL_DIALOG);
        watch.Stop();
        ASSERT_NE(page, HWND_INVALID);
        EXPECT_EQ(EncoderCommands(), std::vector<int>{CMD_ENCORD_START});
        EXPECT_TRUE(KeyOn());
        EXPECT_EQ(watch.Saw(kStartNotice), c.notice);
        // Set after each opening, also when the ignition is off and no notice was shown.
        EXPECT_TRUE(Environment::m_FlagRecRestart.load());
        EXPECT_STREQ(GetWindowCaption(page), "Menu");
        EXPECT_TRUE(IsWindowEnabled(page));
        EXPECT_EQ(GetWindowElementAttr(page, ATTR_PAGE_STATE), static_cast<DWORD>(IDC_CALIB_EXIT));
        EXPECT_EQ(router().Page(ID_ADASSPECIAL_DIALOG), nullptr);
        // The five pictures over the camera are drawn with their alpha, the rest plain.
        const char* alpha[] = {"./calib/menu.bmp", "./calib/exit.bmp", "./calib/save.bmp", "./calib/title.bmp",
                               "./calib/message.bmp"};
        for (const char* name : alpha) {
            const auto* bmp = static_cast<const BITMAP*>(GetResource(Str2Key(name)));
            ASSERT_NE(bmp, nullptr) << name;
            EXPECT_EQ(bmp->bmType, BMP_TYPE_ALPHACHANNEL) << name;
            EXPECT_EQ(bmp->bmAlpha, 255) << name;
        }
        const auto* down = static_cast<const BITMAP*>(GetResource(Str2Key("./calib/down.bmp")));
        ASSERT_NE(down, nullptr);
        // The counterpart to the five above: a button picture that must not have been given the
        // alpha type.
        EXPECT_NE(down->bmType, BMP_TYPE_ALPHACHANNEL);
        Restart();
    }
}

// Stored rows are scaled by 4/3 and cut to a whole number: 128 gives 170.67 and so 170, 188 gives
// 250.67 and so 250, and -30 gives exactly -40.
TEST_F(CalibPageTest, TheLinesShowAtTheStoredRowsTimesFourThirds) {
    struct Case {
        int top, bottom;
        int topY, bottomY;
    };
    const Case cases[] = {
        {128, 186, 170, 248},
        {128, 188, 170, 250},
        {100, 239, 133, 318},
        {-30, 400, -40, 533},   // off the screen: placed all the same
    };
    page_test::Picture line("calib/line.bmp"), horizon("calib/horizon.bmp");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.top << " " << c.bottom);
        StoreLines(c.top, c.bottom);
        HWND page = OpenCalib();
        ASSERT_NE(page, HWND_INVALID);
        EXPECT_EQ(Calib()->TopLineY(), c.topY);
        EXPECT_EQ(Calib()->BottomLineY(), c.bottomY);
        EXPECT_EQ(LineY(page, IDC_CALIB_TOP_LINE), c.topY);
        EXPECT_EQ(LineY(page, IDC_CALIB_BOT_LINE), c.bottomY);
        const std::vector<uint16_t> screen = mg_screen_pixels();
        // Pixels can be compared only for lines on the 320 rows of the screen. The samples lie one
        // row below each line's top edge, and row 100 is above both lines, the highest of which
        // stands at 133.
        if (c.bottomY >= 0 && c.bottomY < 320) {
            EXPECT_EQ(page_test::ScreenAt(screen, 250, c.bottomY + 1), line.at(0, 0));
            EXPECT_EQ(page_test::ScreenAt(screen, 250, c.topY + 1), horizon.at(0, 0));
            // Around the pictures the page paints the colour key.
            EXPECT_EQ(page_test::ScreenAt(screen, 250, 100), static_cast<uint16_t>(CMenuBase::m_bkColor.load()));
        }
        Restart();
    }
}

// A tap moves the line by 2 rows and then holds it between the top line's row + 4 and 320.
TEST_F(CalibPageTest, DownAndUpMoveTheBottomLineWithinItsBounds) {
    struct Case {
        int top, bottom;
        std::vector<int> taps;
        int y;
    };
    // Row 238 is shown at 317; two taps down give 319 and then 321, held at 320. With the top at
    // 100, shown at 133, the lower bound is 137: row 102 is shown at 136, so even a tap up ends at
    // 137. Lines that start outside the bounds are brought to the nearer one by the first tap.
    const Case cases[] = {
        {128, 186, {IDC_CALIB_DOWN}, 250},
        {128, 186, {IDC_CALIB_UP, IDC_CALIB_UP}, 244},
        {128, 239, {IDC_CALIB_DOWN}, 320},                  // 318
        {128, 238, {IDC_CALIB_DOWN, IDC_CALIB_DOWN}, 320},  // 317, 319
        {128, 240, {IDC_CALIB_DOWN}, 320},                  // 320 stays
        {128, 132, {IDC_CALIB_UP, IDC_CALIB_UP}, 174},      // 176, then the top line's + 4
        {100, 102, {IDC_CALIB_UP}, 137},
        {128, 400, {IDC_CALIB_DOWN}, 320},                  // off the screen, moved by the same rules
        {128, 10, {IDC_CALIB_UP}, 174},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bottom);
        StoreLines(c.top, c.bottom);
        HWND page = OpenCalib();
        ASSERT_NE(page, HWND_INVALID);
        for (int id : c.taps) Tap(page, id);
        EXPECT_EQ(Calib()->BottomLineY(), c.y);
        EXPECT_EQ(LineY(page, IDC_CALIB_BOT_LINE), c.y);
        Restart();
    }
}

// A moved line is stored by scaling back with 3/4, cut to a whole number: three steps down from
// 250 give 256 and so 192, and one step up from 248 gives 246 and so 184.
TEST_F(CalibPageTest, ASaveStoresAMovedLineAndTheTopLineAs128AndLeavesAnUnmovedOneAlone) {
    struct Case {
        const char* what;
        int top, bottom;
        std::vector<int> taps;
        int button;
        POINT answer;
        bool saved;
        int stored;   // the bottom line afterwards
    };
    // The way to the screen and back loses a row: 188 is shown at 250, which would scale back to
    // 187. A line that ends where it began must therefore not be written, and 188 has to survive
    // both an untouched save and a move there and back.
    const Case cases[] = {
        {"186 unmoved", 128, 186, {}, IDC_CALIB_SAVE, kNoAnswer, false, 186},
        {"188 unmoved keeps 188", 128, 188, {}, IDC_CALIB_SAVE, kNoAnswer, false, 188},
        {"moved and back", 128, 188, {IDC_CALIB_DOWN, IDC_CALIB_UP}, IDC_CALIB_SAVE, kNoAnswer, false, 188},
        {"three down", 128, 188, {IDC_CALIB_DOWN, IDC_CALIB_DOWN, IDC_CALIB_DOWN}, IDC_CALIB_SAVE, kNoAnswer, true, 192},
        {"the top line written as 128", 100, 188, {IDC_CALIB_DOWN, IDC_CALIB_DOWN, IDC_CALIB_DOWN}, IDC_CALIB_SAVE,
         kNoAnswer, true, 192},
        {"to the bottom", 128, 239, {IDC_CALIB_DOWN}, IDC_CALIB_SAVE, kNoAnswer, true, 240},
        {"exit, ok", 128, 186, {IDC_CALIB_UP}, IDC_CALIB_EXIT, page_test::kBoxOk, true, 184},
        {"exit, cancel", 128, 186, {IDC_CALIB_UP}, IDC_CALIB_EXIT, page_test::kBoxCancel, false, 186},
        {"menu", 128, 186, {IDC_CALIB_UP}, IDC_CALIB_MENU, kNoAnswer, false, 186},
    };
    board_clock_reset(3);   // the stop notice stands long enough for the report on a loaded machine
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoreLines(c.top, c.bottom);
        // The images before the page opens; a case that saves nothing must leave both stores
        // identical to the byte.
        const std::string nand = Nand(), card = Card();
        HWND page = OpenCalib();
        ASSERT_NE(page, HWND_INVALID);
        for (int id : c.taps) Tap(page, id);
        // Plays the pipeline's part: the stop is reported once the stop notice is up, which lets
        // the page leave instead of waiting the notice out.
        PopupWatch watch({{kSaved, false}, {kStopNotice, false}}, [](const std::string& image) {
            if (image == kStopNotice) ReportVideoStop();
        });
        TapAnswering(page, c.button, c.answer);
        watch.Stop();
        EXPECT_EQ(watch.Saw(kSaved), c.saved);
        // The configuration in memory must agree with what was stored, and after a refused or
        // unsaved move it must still hold the old row.
        EXPECT_EQ(getNandConfig()->BottomHLineYPoint, c.stored);
        if (c.saved) {
            std::string n = Nand();
            int16_t top, bottom;
            // The nand image keeps the two rows as 16-bit values at bytes 50 and 52; copying them
            // out avoids reading through a misaligned pointer.
            std::memcpy(&top, n.data() + 50, 2);
            std::memcpy(&bottom, n.data() + 52, 2);
            EXPECT_EQ(top, 128);
            EXPECT_EQ(bottom, c.stored);
            EXPECT_EQ(CardInt(offsetof(SysParam, TopHLineYPoint)), 128);
            EXPECT_EQ(CardInt(offsetof(SysParam, BottomHLineYPoint)), c.stored);
            EXPECT_EQ(getSysParam()->BottomHLineYPoint, c.stored);
        } else {
            EXPECT_EQ(Nand(), nand);
            EXPECT_EQ(Card(), card);
        }
        // Saved or not, the page is left once the pipeline stopped.
        EXPECT_EQ(router().Page(ID_CALIB_DIALOG), nullptr);
        Restart();
    }
}

// Checks the target page, the end of the special mode and the exact order of encoder commands for
// each way the recording can stop.
TEST_F(CalibPageTest, ThePageIsLeftForItsTargetOnceThePipelineReportsTheStop) {
    struct Case {
        int button;   // 0: the stop comes with no button pressed
        int opens;
        std::vector<int> commands;   // to the encoder-control task from the button on
    };
    // One stop comes from the button and the second from the page's end. The button has already
    // ended the special mode, so no start follows.
    const std::vector<int> stopped = {CMD_ENCORD_STOP, CMD_ENCORD_STOP};
    const Case cases[] = {
        {IDC_CALIB_MENU, ID_MENU_DIALOG, stopped},
        {IDC_CALIB_EXIT, ID_ADASSPECIAL_DIALOG, stopped},
        {IDC_CALIB_SAVE, ID_ADASSPECIAL_DIALOG, stopped},
        // Still in the special mode: the page's end starts the recorder again.
        {0, ID_ADASSPECIAL_DIALOG, {CMD_ENCORD_STOP, CMD_ENCORD_START}},
    };
    board_clock_reset(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        HWND page = OpenCalib();
        ASSERT_NE(page, HWND_INVALID);
        if (c.button) {
            // The report must wait for the notice; the button's tap is what brings the notice up,
            // so the watcher has to be running before it.
            PopupWatch watch({{kStopNotice, false}}, [](const std::string&) { ReportVideoStop(); });
            TapAnswering(page, c.button, kNoAnswer);
            watch.Stop();
            EXPECT_TRUE(watch.Saw(kStopNotice));
            EXPECT_FALSE(Environment::m_boolAdasSpecialMode.load());
        } else {
            // With no button pressed there is no notice to watch for, and the drain alone lets the
            // page handle the report and leave.
            ReportVideoStop();
            kit_test::Drain();
        }
        EXPECT_EQ(router().Requests().back(), std::make_pair(static_cast<int>(ID_CALIB_DIALOG), c.opens));
        EXPECT_EQ(router().Page(ID_CALIB_DIALOG), nullptr);
        // The stop notice must not outlive the page it belongs to.
        EXPECT_FALSE(CMsgBox::get()->isRunning());
        // OpenCalib emptied the queue, so these are the commands from the button or the report
        // onwards, those of the page's end included.
        EXPECT_EQ(EncoderCommands(), c.commands);
        EXPECT_FALSE(Environment::m_boolAdasSpecialMode.load());
        Restart();
    }
}

// A stop that never comes must not lock the page: after the notice it is enabled again, and it
// still remembers where the save was leading.
TEST_F(CalibPageTest, WithoutAStopTheNoticeTimesOutAndALaterStopStillLeaves) {
    HWND page = OpenCalib();
    ASSERT_NE(page, HWND_INVALID);
    TapAnswering(page, IDC_CALIB_SAVE, kNoAnswer);
    ASSERT_EQ(router().Page(ID_CALIB_DIALOG), Calib());
    ASSERT_NE(Calib(), nullptr);
    EXPECT_TRUE(IsWindowEnabled(page));
    // Just the button's stop; the second one belongs to the page's end, which hasn't happened yet.
    EXPECT_EQ(EncoderCommands(), std::vector<int>{CMD_ENCORD_STOP});
    Tap(page, IDC_CALIB_DOWN);   // still usable
    // One step of 2 from 250, the row at which the line stands with the settings the fixture
    // starts from.
    EXPECT_EQ(Calib()->BottomLineY(), 252);
    ReportVideoStop();
    kit_test::Drain();
    EXPECT_EQ(router().Page(ID_CALIB_DIALOG), nullptr);
    EXPECT_EQ(router().Requests().back(), std::make_pair(static_cast<int>(ID_CALIB_DIALOG),
                                                         static_cast<int>(ID_ADASSPECIAL_DIALOG)));
}

TEST_F(CalibPageTest, ClosedFromOutsideThePageLeavesTheRecorderRecording) {
    // The screen timer's return to the live view: the page is deleted in the special mode.
    OpenCalib();
    SendMessage(CMenuBase::GetDesktopHandle(), MSG_DESKTOP_CLOSE_DIALOG, ID_DESKTOP_DIALOG, ID_CALIB_DIALOG);
    kit_test::Drain();
    EXPECT_EQ(router().Page(ID_CALIB_DIALOG), nullptr);
    // Deleting the page stops the recorder, and since the mode is still on it is started again
    // before the mode is cleared. The outer parentheses keep the comma in the braces from
    // splitting the macro's arguments.
    EXPECT_EQ(EncoderCommands(), (std::vector<int>{CMD_ENCORD_STOP, CMD_ENCORD_START}));
    EXPECT_FALSE(Environment::m_boolAdasSpecialMode.load());

    // Its own close request asks for the menu page's close, stops and ends the mode.
    HWND page = OpenCalib();
    SendMessage(page, MSG_CLOSE, 0, 0);
    kit_test::Drain();
    EXPECT_EQ(EncoderCommands(), std::vector<int>{CMD_ENCORD_STOP});
    EXPECT_FALSE(Environment::m_boolAdasSpecialMode.load());
    // The request names the menu page and not this one, so the calibration page stays open
    // although its mode has ended.
    EXPECT_NE(router().Page(ID_CALIB_DIALOG), nullptr);
}

TEST_F(CalibPageTest, AMissingPictureStopsTheRegistrationAndThePageStillOpens) {
    // Removed before the opening, because that is when the page registers its pictures.
    unlink(m_Root->path("/vexmora/res/ko/calib/up.bmp").c_str());
    HWND page = OpenCalib();
    ASSERT_NE(page, HWND_INVALID);
    // Registered ahead of the missing picture and therefore kept; registration goes no further
    // than the first failure.
    EXPECT_NE(GetResource(Str2Key("./calib/down.bmp")), nullptr);
    EXPECT_EQ(GetResource(Str2Key("./calib/horizon.bmp")), nullptr);   // after the missing one
    // The controls must work even without some of their pictures.
    Tap(page, IDC_CALIB_DOWN);
    EXPECT_EQ(Calib()->BottomLineY(), 252);
}

TEST_F(CalibPageTest, TheBuffersReadyPutTheFrontCameraFirstUnderTheKey) {
    OpenCalib();
    // Throws away the display calls made by the opening, so the lists below hold just what the
    // readiness event causes.
    stand_in::take();
    mg_screen_set_color_key(0, 0, 0, FALSE);
    SetColorKey(0, CMenuBase::m_bkColor);
    PostMessage(CMenuBase::GetDesktopHandle(), MSG_DESKTOP_PROCESS, MSG_BUFFERREADY, 1);
    kit_test::Drain();
    // The switch to the front comes first, then camera 3 is shown and 4 hidden; the comparison
    // covers the order as well.
    EXPECT_EQ(stand_in::take(),
              (std::vector<std::string>{"display_switch_to_front 3", "display_show 3 1", "display_show 4 0"}));
    EXPECT_TRUE(KeyOn());

    // A value of 0 must make no display call and take the key away again, which the first half of
    // the test left on.
    PostMessage(CMenuBase::GetDesktopHandle(), MSG_DESKTOP_PROCESS, MSG_BUFFERREADY, 0);
    kit_test::Drain();
    EXPECT_TRUE(stand_in::take().empty());
    EXPECT_FALSE(KeyOn());
}

}  // namespace
