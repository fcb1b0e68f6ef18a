// The settings page family on plain pages (display and sensitivity), through the desktop's
// page requests: the window and its tiles, what the screen shows, option stepping, the save
// paths with the real message box answered by taps or left to time out, the stores written or
// left alone, and the page's life between the request that opens it and the next page.

#include "page_fixture.h"

#include "framework/settings/NandConfig.h"
#include "gui/pages/Display.h"
#include "gui/pages/Sens.h"

#include <atomic>
#include <cstddef>

namespace {
using page_test::PageTest;
using page_test::Picture;

constexpr POINT kTimeOut = {-1, -1};
constexpr RECT kLabel3 = {0, 5, 160, 91};
constexpr RECT kValue3 = {0, 111, 160, 222};

RECT Offset(RECT rc, int x, int y) { return {rc.left + x, rc.top + y, rc.right + x, rc.bottom + y}; }

// Which of the two save pop-ups showed while a tap's handler ran, seen on the screen.
class PopupWatch {
public:
    PopupWatch() : m_Question("msgbox/save_set.bmp"), m_Notice("msgbox/save.bmp") {
        m_Thread = std::thread([this] {
            while (!m_Stop) {
                if (!CMsgBox::get()->isRunning()) continue;
                std::vector<uint16_t> s = mg_screen_pixels();
                if (s.size() < 480 * 320) continue;
                const uint16_t at = page_test::ScreenAt(s, 81 + 3, 58 + 3);
                if (at == m_Question.at(3, 3)) m_SawQuestion = true;
                if (at == m_Notice.at(3, 3)) m_SawNotice = true;
            }
        });
    }
    ~PopupWatch() { Stop(); }
    void Stop() {
        m_Stop = true;
        if (m_Thread.joinable()) m_Thread.join();
    }
    bool question() const { return m_SawQuestion; }
    bool notice() const { return m_SawNotice; }

private:
    Picture m_Question, m_Notice;
    std::atomic<bool> m_Stop{false}, m_SawQuestion{false}, m_SawNotice{false};
    std::thread m_Thread;
};

using FamilyTest = PageTest;

TEST_F(FamilyTest, APageShowsItsButtonsTitleAndTheNandValuesInItsTiles) {
    SysNandParam* nand = getNandConfig();
    nand->sensPark = 1;
    nand->sensDrive = 3;
    nand->sensMotion = 4;
    getSysParam()->sensDrive = 1;   // the file's copy differs: the NAND value is shown
    HWND page = Open(ID_SENS_DIALOG, ID_SYSTEM_DIALOG);
    ASSERT_NE(page, HWND_INVALID);
    EXPECT_STREQ(GetWindowCaption(page), "Menu");
    RECT rc;
    GetWindowRect(page, &rc);
    EXPECT_EQ(RECTW(rc), 480);
    EXPECT_EQ(RECTH(rc), 320);

    struct Tile {
        int id;
        RECT at;
        int label, value;   // glyphs, 0 for none
    };
    const Tile tiles[] = {
        {IDC_COMMON_MENU, {0, 260, 80, 320}, 0, 0},      {IDC_COMMON_EXIT, {80, 260, 160, 320}, 0, 0},
        {IDC_COMMON_SAVE, {160, 260, 240, 320}, 0, 0},   {IDC_SENS_PARK, {0, 0, 160, 260}, 'A', 'D' + 1},
        {IDC_SENS_DRV, {160, 0, 320, 260}, 'B', 'I' + 3}, {IDC_SENS_MOT, {320, 0, 480, 260}, 'C', 'J' + 4},
    };
    Picture strip("sens/itemfont.bmp"), title("sens/title.bmp");
    ASSERT_TRUE(strip.ok() && title.ok());
    std::vector<uint16_t> screen = mg_screen_pixels();
    // The title lies at (160, 260); SAVE covers its first 80 columns.
    EXPECT_TRUE(page_test::ShowsPart(screen, title, 80, 0, 240, 60, 240, 260));
    for (const Tile& t : tiles) {
        HWND c = GetDlgItem(page, t.id);
        ASSERT_NE(c, HWND_INVALID) << t.id;
        GetWindowRect(c, &rc);
        EXPECT_EQ(rc.left, t.at.left) << t.id;
        EXPECT_EQ(rc.top, t.at.top) << t.id;
        EXPECT_EQ(RECTW(rc), RECTW(t.at)) << t.id;
        EXPECT_EQ(RECTH(rc), RECTH(t.at)) << t.id;
        if (!t.label) continue;
        EXPECT_TRUE(page_test::ShowsGlyph(screen, strip, t.label, 160, 111, Offset(kLabel3, rc.left, rc.top))) << t.id;
        EXPECT_TRUE(page_test::ShowsGlyph(screen, strip, t.value, 160, 111, Offset(kValue3, rc.left, rc.top))) << t.id;
    }
}

TEST_F(FamilyTest, AnOptionStepsThroughItsValuesAndAValueOutOfRangeStepsToTheFirst) {
    struct Case {
        int page, id;
        int byte, bit, width;
        int start;
        std::vector<int> after;   // the index after each tap
    };
    const Case cases[] = {
        {ID_SENS_DIALOG, IDC_SENS_DRV, 41, 3, 3, 0, {1, 2, 3, 4, 5, 0}},
        {ID_SENS_DIALOG, IDC_SENS_MOT, 42, 0, 3, 6, {0, 1}},   // a stored 6 of 5 values
        {ID_DISPLAY_DIALOG, IDC_DISPLAY_LED, 39, 4, 2, 0, {1, 2, 0}},
        {ID_DISPLAY_DIALOG, IDC_DISPLAY_LCD, 39, 2, 2, 3, {0, 1, 2, 3, 0}},
    };
    for (const Case& c : cases) {
        CSettingsPage::SetNandField(c.byte, c.bit, c.width, c.start);
        HWND page = Open(c.page, ID_SYSTEM_DIALOG);
        ASSERT_NE(page, HWND_INVALID);
        const int base = Shown(page, c.id) - c.start;
        EXPECT_EQ(Index(page, c.id), c.start) << c.id;
        for (int want : c.after) {
            Tap(page, c.id);
            EXPECT_EQ(Index(page, c.id), want) << c.id;
            EXPECT_EQ(Shown(page, c.id), base + want) << c.id;
        }
        Tap(page, IDC_COMMON_MENU);
        EXPECT_EQ(router().Window(c.page), HWND_INVALID);
        router().Stop();
        router().Start();
    }
}

TEST_F(FamilyTest, LeavingSavesOnlyAChangeAndOnlyWhenConfirmed) {
    // The 30-second question and the 2-second notice at a time scale that still lets the
    // screen be sampled while the notice shows.
    board_clock_reset(10);
    struct Case {
        const char* what;
        bool change;
        int button;
        POINT answer;
        bool stored;
        int opens;
    };
    const Case cases[] = {
        {"save without a change", false, IDC_COMMON_SAVE, kTimeOut, false, ID_SYSTEM_DIALOG},
        {"exit without a change", false, IDC_COMMON_EXIT, kTimeOut, false, ID_SYSTEM_DIALOG},
        {"exit, cancel", true, IDC_COMMON_EXIT, page_test::kBoxCancel, false, ID_SYSTEM_DIALOG},
        {"exit, no answer", true, IDC_COMMON_EXIT, kTimeOut, false, ID_SYSTEM_DIALOG},
        {"exit, ok", true, IDC_COMMON_EXIT, page_test::kBoxOk, true, ID_SYSTEM_DIALOG},
        {"save", true, IDC_COMMON_SAVE, kTimeOut, true, ID_SYSTEM_DIALOG},
        {"menu", true, IDC_COMMON_MENU, kTimeOut, false, ID_MENU_DIALOG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Neighbours of the two display fields in byte 39: the microphone, parking and rear bits.
        getNandConfig()->micStatus = 1;
        getNandConfig()->parkRecordOn = 0;
        getNandConfig()->parkRearOn = 2;
        getNandConfig()->lcdStatus = 1;
        getNandConfig()->ledStatus = 0;
        getSysParam()->lcdStatus = 1;
        getSysParam()->ledStatus = 0;
        saveNandConfig();
        saveSysConfigFile();
        const std::string nand = Nand(), card = Card();
        const long nandTime = page_test::MTimeNs(page_test::kNandItem), cardTime = page_test::MTimeNs(kSysConfigFile);

        HWND page = Open(ID_DISPLAY_DIALOG, ID_SYSTEM_DIALOG);
        ASSERT_NE(page, HWND_INVALID);
        if (c.change) {
            Tap(page, IDC_DISPLAY_LCD);   // 1 -> 2
            Tap(page, IDC_DISPLAY_LED);   // 0 -> 1
        }
        const bool asks = c.button == IDC_COMMON_EXIT && c.change;
        PopupWatch watch;
        const bool asked = TapAnswering(page, c.button, asks ? c.answer : kTimeOut);
        watch.Stop();

        EXPECT_EQ(router().Current(), c.opens);
        EXPECT_NE(router().Window(c.opens), HWND_INVALID);
        EXPECT_EQ(router().Page(ID_DISPLAY_DIALOG), nullptr);   // deleted once the next page showed
        if (c.answer.x >= 0) EXPECT_TRUE(asked);
        if (c.answer.x < 0) EXPECT_EQ(watch.question(), asks);
        EXPECT_EQ(watch.notice(), c.stored);
        if (c.stored) {
            EXPECT_EQ(NandBits(39, 2, 2), 2);
            EXPECT_EQ(NandBits(39, 4, 2), 1);
            EXPECT_EQ(NandBits(39, 0, 1), 1);
            EXPECT_EQ(NandBits(39, 1, 1), 0);
            EXPECT_EQ(NandBits(39, 6, 2), 2);
            EXPECT_EQ(CardInt(offsetof(SysParam, lcdStatus)), 2);
            EXPECT_EQ(CardInt(offsetof(SysParam, ledStatus)), 1);
            // The display page writes the card file first.
            EXPECT_LE(page_test::MTimeNs(kSysConfigFile), page_test::MTimeNs(page_test::kNandItem));
        } else {
            EXPECT_EQ(Nand(), nand);
            EXPECT_EQ(Card(), card);
            EXPECT_EQ(page_test::MTimeNs(page_test::kNandItem), nandTime);
            EXPECT_EQ(page_test::MTimeNs(kSysConfigFile), cardTime);
            EXPECT_EQ(getNandConfig()->lcdStatus, 1);
            // Opened again, the page shows the stored values.
            router().Stop();
            router().Start();
            page = Open(ID_DISPLAY_DIALOG, ID_SYSTEM_DIALOG);
            EXPECT_EQ(Index(page, IDC_DISPLAY_LCD), 1);
            EXPECT_EQ(Index(page, IDC_DISPLAY_LED), 0);
        }
        router().Stop();
        router().Start();
    }
}

TEST_F(FamilyTest, ThePageStoresInItsOrderAndAChangeOfAnyOptionCounts) {
    // The sensitivity page: NAND first; only the parking value changed still saves.
    getNandConfig()->sensPark = 0;
    getNandConfig()->adasCarType = 3;   // the neighbour of the two G-sensor fields
    saveNandConfig();
    HWND page = Open(ID_SENS_DIALOG, ID_SYSTEM_DIALOG);
    Tap(page, IDC_SENS_PARK);
    TapAnswering(page, IDC_COMMON_SAVE, {-1, -1});
    EXPECT_EQ(NandBits(41, 0, 3), 1);
    EXPECT_EQ(NandBits(41, 6, 2), 3);
    EXPECT_EQ(CardInt(offsetof(SysParam, sensPark)), 1);
    EXPECT_LE(page_test::MTimeNs(page_test::kNandItem), page_test::MTimeNs(kSysConfigFile));
    EXPECT_EQ(router().Current(), ID_SYSTEM_DIALOG);
}

TEST_F(FamilyTest, APageIsDeletedOnlyOnceTheNextIsShownAndASecondRequestIsIgnored) {
    router().Open(ID_SYSTEM_DIALOG, ID_SENS_DIALOG);
    CMenuBase* first = router().Page(ID_SENS_DIALOG);
    HWND window = router().Window(ID_SENS_DIALOG);
    router().Open(ID_SYSTEM_DIALOG, ID_SENS_DIALOG);
    kit_test::Drain();
    EXPECT_EQ(router().Page(ID_SENS_DIALOG), first);
    EXPECT_EQ(router().Window(ID_SENS_DIALOG), window);

    // MENU: the menu opens at once, and the asking page goes when the menu is shown, after
    // the tap's handler returned (a use after that would show under the sanitizer build).
    Tap(window, IDC_COMMON_MENU);
    EXPECT_EQ(router().Open(), std::vector<int>{ID_MENU_DIALOG});
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(FamilyTest, MissingPicturesLeaveThePageOpenWithoutWhatTheyDraw) {
    Picture skin("common/bg3end.bmp");
    ASSERT_TRUE(skin.ok());
    struct Case {
        const char* what;
        const char* remove;   // a file of the resources, or a common skin to unregister
        bool common;
        bool glyphs, title, skinShown;
    };
    const Case cases[] = {
        {"no strip", "sens/itemfont.bmp", false, false, false, true},
        {"no title", "sens/title.bmp", false, true, false, true},
        {"no skin", "common/bg3end.bmp", true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = std::string("/vexmora/res/ko/") + c.remove;
        const std::string saved = m_Root->read(path.c_str());
        if (c.common)
            while (UnregisterRes(getCommImageName(2))) {
            }
        else
            ASSERT_EQ(board_unlink(path.c_str()), 0);
        testing::internal::CaptureStdout();
        HWND page = Open(ID_SENS_DIALOG, ID_SYSTEM_DIALOG);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_NE(page, HWND_INVALID);
        if (!c.common) EXPECT_NE(out.find(std::string("can't register ./") + c.remove), std::string::npos) << out;

        std::vector<uint16_t> screen = mg_screen_pixels();
        Picture strip("sens/itemfont.bmp"), title("sens/title.bmp");
        RECT mot = {320, 0, 480, 260};
        if (strip.ok())
            EXPECT_EQ(page_test::ShowsGlyph(screen, strip, 'C', 160, 111, Offset(kLabel3, mot.left, mot.top)),
                      c.glyphs);
        if (title.ok()) EXPECT_EQ(page_test::ShowsPart(screen, title, 80, 0, 240, 60, 240, 260), c.title);
        // The skin's own pixels in a corner of the motion tile, which no glyph covers.
        EXPECT_EQ(page_test::ScreenAt(screen, 321, 255) == skin.at(1, 255), c.skinShown);

        if (c.common)
            RegisterCommonImages();
        else
            m_Root->write(path.c_str(), saved);
        router().Stop();
        router().Start();
    }
}

}  // namespace
