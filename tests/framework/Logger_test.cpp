/*
 * Checks the event log kept on the card and its echo on the console. A write turns stamp, padded
 * tag and text into one line, appends it to the file and prints it in bold green, but does neither
 * when the card is not mounted. The fixture gives each test a temporary card and a set time, so
 * whole lines can be compared. Most tests capture stdout around the writes, either to check the
 * echo or to keep it out of the test output. The last test looks at the logger's thread instead.
 */
#include "framework/system/Logger.h"

#include "board/clock.h"
#include "fsmanage/fs_card.h"
#include "support/test_root.h"

#include <cstring>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {
constexpr const char* kLog = "/mnt/sdcard/Configs/vexmora.log";

// A card with its Configs folder, as the settings load leaves it, and a fixed clock.
class EventLog : public testing::Test {
protected:
    void SetUp() override {
        // Writing a file here makes sure the Configs folder exists; the log does not create it,
        // and without it the open fails.
        m_Root.write("/mnt/sdcard/Configs/.keep", "");
        struct timespec ts = {1715933039, 0};   // 2024/05/17 08:03:59 UTC
        board_settime(&ts);
    }
    // The board clock belongs to the process and not to the fixture, so the set time would
    // otherwise carry over into later tests.
    void TearDown() override { board_clock_reset(1); }

    std::vector<std::string> lines() const {
        std::istringstream in(m_Root.read(kLog));
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }

    TestRoot m_Root;
};

// ASSERT macros need a function returning void, and a failure leaves this helper only, not the
// test that called it. The state is read first so that its other fields are written back as they
// were.
void set_mounted(int mounted) {
    fs_card_state st;
    ASSERT_EQ(fs_card_get_state(&st), 0);
    st.mounted = mounted;
    ASSERT_EQ(fs_card_set_state(&st), 0);
}
}  // namespace

// Tags are padded to 12 characters, so ACC gets nine blanks; a longer tag is written whole and
// pushes the bracket to the right.
TEST_F(EventLog, LineHasStampPaddedTagAndText) {
    struct Case {
        const char* tag;
        const char* text;
        const char* want;
    } cases[] = {
        {"ACC", "OFF", "2024/05/17 08:03:59 [ACC         ] OFF"},
        {"SystemQuit", "SYSTEM_QUIT_REASON_THREMAL", "2024/05/17 08:03:59 [SystemQuit  ] SYSTEM_QUIT_REASON_THREMAL"},
        {"TWELVE_CHARS", "x", "2024/05/17 08:03:59 [TWELVE_CHARS] x"},
        {"FOURTEEN_CHARS", "whole", "2024/05/17 08:03:59 [FOURTEEN_CHARS] whole"},
        {"GPS", "", "2024/05/17 08:03:59 [GPS         ] "},
    };
    testing::internal::CaptureStdout();
    for (const Case& c : cases) logger::Write(c.tag, c.text);
    testing::internal::GetCapturedStdout();
    std::vector<std::string> got = lines();
    // This has to stop the test on a mismatch, because the loop below uses the line number as an
    // index into cases.
    ASSERT_EQ(got.size(), sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], cases[i].want);
}

TEST_F(EventLog, EchoesEachLineInBoldGreen) {
    testing::internal::CaptureStdout();
    logger::Write("POWER", "TSOF");
    // The line's own newline is printed inside the colour, so the reset comes on the next console
    // line, after a blank.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\33[1;32m 2024/05/17 08:03:59 [POWER       ] TSOF\n \33[0m\n");
}

// The console echo has a small buffer; the file never loses the end of a long line, and the
// console is never left bold green.
TEST_F(EventLog, LongLinesAreWholeInTheFile) {
    std::string text(300, 'x');
    testing::internal::CaptureStdout();
    logger::Write("GPS", text);
    std::string echo = testing::internal::GetCapturedStdout();
    // The full line is 35 characters of stamp and tag plus 300 of text, far more than the echo
    // holds, so the text is cut and the closing reset kept.
    EXPECT_LT(echo.size(), 128u);
    EXPECT_EQ(echo.substr(echo.size() - 6), " \33[0m\n");
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0], "2024/05/17 08:03:59 [GPS         ] " + text);
}

TEST_F(EventLog, OutsideTextCannotForgeALine) {
    testing::internal::CaptureStdout();
    // A control character becomes one '?', in the tag as well as in the text, so two writes give
    // two lines whatever they contain.
    logger::Write("GPS", "fix\n2024/01/01 00:00:00 [POWER       ] TSOF");
    logger::Write("A\rB", "tab\there");
    testing::internal::GetCapturedStdout();
    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "2024/05/17 08:03:59 [GPS         ] fix?2024/01/01 00:00:00 [POWER       ] TSOF");
    EXPECT_EQ(got[1], "2024/05/17 08:03:59 [A?B         ] tab?here");
}

TEST_F(EventLog, AppendsToWhatIsThere) {
    std::string old(100000, 'o');
    m_Root.write(kLog, old + "\n");
    testing::internal::CaptureStdout();
    logger::Write("MODE", "MENU");
    testing::internal::GetCapturedStdout();
    // The old 100000 characters are compared too, so a write that truncated or rotated the file
    // would fail here.
    EXPECT_EQ(m_Root.read(kLog), old + "\n2024/05/17 08:03:59 [MODE        ] MENU\n");
}

TEST_F(EventLog, NothingWithoutAMountedCard) {
    // The folder is still there and writable; the mounted flag alone has to stop both the file and
    // the echo.
    set_mounted(0);
    testing::internal::CaptureStdout();
    logger::Write("POWER", "TSOF");
    logger::On();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(m_Root.exists(kLog));
}

TEST_F(EventLog, ReportsAFileItCannotOpen) {
    ASSERT_EQ(system(("rm -rf " + m_Root.path("/mnt/sdcard/Configs")).c_str()), 0);
    testing::internal::CaptureStdout();
    logger::Write("POWER", "TSOF");
    // The error is the whole output: a line that could not be stored is not echoed either.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Couldn't open file named /mnt/sdcard/Configs/vexmora.log\n");
    EXPECT_FALSE(m_Root.exists(kLog));
}

TEST_F(EventLog, StartLineCarriesTheVersion) {
    testing::internal::CaptureStdout();
    logger::On();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(lines().size(), 1u);
    // The version is part of the expected text, so this line has to change together with it.
    EXPECT_EQ(lines()[0], "2024/05/17 08:03:59 [BOOTUP      ] V:3.05.03 LOGGING START");
}

TEST_F(EventLog, LinesOfTwoThreadsNeverMix) {
    board_clock_reset(1);   // a running clock: stamps change while the threads write
    constexpr int kLines = 1000;
    testing::internal::CaptureStdout();
    auto writer = [](const char* tag) {
        for (int i = 0; i < kLines; ++i) logger::Write(tag, "line " + std::to_string(i));
    };
    std::thread a(writer, "ACC"), b(writer, "VOLTAGE");
    a.join();
    b.join();
    testing::internal::GetCapturedStdout();
    // The first group takes ACC with one of its padding blanks, which is why the comparison below
    // is with "ACC "; the remaining blanks fall to \s*.
    std::regex form(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[(ACC |VOLTAGE)\s*\] line (\d+)$)");
    int next[2] = {0, 0};
    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 2u * kLines);
    for (const std::string& l : got) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, form)) << l;
        int who = m[1] == "ACC " ? 0 : 1;
        // A writer numbers its lines from 0, so a lost, doubled or swapped line breaks the count
        // of that writer.
        EXPECT_EQ(std::stoi(m[2]), next[who]++);   // each writer's lines in its order
    }
}

TEST(EventLogThread, IsOneIdleThreadNamedLogger) {
    logger* a = logger::get();
    EXPECT_EQ(a, logger::get());
    EXPECT_TRUE(a->IsRunning());
    bool found = false;
    // The name may not be set yet when get() returns, so the thread list is read up to 2000 times,
    // 5 ms apart, about ten seconds at the most.
    for (int tries = 0; tries < 2000 && !found; ++tries) {   // the thread names itself on start
        DIR* d = opendir("/proc/self/task");
        ASSERT_NE(d, nullptr);
        while (dirent* e = readdir(d)) {
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == "Logger") found = true;
        }
        closedir(d);
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(found);
}
