/*
 * Drives CWatchdog against the sandbox device and reads the outcome from /run/watchdog, which
 * read_state() parses into a WatchdogState. Open() and Kick() are first called directly, then the
 * thread launched by Start() is watched through the same file. The thread test speeds up the
 * program clock and sets it back to 1 when it completes, so that later tests run at normal speed.
 */
#include "framework/system/Watchdog.h"

#include "board/clock.h"
#include "support/test_root.h"

#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {
// The sandbox watchdog's state, as the board's device request writes it.
struct WatchdogState {
    // -1 means not read yet, which keeps it apart from a real count of 0.
    int timeout = -1;
    long kicks = -1;
    long long last_ms = -1;
};

WatchdogState read_state(const TestRoot& root) {
    WatchdogState s;
    // sscanf stops at the first part that does not match, so an empty text, or one that ends
    // early, leaves the remaining fields at -1.
    sscanf(root.read("/run/watchdog").c_str(), "timeout=%d\nkicks=%ld\nlast_ms=%lld", &s.timeout, &s.kicks,
           &s.last_ms);
    return s;
}

// Each numbered entry of /proc/self/task is a thread of this process, and its comm file holds the
// thread's name. A thread that ends during the walk merely fails to open and is passed over.
bool has_thread_named(const std::string& name) {
    DIR* d = opendir("/proc/self/task");
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string n;
        if (std::getline(comm, n) && n == name) found = true;
    }
    closedir(d);
    return found;
}
}  // namespace

TEST(Watchdog, OpenArmsFiveSecondsAndKickRefreshes) {
    TestRoot root;
    CWatchdog w;
    ASSERT_EQ(w.Open(), 0);
    EXPECT_EQ(read_state(root).timeout, 5);
    // The kicks are counted from this value, so the test holds whatever count Open() leaves
    // behind.
    long before = read_state(root).kicks;
    EXPECT_EQ(w.Kick(), 0);
    EXPECT_EQ(w.Kick(), 0);
    EXPECT_EQ(read_state(root).kicks, before + 2);
}

TEST(Watchdog, WithoutADeviceEveryStepFailsAndSaysSo) {
    TestRoot root;
    std::remove(root.path("/dev/watchdog").c_str());
    CWatchdog w;
    testing::internal::CaptureStdout();
    EXPECT_EQ(w.Open(), -1);
    EXPECT_EQ(w.Kick(), -1);
    std::string out = testing::internal::GetCapturedStdout();
    // The line is matched in two pieces, which leaves the text between "Open:" and ": info:" free
    // to change.
    EXPECT_NE(out.find("vexmora/system/Watchdog:Open:"), std::string::npos) << out;
    EXPECT_NE(out.find(": info: open /dev/watchdog failed"), std::string::npos) << out;
    EXPECT_NE(out.find("vexmora/system/Watchdog:Kick:"), std::string::npos) << out;
    EXPECT_NE(out.find(": info: ioctl error"), std::string::npos) << out;
}

// The thread refreshes every 3 s of program time: with the clock 100 times as fast, the
// kicks come quickly, and their program-time stamps are at least 3 s apart.
TEST(Watchdog, ThreadKicksEveryThreeSeconds) {
    TestRoot root;
    board_clock_reset(100);
    {
        CWatchdog w;
        ASSERT_EQ(w.Start(0, 0), 0);
        WatchdogState first, last;
        // The deadline uses the host clock, which the faster rate does not touch; a thread that
        // never kicks fails the checks after 30 s and does not hang the run.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            WatchdogState s = read_state(root);
            // first is taken once, at the first counted kick, and the loop ends three kicks later,
            // for example at 1 and 4.
            if (s.kicks >= 1 && first.kicks < 0) first = s;
            last = s;
            if (first.kicks >= 0 && last.kicks >= first.kicks + 3) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_GE(first.kicks, 1);
        ASSERT_GE(last.kicks, first.kicks + 3);
        EXPECT_EQ(last.timeout, 5);
        // For three kicks the stamps must lie at least 9000 ms apart, about 90 ms of host time at
        // this rate. There is no upper bound, since a busy host may delay a kick.
        EXPECT_GE(last.last_ms - first.last_ms, 3000LL * (last.kicks - first.kicks));
        EXPECT_TRUE(has_thread_named("Watchdog"));
    }   // destruction stops the thread
    board_clock_reset(1);
}

TEST(Watchdog, OneProgramWatchdog) {
    EXPECT_EQ(CWatchdog::get(), CWatchdog::get());
    EXPECT_FALSE(CWatchdog::get()->IsRunning());   // taken, not started
}

// A watchdog that never opened its device must not close descriptor 0 on its way out.
TEST(Watchdog, DestroyingAnUnopenedWatchdogClosesNothing) {
    // open() returns the lowest free descriptor, so /dev/null takes number 0 if the process was
    // started without it. The last check needs it open beforehand.
    if (fcntl(0, F_GETFD) < 0) {
        ASSERT_EQ(open("/dev/null", O_RDONLY), 0);
    }
    { CWatchdog w; }
    EXPECT_NE(fcntl(0, F_GETFD), -1);
}
