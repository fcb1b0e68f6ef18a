/*
 * Checks how SystemQuit turns a quit reason into an effect: a delayed power-off, an immediate
 * reboot, a recovery flag or just an error report. The tests make the real call against files
 * under a TestRoot, then read back the shell log, the debug log, the captured stdout and the
 * recorded power events. Reading the power events also takes them away, so the events of one call
 * have to be collected before the next call is made. The debug switch and the clock scale are
 * state shared by the whole process, which the fixture sets before and restores after a test.
 */
#include "framework/system/SystemQuit.h"

#include "board/clock.h"
#include "framework/settings/EtcConfig.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "support/test_root.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {
constexpr const char* kLog = "/mnt/sdcard/Configs/vexmora.log";
constexpr const char* kRecovery = "/sys/bus/platform/drivers/vexmora/vexmora.21/recovery";
constexpr const char* kSwitchOff = "echo 0 > /sys/rk816/shutdown\n";

// The delayed switch-off runs 2 s of program time later; the clock runs 100 times as fast
// here so that the table stays quick, and the events are waited for, never slept for.
class PowerOff : public testing::Test {
protected:
    void SetUp() override {
        m_Root.write("/mnt/sdcard/Configs/.keep", "");
        board_clock_reset(100);
        // The result is thrown away on purpose: this drops power events that an earlier test may
        // have left behind.
        test_power_events();
        getSysStatus()->dbgLogSecret = 0;
    }
    void TearDown() override {
        getSysStatus()->dbgLogSecret = 0;
        // The scale is shared by the process; left at 100, it would speed up the tests that
        // follow.
        board_clock_reset(1);
    }

    // The power events that arrive within a bound of host time; stops at the first.
    static std::vector<std::string> wait_power_events() {
        // The bound is on the host clock, not the scaled one: at 100 times the speed the 2 s delay
        // takes about 20 ms here, so 20 s leaves ample room on a busy machine.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::vector<std::string> got;
        while (got.empty() && std::chrono::steady_clock::now() < until) {
            got = test_power_events();
            if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Empty after a timeout, so a missing event shows up as a failed comparison in the caller
        // and not as a hang.
        return got;
    }

    std::string log_text() const { return m_Root.read(kLog); }
    std::string shell() const { return m_Root.read("/run/shell.log"); }

    TestRoot m_Root;
};
}  // namespace

TEST_F(PowerOff, DelayedSwitchOffForTheSupplyReasons) {
    struct Case {
        int reason;
        const char* logged;   // with debug logging on; null: no line
    } cases[] = {
        {SYSTEM_QUIT_REASON_JACKOUT, "[SystemQuit  ] SYSTEM_QUIT_REASON_JACKOUT\n"},
        {SYSTEM_QUIT_REASON_SHUTDOWN, "[SystemQuit  ] SYSTEM_QUIT_REASON_SHUTDOWN\n"},
        {SYSTEM_QUIT_REASON_PARKOFF, "[SystemQuit  ] SYSTEM_QUIT_REASON_PARKOFF\n"},
        {SYSTEM_QUIT_REASON_THREMAL, "[SystemQuit  ] SYSTEM_QUIT_REASON_THREMAL\n"},
        {SYSTEM_QUIT_REASON_NOSDCARD, nullptr},
    };
    for (int debug : {0, 1}) {
        for (const Case& c : cases) {
            // Both logs are emptied before the call because the checks below compare their content
            // with what this one call writes.
            m_Root.write(kLog, "");
            m_Root.write("/run/shell.log", "");
            getSysStatus()->dbgLogSecret = debug;
            testing::internal::CaptureStdout();
            // Measured in program time, so the full 2000 ms must show although only about 20 ms
            // pass on the host. There is no upper bound: a host delay of 10 ms already counts as a
            // second here.
            int64_t called = board_mono_ms();
            SystemQuit(c.reason);
            std::vector<std::string> events = wait_power_events();
            int64_t elapsed = board_mono_ms() - called;
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(events, std::vector<std::string>{"poweroff"}) << c.reason;
            EXPECT_GE(elapsed, 2000) << c.reason;
            EXPECT_EQ(shell(), kSwitchOff) << c.reason;
            // With a null entry the log must stay empty even while debug logging is on, so
            // NOSDCARD takes the else branch in both rounds.
            if (debug && c.logged) {
                EXPECT_NE(log_text().find(c.logged), std::string::npos) << c.reason << ": " << log_text();
            } else {
                EXPECT_EQ(log_text(), "") << c.reason;
            }
        }
    }
}

TEST_F(PowerOff, RebootReasonsRebootAtOnce) {
    for (int reason : {SYSTEM_QUIT_REASON_REBOOT, SYSTEM_QUIT_USBJACKOUT_REBOOT}) {
        for (int debug : {0, 1}) {
            m_Root.write(kLog, "");
            m_Root.write("/run/shell.log", "");
            getSysStatus()->dbgLogSecret = debug;
            testing::internal::CaptureStdout();
            SystemQuit(reason);
            testing::internal::GetCapturedStdout();
            // Read straight after the call, without waiting: the reboot must already have been
            // recorded when SystemQuit returns.
            EXPECT_EQ(test_power_events(), std::vector<std::string>{"reboot"}) << reason;
            EXPECT_EQ(shell(), "busybox reboot\n");
            // Compares two truth values, so the line must be there with debug 1 and must be absent
            // with debug 0. The command itself is run in both cases.
            EXPECT_EQ(log_text().find("[CMD         ] busybox reboot\n") != std::string::npos, debug == 1)
                << log_text();
        }
    }
}

TEST_F(PowerOff, OtherReasonsOnlyReport) {
    // Values with no action of their own. The error on stdout must come with either debug setting,
    // while the log line depends on the switch.
    for (int reason : {0, 9, -1}) {
        for (int debug : {0, 1}) {
            m_Root.write(kLog, "");
            getSysStatus()->dbgLogSecret = debug;
            testing::internal::CaptureStdout();
            SystemQuit(reason);
            std::string out = testing::internal::GetCapturedStdout();
            EXPECT_NE(out.find("vexmora/system/SystemQuit:SystemQuit:"), std::string::npos) << out;
            EXPECT_NE(out.find(": error: power reason none"), std::string::npos) << out;
            EXPECT_EQ(log_text().find("[SystemQuit  ] power reason none!!!\n") != std::string::npos, debug == 1);
        }
    }
    // The shell log is not emptied inside the loops, so this one check covers all six calls.
    EXPECT_EQ(shell(), "");
    EXPECT_TRUE(test_power_events().empty());
}

// The recovery flag is set and the process goes on; once a format has been requested in
// this run, no later call sets it.
TEST_F(PowerOff, RecoveryFlagUnlessAFormatWasRequested) {
    // This first part needs a process in which no format has been requested yet, because such a
    // request has a lasting effect.
    m_Root.write(kRecovery, "");
    testing::internal::CaptureStdout();
    SystemQuit(SYSTEM_QUIT_REASON_UPDATE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "echo recovery mode !!!!\r");
    EXPECT_EQ(m_Root.read(kRecovery), "recovery\n");
    EXPECT_TRUE(test_power_events().empty());

    m_Root.write(kRecovery, "");
    // Stands for a format request. The next call must consume it: it prints nothing, leaves the
    // recovery file alone and puts the flag back to false.
    Environment::m_FlagFormat = true;
    testing::internal::CaptureStdout();
    SystemQuit(SYSTEM_QUIT_REASON_UPDATE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(Environment::m_FlagFormat);
    EXPECT_EQ(m_Root.read(kRecovery), "");

    // The flag is false again by now, yet the file must stay empty, so the earlier request has to
    // be remembered apart from m_FlagFormat.
    SystemQuit(SYSTEM_QUIT_REASON_UPDATE);
    EXPECT_EQ(m_Root.read(kRecovery), "");
    EXPECT_TRUE(test_power_events().empty());
}

// Debug logging is switched by the first marker file found on the card at start.
TEST_F(PowerOff, DebugLinesFollowTheMarkerFiles) {
    struct Case {
        std::vector<const char*> markers;
        bool logged;
    } cases[] = {
        {{}, false},
        {{"/mnt/sdcard/Configs/log.secret"}, true},
        {{"/mnt/sdcard/debug.xml"}, true},
        {{"/mnt/sdcard/tmposd.xml"}, true},
        {{"/mnt/sdcard/PRODUCT.cfg", "/mnt/sdcard/Configs/log.secret"}, false},   // factory marker wins
    };
    for (const Case& c : cases) {
        // Removes every marker that the table can create, so that a case does not inherit those of
        // the case before it. Removing a missing file just fails, and the result is ignored.
        for (const char* m : {"/mnt/sdcard/PRODUCT.cfg", "/mnt/sdcard/debug.xml", "/mnt/sdcard/Configs/log.secret",
                              "/mnt/sdcard/tmp.xml", "/mnt/sdcard/tmposd.xml"})
            std::remove(m_Root.path(m).c_str());
        for (const char* m : c.markers) m_Root.write(m, "");
        // Must come after the markers are in place, as it derives the debug switch from them. The
        // last case follows one that switched logging on, so loading must also be able to switch
        // it off.
        loadETCConfig();
        m_Root.write(kLog, "");
        testing::internal::CaptureStdout();
        SystemQuit(SYSTEM_QUIT_REASON_THREMAL);
        // Collects the event before the next case starts; otherwise a late power-off would be
        // counted there.
        EXPECT_EQ(wait_power_events(), std::vector<std::string>{"poweroff"});
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(log_text().find("SYSTEM_QUIT_REASON_THREMAL") != std::string::npos, c.logged)
            << (c.markers.empty() ? "none" : c.markers.back());
    }
}
