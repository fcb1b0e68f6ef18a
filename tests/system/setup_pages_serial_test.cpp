// The clock, parking, Wi-Fi, SD card and information pages in the running program, as their
// user reaches them: taps through tools/touch-panel's panel from the live view; the parking
// page's cut-off set to none, the date a year on and the offset an hour on, SAVE, and back to
// the live view, where the next drive file carries the new year and the RTC holds it, both
// stores read back; the access point switched on by its page, which keeps the quick bar's
// menu closed until the quick bar switches it off; a new card split and the factory reset,
// each ending in a format and a restart. It runs alone: the taps wait on the screen.

#include "support/card_files.h"
#include "support/program.h"
#include "support/screen.h"
#include "support/stored_settings.h"
#include "support/test_root.h"
#include "support/touch_panel.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
// The UI layer as the program draws it, through the snapshot request.
bool ui_layer(const TestRoot& root, Program& prog, Picture* ui) {
    Picture shown;
    return (console(prog), snapshot(root, prog, &shown, ui)) && ui->w == 480;
}

// Whether the UI layer shows the picture's part (w x h from its column px0, row py0) at (x, y).
bool shows(const Picture& ui, const char* name, int x, int y, int w, int h, int px0 = 0, int py0 = 0) {
    return ::shows(ui, name, x - px0, y - py0, Area{px0, py0, px0 + w, py0 + h});
}

// The same within a pixel either way, for a glyph centred by the kit.
bool shows_near(const Picture& ui, const char* name, int x, int y, int w, int h, int px0, int py0) {
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (shows(ui, name, x + dx, y + dy, w, h, px0, py0)) return true;
    return false;
}

// Taps at (x, y) until the screen shows what the tap leads to, waiting wait_ms after each tap.
bool tap_until(TouchPanel& panel, Program& prog, const TestRoot& root, int x, int y,
               const std::function<bool(const Picture&)>& shown, int taps = 8, int wait_ms = 1500) {
    for (int attempt = 0; attempt < taps; ++attempt) {
        if (!panel.tap(x, y)) return false;
        Picture ui;
        if (wait_until([&] { return ui_layer(root, prog, &ui) && shown(ui); }, wait_ms)) return true;
    }
    return false;
}

constexpr int kQuickX = 27, kQuickY = 243;
constexpr int kQuickMenuX = kQuickX + 79 + 28, kQuickMenuY = kQuickY + 7 + 33;

// The screens the taps lead to, told by a part of their own pictures.
bool quick(const Picture& ui) { return shows(ui, "desktop/quick_unfold.bmp", kQuickX, kQuickY, 20, 20); }
bool menu(const Picture& ui) { return shows(ui, "menu/system.bmp", 0, 160, 120, 20); }

// The quick bar's MENU: the menu shows once the recording has stopped, and a second tap that
// comes once it is up lands on its player tile, so it is tapped again only after a long wait.
bool open_menu(TouchPanel& panel, Program& prog, const TestRoot& root) {
    return tap_until(panel, prog, root, kQuickMenuX, kQuickMenuY, menu, 3, 12000);
}
bool hub(const Picture& ui) { return shows(ui, "system/title.bmp", 160, 260, 320, 60); }
// Titles right of SAVE, which covers their first 80 columns.
bool park(const Picture& ui) { return shows(ui, "park/title.bmp", 240, 260, 240, 60, 80, 0); }
bool wifi(const Picture& ui) { return shows(ui, "wifi/title.bmp", 240, 260, 240, 60, 80, 0); }
bool sdcard(const Picture& ui) { return shows(ui, "sdcard/title.bmp", 240, 260, 240, 60, 80, 0); }
bool info(const Picture& ui) { return shows(ui, "info/title.bmp", 160, 260, 320, 60); }
bool time_page(const Picture& ui) { return shows(ui, "time/background.bmp", 410, 10, 60, 30, 410, 10); }

// The program around board-sim, its start's notices tapped away until the desktop takes a
// tap and shows the quick bar.
std::unique_ptr<Program> start(const TestRoot& root, TouchPanel& panel) {
    root.write("/board.txt", "");
    auto prog = std::make_unique<Program>(
        root.dir(),
        std::vector<std::string>{BOARD_SIM, "--root", root.dir(), "--key-base", std::to_string(test_key_base()),
                                 "--script", root.dir() + "/board.txt", "--", program_path()},
        std::vector<std::string>{"VEXMORA_LINK_PORT=0"});
    if (!prog->wait_for_output(": info: started", 30000)) return nullptr;
    bool seen = false;
    for (int tap = 0; tap < 60 && !seen; ++tap) {
        if (!panel.tap(240, 160)) return nullptr;
        seen = prog->wait_for_output("info: MSG_LBUTTONUP", 500);
    }
    Picture ui;
    if (!seen || !wait_until([&] { return ui_layer(root, *prog, &ui) && quick(ui); }, 10000)) return nullptr;
    return prog;
}

TEST(SetupPages, TheClockAndTheParkingCutOffSetByTouchReachTheRecordingsAndBothStores) {
    TestRoot root;
    TouchPanel panel(root, TOUCH_PANEL);
    ASSERT_TRUE(panel.ready());
    std::unique_ptr<Program> started = start(root, panel);
    ASSERT_TRUE(started);
    Program& prog = *started;

    ASSERT_TRUE(open_menu(panel, prog, root)) << tail(prog);
    ASSERT_TRUE(tap_until(panel, prog, root, 60, 240, hub)) << tail(prog);

    // Parking: the cut-off two steps on from its default 4, to none; the save ties the time-out.
    const SysNandParam before = stored_nand(root);
    ASSERT_EQ(before.parkVoltage, 4);
    ASSERT_TRUE(tap_until(panel, prog, root, 240, 65, park)) << tail(prog);
    // The cut-off tile's value, the middle of the "none" cell of either supply system's strip.
    auto no_cut_off = [](const Picture& p) {
        constexpr int cell = ('N' - 'A') * 120;
        return shows_near(p, "park/itemfont_12v.bmp", 150, 151, 60, 50, cell + 30, 30) ||
               shows_near(p, "park/itemfont_24v.bmp", 150, 151, 60, 50, cell + 30, 30);
    };
    ASSERT_TRUE(tap_until(panel, prog, root, 180, 130, no_cut_off)) << tail(prog);
    ASSERT_TRUE(tap_until(panel, prog, root, 200, 290, hub)) << tail(prog);
    EXPECT_TRUE(wait_until([&] { return (console(prog), stored_sys(root).parkTime == 5); }, 5000));
    EXPECT_EQ(stored_sys(root).parkVoltage, 6);
    EXPECT_EQ(stored_nand(root).parkVoltage, 6);
    EXPECT_EQ(stored_nand(root).parkTime, 5);

    // The date a year on and the offset an hour on, then SAVE.
    ASSERT_TRUE(tap_until(panel, prog, root, 400, 195, time_page)) << tail(prog);
    // The program's clock is the host's at this scale.
    const time_t host = std::time(nullptr);
    struct tm local{};
    localtime_r(&host, &local);
    const std::string year = std::to_string(local.tm_year + 1900 + 1);
    // A tap the panel tool drops is tapped again.
    auto step = [&](int x, int y, const std::string& field) {
        const size_t mark = prog.output().size();
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (!panel.tap(x, y)) return false;
            if (wait_until([&] { return console(prog).find("str : " + field, mark) != std::string::npos; }, 1500))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(step(137, 223, year)) << tail(prog);           // UP on the year
    ASSERT_TRUE(step(230, 161, ":;<?=09")) << tail(prog);      // the offset, +9 by default
    ASSERT_TRUE(step(137, 223, ":;<?=10")) << tail(prog);      // UP on it
    ASSERT_TRUE(tap_until(panel, prog, root, 200, 290, hub)) << tail(prog);
    EXPECT_TRUE(wait_until([&] { return (console(prog), stored_nand(root).utcOffset == kUtcOffsetDefault + 1); }, 5000));
    EXPECT_EQ(stored_sys(root).utcOffset, kUtcOffsetDefault + 1);
    EXPECT_EQ(root.read("/dev/rtc0").substr(0, 4), year);

    // Back to the live view: the recording starts again under the new date.
    ASSERT_TRUE(tap_until(panel, prog, root, 40, 290, menu)) << tail(prog);
    ASSERT_TRUE(tap_until(panel, prog, root, 60, 80, quick)) << tail(prog);
    const bool named = wait_until([&] {
        console(prog);
        for (const std::string& n : files_in(root, "/mnt/sdcard/Drive"))
            if (n.rfind(year, 0) == 0) return true;
        return false;
    }, 30000);
    EXPECT_TRUE(named) << tail(prog);

    kill(prog.pid(), SIGTERM);
    EXPECT_EQ(prog.wait_exit(30000), 0) << tail(prog);
}

// With the adapter on the USB bus the Wi-Fi page switches the access point on; the quick bar
// then refuses the menu with its notice until its own Wi-Fi button switches it off again.
TEST(SetupPages, WifiSwitchedOnByItsPageKeepsTheMenuClosedUntilTheQuickBarSwitchesItOff) {
    TestRoot root;
    for (auto [name, value] : {std::pair<const char*, const char*>{"busnum", "1"}, {"devnum", "3"}, {"idVendor", "0bda"},
                               {"idProduct", "8179"}, {"product", "WLAN Adapter"}})
        root.write((std::string("/sys/bus/usb/devices/1-1/") + name).c_str(), std::string(value) + "\n");
    TouchPanel panel(root, TOUCH_PANEL);
    ASSERT_TRUE(panel.ready());
    std::unique_ptr<Program> started = start(root, panel);
    ASSERT_TRUE(started);
    Program& prog = *started;
    ASSERT_EQ(stored_nand(root).WifiOn, 0);

    ASSERT_TRUE(open_menu(panel, prog, root)) << tail(prog);
    ASSERT_TRUE(tap_until(panel, prog, root, 60, 240, hub)) << tail(prog);
    ASSERT_TRUE(tap_until(panel, prog, root, 240, 195, wifi)) << tail(prog);
    // The tile's value, the middle of the "on" cell.
    auto on = [](const Picture& p) { return shows_near(p, "wifi/itemfont.bmp", 80, 150, 80, 50, 3 * 160 + 40, 30); };
    ASSERT_TRUE(tap_until(panel, prog, root, 120, 130, on)) << tail(prog);
    // SAVE: the start notice, the core started, the save notice, then the hub.
    Picture ui;
    ASSERT_TRUE(panel.tap(200, 290));
    EXPECT_TRUE(wait_until([&] { return ui_layer(root, prog, &ui) && shows(ui, "msgbox/wifi_start.bmp", 81, 58, 318, 20); }, 5000));
    ASSERT_TRUE(wait_until([&] { return ui_layer(root, prog, &ui) && hub(ui); }, 15000)) << tail(prog);
    EXPECT_EQ(stored_nand(root).WifiOn, 1);
    EXPECT_EQ(stored_sys(root).WifiOn, 1);
    // The phone-link core switched the Wi-Fi driver on.
    EXPECT_EQ(root.read("/sys/class/rkwifi/driver").substr(0, 1), "1");

    // Back in the live view the quick bar's MENU shows the notice instead of the menu.
    ASSERT_TRUE(tap_until(panel, prog, root, 40, 290, menu)) << tail(prog);
    ASSERT_TRUE(tap_until(panel, prog, root, 60, 80, quick)) << tail(prog);
    auto refused = [](const Picture& p) { return shows(p, "msgbox/wifi_ctrl.bmp", 81, 58, 318, 20); };
    ASSERT_TRUE(tap_until(panel, prog, root, kQuickMenuX, kQuickMenuY, refused)) << tail(prog);
    ASSERT_TRUE(ui_layer(root, prog, &ui));
    EXPECT_FALSE(menu(ui));
    ASSERT_TRUE(wait_until([&] { return ui_layer(root, prog, &ui) && !refused(ui) && quick(ui); }, 10000));

    // The quick bar's own Wi-Fi button switches it off; the menu opens again.
    ASSERT_TRUE(tap_until(panel, prog, root, kQuickX + 217 + 28, kQuickY + 7 + 28,
                          [](const Picture& p) { return shows(p, "msgbox/wifi_stop.bmp", 81, 58, 318, 20); }))
        << tail(prog);
    EXPECT_TRUE(wait_until([&] { return (console(prog), stored_nand(root).WifiOn == 0); }, 5000));
    EXPECT_TRUE(wait_until([&] { return (console(prog), root.read("/sys/class/rkwifi/driver").substr(0, 1) == "0"); }, 5000));
    ASSERT_TRUE(wait_until([&] { return ui_layer(root, prog, &ui) && quick(ui) &&
                                        !shows(ui, "msgbox/wifi_stop.bmp", 81, 58, 318, 20); }, 10000));
    EXPECT_TRUE(open_menu(panel, prog, root)) << tail(prog);

    kill(prog.pid(), SIGTERM);
    EXPECT_EQ(prog.wait_exit(30000), 0) << tail(prog);
}

// A new split chosen on the SD card page and accepted at EXIT: the main task formats the
// card and restarts the device; at the next start the card's folders are shared out by the
// new preset.
TEST(SetupPages, ANewSplitFromTheSdCardPageFormatsTheCardAndTheNextStartSharesItOut) {
    TestRoot root;
    TouchPanel panel(root, TOUCH_PANEL);
    ASSERT_TRUE(panel.ready());
    {
        std::unique_ptr<Program> started = start(root, panel);
        ASSERT_TRUE(started);
        Program& prog = *started;
        ASSERT_EQ(stored_nand(root).sdcardRatio, 2);
        ASSERT_TRUE(open_menu(panel, prog, root)) << tail(prog);
        ASSERT_TRUE(tap_until(panel, prog, root, 420, 80, sdcard)) << tail(prog);
        for (const char* picture : {"sdcard/bg4.bmp", "sdcard/bg5.bmp", "sdcard/bg6.bmp"}) {   // 2 -> 5
            auto shown = [picture](const Picture& p) { return shows(p, picture, 0, 100, 360, 60, 0, 100); };
            ASSERT_TRUE(tap_until(panel, prog, root, 180, 130, shown)) << picture << tail(prog);
        }
        auto question = [](const Picture& p) { return shows(p, "msgbox/sdcard_ratio.bmp", 81, 58, 318, 20); };
        ASSERT_TRUE(tap_until(panel, prog, root, 120, 290, question)) << tail(prog);
        ASSERT_TRUE(panel.tap(81 + 168 + 56, 58 + 147 + 30));   // OK
        EXPECT_TRUE(prog.wait_for_output("MSG_SDCARDFORMAT_NOTIFY: SUCCESS", 60000)) << tail(prog);
        // A format ends in a restart.
        EXPECT_EQ(prog.wait_exit(60000), 0) << tail(prog);
        EXPECT_TRUE(root.exists("/run/reboot"));
    }
    EXPECT_EQ(stored_nand(root).sdcardRatio, 5);
    EXPECT_EQ(stored_nand(root).parkTimelapse, 1);
    EXPECT_EQ(stored_sys(root).sdcardRatio, 5);

    unlink(root.path("/run/reboot").c_str());
    Program again(root.dir(), {program_path()}, {"VEXMORA_LINK_PORT=0"});
    ASSERT_TRUE(again.wait_for_output(": info: started", 30000)) << tail(again);
    kill(again.pid(), SIGTERM);
    EXPECT_EQ(again.wait_exit(30000), 0) << tail(again);
    const std::string& out = again.output();
    const size_t last = out.rfind("RATIO[");
    ASSERT_NE(last, std::string::npos) << tail(again);
    EXPECT_EQ(out.substr(last, 8), "RATIO[5/");
    const size_t motion = out.rfind("v1(motion) = ");
    ASSERT_NE(motion, std::string::npos);
    EXPECT_EQ(out.substr(motion, 19), "v1(motion) = 0.000%");
}

// The information page's factory reset in the running program: every setting back to its
// default but the touch calibration, the language and Wi-Fi, the event log deleted, the card
// formatted and the device restarted.
TEST(SetupPages, TheFactoryResetPutsTheSettingsBackFormatsTheCardAndRestarts) {
    TestRoot root;
    TouchPanel panel(root, TOUCH_PANEL);
    ASSERT_TRUE(panel.ready());
    std::unique_ptr<Program> started = start(root, panel);
    ASSERT_TRUE(started);
    Program& prog = *started;
    // A setting away from its default, as the phone link or a page would leave it.
    const SysNandParam before = stored_nand(root);
    ASSERT_TRUE(tap_until(panel, prog, root, kQuickX + 148 + 28, kQuickY + 7 + 28, [&](const Picture&) {
        return stored_nand(root).parkRecordOn != before.parkRecordOn;
    })) << tail(prog);
    ASSERT_TRUE(wait_until([&] { Picture ui; return ui_layer(root, prog, &ui) && quick(ui) &&
                                 !shows(ui, "msgbox/disable_parking.bmp", 81, 58, 318, 20) &&
                                 !shows(ui, "msgbox/enable_parking.bmp", 81, 58, 318, 20); }, 10000));
    root.write("/mnt/sdcard/Configs/vexmora.log", "event log\n");

    ASSERT_TRUE(open_menu(panel, prog, root)) << tail(prog);
    ASSERT_TRUE(tap_until(panel, prog, root, 420, 240, info)) << tail(prog);
    auto question = [](const Picture& p) { return shows(p, "msgbox/factory.bmp", 81, 58, 318, 20); };
    ASSERT_TRUE(tap_until(panel, prog, root, 240, 130, question)) << tail(prog);
    ASSERT_TRUE(panel.tap(81 + 168 + 56, 58 + 147 + 30));   // OK
    EXPECT_TRUE(prog.wait_for_output("MSG_SDCARDFORMAT_NOTIFY: SUCCESS", 60000)) << tail(prog);
    EXPECT_EQ(prog.wait_exit(60000), 0) << tail(prog);
    EXPECT_TRUE(root.exists("/run/reboot"));
    EXPECT_NE(root.read("/run/shell.log").find("rm /mnt/sdcard/Configs/vexmora.log"), std::string::npos);

    const SysNandParam after = stored_nand(root);
    EXPECT_EQ(after.parkRecordOn, before.parkRecordOn);
    EXPECT_EQ(after.parkRearOn, before.parkRearOn);
    EXPECT_EQ(stored_sys(root).parkRecordOn, before.parkRecordOn);
    EXPECT_EQ(std::memcmp(after.ts, before.ts, sizeof after.ts), 0);
    EXPECT_EQ(after.language, before.language);
}

}  // namespace
