// The program on the board's panel: touches from tools/touch-panel's pty through tslib and the
// boot calibration, the screen in the shadow buffer reaching the frame buffer's UI window
// turned a quarter turn (read through run/snapshot), and a missing panel ending the start.

#include "support/program.h"
#include "support/screen.h"
#include "support/test_root.h"
#include "support/wait_until.h"

#include "minigui/host.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> env() { return {"VEXMORA_IPC_KEY_BASE=" + std::to_string(test_key_base())}; }

// touch-panel holding a panel at dev/input/ts0 of root until it goes (SIGTERM: the regular
// file comes back).
class Panel {
public:
    Panel(const TestRoot& root, bool factory) : m_Root(root) {
        std::vector<std::string> argv = {TOUCH_PANEL, "--root", root.dir()};
        if (factory) argv.push_back("--factory");
        m_Tool = std::make_unique<Program>(root.dir(), argv);
    }
    ~Panel() {
        kill(m_Tool->pid(), SIGTERM);
        m_Tool->wait_exit(10000);
    }
    bool ready() { return m_Tool->wait_for_output("write lines to", 10000); }
    bool say(const std::string& line) {
        int fd = open(m_Root.path("/run/touch").c_str(), O_WRONLY);
        if (fd < 0) return false;
        bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        close(fd);
        return ok;
    }

private:
    const TestRoot& m_Root;
    std::unique_ptr<Program> m_Tool;
};

bool read_png(const TestRoot& root, const char* name, Picture* pic) {
    return mg_png_read_rgb565(root.path(name).c_str(), &pic->px, &pic->w, &pic->h) == 0;
}
}  // namespace

// The boot writes tslib's calibration file from the NAND record (the factory's panel
// calibration, or the defaults of a fresh root), and a tap on the panel reaches the desktop.
TEST(Panel, TouchesReachTheDesktopThroughTheBootCalibration) {
    const struct {
        bool factory;
        const char* pointercal;
    } cases[] = {{true, "16384 0 -1048576 0 16384 -1048576 65536 320 480\n"},
                 {false, "5542 33 605578 -27 8442 3083756 65536 320 480\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.factory ? "factory calibration" : "defaults");
        TestRoot root;
        Panel panel(root, c.factory);
        ASSERT_TRUE(panel.ready());
        Program prog(root.dir(), {program_path()}, env());
        ASSERT_TRUE(prog.wait_for_output(": info: started", 30000)) << tail(prog);
        EXPECT_EQ(root.read("/tmp/pointercal"), c.pointercal);
        struct stat st {};
        ASSERT_EQ(stat(root.path("/tmp/pointercal").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);

        // The start's notices are in front for their seconds and take the taps; the user taps
        // until the desktop has them.
        bool seen = false;
        for (int tap = 0; tap < 40 && !seen; ++tap) {
            ASSERT_TRUE(panel.say("tap 240 160\n"));
            seen = prog.wait_for_output("info: MSG_LBUTTONUP", 500);
        }
        EXPECT_TRUE(seen) << tail(prog);
        EXPECT_NE(prog.output().find("info: MSG_LBUTTONDOWN"), std::string::npos);
        kill(prog.pid(), SIGTERM);
        EXPECT_EQ(prog.wait_exit(30000), 0) << tail(prog);
    }
}

// One snapshot request gives the three pictures of one moment: the kit's screen, the UI window
// as the 320 x 480 panel holds it (the screen turned counter-clockwise), and what the panel
// shows turned back, which is the screen wherever it is not the colour key.
TEST(Panel, SnapshotShowsTheScreenTheUiWindowAndThePanel) {
    TestRoot root;
    Program prog(root.dir(), {program_path()}, env());
    ASSERT_TRUE(prog.wait_for_output(": info: started", 30000)) << tail(prog);
    root.write("/run/snapshot", "");
    ASSERT_TRUE(wait_until([&] { return !root.exists("/run/snapshot"); }, 5000));
    Picture ui, panel, screen;
    ASSERT_TRUE(read_png(root, "/run/ui.png", &ui));
    ASSERT_TRUE(read_png(root, "/run/panel.png", &panel));
    ASSERT_TRUE(read_png(root, "/run/screen.png", &screen));
    ASSERT_EQ(std::make_pair(ui.w, ui.h), std::make_pair(480, 320));
    ASSERT_EQ(std::make_pair(panel.w, panel.h), std::make_pair(320, 480));
    ASSERT_EQ(std::make_pair(screen.w, screen.h), std::make_pair(480, 320));
    constexpr uint16_t kKey = 0x2926;   // the colour key (40, 36, 48) in RGB565
    int turned_wrong = 0, shown_wrong = 0, drawn = 0;
    for (int y = 0; y < 320; ++y) {
        for (int x = 0; x < 480; ++x) {
            const uint16_t px = ui.at(x, y);
            turned_wrong += panel.at(y, 479 - x) != px;
            if (px != kKey) shown_wrong += screen.at(x, y) != px;
            drawn += px != 0;
        }
    }
    EXPECT_EQ(turned_wrong, 0);
    EXPECT_EQ(shown_wrong, 0);
    EXPECT_GT(drawn, 480 * 320 / 2) << "the start-up screen is drawn";
    kill(prog.pid(), SIGTERM);
    EXPECT_EQ(prog.wait_exit(30000), 0) << tail(prog);
}

// With no panel attached (the prepared root's regular file) the program runs without touches;
// with no device at all the input engine cannot start and the program ends with status 1.
TEST(Panel, NoPanelRunsWithoutTouchesAndAMissingDeviceEndsTheStart) {
    const struct {
        bool device;
        int status;
    } cases[] = {{true, 0}, {false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device ? "regular file" : "missing");
        TestRoot root;
        if (!c.device) {
            ASSERT_EQ(unlink(root.path("/dev/input/ts0").c_str()), 0);
        }
        Program prog(root.dir(), {program_path()}, env());
        if (c.device) {
            ASSERT_TRUE(prog.wait_for_output(": info: started", 30000)) << tail(prog);
            kill(prog.pid(), SIGTERM);
        }
        EXPECT_EQ(prog.wait_exit(30000), c.status) << tail(prog);
        EXPECT_EQ(prog.output().find("IAL: Init IAL engine failure.") != std::string::npos, !c.device) << tail(prog);
    }
}
