// The information page through the desktop's page requests: the version tile, which reacts
// only with the tuning folder on the card, the factory reset (once in the process, so in one
// test here) with what it keeps, deletes and asks of the main task, and EXIT, which restarts
// the device only when the stored language changed behind the page.

#include "setup_pages_fixture.h"

#include "framework/api/api_types.h"
#include "framework/parameter/parameter.h"
#include "gui/pages/Info.h"
#include "recorder/tasks/TaskCommands.h"

#include <cstddef>
#include <cstring>

namespace {
using page_test::PageTest;
using page_test::Picture;
using Commands = std::vector<std::pair<int, intptr_t>>;

constexpr const char* kLog = "/mnt/sdcard/Configs/vexmora.log";

class InfoTest : public PageTest {
protected:
    // Stop deletes the open page objects and the desktop window, so a page handle taken before
    // this call is dead and the page has to be opened again. The settings stores and process-wide
    // state are not touched here.
    void Restart() {
        router().Stop();
        router().Start();
    }
};

TEST_F(InfoTest, TheVersionTileSwitchesTheDebugMarkOnOnlyWithTheTuningFolder) {
    Picture strip("info/itemfont.bmp");
    // The pass without the folder has to come first: the second pass creates it and nothing in the
    // loop removes it.
    for (bool folder : {false, true}) {
        SCOPED_TRACE(folder);
        if (folder) board_mkdir("/mnt/sdcard/IQ", 0755);
        HWND page = Open(ID_INFO_DIALOG, ID_MENU_DIALOG);
        ASSERT_NE(page, HWND_INVALID);
        EXPECT_EQ(IsWindowEnabled(GetDlgItem(page, IDC_INFO_VERSION)), folder ? TRUE : FALSE);
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, IDC_INFO_LANGUAGE)));
        const std::vector<uint16_t> s = mg_screen_pixels();
        // Only the middle half of a glyph cell is compared. For 'A' that is 60x37 pixels from (30,
        // 18) in the strip, looked for at (50, 29) on the screen, give or take one pixel.
        EXPECT_TRUE(page_test::ShowsGlyph(s, strip, 'A', 120, 74, {0, 5, 160, 91}));
        EXPECT_TRUE(page_test::ShowsGlyph(s, strip, 'B', 120, 74, {160, 5, 320, 91}));
        EXPECT_TRUE(page_test::ShowsGlyph(s, strip, 'E', 120, 74, {160, 111, 320, 222}));
        EXPECT_TRUE(page_test::ShowsGlyph(s, strip, 'F', 120, 74, {320, 111, 480, 222}));
        Tap(page, IDC_INFO_VERSION);
        Tap(page, IDC_INFO_LANGUAGE);
        EXPECT_EQ(parameter_get_debug_effect_watermark(), folder ? 1 : 0);
        EXPECT_EQ(router().Current(), ID_INFO_DIALOG);
        // The capture spans the restart because the picture names are expected in what is printed
        // while the page is torn down.
        testing::internal::CaptureStdout();
        Restart();
        fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        for (const char* name : {"./info/itemfont.bmp\n", "./info/number.bmp\n", "./info/title.bmp\n"})
            EXPECT_NE(out.find(name), std::string::npos) << name;
    }
}

TEST_F(InfoTest, TheFactoryResetAsksKeepsTouchLanguageAndWifiAndFormatsOnceInTheProcess) {
    board_clock_reset(5);
    resetNandDefaults();
    // A copy by value, since getNandConfig hands out the live settings that the lines below
    // change.
    const SysNandParam defaults = *getNandConfig();
    const int defaultLcd = getSysParam()->lcdStatus;
    SysNandParam* nand = getNandConfig();
    for (int i = 0; i < 7; ++i) nand->ts[i] = 1000 + i;
    nand->language = 1;
    nand->WifiOn = 1;
    // Picks a value that differs from the default whatever that is: 1 when the default is 2,
    // otherwise 2. A reset that skipped the field would then show.
    nand->lcdStatus = defaults.lcdStatus == 2 ? 1 : 2;
    nand->sensDrive = defaults.sensDrive == 4 ? 3 : 4;
    nand->parkVoltage = 6;
    nand->parkTime = 5;
    getSysParam()->lcdStatus = nand->lcdStatus;
    getSysParam()->WifiOn = 1;
    saveNandConfig();
    saveSysConfigFile();
    m_Root->write(kLog, "event log\n");
    const std::string storedNand = Nand(), storedCard = Card();

    struct Step {
        const char* what;
        POINT answer;
        bool asks, resets;
    };
    // The order matters. Both steps that leave the settings alone precede the accepted one,
    // because afterwards the question no longer appears, neither on the same page nor on a newly
    // made one.
    const Step steps[] = {
        {"refused", page_test::kBoxCancel, true, false},
        {"left unanswered", page_test::kNoAnswer, true, false},
        {"accepted", page_test::kBoxOk, true, true},
        {"a second time", page_test::kBoxOk, false, false},
        {"after reopening", page_test::kBoxOk, false, false},
    };
    HWND page = Open(ID_INFO_DIALOG, ID_MENU_DIALOG);
    ASSERT_NE(page, HWND_INVALID);
    bool reset = false;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The step's text also selects this branch, so rewording it in the table means changing it
        // here too.
        if (std::strcmp(step.what, "after reopening") == 0) {
            Restart();
            page = Open(ID_INFO_DIALOG, ID_MENU_DIALOG);
        }
        page_test::PopupScript popups({{"msgbox/factory.bmp", step.answer}});
        Tap(page, IDC_INFO_FACTORY);
        // An unanswered box has to run out by itself before the script is stopped and the results
        // are read.
        kit_test::PumpUntil([] { return !CMsgBox::get()->isRunning(); }, 100000);
        popups.Stop();
        EXPECT_EQ(popups.Seen().size(), step.asks ? 1u : 0u);
        EXPECT_EQ(router().Current(), ID_INFO_DIALOG);
        // Read in every step: the steps after the accepted one expect an empty list, so CMD_FORMAT
        // must not still be there from the earlier read.
        const Commands commands = page_test::MainCommands();
        if (step.resets) {
            reset = true;
            EXPECT_EQ(commands, (Commands{{CMD_FORMAT, 0}}));
            SysNandParam want = defaults;
            for (int i = 0; i < 7; ++i) want.ts[i] = 1000 + i;
            want.language = 1;
            want.WifiOn = 1;
            const SysNandParam& got = *getNandConfig();
            // Compares the whole struct in memory, so another setting that the reset is to keep
            // must also be set in want.
            EXPECT_EQ(std::memcmp(&got, &want, sizeof want), 0);
            // From here the saved bytes are checked, not the memory: byte 37 holds the language,
            // byte 40 has Wi-Fi in bit 7 and the parking voltage in bits 0 to 2.
            EXPECT_EQ(NandBits(37, 0, 8), 1);
            EXPECT_EQ(NandBits(40, 7, 1), 1);
            EXPECT_EQ(NandBits(40, 0, 3), defaults.parkVoltage);
            EXPECT_EQ(CardInt(offsetof(SysParam, lcdStatus)), defaultLcd);
            EXPECT_EQ(CardInt(offsetof(SysParam, WifiOn)), 1);
            EXPECT_FALSE(m_Root->exists(kLog));
            EXPECT_NE(m_Root->read("/run/shell.log").find("rm /mnt/sdcard/Configs/vexmora.log"), std::string::npos);
            EXPECT_TRUE(Environment::m_FlagFormat);
        } else {
            EXPECT_TRUE(commands.empty());
            // The snapshots and the log only hold until the reset; later steps check just that
            // nothing is asked or sent.
            if (!reset) {
                EXPECT_EQ(Nand(), storedNand);
                EXPECT_EQ(Card(), storedCard);
                EXPECT_TRUE(m_Root->exists(kLog));
            }
        }
    }
}

TEST_F(InfoTest, ExitRestartsTheDeviceOnlyWhenTheStoredLanguageChangedBehindThePage) {
    board_clock_reset(5);
    HWND page = Open(ID_INFO_DIALOG, ID_MENU_DIALOG);
    ASSERT_NE(page, HWND_INVALID);
    Tap(page, IDC_COMMON_EXIT);
    EXPECT_EQ(router().Current(), ID_MENU_DIALOG);
    EXPECT_TRUE(page_test::MainCommands().empty());

    Restart();
    page = Open(ID_INFO_DIALOG, ID_MENU_DIALOG);
    ASSERT_NE(page, HWND_INVALID);
    // The phone link stores another language while the page is open.
    getNandConfig()->language = 1;
    saveNandConfig();
    page_test::PopupScript popups({{"msgbox/save.bmp", page_test::kNoAnswer},
                                   {"msgbox/lang_reboot.bmp", page_test::kNoAnswer}});
    Tap(page, IDC_COMMON_EXIT);
    // The boxes are recorded by the script, so the second may be noted after the tap returns. This
    // polls for up to five seconds of host time without pumping messages.
    page_test::WaitFor([&] { return popups.Seen().size() >= 2; }, 5000);
    popups.Stop();
    EXPECT_EQ(popups.Seen(), (std::vector<std::string>{"msgbox/save.bmp", "msgbox/lang_reboot.bmp"}));
    // EXIT overwrites the 1 stored behind the page.
    EXPECT_EQ(NandBits(37, 0, 8), 0);
    EXPECT_EQ(page_test::MainCommands(), (Commands{{CMD_POWEROFF, 4}}));
    // On this path the page stays open and current, unlike the plain exit above, which goes to the
    // menu.
    EXPECT_EQ(router().Current(), ID_INFO_DIALOG);
    EXPECT_NE(router().Window(ID_INFO_DIALOG), HWND_INVALID);
}

}  // namespace
