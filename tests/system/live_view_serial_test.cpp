// The live view as its user drives it: taps through tools/touch-panel's panel (real tslib,
// the factory calibration), pictures through the snapshot request compared pixel for pixel
// with the generated images, the settings read back from both stores.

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
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

constexpr uint16_t kKey = 0x2926;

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

// The screen as the program draws it (its UI) and as it shows, composed through the colour
// key, through the snapshot request.
bool snapshot(const TestRoot& root, Picture* shown, Picture* ui = nullptr) {
    unlink(root.path("/run/ui.png").c_str());
    unlink(root.path("/run/screen.png").c_str());
    root.write("/run/snapshot", "");
    if (!wait_until([&] { return !root.exists("/run/snapshot") && root.exists("/run/screen.png"); }, 5000)) return false;
    if (ui && mg_png_read_rgb565(root.path("/run/ui.png").c_str(), &ui->px, &ui->w, &ui->h) != 0) return false;
    return mg_png_read_rgb565(root.path("/run/screen.png").c_str(), &shown->px, &shown->w, &shown->h) == 0 &&
           shown->w == 480;
}

// The console so far, read on: a program whose console is not read stalls once its pipe is full.
const std::string& console(Program& prog) {
    prog.wait_for_output(std::string(1, '\x01'), 20);
    return prog.output();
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
bool shows(const Picture& ui, const char* name, int x, int y, int rows = 1, int row = 0, int bottom = 320) {
    const Picture p = load(name);
    if (p.w == 0) return false;
    const int h = p.h / rows;
    for (int py = 0; py < h && y + py < bottom; ++py)
        for (int px = 0; px < p.w; ++px)
            if (ui.at(x + px, y + py) != p.at(px, row * h + py)) return false;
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
    const bool bar = wait_until([&] { return (console(prog), snapshot(root, &ui)) && shows(ui, "desktop/quick_unfold.bmp", kQuickX, kQuickY, 2, 0); }, 10000);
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
        EXPECT_TRUE(wait_until([&] { return (console(prog), snapshot(root, &ui)) && shows(ui, notice, 81, 58); }, 5000)) << notice;
        // The notice goes after its 2 s; the button then shows its new row.
        EXPECT_TRUE(wait_until([&] { return (console(prog), snapshot(root, &ui)) && !shows(ui, notice, 81, 58); }, 8000)) << notice;
        const char* skin = park ? "desktop/park.bmp" : "desktop/mic.bmp";
        EXPECT_TRUE(wait_until([&] { return (console(prog), snapshot(root, &ui)) && shows(ui, skin, kQuickX + b.x, kQuickY + 7, 4, now ? 2 : 0); }, 5000))
            << skin;
    }

    // Where the UI leaves the key colour the cameras show.
    Picture layer;
    ASSERT_TRUE((console(prog), snapshot(root, &ui, &layer)));
    ASSERT_EQ(layer.at(470, 200), kKey);
    EXPECT_NE(ui.at(470, 200), kKey);

    // Live-view taps step the layouts; the clock screen hides the title bar and the quick bar
    // and switches the colour key off, so the UI is all that shows.
    auto on_clock = [&] {
        return (console(prog), snapshot(root, &ui, &layer)) && layer.at(10, 10) == kKey &&
               !shows(ui, "desktop/quick_unfold.bmp", kQuickX, kQuickY, 2, 0) && ui.at(470, 200) == kKey;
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
