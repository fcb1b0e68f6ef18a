#include "framework/wifi/Process.h"

#include "board/clock.h"
#include "support/test_root.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>

namespace {
// A process of the sandbox's /proc: its arguments, each ended by a zero byte.
void add_process(const TestRoot& root, const std::string& pid, std::initializer_list<const char*> args) {
    std::string cmdline;
    for (const char* a : args) cmdline += std::string(a) + '\0';
    root.write(("/proc/" + pid + "/cmdline").c_str(), cmdline);
}

int count_lines(const std::string& text, const std::string& line) {
    std::istringstream in(text);
    std::string l;
    int n = 0;
    while (std::getline(in, l)) n += (l == line);
    return n;
}

// Restores the real clock rate when a test that sped it up ends.
struct FastClock {
    explicit FastClock(double k) { board_clock_reset(k); }
    ~FastClock() { board_clock_reset(1); }
};
}  // namespace

TEST(Process, FindsAProcessByItsProgramOnly) {
    TestRoot root;
    add_process(root, "99", {"/usr/bin/hostapd_cli", "-i", "wlan0"});
    add_process(root, "120", {"/usr/local/sbin/hostapd", "-B", "/tmp/hostapd.conf"});
    add_process(root, "130", {"dnsmasq", "-O", "6"});
    add_process(root, "140", {"/opt/hostapd-tools/run"});
    add_process(root, "self", {"/usr/local/sbin/hostapd"});
    add_process(root, "0", {"hostapd"});
    struct Case {
        const char* name;
        int want;
    } cases[] = {
        {"hostapd", 120},                   // not hostapd_cli, not a folder named after it
        {"/usr/local/sbin/hostapd", 120},   // the whole program path
        {"dnsmasq", 130},
        {"host", -1},
        {"sbin/hostapd", -1},
        {"", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(GetPidByName(c.name), c.want) << c.name;
}

TEST(Process, ReportsAProcessListItCannotRead) {
    TestRoot root;
    ASSERT_EQ(system(("rm -rf " + root.path("/proc")).c_str()), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(GetPidByName("hostapd"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't open /proc\n");
}

TEST(Process, KillingNothingSendsNothing) {
    TestRoot root;
    EXPECT_EQ(KillByName("hostapd"), 0);
    EXPECT_EQ(root.read("/run/shell.log").find("kill"), std::string::npos);
}

// The kill goes through the shell runner, which only records it here: no host process is
// signalled. A process that stays gets the first signal and one more per round.
TEST(Process, GivesUpOnAProcessThatStays) {
    TestRoot root;
    FastClock fast(100);
    add_process(root, "120", {"/usr/local/sbin/hostapd"});
    testing::internal::CaptureStdout();
    EXPECT_EQ(KillByName("hostapd"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "hostapd: /usr/local/sbin/hostapd\n");
    EXPECT_EQ(count_lines(root.read("/run/shell.log"), "kill -15 120"), 101);
}

TEST(Process, ReturnsOnceTheProcessHasGone) {
    TestRoot root;
    add_process(root, "120", {"/usr/local/sbin/hostapd"});
    std::atomic<bool> done{false};
    std::thread ender([&] {   // the process ends when it sees its signal
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done && std::chrono::steady_clock::now() < until) {
            if (root.read("/run/shell.log").find("kill -15 120\n") != std::string::npos) {
                system(("rm -rf " + root.path("/proc/120")).c_str());
                return;
            }
            std::this_thread::yield();
        }
    });
    testing::internal::CaptureStdout();
    int rc = KillByName("hostapd");
    testing::internal::GetCapturedStdout();
    done = true;
    ender.join();
    EXPECT_EQ(rc, 1);
}

TEST(Process, ExecuteRunsThroughTheShellRunner) {
    TestRoot root;
    EXPECT_EQ(Execute(nullptr), 1);
    EXPECT_EQ(Execute("echo up > /tmp/state"), 0);
    EXPECT_EQ(root.read("/tmp/state"), "up\n");
    EXPECT_EQ(Execute("/usr/local/sbin/hostapd -B /tmp/hostapd.conf"), 0);
    EXPECT_NE(root.read("/run/shell.log").find("/usr/local/sbin/hostapd -B /tmp/hostapd.conf\n"), std::string::npos);
}
