// The browser page in this process, over recordings in the folders of the card stand-in and
// the file-system manager's lists of them, with a stand-in desktop window that records the
// page requests: the lists of each tab, paging, the rows' pictures and the way back from
// the player.

#include "framework/settings/NandConfig.h"
#include "fsmanage/fs_manage.h"
#include "gui/Browser.h"
#include "gui_fixture.h"
#include "media/storage/storage.h"

#include <algorithm>

namespace {
using namespace gui_test;

// Each entry has its own time of day, so a test can identify a file by those six digits alone.
const char* const kCard[] = {
    "/mnt/sdcard/Drive/20240105-100000_DRV_D1_0001.mp4",
    "/mnt/sdcard/Drive/20240105-100100_DRV_D2_0002.mp4",
    "/mnt/sdcard/Drive/.20240105-100700_DRV_D1_0003.mp4",    // hidden
    "/mnt/sdcard/Drive/20240105-100800_DRV_D1_0004.mp4.pre",  // still being cached
    "/mnt/sdcard/Event/20240105-100200_EVT_D2_0001.mp4",
    "/mnt/sdcard/Event/20240105-100300_EVT_P1_0002.mp4",
    "/mnt/sdcard/Motion/20240105-100400_MOT_P1_0001.mp4",
    "/mnt/sdcard/Timelapse/20240105-100500_TLP_P1_0001.mp4",
    "/mnt/sdcard/Camcoder/20240105-100600_MAN_D2_0001.mp4",
    "/mnt/sdcard/Keep/20240105-090000_KEP_D1_0001.mp4",
    "/mnt/sdcard/Keep/20240105-090100_KEP_D1_0002.mp4.pre",
    "/mnt/sdcard/Keep/.20240105-090200_KEP_D1_0003.mp4",
};

// Reduces the media list to times, with K added for the Keep folder:
// 20240105-090000_KEP_D1_0001.mp4 there becomes 090000K. The digits start at offset 9, and substr
// throws on a base name shorter than that.
std::vector<std::string> Shown() {
    std::vector<std::string> out;
    for (const String& s : Environment::m_mediaFiles) {
        std::string base = s.substr(s.rfind('/') + 1);
        out.push_back(base.substr(9, 6) + (s.find("/Keep/") != std::string::npos ? "K" : ""));
    }
    return out;
}

// Cuts columns x0 up to but not including x1 from one of the equal-height pictures stacked in an
// image, as 16-bit pixels. A failed load gives an empty vector, which cannot equal a box read from
// the screen.
std::vector<uint16_t> Rows(const char* image, int rows, int row, int x0, int x1) {
    BITMAP bmp{};
    if (LoadBitmapFromFile(HDC_INVALID, &bmp, image) != 0) return {};
    const int h = static_cast<int>(bmp.bmHeight) / rows;
    std::vector<uint16_t> out;
    for (int y = row * h; y < (row + 1) * h; ++y)
        for (int x = x0; x < x1; ++x) out.push_back(reinterpret_cast<uint16_t*>(bmp.bmBits + y * bmp.bmPitch)[x]);
    UnloadBitmap(&bmp);
    return out;
}

// Reads the box line by line with the right and bottom edges left out, the same order as Rows, so
// the two vectors can be compared directly.
std::vector<uint16_t> ScreenBox(int x0, int y0, int x1, int y1) {
    // A single snapshot, so that the pixels of a box come from one state of the screen.
    const std::vector<uint16_t> screen = mg_screen_pixels();
    std::vector<uint16_t> out;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) out.push_back(kit_test::ScreenAt(screen, x, y));
    return out;
}

class BrowserPageTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        m_Desktop = kit_test::MakeMain(0, 0, 480, 320, nullptr, 0);
        CMenuBase::SetDesktopHandle(m_Desktop);
        // Page changes are only requests to the desktop, so a test looks for these messages and
        // not for a second dialog.
        WindowSpy::Watch(m_Desktop, {MSG_DESKTOP_CREATE_DIALOG, MSG_DESKTOP_CLOSE_DIALOG});
        // The files must be on the card before the file-system manager starts below. Each holds
        // its own path as content.
        for (const char* f : kCard) m_Root->write(f, f);
        getNandConfig()->parkTimelapse = 0;
        Environment::m_mediaLastSelectedTab = 0;
        Environment::m_mediaLastFolderID = 0;
        Environment::g_boolPlayerExit = false;
        testing::internal::CaptureStdout();
        vexmora_storage_init();
        const int rc = fs_manage_init(0, 0);
        // Ends the capture before the assertion, so that a failure message is not swallowed with
        // the start-up output.
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(rc, 0);
    }
    void TearDown() override {
        // The page goes first, while the file lists and the desktop window it was opened on still
        // exist.
        Close();
        fs_manage_deinit(0);
        storage_path_num = STORAGE_PATH_NUM = 0;
        DestroyMainWindow(m_Desktop);
        MainWindowThreadCleanup(m_Desktop);
        Environment::m_mediaFiles.clear();
        GuiTest::TearDown();
    }
    void Open(int parent = ID_MENU_DIALOG) {
        m_Page = new CBrowser(parent);
        m_Page->Run(parent);
        ASSERT_NE(Page(), HWND_INVALID);
        // The page is not ready for input as soon as Run returns; the tests start once its window
        // is enabled.
        ASSERT_TRUE(PumpPolled([&] { return IsWindowEnabled(Page()); }, 2000));
        kit_test::Drain();
    }
    // May be called again after a test has closed the page itself, since deleting a null pointer
    // does nothing. TearDown relies on this.
    void Close() {
        delete m_Page;
        m_Page = nullptr;
        kit_test::Drain();
    }
    HWND Page() const { return m_Page ? m_Page->GetHandle() : HWND_INVALID; }
    HWND Control(int id) const { return GetDlgItem(Page(), id); }
    bool Pressed(int id) const { return CMenuBase::IsPushed(Control(id)); }
    // SendMessage runs the handler before it returns, and the drain then handles what that handler
    // posted, so callers can check the result at once.
    void Command(int id) {
        SendMessage(Page(), MSG_COMMAND, static_cast<WPARAM>(id), 0);
        kit_test::Drain();
    }
    // Puts n made-up names straight into the media list without touching the card. Minutes count
    // down from 59, so entry 0 is 10:59 and entry 1 is 10:58, newest first. More than 60 files
    // would make the minute negative.
    void Files(int n) {
        Environment::m_mediaFiles.clear();
        for (int i = 0; i < n; ++i) {
            char name[64];
            snprintf(name, sizeof name, "/mnt/sdcard/Drive/20240105-10%02d00_DRV_D1_%04d.mp4", 59 - i, i);
            Environment::m_mediaFiles.emplace_back(name);
        }
    }

    HWND m_Desktop = HWND_INVALID;
    CBrowser* m_Page = nullptr;
};

TEST_F(BrowserPageTest, EachFolderListIsNewestFirstWithoutHiddenOrCachedFiles) {
    struct Case {
        int type;
        bool timelapse;
        std::vector<std::string> shown;
    };
    // The hidden 100700 and the unfinished 100800 appear in no row. The time-lapse setting decides
    // whether 100500 is listed, both among all files and in its own folder.
    const Case cases[] = {
        {FOLDER_ID_ALL, false, {"100600", "100400", "100300", "100200", "100100", "100000", "090000K"}},
        {FOLDER_ID_ALL, true, {"100600", "100500", "100400", "100300", "100200", "100100", "100000", "090000K"}},
        {FOLDER_TYPE_DRIVE, false, {"100100", "100000"}},
        {FOLDER_TYPE_EVENT, false, {"100300", "100200"}},
        {FOLDER_ID_EVENT_DRIVE, false, {"100200"}},
        {FOLDER_ID_EVENT_PARK, false, {"100300"}},
        {FOLDER_TYPE_MOTION, false, {"100400"}},
        {FOLDER_TYPE_TIMELAPSE, false, {}},
        {FOLDER_TYPE_TIMELAPSE, true, {"100500"}},
        {FOLDER_TYPE_MANUAL, false, {"100600"}},
    };
    for (const Case& c : cases) {
        getNandConfig()->parkTimelapse = c.timelapse ? 1 : 0;
        // A start other than 0 makes the reset of the position by GetFiles visible.
        Environment::m_mediaPos = 3;
        CBrowser::GetFiles(true, c.type);
        EXPECT_EQ(Shown(), c.shown) << "type " << c.type << " time-lapse " << c.timelapse;
        EXPECT_EQ(Environment::m_mediaPos.load(), 0);
    }
    getNandConfig()->parkTimelapse = 1;
    CBrowser::GetFiles(true, FOLDER_TYPE_MOTION);
    // False keeps the motion file from the call before and adds to it, while true starts a new
    // list. The result must be in time order across both folders.
    CBrowser::GetFiles(false, FOLDER_TYPE_TIMELAPSE);
    EXPECT_EQ(Shown(), (std::vector<std::string>{"100500", "100400"})) << "appended lists sort as one";
    // This list includes the .pre file 090100, which the list of all files leaves out; the hidden
    // 090200 is missing from both.
    CBrowser::GetKeepFiles();
    EXPECT_EQ(Shown(), (std::vector<std::string>{"090100K", "090000K"})) << "the folder itself, cached names too";
}

TEST_F(BrowserPageTest, TabsAndTheSubFolderBoxChooseTheList) {
    getNandConfig()->parkTimelapse = 1;
    Open();
    EXPECT_TRUE(WindowSpy::Got(MSG_DESKTOP_CLOSE_DIALOG, 0, ID_MENU_DIALOG)) << "the opener is deleted";
    EXPECT_TRUE(Pressed(IDC_BROWSER_ALL));
    EXPECT_EQ(Environment::m_mediaFiles.size(), 8u);
    struct Step {
        int command;
        bool box;
        int pressedTab;   // 0: no tab pressed
        std::vector<std::string> shown;
    };
    const std::vector<std::string> all = {"100600", "100500", "100400", "100300", "100200", "100100", "100000", "090000K"};
    // Each step starts from the state the one before it left, so the order matters. A press on the
    // event or parking tab opens the box but keeps the old list, and only a box button or another
    // tab replaces it.
    const Step steps[] = {
        {IDC_BROWSER_DRV, false, IDC_BROWSER_DRV, {"100100", "100000"}},
        {IDC_BROWSER_EVT, true, IDC_BROWSER_EVT, {"100100", "100000"}},   // the list waits for a choice
        {IDC_BROWSER_DIRBOX_BTN01, false, IDC_BROWSER_EVT, {"100200"}},   // event, driving
        {IDC_BROWSER_PRK, true, IDC_BROWSER_PRK, {"100200"}},
        {IDC_BROWSER_PRK, true, 0, {"100200"}},                            // again: box open, tab released
        {IDC_BROWSER_DIRBOX_BTN00, false, IDC_BROWSER_PRK, {"100500", "100400"}},
        {IDC_BROWSER_PRK, true, 0, {"100500", "100400"}},   // the tab shown already ends released
        {IDC_BROWSER_KEEP, false, IDC_BROWSER_KEEP, {"090100K", "090000K"}},   // closes the box
        {IDC_BROWSER_EVT, true, IDC_BROWSER_EVT, {"090100K", "090000K"}},
        {IDC_BROWSER_DIRBOX_BTN02, false, IDC_BROWSER_EVT, {"100300"}},
        {IDC_BROWSER_ALL, false, IDC_BROWSER_ALL, all},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.command);
        Command(s.command);
        EXPECT_EQ(Shown(), s.shown);
        EXPECT_EQ(m_Page->isDirBoxVisible(), s.box);
        // Both loops count through the control ids, so the tabs, and the paging buttons with the
        // rows, must keep consecutive ids.
        for (int tab = IDC_BROWSER_ALL; tab <= IDC_BROWSER_KEEP; ++tab)
            EXPECT_EQ(Pressed(tab), tab == s.pressedTab) << "tab " << tab;
        for (int id = IDC_BROWSER_PPREV; id <= IDC_BROWSER_ITEM_03; ++id)
            EXPECT_EQ(IsWindowEnabled(Control(id)) != 0, !s.box) << "control " << id;
        // Leaving the page stays possible while the open box disables the paging buttons and the
        // rows.
        EXPECT_TRUE(IsWindowEnabled(Control(IDC_BROWSER_EXIT)));
        if (s.box) {
            RECT tab, box;
            // In the steps that leave the box open the command is the id of a tab, so it also
            // names the control the box must line up with.
            GetWindowRect(Control(s.command), &tab);
            GetWindowRect(Control(IDC_BROWSER_DIRBOX_BTN02), &box);
            EXPECT_EQ(box.left, tab.left) << "the box hangs under its tab";
            EXPECT_EQ(box.top, 160);
        }
    }
}

TEST_F(BrowserPageTest, PagingMovesByFourOrTwelveWithinTheListAndEachButtonRestsAMoment) {
    // Time runs ten times as fast, which shortens the rest of each button after a press.
    board_clock_reset(10.0);
    Open();
    struct Case {
        int files, from, command, to;
        const char* counter;   // after the step
    };
    // The counter is position / 4 + 1 over files / 4 + 1: 30 files at position 16 give 05/08.
    // Twelve forward from 0 in 10 files would pass the end and stops at 8, and twelve back from 8
    // stops at 0.
    const Case cases[] = {
        {8, 0, IDC_BROWSER_NEXT, 4, "02/03"},
        {8, 4, IDC_BROWSER_NEXT, 8, "03/03"},   // a third page of empty rows
        {10, 8, IDC_BROWSER_NEXT, 8, "03/03"},
        {10, 0, IDC_BROWSER_NNEXT, 8, "03/03"},
        {10, 8, IDC_BROWSER_PPREV, 0, "01/03"},
        {10, 0, IDC_BROWSER_PREV, 0, "01/03"},
        {10, 8, IDC_BROWSER_PREV, 4, "02/03"},
        {30, 4, IDC_BROWSER_NNEXT, 16, "05/08"},
        {0, 0, IDC_BROWSER_NEXT, 0, "01/01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.files) + " files, from " + std::to_string(c.from) + ", " + std::to_string(c.command));
        Files(c.files);
        Environment::m_mediaPos = c.from;
        Command(c.command);
        EXPECT_EQ(Environment::m_mediaPos.load(), c.to);
        char text[16];
        CBrowser::PageText(Environment::m_mediaPos, c.files, text);
        EXPECT_STREQ(text, c.counter);
        // The press must have disabled the button by now. The wait that follows lets it recover,
        // because the next case may press the same one.
        EXPECT_FALSE(IsWindowEnabled(Control(c.command)));
        ASSERT_TRUE(PumpPolled([&] { return IsWindowEnabled(Control(c.command)) != 0; }, 200));
    }
    char text[16];
    CBrowser::PageText(0, 8, text);
    EXPECT_STREQ(text, "01/03");
}

TEST_F(BrowserPageTest, RowsShowTheirCameraCountAndATapOpensThePlayerOnTheFile) {
    Open();
    Environment::m_mediaFiles = {String("/mnt/sdcard/Drive/20240105-100000_DRV_D1_0001.mp4"),
                                 String("/mnt/sdcard/Drive/20240105-100100_DRV_D2_0002.mp4"),
                                 String("/mnt/sdcard/Keep/short.mp4")};
    Environment::m_mediaPos = 0;
    // The list was replaced behind the page's back, so the rows have to be redrawn by hand.
    m_Page->UpdateItems(Page());
    kit_test::Drain();
    const std::vector<uint16_t> one = Rows("/vexmora/res/ko/browser/text_f.bmp", 2, 0, 0, 80);
    const std::vector<uint16_t> two = Rows("/vexmora/res/ko/browser/text_fr.bmp", 2, 0, 0, 80);
    const std::vector<uint16_t> bg = Rows("/vexmora/res/ko/browser/listbg.bmp", 1, 0, 0, 80);
    // Rows are 53 pixels high and start at y 54, which puts their tops at 54, 107, 160 and 213.
    EXPECT_TRUE(ScreenBox(0, 54, 80, 107) == one) << "one camera";
    EXPECT_TRUE(ScreenBox(0, 107, 80, 160) == two) << "two cameras";
    EXPECT_TRUE(ScreenBox(0, 160, 80, 213) == one) << "a name without the count counts one camera";
    EXPECT_TRUE(ScreenBox(0, 213, 80, 266) == bg) << "an empty row";
    int channels = 0;
    char date[32], time[32];
    // Index 1 is the second file, whose D2 gives two channels. Index 3 lies past the three entries
    // and must be refused.
    ASSERT_TRUE(CBrowser::getParsedString(1, &channels, date, time));
    EXPECT_EQ(channels, 2);
    EXPECT_STREQ(date, "2024.01.05");
    EXPECT_STREQ(time, "10:01:00");
    EXPECT_FALSE(CBrowser::getParsedString(3, &channels, date, time));

    Command(IDC_BROWSER_ITEM_03);
    // The absence has to be checked before the next tap, which sends this very message.
    EXPECT_FALSE(WindowSpy::Got(MSG_DESKTOP_CREATE_DIALOG, ID_BROWSER_DIALOG, ID_PLAYER_DIALOG)) << "an empty row";
    Command(IDC_BROWSER_ITEM_00 + 1);
    EXPECT_TRUE(WindowSpy::Got(MSG_DESKTOP_CREATE_DIALOG, ID_BROWSER_DIALOG, ID_PLAYER_DIALOG));
    // Row 1 on a page starting at 0 is file 1.
    EXPECT_EQ(Environment::m_mediaPos.load(), 1);
}

TEST_F(BrowserPageTest, BackFromThePlayerThePageOfTheLastFileShowsWithItsRowMarkedOnce) {
    Files(8);
    Environment::m_mediaLastSelectedTab = IDC_BROWSER_ALL;
    Environment::g_boolPlayerExit = true;
    // File 5 lies on the page that starts at 4, in its second row, so the position must become 4
    // and the mark must appear in row 1.
    Environment::m_playerExitLastPos = 5;
    // Set beforehand, so that the page's clearing of it can be seen.
    Environment::g_playerAlive = true;
    m_Page = new CBrowser(ID_PLAYER_DIALOG);
    m_Page->Run(ID_PLAYER_DIALOG);
    Files(8);   // the list the player stepped through
    ASSERT_TRUE(PumpPolled([&] { return IsWindowEnabled(Page()); }, 2000));
    kit_test::Drain();
    EXPECT_EQ(Environment::m_mediaPos.load(), 4);
    EXPECT_FALSE(Environment::g_boolPlayerExit.load());
    EXPECT_FALSE(Environment::g_playerAlive.load());
    const std::vector<uint16_t> mark = Rows("/vexmora/res/ko/browser/lastP.bmp", 1, 0, 0, 30);
    // Row 1 starts at y 107, and the mark covers 30 by 24 pixels from 15 below that.
    EXPECT_TRUE(ScreenBox(80, 107 + 15, 110, 107 + 39) == mark) << "row 1 of the second page";
    m_Page->UpdateItems(Page());
    kit_test::Drain();
    // The match above has already shown that the image loads, so a difference here means the mark
    // is gone from the screen.
    EXPECT_FALSE(ScreenBox(80, 107 + 15, 110, 107 + 39) == mark) << "once";
}

TEST_F(BrowserPageTest, ExitAsksForTheMenuAndForgetsTheTab) {
    Open();
    Command(IDC_BROWSER_CAM);
    // The choice is kept in Environment and not in the page object, so it survives the deletion
    // and the next page opens on the same tab.
    EXPECT_EQ(Environment::m_mediaLastSelectedTab.load(), IDC_BROWSER_CAM);
    Close();
    Open();
    EXPECT_TRUE(Pressed(IDC_BROWSER_CAM)) << "remembered";
    EXPECT_EQ(Shown(), std::vector<std::string>{"100600"});
    Command(IDC_BROWSER_EXIT);
    EXPECT_TRUE(WindowSpy::Got(MSG_DESKTOP_CREATE_DIALOG, ID_BROWSER_DIALOG, ID_MENU_DIALOG));
    // Leaving through the exit button, unlike merely closing the page, sets the remembered tab
    // back to all files.
    EXPECT_EQ(Environment::m_mediaLastSelectedTab.load(), IDC_BROWSER_ALL);
    EXPECT_FALSE(Environment::g_browserAlive.load());
    Close();
    Open();
    EXPECT_TRUE(Pressed(IDC_BROWSER_ALL));
}

TEST_F(BrowserPageTest, WithoutAnOpenerItTakesNoCommands) {
    m_Page = new CBrowser(0);
    m_Page->Run(0);
    kit_test::Drain();
    // Enabled by hand, so that a disabled window cannot be the reason why the command has no
    // effect.
    EnableWindow(Page(), TRUE);
    Command(IDC_BROWSER_DRV);
    // Time-lapse is off here, which leaves seven of the eight listed recordings. The drive tab
    // would have cut the list to two.
    EXPECT_EQ(Environment::m_mediaFiles.size(), 7u) << "still the list of every folder";
}

}  // namespace
