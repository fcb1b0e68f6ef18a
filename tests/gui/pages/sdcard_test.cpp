// The SD card page through the desktop's page requests: the preset's picture and the taps
// around the seven presets, leaving with and without a change, and one accepted change of the
// split (the page asks for one format in the life of the process, so everything after it is
// in the same test). The FORMAT button's own question is in sdcard_format_test.cpp.

#include "setup_pages_fixture.h"

#include "gui/pages/SDCard.h"
#include "recorder/tasks/TaskCommands.h"

#include <algorithm>
#include <cstddef>
#include <sstream>

namespace {
using page_test::PageTest;
using page_test::Picture;
using Commands = std::vector<std::pair<int, intptr_t>>;

constexpr const char* kLog = "/mnt/sdcard/Configs/vexmora.log";

std::vector<std::string> Lines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class SDCardTest : public PageTest {
protected:
    void StoreRatio(int ratio) {
        getNandConfig()->sdcardRatio = static_cast<uint8_t>(ratio);
        getSysParam()->sdcardRatio = ratio;
        getNandConfig()->parkTimelapse = ratio >= 4;
        getSysParam()->parkTimelapse = ratio >= 4;
        saveNandConfig();
        saveSysConfigFile();
    }
    // The option button the user taps: the one the kit finds at the picture's centre.
    void TapPicture(HWND page) { Tap(page, IDC_SDCARD_OPTION1); }
    static bool ShowsPreset(int preset) {
        Picture pic(("sdcard/bg" + std::to_string(preset + 1) + ".bmp").c_str());
        const std::vector<uint16_t> s = mg_screen_pixels();
        return page_test::ShowsPart(s, pic, 0, 0, 360, 4, 0, 4) && page_test::ShowsPart(s, pic, 0, 100, 360, 60, 0, 100);
    }
    void Restart() {
        router().Stop();
        router().Start();
    }
};

TEST_F(SDCardTest, ThePictureShowsTheStoredPresetAndSevenTapsComeBackToIt) {
    StoreRatio(2);
    testing::internal::CaptureStdout();
    HWND page = Open(ID_SDCARD_DIALOG, ID_MENU_DIALOG);
    ASSERT_NE(page, HWND_INVALID);
    EXPECT_TRUE(ShowsPreset(2));
    for (int i = 0; i < 7; ++i) TapPicture(page);
    fflush(stdout);
    const std::vector<std::string> lines = Lines(testing::internal::GetCapturedStdout());
    EXPECT_TRUE(ShowsPreset(2));
    // Each preset's shares were painted on the way round.
    for (const char* shares : {"50 40 00 10", "80 05 00 15", "40 40 00 20", "20 60 00 20", "50 00 40 10",
                               "40 00 40 20", "20 00 60 20"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), shares), lines.end()) << shares;
    page_test::PopupScript popups({{"msgbox/sdcard_ratio.bmp", page_test::kBoxOk}});
    Tap(page, IDC_COMMON_SAVE);
    popups.Stop();
    EXPECT_TRUE(popups.Seen().empty());
    EXPECT_EQ(router().Current(), ID_MENU_DIALOG);
    EXPECT_TRUE(page_test::MainCommands().empty());
}

TEST_F(SDCardTest, APushedPictureShowsTheBarAtItsTopAndBottom) {
    StoreRatio(0);
    HWND page = Open(ID_SDCARD_DIALOG, ID_MENU_DIALOG);
    ASSERT_NE(page, HWND_INVALID);
    Picture bar("sdcard/bar.bmp");
    std::atomic<bool> shown{false};
    std::thread watcher([&] {
        shown = page_test::WaitFor([&] {
            const std::vector<uint16_t> s = mg_screen_pixels();
            return page_test::ShowsPart(s, bar, 0, 0, 360, 4, 0, 0) && page_test::ShowsPart(s, bar, 0, 0, 360, 4, 0, 256);
        }, 5000);
    });
    // Held down until the watcher has seen it, then let go.
    mg_dummy_input_pointer(180, 130, 1);
    gui_test::PumpPolled([&] { return shown.load(); }, 500);
    watcher.join();
    mg_dummy_input_pointer(180, 130, 0);
    mg_input_wait_idle(2000);
    kit_test::Drain();
    EXPECT_TRUE(shown);
}

TEST_F(SDCardTest, AStoredValuePastThePresetsOpensThePageAndATapWrapsToTheFirst) {
    StoreRatio(2);
    getNandConfig()->sdcardRatio = 9;
    HWND page = Open(ID_SDCARD_DIALOG, ID_MENU_DIALOG);
    ASSERT_NE(page, HWND_INVALID);
    TapPicture(page);
    EXPECT_TRUE(ShowsPreset(0));
}

TEST_F(SDCardTest, LeavingWithAChangeAsksForTheFormatAndOnlyAnAcceptedOneStoresIt) {
    board_clock_reset(5);
    struct Case {
        const char* what;
        int taps;
        int button;
        POINT answer;
        bool asks;
    };
    const Case cases[] = {
        {"menu", 2, IDC_COMMON_MENU, page_test::kNoAnswer, false},
        {"exit, refused", 2, IDC_COMMON_EXIT, page_test::kBoxCancel, true},
        {"save, unanswered", 1, IDC_COMMON_SAVE, page_test::kNoAnswer, true},
        {"back at the stored preset", 7, IDC_COMMON_EXIT, page_test::kBoxOk, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoreRatio(2);
        m_Root->write(kLog, "event log\n");
        const std::string nand = Nand(), card = Card();
        HWND page = Open(ID_SDCARD_DIALOG, ID_MENU_DIALOG);
        ASSERT_NE(page, HWND_INVALID);
        for (int i = 0; i < c.taps; ++i) TapPicture(page);
        page_test::PopupScript popups({{"msgbox/sdcard_ratio.bmp", c.answer}});
        Tap(page, c.button);
        kit_test::PumpUntil([] { return !CMsgBox::get()->isRunning(); }, 100000);
        popups.Stop();
        EXPECT_EQ(popups.Seen().size(), c.asks ? 1u : 0u);
        EXPECT_EQ(router().Current(), ID_MENU_DIALOG);
        EXPECT_EQ(Nand(), nand);
        EXPECT_EQ(Card(), card);
        EXPECT_TRUE(m_Root->exists(kLog));
        EXPECT_TRUE(page_test::MainCommands().empty());
        Restart();
    }

    // Accepted: the new split is stored with the parking mode it implies, and the card formatted.
    StoreRatio(2);
    m_Root->write(kLog, "event log\n");
    Environment::m_bool_gps_ctrl = true;
    HWND page = Open(ID_SDCARD_DIALOG, ID_MENU_DIALOG);
    ASSERT_NE(page, HWND_INVALID);
    for (int i = 0; i < 3; ++i) TapPicture(page);   // 2 -> 5
    page_test::PopupScript popups({{"msgbox/sdcard_ratio.bmp", page_test::kBoxOk},
                                   {"msgbox/format_confirm.bmp", page_test::kBoxOk}});
    Tap(page, IDC_COMMON_EXIT);
    kit_test::PumpUntil([] { return !CMsgBox::get()->isRunning(); }, 100000);
    EXPECT_EQ(popups.Seen(), std::vector<std::string>{"msgbox/sdcard_ratio.bmp"});
    EXPECT_EQ(router().Current(), ID_SDCARD_DIALOG);
    EXPECT_EQ(NandBits(38, 0, 8), 5);
    EXPECT_EQ(CardInt(offsetof(SysParam, sdcardRatio)), 5);
    EXPECT_EQ(NandBits(40, 6, 1), 1);
    EXPECT_EQ(CardInt(offsetof(SysParam, parkTimelapse)), 1);
    EXPECT_TRUE(Environment::m_FlagFormat);
    EXPECT_FALSE(Environment::m_bool_gps_ctrl);
    EXPECT_FALSE(m_Root->exists(kLog));
    EXPECT_NE(m_Root->read("/run/shell.log").find("rm /mnt/sdcard/Configs/vexmora.log"), std::string::npos);
    EXPECT_EQ(page_test::MainCommands(), (Commands{{CMD_FORMAT, 0}}));

    // After it, FORMAT does nothing and EXIT and SAVE only open the menu.
    Tap(page, IDC_SDCARD_FORMAT);
    TapPicture(page);
    Tap(page, IDC_COMMON_SAVE);
    popups.Stop();
    EXPECT_EQ(popups.Seen().size(), 1u);
    EXPECT_EQ(router().Current(), ID_MENU_DIALOG);
    EXPECT_EQ(NandBits(38, 0, 8), 5);
    EXPECT_TRUE(page_test::MainCommands().empty());
}

}  // namespace
