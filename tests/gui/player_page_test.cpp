// The player page in this process, over a stand-in desktop window that records the page
// requests and a faked file player: its picture, its commands and their delayed calls, the
// engine's events and the keep copy of the playing file.

#include "gui/KeepCopies.h"
#include "gui/MsgBox.h"
#include "framework/tools/Tools.h"
#include "gui/Player.h"
#include "gui_fixture.h"
#include "media/player/videoplay.h"
#include "player_engine_fake.h"
#include "recorder/pipeline_stand_in.h"

#include <algorithm>

namespace {
using namespace gui_test;

// The page's background and the colour it registers as the screen's key; a pixel of it counts as
// the video showing through.
constexpr uint16_t kKey = 0x2926;
// The index here is the media position, so from position 1 forward goes to 0 and rewind goes to 2.
const char* const kFiles[] = {
    "/mnt/sdcard/Drive/20240105-101200_DRV_D2_0003.mp4",   // newest first
    "/mnt/sdcard/Drive/20240105-101100_DRV_D2_0002.mp4",
    "/mnt/sdcard/Drive/20240105-101000_DRV_D2_0001.mp4",
};

bool Has(const std::vector<std::string>& log, const std::string& entry) {
    return std::find(log.begin(), log.end(), entry) != log.end();
}

// The pixels of one row of a skin of rows, row after row.
std::vector<uint16_t> SkinRowPixels(const char* image, int rows, int row) {
    BITMAP bmp{};
    // A picture that does not load gives an empty vector, which equals no screen box, so the
    // comparison fails instead of passing unnoticed.
    if (LoadBitmapFromFile(HDC_INVALID, &bmp, image) != 0) return {};
    const int h = static_cast<int>(bmp.bmHeight) / rows, w = static_cast<int>(bmp.bmWidth);
    std::vector<uint16_t> out;
    for (int y = row * h; y < (row + 1) * h; ++y)
        for (int x = 0; x < w; ++x) out.push_back(reinterpret_cast<uint16_t*>(bmp.bmBits + y * bmp.bmPitch)[x]);
    UnloadBitmap(&bmp);
    return out;
}

// Pixels in the same order as SkinRowPixels, line by line from the left, so the two vectors can be
// compared directly.
std::vector<uint16_t> ScreenBox(int x0, int y0, int w, int h) {
    const std::vector<uint16_t> screen = mg_screen_pixels();
    std::vector<uint16_t> out;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) out.push_back(kit_test::ScreenAt(screen, x, y));
    return out;
}

class PlayerPageTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        CMenuBase::m_bkColor = kKey;
        m_Desktop = kit_test::MakeMain(0, 0, 480, 320, nullptr, 0);
        CMenuBase::SetDesktopHandle(m_Desktop);
        WindowSpy::Watch(m_Desktop, {MSG_DESKTOP_CREATE_DIALOG, MSG_DESKTOP_CLOSE_DIALOG});
        engine_fake::reset();
        stand_in::reset();
        // The copies, the media list and the flags below are static and outlive a test, so they
        // are put back here; otherwise one test's keep copy or pause would show in the next.
        CKeepCopies::Clear();
        Environment::m_mediaFiles.clear();
        for (const char* f : kFiles) {
            Environment::m_mediaFiles.emplace_back(f);
            // The content names its own path, so a copy can be traced to the file it was made
            // from.
            m_Root->write(f, std::string("recording ") + f);
        }
        Environment::g_boolPlayerExit = false;
        CPlayer::m_flagPause = false;
    }
    void TearDown() override {
        // The page goes first, so nothing new is started; then a copy still under way has to end
        // before the desktop window and the base fixture are taken down.
        Close();
        EXPECT_TRUE(CKeepCopies::WaitIdle(10000));
        DestroyMainWindow(m_Desktop);
        MainWindowThreadCleanup(m_Desktop);
        Environment::m_mediaFiles.clear();
        GuiTest::TearDown();
    }
    void Open(int pos) {
        // Set before the page is made, because the page takes the file to play from this position.
        Environment::m_mediaPos = pos;
        m_Page = new CPlayer();
        m_Page->Run(ID_BROWSER_DIALOG);
        ASSERT_NE(Page(), HWND_INVALID);
        // The page is not ready for input as soon as Run returns; it counts as open once it is
        // enabled, and the tests send their commands after that.
        ASSERT_TRUE(PumpPolled([&] { return IsWindowEnabled(Page()); }, 2000));
        kit_test::Drain();
    }
    // May be called twice: deleting null does nothing, so TearDown after a test's own Close is
    // harmless. With m_Page null, Page() answers HWND_INVALID.
    void Close() {
        delete m_Page;
        m_Page = nullptr;
        kit_test::Drain();
    }
    HWND Page() const { return m_Page ? m_Page->GetHandle() : HWND_INVALID; }
    HWND Button(int id) const { return GetDlgItem(Page(), id); }
    bool Enabled(int id) const { return IsWindowEnabled(Button(id)); }
    // SendMessage returns after the page has handled the command; the drain then delivers what the
    // page posted, including its repaints, so the screen can be read straight away.
    void Command(int id) {
        SendMessage(Page(), MSG_COMMAND, static_cast<WPARAM>(id), 0);
        kit_test::Drain();
    }
    // Delivers an engine event the way the page receives it, with the event code in wParam and its
    // value in lParam.
    void Event(int event, intptr_t param) {
        SendMessage(Page(), MSG_VIDEOPLAYER_INFO, static_cast<WPARAM>(event), static_cast<LPARAM>(param));
        kit_test::Drain();
    }
    // Waits for the delayed call behind a button, which shows itself by enabling that button
    // again.
    bool WaitEnabled(int id) {
        return PumpPolled([&] { return Enabled(id); }, 1000);
    }

    HWND m_Desktop = HWND_INVALID;
    CPlayer* m_Page = nullptr;
};

TEST_F(PlayerPageTest, ShownItIsTheKeyColourButForTheStatusBarAndTheSixButtons) {
    Open(1);
    EXPECT_TRUE(WindowSpy::Got(MSG_DESKTOP_CLOSE_DIALOG, 0, ID_BROWSER_DIALOG)) << "the browser is deleted";
    uint16_t key = 0;
    EXPECT_TRUE(mg_screen_get_color_key(&key));
    EXPECT_EQ(key, kKey);
    EXPECT_EQ(engine_fake::take(), std::vector<std::string>{std::string("init ") + kFiles[1]});
    EXPECT_EQ(Environment::m_mediaFile.Get(), kFiles[1]);
    EXPECT_EQ(Environment::m_playerExitLastPos.load(), 1);

    // From the end of the status bar at 25 down to the buttons at 272, which is 247 lines.
    const std::vector<uint16_t> middle = ScreenBox(0, 25, 480, 247);
    EXPECT_EQ(std::count(middle.begin(), middle.end(), kKey), static_cast<long>(middle.size())) << "the video shows";
    struct Skin {
        int x;
        const char* image;
        int rows;
    };
    const Skin skins[] = {{0, "/vexmora/res/ko/player/exit.bmp", 2},     {80, "/vexmora/res/ko/player/rewind.bmp", 2},
                          {160, "/vexmora/res/ko/player/pause.bmp", 4},  {240, "/vexmora/res/ko/player/forward.bmp", 2},
                          {320, "/vexmora/res/ko/player/keep.bmp", 3},   {400, "/vexmora/res/ko/player/reversal.bmp", 3}};
    // Six buttons of 80 pixels fill the width of 480, and 272 + 48 reaches the bottom at 320. Row
    // 0 is the look of an enabled button that is not pressed; for the pause button it also means
    // playing.
    for (const Skin& s : skins) EXPECT_TRUE(ScreenBox(s.x, 272, 80, 48) == SkinRowPixels(s.image, s.rows, 0)) << s.image;
    const std::vector<uint16_t> top = SkinRowPixels("/vexmora/res/ko/player/topbg.bmp", 1, 0);
    // Only the columns 240 to 359, which hold no text, can be compared with the bare background
    // picture. Every sixth line is enough of a sample.
    for (int y = 0; y < 25; y += 6)
        for (int x = 240; x < 360; ++x)
            ASSERT_EQ(ScreenBox(x, y, 1, 1)[0], top[static_cast<size_t>(y * 480 + x)]) << "between the texts " << x << "," << y;
    const std::vector<uint16_t> rec = SkinRowPixels("/vexmora/res/ko/player/rec.bmp", 1, 0);
    EXPECT_EQ(ScreenBox(0, 0, 28, 25), rec);
}

TEST_F(PlayerPageTest, StatusTextsComeFromTheNameAndThePositions) {
    struct Case {
        const char* name;
        int pos, total;
        const char* date;
        const char* time;
    };
    // Positions and totals are in seconds: 61 gives 01:01 and 600 gives 10:00. Fields missing from
    // the name come out as zeros, and a total of 0 is accepted.
    const Case cases[] = {
        {"20240105-101200_DRV_D2_0003.mp4", 0, 60, "2024.01.05/10:12:00", "00:00/01:00"},
        {"20240105-101200_DRV_D2_0003.mp4", 61, 600, "2024.01.05/10:12:00", "01:01/10:00"},
        {"2024", 5, 0, "2024.00.00/00:00:00", "00:05/00:00"},   // a short name reads as far as it goes
    };
    for (const Case& c : cases) {
        char date[32], time[32];
        CPlayer::StatusTexts(c.name, c.pos, c.total, date, time);
        EXPECT_STREQ(date, c.date) << c.name;
        EXPECT_STREQ(time, c.time) << c.name;
    }
}

TEST_F(PlayerPageTest, DurationIsTakenOnlyForTheRunningPlaybacksContext) {
    Open(0);
    // 60,400,000 microseconds are 60.4 s; the page keeps whole seconds, so 60 is expected below.
    engine_fake::set_context(0x5000, 60'400'000);
    // A position other than 0 comes first, to tell the two contexts apart: the refused one leaves
    // it at 7, the accepted one puts it back to 0.
    Event(MSG_VIDEOPLAY_UPDATETIME, 7);
    EXPECT_EQ(m_Page->PlayPos(), 7);
    Event(MSG_VIDEOPLAY_GETIC, 0x6000);
    EXPECT_EQ(m_Page->PlayTime(), 0) << "a context that is not the running one is not read";
    EXPECT_EQ(m_Page->PlayPos(), 7);
    Event(MSG_VIDEOPLAY_GETIC, 0x5000);
    EXPECT_EQ(m_Page->PlayTime(), 60);
    EXPECT_EQ(m_Page->PlayPos(), 0);
}

TEST_F(PlayerPageTest, TapAboveTheButtonsTogglesTheControlsAndBelowShowsThem) {
    Open(0);
    struct Step {
        int y;
        bool shown;
    };
    const Step steps[] = {{100, false}, {100, true}, {271, false}, {272, true}, {319, true}, {10, false}, {300, true}};
    for (const Step& s : steps) {
        SendMessage(Page(), MSG_LBUTTONUP, 0, MAKELONG(240, s.y));
        kit_test::Drain();
        // Relies on the control ids from EXIT to TOP being consecutive.
        for (int id = IDC_PLAYER_EXIT; id <= IDC_PLAYER_TOP; ++id)
            EXPECT_EQ(IsWindowVisible(Button(id)) != 0, s.shown) << "y " << s.y << " control " << id;
    }
}

TEST_F(PlayerPageTest, EndOfAPlaybackStepsThroughTheListOrLeaves) {
    struct Case {
        int pos, action;
        int posAfter;
        const char* next;   // the file started, or null
        int posted;         // the command the page gave itself, or 0
    };
    // A step that stays inside the list starts a file at once. One that would leave the list keeps
    // the position and gives the EXIT command, while the EXIT and QUIT actions give the FORWARD
    // command.
    const Case cases[] = {
        {1, VIDEOPLAY_ACTION_FORWARD, 0, kFiles[0], 0},    // a file that ended: the next newer one
        {1, VIDEOPLAY_ACTION_REWIND, 2, kFiles[2], 0},
        {1, VIDEOPLAY_ACTION_REVERSAL, 1, kFiles[1], 0},   // the same position again
        {0, VIDEOPLAY_ACTION_FORWARD, 0, nullptr, IDC_PLAYER_EXIT},   // past the newest
        {2, VIDEOPLAY_ACTION_REWIND, 2, nullptr, IDC_PLAYER_EXIT},    // past the oldest
        {1, VIDEOPLAY_ACTION_EXIT, 1, nullptr, IDC_PLAYER_FORWARD},
        {1, VIDEOPLAY_ACTION_QUIT, 1, nullptr, IDC_PLAYER_FORWARD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("pos " + std::to_string(c.pos) + " action " + std::to_string(c.action));
        Open(c.pos);
        // Drops the "init" of the opening, so the log below begins with the event's own calls.
        engine_fake::take();
        // Set beforehand so that the page's clearing of it can be seen; where the page then gives
        // itself EXIT, it ends up true again.
        Environment::g_boolPlayerExit = true;
        Event(MSG_VIDEOPLAY_EXIT, c.action);
        const std::vector<std::string> calls = engine_fake::take();
        ASSERT_FALSE(calls.empty());
        // The old playback has to be ended before the next file is started, so the deinit comes
        // first in every case.
        EXPECT_EQ(calls[0], "deinit 4");
        EXPECT_EQ(Environment::m_mediaPos.load(), c.posAfter);
        // Without a next file the search is for "-", which the fake never logs, so both sides are
        // false.
        EXPECT_EQ(Has(calls, c.next ? std::string("init ") + c.next : std::string("-")), c.next != nullptr);
        // The number of calls is fixed only where a file starts; a command the page gives itself
        // can log a pause as well.
        if (c.next) {
            EXPECT_EQ(calls.size(), 2u);
        }
        if (c.posted == IDC_PLAYER_EXIT) {
            EXPECT_FALSE(Enabled(IDC_PLAYER_EXIT));
            EXPECT_TRUE(Environment::g_boolPlayerExit.load()) << "set again by EXIT";
        } else {
            EXPECT_TRUE(Enabled(IDC_PLAYER_EXIT));
            EXPECT_FALSE(Environment::g_boolPlayerExit.load());
        }
        // A stepping command disables its own button until its delayed call, so the disabled
        // button shows which command the page gave itself.
        EXPECT_EQ(Enabled(IDC_PLAYER_FORWARD), c.posted != IDC_PLAYER_FORWARD);
        Close();
    }
}

TEST_F(PlayerPageTest, EachSteppingButtonIsDisabledUntilItsDelayedCallEndsThePlayback) {
    board_clock_reset(20.0);
    struct Case {
        int id;
        int action;
    };
    const Case cases[] = {{IDC_PLAYER_FORWARD, 0}, {IDC_PLAYER_REWIND, 1}, {IDC_PLAYER_REVERSAL, 3}, {IDC_PLAYER_EXIT, 2}};
    Open(1);
    engine_fake::take();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        stand_in::take();
        Command(c.id);
        EXPECT_FALSE(Enabled(c.id));
        // Only the pressed button may be disabled. KEEP is left out, and the loop relies on
        // consecutive ids.
        for (int other = IDC_PLAYER_EXIT; other <= IDC_PLAYER_REVERSAL; ++other)
            if (other != c.id && other != IDC_PLAYER_KEEP) EXPECT_TRUE(Enabled(other)) << other;
        EXPECT_EQ(engine_fake::take(), std::vector<std::string>{"pause"}) << "paused while it waits";
        ASSERT_TRUE(WaitEnabled(c.id));
        EXPECT_TRUE(Has(stand_in::take(), "videoplay_exit_vexmora " + std::to_string(c.action)));
        if (c.id == IDC_PLAYER_EXIT) {
            EXPECT_TRUE(WindowSpy::Got(MSG_DESKTOP_CREATE_DIALOG, ID_PLAYER_DIALOG, ID_BROWSER_DIALOG));
            EXPECT_TRUE(Environment::g_boolPlayerExit.load());
        }
        videoplay_pause();   // playing again for the next button
        engine_fake::take();
    }
}

TEST_F(PlayerPageTest, DelayedCallOfAClosedPageDoesNothing) {
    board_clock_reset(20.0);
    Open(1);
    // Two delayed calls are still waiting when the page is deleted; each would leave its own
    // trace, an exit call or a request for the browser.
    Command(IDC_PLAYER_FORWARD);
    Command(IDC_PLAYER_EXIT);
    Close();
    // Emptied after Close, so that calls made by the closing itself are not counted.
    stand_in::take();
    std::atomic<bool> after{false};
    // A marker call of the test's own: the logs are read only once it has run, which gives the
    // page's calls time to come due.
    later(1500, true, [&after] { after = true; });
    ASSERT_TRUE(PumpPolled([&] { return after.load(); }, 3000));
    for (const std::string& call : stand_in::take()) EXPECT_EQ(call.find("videoplay_exit_vexmora 0"), std::string::npos);
    EXPECT_FALSE(WindowSpy::Got(MSG_DESKTOP_CREATE_DIALOG, ID_PLAYER_DIALOG, ID_BROWSER_DIALOG));
}

TEST_F(PlayerPageTest, PauseRowsFollowThePlayer) {
    Open(0);
    const std::vector<uint16_t> paused = SkinRowPixels("/vexmora/res/ko/player/pause.bmp", 4, 2);
    const std::vector<uint16_t> playing = SkinRowPixels("/vexmora/res/ko/player/pause.bmp", 4, 0);
    Command(IDC_PLAYER_PAUSE);
    EXPECT_TRUE(CPlayer::m_flagPause.load());
    EXPECT_TRUE(ScreenBox(160, 272, 80, 48) == paused);
    Command(IDC_PLAYER_PAUSE);
    EXPECT_FALSE(CPlayer::m_flagPause.load());
    EXPECT_TRUE(ScreenBox(160, 272, 80, 48) == playing);
    // With no playback the engine answers -1 to the pause question. The flag was false just
    // before, so the next press shows that the page takes this answer as paused.
    videoplay_deinit_vexmora(4);
    Command(IDC_PLAYER_PAUSE);
    EXPECT_TRUE(CPlayer::m_flagPause.load()) << "no player shows the paused rows";
    EXPECT_TRUE(ScreenBox(160, 272, 80, 48) == paused);
    // Each entry is paused, the button's own state, and the expected row: paused adds 2 and the
    // state adds 1, so 1 and 1 give row 3.
    const int rows[][3] = {{0, 0, 0}, {0, 1, 1}, {1, 0, 2}, {1, 1, 3}};
    for (const auto& r : rows) EXPECT_EQ(CPlayer::SkinRow(IDC_PLAYER_PAUSE, r[1], r[0]), r[2]);
    // For another button the paused flag does not count, so both flags set give row 1 and not 3.
    EXPECT_EQ(CPlayer::SkinRow(IDC_PLAYER_KEEP, true, true), 1);
}

TEST_F(PlayerPageTest, KeepCopiesThePlayingFileOncePerVisit) {
    board_clock_reset(20.0);
    // Two kept files are there beforehand, and this is the older by name, so it is the one to go:
    // 2 + 1 - 1 leaves two.
    m_Root->write("/mnt/sdcard/Keep/20230101-000000_KEP_D1.mp4", "old");
    m_Root->write("/mnt/sdcard/Keep/20230201-000000_KEP_D1.mp4", "kept");
    Open(1);
    Command(IDC_PLAYER_KEEP);
    // The copy goes on after the command returns, so the folder is read only when no copy is left.
    ASSERT_TRUE(CKeepCopies::WaitIdle(10000));
    EXPECT_FALSE(Enabled(IDC_PLAYER_KEEP));
    // The copy takes the name of its source with DRV turned into KEP, and its content shows that
    // it came from the file at position 1.
    EXPECT_EQ(m_Root->read("/mnt/sdcard/Keep/20240105-101100_KEP_D2_0002.mp4"), std::string("recording ") + kFiles[1]);
    EXPECT_FALSE(m_Root->exists("/mnt/sdcard/Keep/20230101-000000_KEP_D1.mp4")) << "the oldest made room";
    EXPECT_EQ(directoryList(kKeepFolder).size(), 2u);
    EXPECT_TRUE(engine_fake::running()) << "playback goes on";

    // Moves on to a file that has not been kept; the button still stays disabled, as its state
    // belongs to the page and not to the file.
    Event(MSG_VIDEOPLAY_EXIT, VIDEOPLAY_ACTION_FORWARD);
    EXPECT_EQ(Environment::m_mediaFile.Get(), kFiles[0]);
    EXPECT_FALSE(Enabled(IDC_PLAYER_KEEP)) << "once per visit";
}

TEST_F(PlayerPageTest, KeepOfAKeepFileDeletesAndWritesNothing) {
    board_clock_reset(20.0);
    const char* keep = "/mnt/sdcard/Keep/20230101-000000_KEP_D1.mp4";
    m_Root->write(keep, "kept recording");
    m_Root->write("/mnt/sdcard/Keep/20230201-000000_KEP_D1.mp4", "kept");
    // The playing file is itself in the keep folder and is the oldest there, so making room for a
    // copy would delete the very file being played.
    Environment::m_mediaFiles = {String(keep)};
    Open(0);
    Command(IDC_PLAYER_KEEP);
    ASSERT_TRUE(CKeepCopies::WaitIdle(10000));
    EXPECT_EQ(m_Root->read(keep), "kept recording");
    EXPECT_EQ(directoryList(kKeepFolder).size(), 2u);
    EXPECT_FALSE(Enabled(IDC_PLAYER_KEEP));
}

TEST_F(PlayerPageTest, FileErrorShowsTheNoticeAndLeaves) {
    Open(0);
    Event(MSG_VIDEOPLAY_FILEERROR, 0);
    EXPECT_EQ(CMsgBox::get()->getKinds(), MSGBOX_BOX);
    EXPECT_FALSE(Enabled(IDC_PLAYER_EXIT)) << "EXIT handled as a press";
    EXPECT_TRUE(Environment::g_boolPlayerExit.load());
    // The box is one object shared by the whole process, so the notice is taken down here and not
    // left to the next test.
    CMsgBox::get()->Delete();
}

}  // namespace
