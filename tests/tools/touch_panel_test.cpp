// touch-panel in fresh sandbox roots, checked from outside: the packets its pty gives for
// each command line, its refusals, the factory calibration it stores, and its end.

#include "board/root.h"
#include "support/program.h"
#include "support/test_root.h"

#include "framework/settings/NandConfig.h"
#include "framework/settings/SysParam.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Packet = std::vector<unsigned char>;

// Each coordinate is split into two 7-bit halves, high half first, so that the first byte alone
// has bit 7 set. Expect(true, 264, 1580) gives 0x81, 2, 8, 12, 44: 264 is 2 * 128 + 8 and 1580 is
// 12 * 128 + 44.
Packet Expect(bool touching, int rx, int ry) {
    return {static_cast<unsigned char>(0x80 | (touching ? 1 : 0)), static_cast<unsigned char>(rx >> 7),
            static_cast<unsigned char>(rx & 0x7F), static_cast<unsigned char>(ry >> 7),
            static_cast<unsigned char>(ry & 0x7F)};
}

class TouchPanelTool : public ::testing::Test {
protected:
    // The tool is ready once it prints the awaited text, so ts0 is opened after that. O_NONBLOCK
    // keeps a later read from hanging, and O_NOCTTY keeps the pty from becoming the test's
    // controlling terminal.
    void Start(bool factory) {
        std::vector<std::string> argv = {TOUCH_PANEL, "--root", m_Root.dir()};
        if (factory) argv.push_back("--factory");
        m_Tool = std::make_unique<Program>(m_Root.dir(), argv);
        ASSERT_TRUE(m_Tool->wait_for_output("write lines to", 10000)) << m_Tool->output();
        m_Panel = open(m_Root.path("/dev/input/ts0").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(m_Panel, 0);
    }
    // Runs after a failed Start too, when m_Panel may still be -1.
    void TearDown() override {
        if (m_Panel >= 0) close(m_Panel);
    }
    // Without O_CREAT the open fails if the tool has not made /run/touch. Several lines may go in
    // one call, each with its own newline.
    void Say(const std::string& line) {
        int fd = open(m_Root.path("/run/touch").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(static_cast<ssize_t>(line.size()), write(fd, line.data(), line.size()));
        close(fd);
    }
    // The next n packets the panel gives, within a bound.
    std::vector<Packet> Read(size_t n) {
        std::vector<unsigned char> bytes;
        // A silent panel ends the loop after 100 polls of 100 ms, about ten seconds. The last read
        // may bring more than was asked for, so the callers check the exact count.
        for (int tries = 0; tries < 100 && bytes.size() < 5 * n; ++tries) {
            struct pollfd p = {m_Panel, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            unsigned char buf[256];
            ssize_t got = read(m_Panel, buf, sizeof buf);
            if (got > 0) bytes.insert(bytes.end(), buf, buf + got);
        }
        std::vector<Packet> out;
        // Cuts the bytes into groups of five; an incomplete packet at the end is dropped.
        for (size_t i = 0; i + 5 <= bytes.size(); i += 5) out.emplace_back(bytes.begin() + i, bytes.begin() + i + 5);
        return out;
    }
    TestRoot m_Root;
    // Declared after m_Root and so destroyed before it: the program's object goes before its
    // sandbox.
    std::unique_ptr<Program> m_Tool;
    int m_Panel = -1;
};

TEST_F(TouchPanelTool, LinesBecomePacketsOfTheTurnedPanel) {
    Start(false);
    struct stat st;
    // lstat looks at the link itself, where stat would follow it to the pty.
    ASSERT_EQ(0, lstat(m_Root.path("/dev/input/ts0").c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the pty's slave stands at ts0";

    // Screen (100, 50) is panel (50, 379): raw (264, 1580).
    Say("tap 100 50\n");
    // A tap is five touching packets and one release at the same place.
    std::vector<Packet> tap = Read(6);
    ASSERT_EQ(6u, tap.size());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Expect(true, 264, 1580), tap[i]) << i;
    EXPECT_EQ(Expect(false, 264, 1580), tap[5]);

    Say("press 479 319\nrelease\nraw 5 2047 0\n");
    std::vector<Packet> more = Read(3);
    ASSERT_EQ(3u, more.size());
    // Screen (479, 319) is panel (319, 0), and raw is 4 * panel + 64 on each axis: (1340, 64). The
    // release repeats that position.
    EXPECT_EQ(Expect(true, 4 * 319 + 64, 64), more[0]);
    EXPECT_EQ(Expect(false, 4 * 319 + 64, 64), more[1]);
    EXPECT_EQ(Expect(false, 5, 2047), more[2]);

    // Between two good lines stand a tap without Y, an unknown word, an X beyond 479, a raw value
    // beyond 2047 and a release with an extra word. The last good line marks the end: a packet
    // from a bad line would come before it.
    Say("raw 7 8 9\ntap 100\njump 1 2\ntap 480 10\nraw 1 2048 5\nrelease now\nraw 1 1 0\n");
    std::vector<Packet> after = Read(2);
    ASSERT_EQ(2u, after.size());
    EXPECT_EQ(Expect(true, 7, 8), after[0]);
    EXPECT_EQ(Expect(false, 1, 1), after[1]) << "the malformed lines between wrote nothing";
    ASSERT_TRUE(m_Tool->wait_for_output("bad line (tap X Y | press X Y | release | raw X Y P): release now", 5000))
        << m_Tool->output();
    EXPECT_NE(std::string::npos, m_Tool->output().find("bad line (tap X Y | press X Y | release | raw X Y P): tap 100\n"));

    kill(m_Tool->pid(), SIGTERM);
    EXPECT_EQ(0, m_Tool->wait_exit(5000));
    ASSERT_EQ(0, lstat(m_Root.path("/dev/input/ts0").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the regular file is back";
    EXPECT_FALSE(m_Root.exists("/run/touch"));
}

TEST_F(TouchPanelTool, FactoryStoresThePanelsCalibration) {
    Start(true);
    board_set_root(m_Root.dir().c_str());
    loadNandConfig();
    // Read as two rows of three over the divisor 65536, this undoes 4 * panel + 64: raw 264 gives
    // (264 * 16384 - 1048576) / 65536 = 66 - 16 = 50.
    const int want[7] = {16384, 0, -1048576, 0, 16384, -1048576, 65536};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(want[i], getNandConfig()->ts[i]) << i;
    kill(m_Tool->pid(), SIGTERM);
    EXPECT_EQ(0, m_Tool->wait_exit(5000));
}

}  // namespace
