/*
 * Checks the coloured console output and the millisecond stamp that log lines carry. Output tests
 * run the print call while gtest captures stdout, then compare the text byte for byte or by
 * pattern. Stamp tests set the board clock to a chosen moment first, and the last of them puts the
 * normal rate back. Differences are checked with plain numbers and need no clock.
 */
#include "framework/helper/Debug.h"

#include "board/clock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

namespace {
std::string captured(const std::function<void()>& print) {
    testing::internal::CaptureStdout();
    print();
    return testing::internal::GetCapturedStdout();
}

// Wall time frozen (nearly: a microsecond per host second) at sec.usec.
void freeze_clock_at(time_t sec, long nsec) {
    board_clock_reset(1e-6);
    struct timespec ts = {sec, nsec};
    board_settime(&ts);
}
}  // namespace

TEST(Debug, EscapeFollowsWeightAndColours) {
    struct Case { int bold, fg, bg; const char* escape; };
    // A weight of 0 gives 22 and the other weights tried give 1. Colours 0 to 7 are added to 30 or
    // 40, and a number outside that range falls back to 39 or 49, as 8, -1 and -5 show.
    const Case cases[] = {
        {1, CDebug::Red, CDebug::Default, "\33[1;31;49m"},
        {0, CDebug::Blue, CDebug::Default, "\33[22;34;49m"},
        {7, CDebug::Black, CDebug::White, "\33[1;30;47m"},
        {0, 8, 0, "\33[22;39;40m"},
        {0, -1, 9, "\33[22;39;49m"},
        {0, CDebug::Default, -5, "\33[22;39;49m"},
    };
    for (const Case& c : cases) {
        std::string out = captured([&] { CDebug::Print(c.bold, c.fg, c.bg, "x%d", 5); });
        EXPECT_EQ(out, std::string(c.escape) + "x5\33[0m") << c.escape;
    }
}

TEST(Debug, ShorterFormsCarryTheirOwnEscapes) {
    EXPECT_EQ(captured([] { CDebug::Print(CDebug::Green, CDebug::Black, "a"); }), "\33[32;40ma\33[0m");
    EXPECT_EQ(captured([] { CDebug::Print(CDebug::Yellow, "b"); }), "\33[33mb\33[0m");
    EXPECT_EQ(captured([] { CDebug::Print("c%s", "d"); }), "cd");
}

TEST(Debug, PrintAnswersTheLengthWritten) {
    int n = 0;
    std::string out = captured([&] { n = CDebug::Print(1, 1, 9, "hello"); });
    // The answer counts the escapes too: 10 bytes of colour, 5 of text and 4 of reset make 19.
    EXPECT_EQ(n, static_cast<int>(out.size()));
}

TEST(Debug, InfoAndErrorLinesHaveTheLogForm) {
    testing::internal::CaptureStdout();
    DBG_INFO("vexmora/base/Task", "queue %d ready", 7);
    std::string info = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    DBG_ERROR("vexmora/base/Task", "cannot open message queue");
    std::string error = testing::internal::GetCapturedStdout();
    std::smatch m;
    // TestBody is the method gtest generates for a TEST, so the pattern shows that the macro
    // passes on the name of its calling function.
    ASSERT_TRUE(std::regex_match(info, m, std::regex(
        "\x1b\\[1;32;49m\\[<< *([0-9]+)>> vexmora/base/Task:TestBody:[0-9]+: info: queue 7 ready\n\x1b\\[0m")))
        << info;
    EXPECT_EQ(info.find("[<<"), 10u);
    // Three characters of "[<<" plus the padded stamp of 8 make 11.
    EXPECT_EQ(info.find(">>") - info.find("[<<"), 11u) << "stamp is 8 wide";
    EXPECT_TRUE(std::regex_match(error, std::regex(
        "\x1b\\[1;31;49m\\[<< *[0-9]+>> vexmora/base/Task:TestBody:[0-9]+: error: cannot open message queue\n\x1b\\[0m")))
        << error;
}

TEST(Debug, OverlongLineIsCutButStillReset) {
    std::string text(5000, 'x');
    std::string out = captured([&] { CDebug::Print(1, 2, 9, "%s", text.c_str()); });
    // One byte of the line buffer goes to the terminator; the text gives way so that the four
    // reset bytes still fit.
    ASSERT_EQ(out.size(), static_cast<size_t>(CDebug::kLineSize - 1));
    EXPECT_EQ(out.substr(0, 10), "\33[1;32;49m");
    EXPECT_EQ(out.substr(out.size() - 4), "\33[0m");
    EXPECT_EQ(out.find_first_not_of('x', 10), out.size() - 4);
}

TEST(Debug, MillisecondStampWrapsEveryThousandSeconds) {
    // 1234999.9995 s is 1234999999 whole milliseconds, and the remainder by 1000000 is 999999; the
    // half millisecond is dropped, not rounded up.
    freeze_clock_at(1234999, 999500000);
    EXPECT_EQ(getMTimeStamp(), 999999u);
    freeze_clock_at(1235000, 500000);
    EXPECT_EQ(getMTimeStamp(), 0u);
    freeze_clock_at(17, 42000000);
    EXPECT_EQ(getMTimeStamp(), 17042u);
    board_clock_reset(1);
}

TEST(Debug, DiffCountsAcrossOneWrap) {
    // From 999990 it is 10 ms to the wrap and 10 more after it, hence 20.
    EXPECT_EQ(getMDiff(999990, 10), 20u);
    EXPECT_EQ(getMDiff(100, 350), 250u);
    EXPECT_EQ(getMDiff(5, 5), 0u);
}
