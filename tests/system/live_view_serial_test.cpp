// The live view as its user drives it: taps through tools/touch-panel's panel (real tslib,
// the factory calibration), pictures through the snapshot request compared pixel for pixel
// with the generated images, the settings read back from both stores.

#include "support/program.h"
#include "support/screen.h"
#include "support/stored_settings.h"
#include "support/test_root.h"
#include "support/touch_panel.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>

namespace {
constexpr uint16_t kKey = 0x2926;

// The screen as it shows, composed through the colour key, and when asked the UI layer as the
// program draws it, through the snapshot request.
bool shown_screen(const TestRoot& root, Program& prog, Picture* shown, Picture* ui = nullptr) {
    return (console(prog), snapshot(root, prog, shown, ui)) && shown->w == 480;
}

// Taps until the program's touch hook has seen the touch (a tap written while the panel
// tool reopens its input may not reach it); true once one did.
bool tap_seen(TouchPanel& panel, Program& prog, int x, int y) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const size_t mark = prog.output().size();
        if (!panel.tap(x, y)) return false;
        if (wait_until([&] { return console(prog).find("OnScreenUpdateTimer", mark) != std::string::npos; }, 1500)) return true;
    }
    return false;
}

// Rows [row * h, (row + 1) * h) of a picture of `rows` rows at (x, y), up to screen row bottom.
bool shows_row(const Picture& ui, const char* name, int x, int y, int rows, int row, int bottom = 320) {
    const Picture p = load_resource(name);
    const int h = p.h / rows;
    return shows(ui, p, x, y - row * h, Area{0, row * h, p.w, row * h + std::min(h, bottom - y)});
}

constexpr int kQuickX = 27, kQuickY = 243;

// Drive: the first tap the desktop takes shows the quick bar; the title bar carries the keep
// icon where no GPS fix puts it; the quick bar's PARK and MIC toggle their settings in both
// stores with their notices; taps on the live view step the layouts to the clock screen.
TEST(LiveView, TapsDriveTheQuickBarAndTheLayouts) {
    TestRoot root;
    TouchPanel panel(root, TOUCH_PANEL);
    ASSERT_TRUE(panel.ready());
    // The board around the program: its buffers become ready 2 s after the start.
    const std::string script = root.dir() + "/board.txt";
    root.write("/board.txt", "");
    Program prog(root.dir(), {BOARD_SIM, "--root", root.dir(), "--key-base", std::to_string(test_key_base()), "--script",
                              script, "--", program_path()});
    ASSERT_TRUE(prog.wait_for_output(": info: started", 30000)) << tail(prog);

    // The start's notices take the taps until the desktop is enabled again.
    bool seen = false;
    for (int tap = 0; tap < 60 && !seen; ++tap) {
        ASSERT_TRUE(panel.tap(240, 160));
        seen = prog.wait_for_output("info: MSG_LBUTTONUP", 500);
    }
    ASSERT_TRUE(seen) << tail(prog);
    Picture ui;   // the screen as it shows
    const bool bar = wait_until([&] { return shown_screen(root, prog, &ui) && shows_row(ui, "desktop/quick_unfold.bmp", kQuickX, kQuickY, 2, 0); }, 10000);
    ASSERT_TRUE(bar) << "the quick bar shows after a tap";
    EXPECT_TRUE(shows(ui, "desktop/xkeep.bmp", 420, 0)) << "keep icon without a GPS fix";
    const SysNandParam settings = stored_nand(root);
    if (!settings.adasSet) {
        EXPECT_TRUE(shows(ui, "desktop/i_adas.bmp", settings.qel ? 300 : 360, 0)) << "ADAS icon";
    }
    struct Button {
        const char* name;
        int x;
        const char* on;
        const char* off;
        const char* noticeOn;
        const char* noticeOff;
    };
    const Button buttons[] = {
        {"PARK", 148, "IDC_QUICK_PARK on", "IDC_QUICK_PARK off", "msgbox/enable_parking.bmp", "msgbox/disable_parking.bmp"},
        {"MIC", 286, "IDC_QUICK_MIC", "IDC_QUICK_MIC", "msgbox/enable_voice.bmp", "msgbox/disable_voice.bmp"},
    };
    for (const Button& b : buttons) {
        SCOPED_TRACE(b.name);
        const SysParam before = stored_sys(root);
        const size_t mark = prog.output().size();
        ASSERT_TRUE(tap_seen(panel, prog, kQuickX + b.x + 28, kQuickY + 7 + 28)) << tail(prog);
        const bool taken = wait_until([&] { return console(prog).find(b.on, mark) != std::string::npos ||
                                            console(prog).find(b.off, mark) != std::string::npos; }, 10000);
        ASSERT_TRUE(taken) << tail(prog);
        const bool park = std::strcmp(b.name, "PARK") == 0;
        const int was = park ? before.parkRecordOn : before.micStatus;
        const int now = 1 - was;
        ASSERT_TRUE(wait_until([&] {
            console(prog);
            const SysParam s = stored_sys(root);
            return (park ? s.parkRecordOn : s.micStatus) == now;
        }, 5000));
        const SysNandParam nand = stored_nand(root);
        EXPECT_EQ(park ? int(nand.parkRecordOn) : int(nand.micStatus), now);
        if (park) {
            EXPECT_EQ(stored_sys(root).parkRearOn, now ? 0 : 2);
            EXPECT_EQ(int(nand.parkRearOn), now ? 0 : 2);
        }
        const char* notice = now ? b.noticeOn : b.noticeOff;
        EXPECT_TRUE(wait_until([&] { return shown_screen(root, prog, &ui) && shows(ui, notice, 81, 58); }, 5000)) << notice;
        // The notice goes after its 2 s; the button then shows its new row.
        EXPECT_TRUE(wait_until([&] { return shown_screen(root, prog, &ui) && !shows(ui, notice, 81, 58); }, 8000)) << notice;
        const char* skin = park ? "desktop/park.bmp" : "desktop/mic.bmp";
        EXPECT_TRUE(wait_until([&] { return shown_screen(root, prog, &ui) && shows_row(ui, skin, kQuickX + b.x, kQuickY + 7, 4, now ? 2 : 0); }, 5000))
            << skin;
    }

    // Where the UI leaves the key colour the cameras show.
    Picture layer;
    ASSERT_TRUE(shown_screen(root, prog, &ui, &layer));
    ASSERT_EQ(layer.at(470, 200), kKey);
    EXPECT_NE(ui.at(470, 200), kKey);

    // Live-view taps step the layouts; the clock screen hides the title bar and the quick bar
    // and switches the colour key off, so the UI is all that shows.
    auto on_clock = [&] {
        return shown_screen(root, prog, &ui, &layer) && layer.at(10, 10) == kKey &&
               !shows_row(ui, "desktop/quick_unfold.bmp", kQuickX, kQuickY, 2, 0) && ui.at(470, 200) == kKey;
    };
    bool clock = false;
    for (int tap = 0; tap < 6 && !clock; ++tap) {
        ASSERT_TRUE(tap_seen(panel, prog, 240, 120));
        clock = wait_until(on_clock, 1500);
    }
    EXPECT_TRUE(clock) << tail(prog);

    kill(prog.pid(), SIGTERM);
    EXPECT_EQ(prog.wait_exit(30000), 0) << tail(prog);
}

}  // namespace
