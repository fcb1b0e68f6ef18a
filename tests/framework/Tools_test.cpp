/*
 * Checks the sysfs attribute reader, the deferred call object and the two shell runners by what
 * they leave behind: returned text, the thread a callback ran on, and files and log lines. The
 * tests that touch files create a TestRoot first, then write and read back the same paths that the
 * tools are given. A callback on another thread reports through a promise, while a synchronous one
 * is checked straight after the call.
 */
#include "framework/tools/Tools.h"

#include "support/test_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {
using namespace std::chrono_literals;
}

TEST(Tools, SysfsAttrCutsTrailingBlanksButNeverTheFirstByte) {
    TestRoot root;
    struct Case { const char* attr; const char* content; const char* want; };
    const Case cases[] = {
        {"idVendor", "0bda\n", "0bda"},
        {"blank", " ", " "},
        {"blanks", "  \n\t ", " "},
        {"inner", "RTL 8188\r\n", "RTL 8188"},
        {"empty", "", nullptr},
        {"long", nullptr, nullptr},   // filled below
    };
    // 200 bytes exceed the 128 that may be returned. The "long" row has null content, so the
    // second loop skips it and its value is checked on its own.
    std::string long_value(200, 'L');
    for (const Case& c : cases) {
        root.write((std::string("/sys/bus/usb/devices/1-1/") + c.attr).c_str(),
                   c.content ? c.content : long_value);
    }
    for (const Case& c : cases) {
        if (!c.content) continue;
        const char* got = sysfs_attr("1-1", c.attr);
        if (c.want) {
            ASSERT_NE(got, nullptr) << c.attr;
            EXPECT_STREQ(got, c.want) << c.attr;
        } else {
            EXPECT_EQ(got, nullptr) << c.attr;
        }
    }
    const char* got = sysfs_attr("1-1", "long");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), std::string(128, 'L')) << "at most 128 bytes";
    EXPECT_EQ(sysfs_attr("9-9", "idVendor"), nullptr);
    EXPECT_EQ(sysfs_attr("1-1", "missing"), nullptr);
    // Four parent steps from /sys/bus/usb/devices lead to the root, so the joined path would name
    // /etc/passwd; null is expected instead.
    EXPECT_EQ(sysfs_attr("../../../../etc", "passwd"), nullptr);
    EXPECT_EQ(sysfs_attr(nullptr, "idVendor"), nullptr);
}

TEST(Tools, LaterRunsOnItsOwnThreadAfterTheObjectIsGone) {
    // The promise lives outside the inner block because the callback holds it by reference and may
    // run after the later object has been destroyed.
    std::promise<std::thread::id> ran;
    auto caller = std::this_thread::get_id();
    {
        auto deferred = std::make_unique<later>(10, true, [&ran](int x) {
            EXPECT_EQ(x, 42);
            ran.set_value(std::this_thread::get_id());
        }, 42);
    }
    auto f = ran.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_NE(f.get(), caller);
}

TEST(Tools, LaterWithoutAsyncCallsOnTheCallersThread) {
    std::thread::id where;
    std::string arg = "copied";
    // With false the call must be finished when the constructor returns, so where can be read
    // without waiting.
    later(1, false, [&where](const std::string& s) {
        where = std::this_thread::get_id();
        EXPECT_EQ(s, "copied");
    }, arg);
    EXPECT_EQ(where, std::this_thread::get_id());
}

TEST(Tools, ShellRunnersJoinWordsAndWaitForTheCommand) {
    TestRoot root;
    root.write("/mnt/sdcard/a.txt", "A");
    // A command that works gives 1, and so does a refused one in the next test, so only the files
    // and the log tell the two apart.
    EXPECT_EQ(simpleTwoArgCmd("cp -f", "/mnt/sdcard/a.txt", "/mnt/sdcard/b.txt"), 1);
    EXPECT_EQ(root.read("/mnt/sdcard/b.txt"), "A") << "the copy has finished on return";
    EXPECT_EQ(simpleOneArgCmd("rm -f", "/mnt/sdcard/a.txt"), 1);
    EXPECT_FALSE(root.exists("/mnt/sdcard/a.txt"));
    std::string log = root.read("/run/shell.log");
    EXPECT_NE(log.find("cp -f /mnt/sdcard/a.txt /mnt/sdcard/b.txt"), std::string::npos) << log;
    EXPECT_NE(log.find("rm -f /mnt/sdcard/a.txt"), std::string::npos) << log;
}

TEST(Tools, ShellRunnersRefuseUnsafeOrOverlongLines) {
    TestRoot root;
    root.write("/mnt/sdcard/keep.txt", "K");
    // The path has 12 + 70 + 9 = 91 characters, 97 with "rm -f " in front. Cutting the line could
    // make the command name another file.
    std::string deep = "/mnt/sdcard/" + std::string(70, 'd') + "/keep.txt";
    const char* words[] = {
        "/mnt/sdcard/keep.txt;reboot",
        "/mnt/sdcard/keep.txt $(reboot)",
        "`reboot`",
        "a\nreboot",
        deep.c_str(),
    };
    for (const char* w : words) EXPECT_EQ(simpleOneArgCmd("rm -f", w), 1) << w;
    EXPECT_EQ(simpleTwoArgCmd("cp -f", "/mnt/sdcard/keep.txt", "x|y"), 1);
    // Here the unsafe text sits in the command word, so checking the argument alone would not be
    // enough.
    EXPECT_EQ(simpleOneArgCmd("rm -f; reboot", "/mnt/sdcard/keep.txt"), 1);
    EXPECT_TRUE(root.exists("/mnt/sdcard/keep.txt"));
    std::string log = root.read("/run/shell.log");
    EXPECT_EQ(log.find("reboot"), std::string::npos) << log;
    EXPECT_EQ(log.find("ddd"), std::string::npos) << "an overlong line is refused, not cut";
    EXPECT_TRUE(test_power_events().empty());
}
