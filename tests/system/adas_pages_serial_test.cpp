// The driver-assistance and factory pages as their users drive them: taps through
// tools/touch-panel's panel, the screen through the snapshot request compared with the
// generated pictures, the settings read back from both stores, the shell's log.

#include "support/program.h"
#include "support/test_root.h"
#include "support/touch_panel.h"
#include "support/wait_until.h"

#include "framework/settings/SysParam.h"
#include "minigui/gdi.h"
#include "minigui/host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

std::string tail(const Program& prog) {
    const std::string& out = prog.output();
    return out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
}

struct Picture {
    int w = 0, h = 0;
    std::vector<uint16_t> px;
    uint16_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

Picture load(const char* name) {
    Picture p;
    BITMAP bmp{};
    if (LoadBitmapFromFile(HDC_INVALID, &bmp, (std::string("/vexmora/res/ko/") + name).c_str()) != 0) return p;
    p.w = static_cast<int>(bmp.bmWidth);
    p.h = static_cast<int>(bmp.bmHeight);
    for (int y = 0; y < p.h; ++y) {
        const auto* row = reinterpret_cast<const uint16_t*>(bmp.bmBits + y * bmp.bmPitch);
        p.px.insert(p.px.end(), row, row + p.w);
    }
    UnloadBitmap(&bmp);
    return p;
}

constexpr uint16_t kKey = 0x2926;

// The UI layer as the program draws it, and the screen composed through the colour key,
// through the snapshot request.
bool snapshot(const TestRoot& root, Picture* ui, Picture* shown = nullptr) {
    unlink(root.path("/run/ui.png").c_str());
    unlink(root.path("/run/screen.png").c_str());
    root.write("/run/snapshot", "");
    if (!wait_until([&] { return !root.exists("/run/snapshot") && root.exists("/run/screen.png"); }, 5000)) return false;
    if (shown && mg_png_read_rgb565(root.path("/run/screen.png").c_str(), &shown->px, &shown->w, &shown->h) != 0)
        return false;
    return mg_png_read_rgb565(root.path("/run/ui.png").c_str(), &ui->px, &ui->w, &ui->h) == 0 && ui->w == 480;
}

// The console so far, read on: a program whose console is not read stalls once its pipe is full.
const std::string& console(Program& prog) {
    prog.wait_for_output(std::string(1, '\x01'), 20);
    return prog.output();
}

// Whether the part (px, py, w, h) of a picture shows at (x, y).
bool shows(const Picture& ui, const char* name, int px, int py, int w, int h, int x, int y) {
    const Picture p = load(name);
    if (p.w == 0) return false;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            if (ui.at(x + i, y + j) != p.at(px + i, py + j)) return false;
    return true;
}

SysParam stored_sys(const TestRoot& root) {
    SysParam rec{};
    const std::string file = root.read("/mnt/sdcard/Configs/sysenv.cfg");
    if (file.size() >= 4 + sizeof rec) memcpy(&rec, file.data() + 4, sizeof rec);
    return rec;
}

SysNandParam stored_nand(const TestRoot& root) {
    SysNandParam rec{};
    const std::string file = root.read("/dev/vendor_storage.d/item6.bin");
    if (file.size() >= sizeof rec) memcpy(&rec, file.data(), sizeof rec);
    return rec;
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
            if (wait_until([&] { return (console(*m_Prog), snapshot(m_Root, &ui)) && done(ui); }, wait_ms)) return true;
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
        return wait_until([&] { return (console(*m_Prog), snapshot(m_Root, &ui)) && done(ui); }, ms);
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
        return (console(prog), snapshot(root, &ui, &shown)) && ui.at(250, 100) == kKey && shown.at(250, 100) != kKey &&
               shown.at(250, 250) == load("calib/line.bmp").at(0, 0);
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
