/*
 * Checks the access point actions by their traces: the order of lines in /run/shell.log, the
 * hostapd configuration and the folders under /proc. A cmdline file plays a running daemon, and an
 * Ender removes its folder once the matching kill is logged, so that the process appears to have
 * ended. The Ender has to exist before the action starts and last until it returns, hence the
 * inner blocks.
 */
#include "framework/wifi/WifiAction.h"

#include "support/test_root.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {
constexpr const char* kDnsmasq = "/usr/local/sbin/dnsmasq -O 6 -C /etc/dnsmasq.conf\n";
constexpr const char* kHostapd = "/usr/local/sbin/hostapd -B /tmp/hostapd.conf\n";

// Ends a process of the sandbox's /proc as soon as the shell runner records its kill.
class Ender {
public:
    Ender(const TestRoot& root, int pid) : m_Thread([this, &root, pid] {
        // The trailing newline makes the match exact: a search for pid 12 does not hit the line
        // for pid 120.
        std::string kill = "kill -15 " + std::to_string(pid) + "\n";
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!m_Done && std::chrono::steady_clock::now() < until) {
            if (root.read("/run/shell.log").find(kill) != std::string::npos) {
                system(("rm -rf " + root.path(("/proc/" + std::to_string(pid)).c_str())).c_str());
                return;
            }
            std::this_thread::yield();
        }
    }) {}
    // The flag ends the loop when no kill was logged. The join then guarantees that the thread no
    // longer uses root or this object.
    ~Ender() {
        m_Done = true;
        m_Thread.join();
    }

private:
    // Members are initialised in the order of declaration, so the flag must stay above the thread
    // that reads it.
    std::atomic<bool> m_Done{false};
    std::thread m_Thread;
};
}  // namespace

// The daemons are stopped first, the configuration written, then dnsmasq starts before
// hostapd; the runner records the daemons and starts neither.
TEST(WifiAction, AccessPointOnStopsWritesThenStarts) {
    TestRoot root;
    // The path has 23 characters, and the count of 24 adds the zero byte that ends an argument in
    // cmdline; without the count the string would stop before it.
    root.write("/proc/120/cmdline", std::string("/usr/local/sbin/hostapd\0", 24));
    testing::internal::CaptureStdout();
    {
        Ender ender(root, 120);
        Wifi_Action_AP_On("TELQ_1A2B", "802917364");
    }
    testing::internal::GetCapturedStdout();
    std::string log = root.read("/run/shell.log");
    size_t kill = log.find("kill -15 120\n"), dns = log.find(kDnsmasq), hostapd = log.find(kHostapd);
    // npos is the largest size_t, so a missing dnsmasq line would still satisfy kill < dns;
    // presence is therefore checked first.
    ASSERT_NE(kill, std::string::npos) << log;
    ASSERT_NE(dns, std::string::npos) << log;
    ASSERT_NE(hostapd, std::string::npos) << log;
    EXPECT_LT(kill, dns);
    EXPECT_LT(dns, hostapd);
    EXPECT_NE(root.read("/tmp/hostapd.conf").find("\nssid=TELQ_1A2B\n"), std::string::npos);
}

TEST(WifiAction, ARefusedNameStartsNothing) {
    TestRoot root;
    testing::internal::CaptureStdout();
    // Written as it is, this name would add a "wpa=0" line of its own to the configuration.
    Wifi_Action_AP_On("TELQ_1\nwpa=0", "802917364");
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(root.exists("/tmp/hostapd.conf"));
    std::string log = root.read("/run/shell.log");
    EXPECT_EQ(log.find("dnsmasq"), std::string::npos);
    EXPECT_EQ(log.find("hostapd"), std::string::npos);
}

TEST(WifiAction, AccessPointOffStopsBothDaemons) {
    TestRoot root;
    root.write("/proc/120/cmdline", std::string("/usr/local/sbin/hostapd\0", 24));
    root.write("/proc/130/cmdline", std::string("/usr/local/sbin/dnsmasq\0", 24));
    testing::internal::CaptureStdout();
    {
        Ender a(root, 120), b(root, 130);
        Wifi_Action_AP_Off();
    }
    testing::internal::GetCapturedStdout();
    std::string log = root.read("/run/shell.log");
    // This also holds when the second kill is missing, so the next check is needed too.
    EXPECT_LT(log.find("kill -15 120\n"), log.find("kill -15 130\n"));
    EXPECT_NE(log.find("kill -15 130\n"), std::string::npos);
    EXPECT_FALSE(root.exists("/proc/120"));
    EXPECT_FALSE(root.exists("/proc/130"));
}
