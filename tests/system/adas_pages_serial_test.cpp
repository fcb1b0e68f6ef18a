// The driver-assistance and factory pages as their users drive them: taps through
// tools/touch-panel's panel, the screen through the snapshot request compared with the
// generated pictures, the settings read back from both stores, the shell's log.

#include "support/program.h"
#include "support/screen.h"
#include "support/stored_settings.h"
#include "support/test_root.h"
#include "support/touch_panel.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {
constexpr uint16_t kKey = 0x2926;

// The UI layer as the program draws it and, when asked, the screen composed through the colour
// key, through the snapshot request.
bool ui_layer(const TestRoot& root, Program& prog, Picture* ui, Picture* shown = nullptr) {
    Picture screen;
    return (console(prog), snapshot(root, prog, shown ? shown : &screen, ui)) && ui->w == 480;
}

// Whether the part (px, py, w, h) of a picture shows at (x, y).
bool shows(const Picture& ui, const char* name, int px, int py, int w, int h, int x, int y) {
    return ::shows(ui, name, x - px, y - py, Area{px, py, px + w, py + h});
}

// The program under board-sim (its buffers ready soon after the start) with a panel.
class Device {
public:
    explicit Device(const TestRoot& root) : m_Root(root), m_Panel(root, TOUCH_PANEL) {}
    bool start() {
        if (!m_Panel.ready()) return false;
        m_Root.write("/board.txt", "");
        m_Prog = std::make_unique<Program>(
            m_Root.dir(), std::vector<std::string>{BOARD_SIM, "--root", m_Root.dir(), "--key-base",
                                                   std::to_string(test_key_base()), "--script",
                                                   m_Root.dir() + "/board.txt", "--", program_path()});
        return m_Prog->wait_for_output(": info: started", 30000);
    }
    Program& prog() { return *m_Prog; }
    // Taps at (x, y) until the screen satisfies done, waiting wait_ms after each tap.
    bool tap_until(int x, int y, const std::function<bool(const Picture&)>& done, int taps = 8, int wait_ms = 3000) {
        for (int i = 0; i < taps; ++i) {
            if (!m_Panel.tap(x, y)) return false;
            Picture ui;
            if (wait_until([&] { return ui_layer(m_Root, *m_Prog, &ui) && done(ui); }, wait_ms)) return true;
        }
        return false;
    }
    // A tap that opens a page: tapped again only after a long wait, since a second tap that
    // comes once the page is up lands on whatever the new page has at that point.
    bool open_by_tap(int x, int y, const std::function<bool(const Picture&)>& done) {
        return tap_until(x, y, done, 3, 12000);
    }
    bool screen(const std::function<bool(const Picture&)>& done, int ms) {
        Picture ui;
        return wait_until([&] { return ui_layer(m_Root, *m_Prog, &ui) && done(ui); }, ms);
    }
    int stop() {
        kill(m_Prog->pid(), SIGTERM);
        return m_Prog->wait_exit(30000);
    }

private:
    const TestRoot& m_Root;
    TouchPanel m_Panel;
    std::unique_ptr<Program> m_Prog;
};

bool title_of(const Picture& ui, const char* title) { return shows(ui, title, 80, 0, 240, 60, 240, 260); }

// From the live view through the menu to the calibration page, three DOWNs and SAVE: the
// recorder returns to the special page with the new line in both stores.
TEST(AdasPages, TheCalibrationStoresTheMovedLineAndReturnsToTheSpecialPage) {
    TestRoot root;
    Device dev(root);
    ASSERT_TRUE(dev.start()) << tail(dev.prog());
    Program& prog = dev.prog();
    auto quick_bar = [](const Picture& ui) { return shows(ui, "desktop/quick_unfold.bmp", 0, 0, 70, 70, 27, 243); };
    ASSERT_TRUE(dev.tap_until(240, 160, quick_bar, 40)) << tail(prog);
    auto menu = [](const Picture& ui) { return shows(ui, "menu/adas.bmp", 0, 0, 120, 20, 240, 160); };
    // The menu shows once the recording has stopped and the notice of the stop has gone; the
    // quick bar's menu button lies over the menu's player tile.
    ASSERT_TRUE(dev.open_by_tap(27 + 79 + 28, 243 + 7 + 33, menu)) << tail(prog);
    // The menu takes taps once its gate of three seconds has passed.
    auto hub = [](const Picture& ui) { return title_of(ui, "adas/title.bmp"); };
    ASSERT_TRUE(dev.open_by_tap(300, 240, hub)) << tail(prog);
    auto special = [](const Picture& ui) { return title_of(ui, "adas_s/title.bmp"); };
    ASSERT_TRUE(dev.open_by_tap(240, 130, special)) << tail(prog);
    auto calib = [](const Picture& ui) { return shows(ui, "calib/title.bmp", 0, 0, 240, 60, 240, 260); };
    ASSERT_TRUE(dev.open_by_tap(300, 130, calib)) << tail(prog);
    // The line of the stored 188 shows at y 250; the recording runs under the page.
    EXPECT_TRUE(dev.screen([](const Picture& ui) { return shows(ui, "calib/line.bmp", 0, 0, 420, 4, 36, 250); }, 8000));
    // Around the page's pictures the front camera's picture shows through the key.
    Picture ui, shown;
    EXPECT_TRUE(wait_until([&] {
        return ui_layer(root, prog, &ui, &shown) && ui.at(250, 100) == kKey && shown.at(250, 100) != kKey &&
               shown.at(250, 250) == load_resource("calib/line.bmp").at(0, 0);
    }, 10000)) << tail(prog);
    for (int y : {252, 254, 256}) {
        const std::string line = "BOTTOM: pos: " + std::to_string(y);
        bool moved = false;
        for (int tap = 0; tap < 8 && !moved; ++tap) {
            dev.tap_until(66, 160, [](const Picture&) { return true; }, 1);
            moved = wait_until([&] { return console(prog).find(line) != std::string::npos; }, 2000);
        }
        ASSERT_TRUE(moved) << line << tail(prog);
    }
    ASSERT_TRUE(dev.tap_until(200, 290, special, 4)) << tail(prog);
    EXPECT_NE(console(prog).find("MSG_VIDEO_STOP"), std::string::npos);
    const SysNandParam nand = stored_nand(root);
    EXPECT_EQ(nand.TopHLineYPoint, 128);
    EXPECT_EQ(nand.BottomHLineYPoint, 192);
    const SysParam sys = stored_sys(root);
    EXPECT_EQ(sys.TopHLineYPoint, 128);
    EXPECT_EQ(sys.BottomHLineYPoint, 192);
    EXPECT_EQ(dev.stop(), 0) << tail(prog);
}

// A card with the factory marker starts the device on the factory page: its tiles refresh on
// their own, and SOUND clears the last sample through the shell.
TEST(AdasPages, TheFactoryMarkerStartsOnTheFactoryPage) {
    TestRoot root;
    root.write("/mnt/sdcard/PRODUCT.cfg", "");
    Device dev(root);
    ASSERT_TRUE(dev.start()) << tail(dev.prog());
    Program& prog = dev.prog();
    Picture first;
    auto tiles = [&](const Picture& ui) {
        first = ui;
        return shows(ui, "common/bg5two.bmp", 0, 0, 160, 8, 0, 0) && shows(ui, "common/bg5five.bmp", 0, 0, 160, 8, 320, 130);
    };
    ASSERT_TRUE(dev.screen(tiles, 20000)) << tail(prog);
    // The GPS tile's clock line moves without a touch.
    auto time_moved = [&](const Picture& ui) {
        for (int y = 240; y < 260; ++y)
            for (int x = 320; x < 480; ++x)
                if (ui.at(x, y) != first.at(x, y)) return true;
        return false;
    };
    EXPECT_TRUE(dev.screen(time_moved, 5000));
    bool cleared = false;
    for (int tap = 0; tap < 8 && !cleared; ++tap) {
        dev.tap_until(240, 195, [](const Picture&) { return true; }, 1);
        cleared = wait_until([&] { return console(prog), root.read("/run/shell.log").find("rm -rf /tmp/sample.wav") != std::string::npos; }, 2000);
    }
    EXPECT_TRUE(cleared) << tail(prog);
    EXPECT_EQ(dev.stop(), 0) << tail(prog);
}

}  // namespace
