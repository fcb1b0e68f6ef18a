// The message box on the kit's ticks: blocking and non-blocking pop-ups, their answers and
// time-outs, the try-lock, the parking alert and its counters, the window in front, a pop-up
// on a worker thread, and a pop-up opened over an open one.

#include "gui_fixture.h"

#include "gui/MsgBox.h"
#include "gui/ScreenTimer.h"

#include <chrono>

namespace {
using gui_test::GuiTest;

// Screen points for taps: the pop-up's corner at (81, 58), plus a button's offset in it, plus a
// step into the button. They come to (239, 222), (174, 235) and (305, 235).
constexpr POINT kOneOk = {81 + 102 + 56, 58 + 134 + 30};
constexpr POINT kTwoCancel = {81 + 37 + 56, 58 + 147 + 30};
constexpr POINT kTwoOk = {81 + 168 + 56, 58 + 147 + 30};

CMsgBox* Box() { return CMsgBox::get(); }

// Waits (host time, bounded) until cond holds, for helper threads.
template <class Cond>
bool WaitFor(Cond cond, int ms = 10000) {
    // Host time is used because the tests change the speed of the board's clock. The condition is
    // checked before the deadline, so one that already holds succeeds even with a zero limit.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// Taps once the pop-up is up, from a thread of its own (the caller is inside the box's loop).
std::thread TapWhenOpen(POINT at) {
    // The point is captured by value, since this function has returned by the time the thread uses
    // it. The caller must join the thread. If no box opens in time, no tap is sent.
    return std::thread([at] {
        if (WaitFor([] { return Box()->isRunning(); })) mg_dummy_input_tap(at.x, at.y);
    });
}

class MsgBoxTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        Box();
        m_Front = kit_test::MakeMain(0, 0, 480, 320, nullptr);
        // The box disables and re-enables the active window, so the tests need one of their own to
        // watch.
        CMenuBase::SetActiveHandle(m_Front);
    }
    void TearDown() override {
        // A box a test left open closes by its own time-out while messages are pumped. It must be
        // gone before m_Front is destroyed, as closing enables that window again.
        kit_test::PumpUntil([] { return !Box()->isRunning(); }, 100000);
        DestroyMainWindow(m_Front);
        GuiTest::TearDown();
    }
    HWND m_Front = 0;
};

TEST_F(MsgBoxTest, ABlockingBoxTimesOutOrAnswersWithItsButton) {
    board_clock_reset(100);
    DWORD start = GetTickCount();
    EXPECT_FALSE(Box()->Box("msgbox/format_confirm.bmp", true, MSGBOX_BOX, 30, MSGBOX_BTNTWO));
    // Ticks are 10 ms each, so 30 s are 3000 ticks, which take about 0.3 s at a clock speed of
    // 100.
    EXPECT_GE(GetTickCount() - start, 3000u);
    EXPECT_FALSE(Box()->isRunning());

    // Back to normal speed, so that the 30 s time-out can't overtake the tap.
    board_clock_reset(1);
    struct Case {
        MSGBOX_BTN buttons;
        POINT at;
        bool want;
    };
    for (const Case& c : {Case{MSGBOX_BTNTWO, kTwoOk, true}, Case{MSGBOX_BTNTWO, kTwoCancel, false},
                          Case{MSGBOX_BTNONE, kOneOk, true}}) {
        // Started before the box, because Box does not return until it is answered.
        std::thread tap = TapWhenOpen(c.at);
        EXPECT_EQ(Box()->Box("msgbox/format_confirm.bmp", true, MSGBOX_BOX, 30, c.buttons), c.want);
        tap.join();
        EXPECT_FALSE(Box()->isRunning());
        EXPECT_TRUE(IsWindowEnabled(m_Front));
    }
}

TEST_F(MsgBoxTest, ANonBlockingBoxReturnsAtOnceAndClosesAfterItsSeconds) {
    board_clock_reset(100);
    DWORD start = GetTickCount();
    EXPECT_TRUE(Box()->Box("msgbox/gps_connect.bmp", false, MSGBOX_BOX, 2, MSGBOX_BTNNONE));
    EXPECT_TRUE(Box()->isRunning());
    EXPECT_FALSE(IsWindowEnabled(m_Front));
    // A non-blocking box has no loop of its own here, so the test must pump messages for the
    // time-out to be handled.
    ASSERT_TRUE(kit_test::PumpUntil([] { return !Box()->isRunning(); }, 2000));
    EXPECT_GE(GetTickCount() - start, 200u);
    EXPECT_TRUE(IsWindowEnabled(m_Front));
}

TEST_F(MsgBoxTest, KindsWithoutAWindowShowNothingAndABlockingOneCountsAsCancel) {
    for (MSGBOX_KINDS kind : {MSGBOX_NONE, MSGBOX_FACTORYSET, MSGBOX_RUNFACTORYSET, MSGBOX_MMCRATIO, MSGBOX_KEEPFULL,
                              MSGBOX_LOADING, MSGBOX_RCAM}) {
        // The answers differ by call: a blocking Box gives false like a cancel, a non-blocking one
        // true though nothing appears, and Full false.
        EXPECT_FALSE(Box()->Box("msgbox/save.bmp", true, kind, 30, MSGBOX_BTNTWO)) << kind;
        EXPECT_TRUE(Box()->Box("msgbox/save.bmp", false, kind, 30, MSGBOX_BTNTWO)) << kind;
        EXPECT_FALSE(Box()->Full("msgbox/save.bmp", false, kind, 30)) << kind;
        EXPECT_FALSE(Box()->isRunning());
        EXPECT_TRUE(IsWindowEnabled(m_Front));
    }
}

TEST_F(MsgBoxTest, RequestsDuringABlockingBoxShowNothing) {
    BITMAP confirm{};
    ASSERT_EQ(0, LoadBitmapFromFile(HDC_INVALID, &confirm, "/vexmora/res/ko/msgbox/format_confirm.bmp"));
    // Pixel (2, 2) of the picture, which lands at (83, 60) on the screen, is used to recognise the
    // first pop-up. It is copied out before the bitmap is freed.
    const uint16_t face = reinterpret_cast<uint16_t*>(confirm.bmBits)[2 * confirm.bmWidth + 2];
    UnloadBitmap(&confirm);
    // -1 is none of the expected answers, so it shows a helper that gave up before making its
    // requests.
    std::atomic<int> save{-1}, full{-1}, box{-1};
    std::atomic<uint16_t> seen{0};
    std::thread helper([&] {
        if (!WaitFor([] { return Box()->isRunning(); })) return;
        save = Box()->Save();
        full = Box()->Full("msgbox/update.bmp", false, MSGBOX_FULL, 5);
        box = Box()->Box("msgbox/gps_connect.bmp", false, MSGBOX_BOX, 2, MSGBOX_BTNNONE);
        // Painted by the main thread's loop: the first pop-up's picture, and nothing over it.
        WaitFor([&] { return kit_test::ScreenAt(mg_screen_pixels(), 81 + 2, 58 + 2) == face; }, 5000);
        seen = kit_test::ScreenAt(mg_screen_pixels(), 81 + 2, 58 + 2);
        // Cancel ends the main thread's box, which is why that call answers false. The requests
        // before it must be finished by then, or they would meet no open box.
        mg_dummy_input_tap(kTwoCancel.x, kTwoCancel.y);
    });
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Box()->Box("msgbox/format_confirm.bmp", true, MSGBOX_BOX, 30, MSGBOX_BTNTWO));
    std::string out = testing::internal::GetCapturedStdout();
    helper.join();
    EXPECT_EQ(save, 1);
    EXPECT_EQ(full, 0);
    EXPECT_EQ(box, 1);   // a non-blocking request that was not shown still answers true
    EXPECT_EQ(seen, face);
    // The line looked for names the picture of the open pop-up, not that of a skipped request.
    EXPECT_NE(out.find("skip msgbox: msgbox/format_confirm.bmp"), std::string::npos);
}

// Whether the strip's glyphs of text are on the screen from (x, y): every pixel of a glyph
// cell that is not the strip's key.
bool GlyphsAt(const std::vector<uint16_t>& screen, int x, int y, const BITMAP& strip, const char* text) {
    const auto* px = reinterpret_cast<const uint16_t*>(strip.bmBits);
    for (int i = 0; text[i]; ++i) {
        // The strip starts at the full stop and its cells are 18 pixels wide, so the digit 0 is
        // cell 2 and begins at column 36. The text may not hold characters below the full stop.
        const int cell = text[i] - '.';
        for (int gy = 0; gy < static_cast<int>(strip.bmHeight); ++gy)
            for (int gx = 0; gx < 18; ++gx) {
                // The pitch is in bytes and the pixels are 16 bits, hence the halving.
                // Key-coloured pixels are skipped, as the alert's picture shows through there.
                uint16_t g = px[gy * (strip.bmPitch / 2) + cell * 18 + gx];
                if (g != 0x2124 && kit_test::ScreenAt(screen, x + i * 18 + gx, y + gy) != g) return false;
            }
    }
    return true;
}

bool CountersShow(const std::vector<uint16_t>& screen, const BITMAP& strip, int top, const char* text) {
    // Three glyphs take 54 of the field's 73 pixels, so the text may start at columns 253 to 272.
    // Trying each of them leaves the alignment open; the range suits three-character texts.
    for (int x = 81 + 172; x <= 81 + 172 + 73 - 54; ++x)
        if (GlyphsAt(screen, x, top, strip, text)) return true;
    return false;
}

TEST_F(MsgBoxTest, AParkingAlertShowsItsCountersAndStaysOverOtherRequests) {
    board_clock_reset(100);
    ASSERT_TRUE(Box()->Box("msgbox/park_alert.bmp", false, MSGBOX_PARKALERT, 30, MSGBOX_BTNNONE, 3, 12));
    kit_test::Drain();
    BITMAP strip{};
    ASSERT_EQ(0, LoadBitmapFromFile(HDC_INVALID, &strip, "/vexmora/res/ko/msgbox/itemfont.bmp"));
    std::vector<uint16_t> screen = mg_screen_pixels();
    EXPECT_TRUE(CountersShow(screen, strip, 58 + 63, "003"));
    EXPECT_TRUE(CountersShow(screen, strip, 58 + 85, "012"));
    UnloadBitmap(&strip);

    // A request of the alert's own kind is refused and Delete leaves the alert standing, whereas
    // the MSGBOX_FULL request further down is shown over it.
    EXPECT_FALSE(Box()->Full("msgbox/update.bmp", false, MSGBOX_PARKALERT, 5));
    Box()->Delete();
    kit_test::Drain();
    EXPECT_TRUE(Box()->isRunning());
    EXPECT_EQ(Box()->getKinds(), MSGBOX_PARKALERT);

    EXPECT_TRUE(Box()->Full("msgbox/update.bmp", false, MSGBOX_FULL, 5));
    EXPECT_EQ(Box()->getKinds(), MSGBOX_FULL);
    Box()->Delete();
    kit_test::Drain();
    // Only the full-screen pop-up was deleted. The box counts as not running although the alert's
    // window still exists and keeps the front window disabled.
    EXPECT_FALSE(Box()->isRunning());
    // The alert closes by its own time-out; only then is the window in front enabled again.
    EXPECT_FALSE(IsWindowEnabled(m_Front));
    ASSERT_TRUE(kit_test::PumpUntil([&] { return IsWindowEnabled(m_Front); }, 5000));
}

TEST_F(MsgBoxTest, ATapOnThePopupRearmsTheScreenTimer) {
    // The timer is removed first, so finding it installed afterwards proves that the tap set it.
    KillTimer(HWND_DESKTOP, CScreenTimer::IDT_GUI_TIMER);
    ASSERT_TRUE(Box()->Box("msgbox/gps_connect.bmp", false, MSGBOX_BOX, 30, MSGBOX_BTNNONE));
    // The point is 19 pixels right of and 12 below the pop-up's corner, so the tap lands on it.
    kit_test::Tap(100, 70);
    EXPECT_TRUE(kit_test::PumpUntil([] { return IsTimerInstalled(HWND_DESKTOP, CScreenTimer::IDT_GUI_TIMER) != 0; }));
    Box()->Delete();
}

TEST_F(MsgBoxTest, TheWindowInFrontIsDisabledAndAPlayerInFrontIsNoted) {
    struct Case {
        const char* caption;
        bool player;
    };
    for (const Case& c : {Case{"PLAYER", true}, Case{"MENU", false}}) {
        SetWindowCaption(m_Front, c.caption);
        // Set to the opposite of what is expected, so that the check passes only if opening the
        // box wrote the flag.
        Environment::m_boolPlayer = !c.player;
        ASSERT_TRUE(Box()->Box("msgbox/gps_connect.bmp", false, MSGBOX_BOX, 30, MSGBOX_BTNNONE));
        EXPECT_EQ(Environment::m_boolPlayer.load(), c.player) << c.caption;
        EXPECT_FALSE(IsWindowEnabled(m_Front));
        Box()->Delete();
        // No messages are pumped in between: Delete has to enable the window before it returns.
        EXPECT_TRUE(IsWindowEnabled(m_Front));
    }
}

TEST_F(MsgBoxTest, ABlockingBoxOnAWorkerClosesByItsTimeOutWhileTheMainThreadJoinsIt) {
    board_clock_reset(100);
    std::atomic<int> answer{-1};
    std::thread worker([&] { answer = Box()->Box("msgbox/format_confirm.bmp", true, MSGBOX_BOX, 2, MSGBOX_BTNTWO); });
    // The main thread is stuck in join and runs no message loop, so the time-out has to work
    // without it. The answer 0 is the false of a cancel.
    worker.join();
    EXPECT_EQ(answer, 0);
    EXPECT_FALSE(Box()->isRunning());
    EXPECT_TRUE(IsWindowEnabled(m_Front));
}

TEST_F(MsgBoxTest, AnEarlierPopupsTimeOutClosesOnlyItsOwnWindow) {
    BITMAP confirm{};
    ASSERT_EQ(0, LoadBitmapFromFile(HDC_INVALID, &confirm, "/vexmora/res/ko/msgbox/format_confirm.bmp"));
    const uint16_t face = reinterpret_cast<uint16_t*>(confirm.bmBits)[2 * confirm.bmWidth + 2];
    UnloadBitmap(&confirm);
    board_clock_reset(100);
    ASSERT_TRUE(Box()->Box("msgbox/gps_connect.bmp", false, MSGBOX_BOX, 2, MSGBOX_BTNNONE));
    // Kept now, because the second pop-up replaces the box's current handle.
    const HWND first = Box()->GetHandle();
    std::atomic<bool> secondOpen{false}, frontDisabled{false};
    std::thread helper([&] {
        // The second pop-up is up once its picture is on the screen.
        if (!WaitFor([&] { return kit_test::ScreenAt(mg_screen_pixels(), 81 + 2, 58 + 2) == face; })) return;
        // The first pop-up's 2 s pass in about 20 ms of host time and the second's 30 s in about
        // 300 ms. The helper looks in between, when the first window is gone and the second must
        // still be open with the front window disabled.
        if (!WaitFor([&] { return !IsWindow(first); })) return;
        secondOpen = Box()->isRunning();
        frontDisabled = !IsWindowEnabled(m_Front);
        mg_dummy_input_tap(kTwoOk.x, kTwoOk.y);
    });
    // Answers true only through the helper's tap on OK; a time-out would give false.
    EXPECT_TRUE(Box()->Box("msgbox/format_confirm.bmp", true, MSGBOX_BOX, 30, MSGBOX_BTNTWO));
    helper.join();
    EXPECT_TRUE(secondOpen);
    EXPECT_TRUE(frontDisabled);
    EXPECT_FALSE(IsWindow(first));
    EXPECT_TRUE(IsWindowEnabled(m_Front));
}
}  // namespace
