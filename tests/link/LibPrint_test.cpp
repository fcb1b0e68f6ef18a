// The link's console lines: the time stamp, the 512-byte cut, the typed form's columns and
// the bundle layout.

#include "link/okarn/lib/LibPrint.h"

#include "board/clock.h"

#include <cstdlib>
#include <functional>
#include <ctime>
#include <gtest/gtest.h>
#include <regex>
#include <string>

namespace {
// Runs f with standard output captured and returns what it printed. GoogleTest allows one stdout
// capture at a time, so f must not start its own.
std::string captured(const std::function<void()>& f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}
}  // namespace

TEST(LibPrint, StampedAndCut) {
    std::string line = captured([] { Print("hello %d\n", 7); });
    // The stamp "<hh:mm:ss.mmm> " takes 15 characters, which is where the offsets below come from.
    EXPECT_TRUE(std::regex_match(line, std::regex("<\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d> hello 7\n"))) << line;
    std::string big(600, 'x');
    std::string cut = captured([&] { Print("%s", big.c_str()); });
    // A 512-byte text buffer holds 511 characters and the terminator. The stamp is not counted in
    // that limit, so the line has 15 + 511 characters.
    EXPECT_EQ(cut.size(), 15u + 511u);
    EXPECT_EQ(cut.substr(15), std::string(511, 'x'));
}

TEST(LibPrint, TypedFormPadsToSixtyColumns) {
    const std::string longer(70, 'y');
    struct Case {
        int type;
        std::string msg;
        // Types 1 to 3 fill the message with dots to 60 columns, so "Wlan" gets 60 - 4 = 56 dots,
        // and a message of 70 is cut to 60. Types 4 to 6 add just a tag, with no padding or
        // newline.
        std::string want;   // after the "<hh:mm:ss> " stamp
    } cases[] = {
        {0, "plain", "plain\n"},
        {1, "Wlan", "[INFO] Wlan" + std::string(56, '.') + "[SUCCEED]\n"},
        {2, "Ap", "[INFO] Ap" + std::string(58, '.') + "[FAILED]\n"},
        {3, "x", "[INFO] x" + std::string(59, '.') + "[OK]\n"},
        {3, "", "[INFO] " + std::string(60, '.') + "[OK]\n"},
        {1, longer, "[INFO] " + longer.substr(0, 60) + "[SUCCEED]\n"},
        {4, "bad", "[ERROR] bad"},
        {5, "hm", "[WARN] hm"},
        {6, "so", "[INFO] so"},
        {9, "raw", "raw"},
    };
    for (const Case& c : cases) {
        std::string line = captured([&] { Print(c.type, "%s", c.msg.c_str()); });
        // This stamp has no milliseconds and is 11 characters long. substr(11) would throw on a
        // shorter line, so the length is checked first.
        ASSERT_GE(line.size(), 11u);
        EXPECT_TRUE(std::regex_match(line.substr(0, 11), std::regex("<\\d\\d:\\d\\d:\\d\\d> "))) << line;
        EXPECT_EQ(line.substr(11), c.want) << c.type << " " << c.msg;
    }
}

TEST(LibPrint, BundleQuotesFieldsByLine) {
    // The backspace parts fields and the form feed parts lines. The run of 1200 is printed as 999
    // characters.
    std::string text = std::string("a\bbc\fd") + "\f" + std::string(1200, 'z');
    std::string out = captured([&] { PrintBundle(text.c_str()); });
    std::string want = "============== Bundle String ==============\n"
                       "[0] \"a\" \"bc\"\n"
                       "[1] \"d\"\n"
                       "[2] \"" + std::string(999, 'z') + "\"\n"
                       "===========================================\n";
    EXPECT_EQ(out, want);
}
