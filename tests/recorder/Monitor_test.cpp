// The vehicle monitor: ignition, supply and temperature reports read from the board input's
// FIFO and the attribute files, on a clock the test sets; decisions read back from the tasks'
// queues, the event log, the facade's channel, the shell and the prompts.

#include "recorder/device/Monitor.h"

#include "board/clock.h"
#include "board/input.h"
#include "framework/api/api.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "framework/tools/Tools.h"
#include "recorder/device/Sound.h"
#include "recorder/device/sensor_clock.h"
#include "recorder/system/Voltage.h"
#include "recorder/tasks/TaskCommands.h"
#include "support/test_root.h"
#include "task_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <linux/input.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {
using Log = std::vector<std::string>;

constexpr const char* kDriver = "/sys/bus/platform/drivers/vexmora/vexmora.21/";

// Atomic because the monitor's own thread reads it in the thread test while the test body moves it
// on.
std::atomic<int64_t> g_NowMs{0};
int64_t test_clock() { return g_NowMs.load(); }
// The tests count in whole seconds and the clock handed to the monitor in milliseconds:
// at_second(1001) makes test_clock return 1001000.
void at_second(int64_t s) { g_NowMs = s * 1000; }

// The facade's channel and its release, in order.
std::mutex g_ChannelMutex;
// Guarded by g_ChannelMutex, since the callbacks can also run on the monitor's thread. The order
// of the notes matters: a power-off must show its event before the release.
Log g_Channel;
void channel_note(const std::string& s) {
    std::lock_guard<std::mutex> lock(g_ChannelMutex);
    g_Channel.push_back(s);
}
// Hands over the notes and leaves the list empty, so that a check sees only what came since the
// previous call.
Log take_channel() {
    std::lock_guard<std::mutex> lock(g_ChannelMutex);
    Log out;
    out.swap(g_Channel);
    return out;
}

// Holds the file root, a probe on each of three task queues and the writing end of the board
// input. The root is declared first, so the probes and the tests' monitors are gone before it is.
// Most tests drive the monitor on their own thread through Report or UpdateThermal; only the
// thread test starts it.
struct MonitorTest : testing::Test {
    TestRoot root;
    QueueProbe main_queue{TASK_KEY_MAIN};
    QueueProbe gui{TASK_KEY_GUI};
    QueueProbe encoder{TASK_KEY_ENDECODER};
    int writer = -1;

    // Puts the process-wide flags and debug switches back to a known state, since they outlive a
    // single test. The logs are emptied after the clock, channel and input are set up, so that a
    // test reads back only its own effects.
    void SetUp() override {
        root.write("/mnt/sdcard/Configs/.keep", "");
        reset_task_state();
        Environment::SetOper(SS_OPER_DRIVE);
        Environment::SetSysOper(SS_OPER_DRIVE);
        Environment::g_confirmAccOn = false;
        Environment::g_confirmAccOff = false;
        Environment::g_flagAccPowerKeyLock = false;
        Environment::g_flagJackout = false;
        SysStatus* status = getSysStatus();
        status->thermalStatus = 0;
        status->dbgDummyTemp = 0;
        status->dbgTempCheck = 0;
        status->dbgLogSecret = 0;
        sensor_set_clock(test_clock);
        at_second(1000);
        OpenChannel();
        // Read-write, as the board simulator holds it: a write-only open waits for a reader.
        writer = open(root.path("/dev/input/event0").c_str(), O_RDWR | O_NONBLOCK);
        // A failure here skips the test body but not TearDown, which is why TearDown looks at
        // writer before closing it.
        ASSERT_GE(writer, 0);
        take_channel();
        take_event_log(root);
        take_shell_lines(root);
        take_played_prompts();
        test_power_events();
        // The delayed checks and the timed switch-off run on the program's clock: shortened.
        board_clock_reset(100);
    }
    // The delayed calls are run out first, while the callbacks, the shortened clock and the root
    // still exist. Otherwise a mode check armed by this test could fire during the next one.
    void TearDown() override {
        SettleDelayedCalls();
        if (writer >= 0) close(writer);
        sensor_set_clock(nullptr);
        api_set_msg_callback(nullptr);
        api_set_poweroff_deinit(nullptr);
        CSound::get()->bufSoundRemoveAll();
        board_clock_reset(1);
    }

    // The facade's channel, open again after a power-off released it.
    static void OpenChannel() {
        // Callbacks may come from another thread, so they only append a note. A power-off reads
        // back as "event 66" followed by "deinit".
        api_set_msg_callback([](int id, int, intptr_t, intptr_t) { channel_note("event " + std::to_string(id)); });
        api_set_poweroff_deinit([] { channel_note("deinit"); });
    }
    // Lets every delayed call armed so far run, with both modes reached so that none reboots.
    void SettleDelayedCalls() {
        // The mode check reboots when the mode it waits for was not reached; with both flags set,
        // neither direction of an ignition change can lead to a reboot.
        Environment::g_flagDriveMode = true;
        Environment::g_flagParkMode = true;
        // One second longer than the 12 s of the mode check. At the fixture's scale of 100 these
        // 13 s take about 130 ms.
        WaitLater(13000);
        test_power_events();
    }
    // Waits until a delayed call of ms on the program's clock has run.
    static void WaitLater(int ms) {
        std::atomic<bool> ran{false};
        later(ms, true, [&ran] { ran = true; });
        // The limit is in real time, apart from the scaled clock, so a delayed call that never
        // runs fails the test after 30 s instead of hanging it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!ran && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(ran);
    }

    // The board's report: ignition, supply count, sync, as the driver sends it each second.
    void Report(CMonitor& m, int64_t second, int acc, int count) {
        // The clock moves before the report is read, because the monitor judges both ignition and
        // supply by the second in which a report arrives.
        at_second(second);
        // Code 1 carries the ignition state and code 2 the supply count; the sync event closes the
        // group. All three go out in one write, so OnReceive finds a complete report.
        const board_input_event ev[3] = {{0, 0, EV_MSC, 1, acc}, {0, 0, EV_MSC, 2, count}, {0, 0, EV_SYN, 0, 0}};
        ASSERT_EQ(write(writer, ev, sizeof ev), static_cast<ssize_t>(sizeof ev));
        EXPECT_EQ(m.OnReceive(), 1);
    }
    // The monitor as the device task starts it, with these board attributes read first.
    std::unique_ptr<CMonitor> Monitor(int acc, int count) {
        // Both attributes must be there before OnInit, which takes its first ignition state and
        // supply reading from them.
        root.write((std::string(kDriver) + "acc").c_str(), std::to_string(acc) + "\n");
        root.write((std::string(kDriver) + "voltage").c_str(), std::to_string(count) + "\n");
        // Needed for each new monitor, because a power-off in an earlier case of the same test has
        // released the channel.
        OpenChannel();
        auto m = std::make_unique<CMonitor>();
        m->OnInit();
        return m;
    }
    Log Played() {
        // Runs one pass of the prompt queue on the test's thread, so whatever the monitor queued
        // has been played by the time the names are read.
        CSound::get()->Process(1);
        return take_played_prompts();
    }
    // Copies the posted commands and empties the queue, so the next call returns only later ones.
    // Calling it for its side effect alone drains the queue.
    std::vector<Posted> Sent(QueueProbe& q) {
        std::vector<Posted> out = q.all();
        q.clear();
        return out;
    }
};

// Compares the command and its first parameter only; p0 defaults to 0 for commands that are
// expected to carry none.
bool is(const Posted& p, int command, intptr_t p0 = 0) { return p.command == command && p.p[0] == p0; }

// A change counts once more than five seconds have passed since the last report that agreed with
// the kept state. With that report at 1010, off at 1015 is 5 s and ignored, off at 1016 is 6 s and
// kept. After the menu the window starts anew at 1021, so 1026 is still too early and 1027 is not.
// The state read by OnInit opens no window, so a differing first report at 1001 counts at once.
TEST_F(MonitorTest, IgnitionChangeIsKeptOnceItOutlastsFiveSeconds) {
    struct Step { int64_t second; int acc; bool menu; };
    struct Case {
        const char* name;
        int start_acc;
        bool special;
        std::vector<Step> reports;
        std::vector<int> acc_after;   // systemACC after each report
    };
    const Case cases[] = {
        {"the first differing report is kept at once", 1, false, {{1001, 0, false}}, {0}},
        {"last on at 10: off at 15 not kept, at 16 kept", 1, false,
         {{1010, 1, false}, {1015, 0, false}, {1016, 0, false}}, {1, 1, 0}},
        {"a report after a menu only restarts the window", 1, false,
         {{1010, 1, false}, {1020, 0, true}, {1021, 0, false}, {1026, 0, false}, {1027, 0, false}},
         {1, 1, 1, 1, 0}},
        {"driver assistance's special mode is always on", 1, true, {{1001, 0, false}, {1100, 0, false}}, {1, 1}},
        {"off again after being kept on", 0, false,
         {{1001, 1, false}, {1002, 1, false}, {1007, 0, false}, {1008, 0, false}}, {1, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_task_state();
        Environment::m_boolAdasSpecialMode = c.special;
        at_second(1000);
        auto m = Monitor(c.start_acc, 320);
        EXPECT_EQ(getSysStatus()->systemACC, c.special ? 1 : c.start_acc) << "taken without a decision";
        // Taking over the first state must not restart the encoder; only a change decided from a
        // report does.
        EXPECT_TRUE(Sent(encoder).empty());
        for (size_t i = 0; i < c.reports.size(); ++i) {
            // Set before the report, as the monitor looks at the menu state while it handles the
            // report.
            Environment::SetSysOper(c.reports[i].menu ? SS_OPER_MENU : SS_OPER_DRIVE);
            Report(*m, c.reports[i].second, c.reports[i].acc, 320);
            EXPECT_EQ(getSysStatus()->systemACC, c.acc_after[i]) << "report " << i;
        }
        Environment::SetSysOper(SS_OPER_DRIVE);
        Environment::m_boolAdasSpecialMode = false;
        // The ignition changes of this case have posted commands; they are dropped here so that
        // the next case's check on the encoder queue starts from nothing.
        Sent(encoder);
        Sent(gui);
        Sent(main_queue);
    }
}

// One ignition change per case, made by a single report that differs from the state at start and
// is therefore kept at once. Ignition off with parking recording disabled powers the device off;
// the other cases restart the encoder instead, in a mode that depends on the direction and on
// parkRearOn: 0 or 2 for off, 1 or 2 for on.
TEST_F(MonitorTest, IgnitionOffParksOrPowersOffAndOnDrives) {
    struct Case {
        const char* name;
        int park_record, park_rear;
        int from, to;
        int restart_mode;            // -1: no restart
        std::vector<int> gui_ids;
        Log events;
    };
    const Case cases[] = {
        {"off, parking recording disabled", 0, 0, 1, 0, -1, {}, {"ACC OFF", "VOLTAGE 12.91", "POWER NPSOF"}},
        {"off, rear camera off when parked", 1, 1, 1, 0, 0, {MSG_TOPARK_READY}, {"ACC OFF", "VOLTAGE 12.91"}},
        {"off, rear camera on", 1, 2, 1, 0, 2, {MSG_TOPARK_READY}, {"ACC OFF", "VOLTAGE 12.91"}},
        {"on, rear camera off when parked", 1, 1, 0, 1, 1, {}, {"ACC ON", "VOLTAGE 12.91"}},
        {"on", 1, 0, 0, 1, 2, {}, {"ACC ON", "VOLTAGE 12.91"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_task_state();
        getNandConfig()->parkRecordOn = c.park_record;
        getNandConfig()->parkRearOn = c.park_rear;
        // Set so that its clearing by ignition on can be seen below.
        getSysStatus()->gpsAlarm = 1;
        Environment::m_restartEncorderMode = -1;
        auto m = Monitor(c.from, 320);
        // Drops whatever starting the monitor has logged, leaving only the entries of the change.
        take_event_log(root);
        Report(*m, 1001, c.to, 320);
        EXPECT_EQ(getSysStatus()->systemACC, c.to);
        Log events = take_event_log(root);
        // "VOLTAGE 12.91" is 13 characters long, so the cut keeps two decimals and the comparison
        // does not depend on the digits after them.
        for (std::string& e : events)
            if (e.rfind("VOLTAGE", 0) == 0) e = e.substr(0, 13);
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(Environment::g_confirmAccOn.load(), c.to == 1);
        EXPECT_EQ(Environment::g_confirmAccOff.load(), c.to == 0);
        EXPECT_FALSE(Environment::m_FlagStart);
        const std::vector<Posted> restarts = Sent(encoder);
        const std::vector<Posted> to_main = Sent(main_queue);
        if (c.restart_mode < 0) {
            EXPECT_TRUE(restarts.empty());
            EXPECT_EQ(getSysStatus()->powerOff, SYSTEM_QUIT_REASON_PARKOFF);
            // The event has to reach the facade before its channel is released, so the order of
            // the two notes is part of the check.
            EXPECT_EQ(take_channel(), (Log{"event 66", "deinit"}));
            ASSERT_EQ(to_main.size(), 1u);
            EXPECT_TRUE(is(to_main[0], CMD_POWEROFF, SYSTEM_QUIT_REASON_PARKOFF));
        } else {
            ASSERT_EQ(restarts.size(), 1u);
            EXPECT_TRUE(is(restarts[0], CMD_ENCORD_RESTART));
            EXPECT_EQ(Environment::m_restartEncorderMode, c.restart_mode);
            EXPECT_TRUE(to_main.empty());
            EXPECT_TRUE(take_channel().empty());
        }
        EXPECT_EQ(gui.notify_ids(), c.gui_ids);
        gui.clear();
        if (c.to == 1) EXPECT_EQ(getSysStatus()->gpsAlarm, 0);
        // The change locks the power key for a while; the lock is lifted by hand so that it does
        // not reach into the next case.
        Environment::g_flagAccPowerKeyLock = false;
    }
}

TEST_F(MonitorTest, ModeCheckRebootsOnlyWhenTheNewModeWasNotReached) {
    board_clock_reset(20);   // 12 s of the program's clock in 0.6 s
    for (bool reached : {false, true}) {
        SCOPED_TRACE(reached ? "park reached" : "park not reached");
        reset_task_state();
        getNandConfig()->parkRecordOn = 1;
        auto m = Monitor(1, 320);
        Report(*m, 1001, 0, 320);
        // Set after the report, standing in for the task that would confirm the mode while the
        // check is still pending.
        if (reached) Environment::g_flagParkMode = true;   // the encoder-control task's part
        // Both start at the opposite of what is expected, so a delayed call that did not run would
        // show up as a failure.
        std::atomic<bool> locked_at_1s{false}, locked_at_6s{true};
        later(1000, true, [&] { locked_at_1s = Environment::g_flagAccPowerKeyLock.load(); });
        later(6000, true, [&] { locked_at_6s = Environment::g_flagAccPowerKeyLock.load(); });
        // Outlasts the 12 s mode check and both probes above, which write to locals of this round
        // and must have run before it ends.
        WaitLater(15000);
        EXPECT_TRUE(locked_at_1s) << "the power key is ignored for 3 s";
        EXPECT_FALSE(locked_at_6s);
        EXPECT_EQ(test_power_events(), reached ? Log{} : Log{"reboot"});
        EXPECT_EQ(take_shell_lines(root), reached ? Log{} : Log{"reboot"});
    }
}

// Two rules lead to the same switch-off. A supply below 8 V acts in any mode, but only once a
// later second has begun: 185 at second 1000 does nothing, while at 1001 it acts. It also acts
// when the low reading is an earlier one of the last three, as with 150 followed by 320. The
// second rule applies to parking only and needs a minute below the voltage chosen by parkVoltage.
TEST_F(MonitorTest, SupplyLossAndAFlatParkedBatterySwitchOff) {
    struct Reading { int64_t second; int count; };
    struct Case {
        const char* name;
        int oper;
        int park_voltage;
        std::vector<Reading> readings;   // after the first, taken by OnInit at second 1000
        int first_count;
        const char* text;                // the switch-off's event-log text, or null
        size_t off_at;                   // index of the reading that switches off
    };
    // Indexes 0 to 2 are good readings, and index 3 is the first at 8.88 V, in second 1004. The
    // sixtieth low reading is index 62, in second 1063, which is where the switch-off is expected;
    // the list runs on to 1070 so that a late one would be noticed.
    std::vector<Reading> flat_from_1004;
    for (int64_t s = 1001; s <= 1003; ++s) flat_from_1004.push_back({s, 320});
    for (int64_t s = 1004; s <= 1070; ++s) flat_from_1004.push_back({s, 208});
    // The same shape with 283, which is 11.49 V: 71 low readings, longer than the minute, yet
    // above the 9 V limit of choice 2.
    std::vector<Reading> weak_for_70s = {{1001, 320}, {1002, 320}, {1003, 320}};
    for (int64_t s = 1004; s <= 1074; ++s) weak_for_70s.push_back({s, 283});
    const Case cases[] = {
        {"the first reading never switches off", SS_OPER_DRIVE, 4, {}, 100, nullptr, 0},
        {"below 8 V in the last good second: nothing", SS_OPER_DRIVE, 4, {{1000, 185}}, 320, nullptr, 0},
        {"below 8 V a second later", SS_OPER_DRIVE, 4, {{1000, 320}, {1001, 185}}, 320, "DCUP", 1},
        {"a dead reading among the last three", SS_OPER_DRIVE, 4, {{1000, 150}, {1001, 320}}, 320, "DCUP", 1},
        {"parked at 8.88 V past 59 s", SS_OPER_PARK, 2, flat_from_1004, 320, "LPSOF", 3 + 60 - 1},
        {"parked at 11.49 V for 70 s: above 9 V", SS_OPER_PARK, 2, weak_for_70s, 320, nullptr, 0},
        {"parked, no cut-off", SS_OPER_PARK, 6, flat_from_1004, 320, nullptr, 0},
        {"parked, a choice past the table", SS_OPER_PARK, 7, flat_from_1004, 320, nullptr, 0},
        {"8.88 V in drive", SS_OPER_DRIVE, 2, flat_from_1004, 320, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_task_state();
        Environment::g_flagJackout = false;
        Environment::SetOper(c.oper);
        getSysParam()->parkVoltage = c.park_voltage;
        at_second(1000);
        auto m = Monitor(1, c.first_count);
        take_event_log(root);
        size_t off = 0;
        bool switched = false;
        // Stops at the first switch-off, so off ends up as the index of the reading that caused
        // it, or of the last reading if none did.
        for (size_t i = 0; i < c.readings.size() && !switched; ++i) {
            Report(*m, c.readings[i].second, 1, c.readings[i].count);
            switched = getSysStatus()->powerOff != 0;
            off = i;
        }
        // The stored voltage is that of the latest reading alone, not a mean of several. Without
        // further readings it is the one OnInit took.
        EXPECT_DOUBLE_EQ(getSysStatus()->systemVoltage,
                         convVoltage(c.readings.empty() ? c.first_count : c.readings[off].count));
        if (!c.text) {
            EXPECT_FALSE(switched);
            EXPECT_TRUE(take_channel().empty());
            continue;
        }
        ASSERT_TRUE(switched);
        EXPECT_EQ(off, c.off_at);
        EXPECT_EQ(getSysStatus()->powerOff, SYSTEM_QUIT_REASON_JACKOUT);
        // Both rules give the same quit reason; the flag and the event-log text tell a lost supply
        // from a flat parked battery.
        EXPECT_EQ(Environment::g_flagJackout.load(), std::string(c.text) == "DCUP");
        EXPECT_EQ(take_channel(), (Log{"event 66", "deinit"}));
        EXPECT_EQ(take_event_log(root), Log{std::string("POWER ") + c.text});
        EXPECT_EQ(take_played_prompts(), Log{"03.wav"}) << "played alone, at once";
        EXPECT_EQ(take_shell_lines(root), (Log{"echo 1 > /sys/rk816/jack", "echo 0 > /sys/rk816/tshutdown"}));
        // The shell line has really written into the root, so the file can be read back as well.
        EXPECT_EQ(root.read("/sys/rk816/jack"), "1\n");
        EXPECT_TRUE(Sent(main_queue).empty()) << "the main task is not involved";
        test_power_events();
        // Back to 0, the value the reading loop takes to mean that nothing has switched off yet.
        getSysStatus()->powerOff = 0;
    }
}

TEST_F(MonitorTest, TwentyFourVoltVehiclesStartAboveNineteenVolts) {
    for (int count : {479, 480, 620}) {
        SCOPED_TRACE(count);
        auto m = Monitor(1, count);
        const double v = convVoltage(count);
        EXPECT_EQ(getSysStatus()->voltageSystem, v > 19.0 ? 2 : 1) << v;
    }
    // The loop derives its expectation from convVoltage, so these two lines pin that 479 and 480
    // really lie on either side of 19 V.
    EXPECT_LT(convVoltage(479), 19.0);
    EXPECT_GT(convVoltage(480), 19.0);
}

TEST_F(MonitorTest, TemperatureTurnsTheScreenHotAndPowersOffWhenOverheated) {
    // A null thermtop removes the attribute, a gui_id of 0 means no message and a null prompt
    // means silence. The celsius value is not compared in the overheating cases.
    struct Step { const char* thermtop; int celsius; int status; int gui_id; const char* prompt; };
    struct Case { const char* name; std::vector<Step> steps; bool overheat; };
    // A lower reading is a hotter one: 700 gives 63 degrees, 352 gives 106. Message and prompt
    // belong to the change of state, not to each hot reading: 394 announces the heat once, 405 at
    // 99 degrees stays hot, and a second 394 is silent. Only 440, at 94 degrees, brings the screen
    // back.
    const Case cases[] = {
        {"hot, still hot, normal",
         {{"700", 63, 0, 0, nullptr}, {"394", 100, 1, MSG_THERMAL_LCD, "11.wav"}, {"405", 99, 1, 0, nullptr},
          {"394", 100, 1, 0, nullptr}, {"440", 94, 0, MSG_LCD_NORMAL, nullptr}},
         false},
        {"overheated", {{"352", 106, 2, 0, nullptr}}, true},
        {"hotter than the table", {{"266", 0, 2, 0, nullptr}}, true},
        {"an unreadable attribute is no reading", {{nullptr, 0, 0, 0, nullptr}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_task_state();
        getSysStatus()->thermalStatus = 0;
        auto m = Monitor(1, 320);
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.thermtop ? s.thermtop : "none");
            const std::string attr = std::string(kDriver) + "thermtop";
            if (s.thermtop) root.write(attr.c_str(), std::string(s.thermtop) + "\n");
            else unlink(root.path(attr.c_str()).c_str());
            m->UpdateThermal();
            EXPECT_EQ(getSysStatus()->thermalStatus, s.status);
            if (!c.overheat) EXPECT_EQ(getSysStatus()->systemThermal, s.celsius);
            EXPECT_EQ(gui.notify_ids(), s.gui_id ? std::vector<int>{s.gui_id} : std::vector<int>{});
            gui.clear();
            EXPECT_EQ(Played(), s.prompt ? Log{s.prompt} : Log{});
        }
        // Unlike a lost supply, overheating goes through the main task, which is sent the
        // power-off command with its reason.
        const std::vector<Posted> to_main = Sent(main_queue);
        if (c.overheat) {
            EXPECT_EQ(getSysStatus()->powerOff, SYSTEM_QUIT_REASON_THREMAL);
            EXPECT_EQ(take_channel(), (Log{"event 66", "deinit"}));
            ASSERT_EQ(to_main.size(), 1u);
            EXPECT_TRUE(is(to_main[0], CMD_POWEROFF, SYSTEM_QUIT_REASON_THREMAL));
        } else {
            EXPECT_TRUE(to_main.empty());
            EXPECT_TRUE(take_channel().empty());
        }
        getSysStatus()->powerOff = 0;
    }
}

// The test mode replaces the measured temperature by a series that moves on with each
// UpdateThermal. With dbgTempCheck set, the temperatures are still recorded but neither the hot
// state nor the power-off follows.
TEST_F(MonitorTest, TemperatureTestModeRunsHotThenOverheated) {
    for (bool check_only : {false, true}) {
        SCOPED_TRACE(check_only ? "checking only" : "acting");
        reset_task_state();
        SysStatus* status = getSysStatus();
        status->thermalStatus = 0;
        status->dbgDummyTemp = 1;
        status->dbgTempCheck = check_only;
        auto m = Monitor(1, 320);
        // These 64 calls are steps 0 to 63, the last of them at 100 degrees; the next call is step
        // 64.
        for (int step = 0; step < 64; ++step) m->UpdateThermal();
        EXPECT_EQ(status->systemThermal, 100);
        EXPECT_EQ(status->thermalStatus, check_only ? 0 : 1);
        m->UpdateThermal();   // step 64: 107 degrees
        EXPECT_EQ(status->powerOff, check_only ? 0 : SYSTEM_QUIT_REASON_THREMAL);
        if (check_only) {
            EXPECT_EQ(status->systemThermal, 107);
            // Ten more calls, steps 65 to 74, so the last one is the first to measure again.
            for (int step = 65; step < 75; ++step) m->UpdateThermal();
            EXPECT_EQ(status->systemThermal, 63) << "the measured temperature from step 74 on";
        }
        status->dbgDummyTemp = 0;
        status->dbgTempCheck = 0;
        status->powerOff = 0;
        // Nothing here plays the prompt queue, so the hot prompt of the acting round is removed
        // before it can sound later.
        CSound::get()->bufSoundRemoveAll();
        Sent(main_queue);
        gui.clear();
        take_channel();
    }
}

// The running thread: the watch every 6 s of the monotonic clock, also when the wall clock is
// set back and when no board input exists; a lost supply stops the monitor.
TEST_F(MonitorTest, ThreadWatchesOnTheMonotonicClockAndStopsAfterASwitchOff) {
    // The round with the input has to come first: the other one deletes the device's name file and
    // does not put it back.
    for (bool input : {true, false}) {
        SCOPED_TRACE(input ? "with the board input" : "without a vexmora device");
        reset_task_state();
        if (!input) unlink(root.path("/sys/class/input/input0/name").c_str());
        root.write((std::string(kDriver) + "thermtop").c_str(), "500\n");
        at_second(2000);
        auto m = Monitor(1, 320);
        // Cleared so that the 87 degrees, which is what 500 stands for in the thermistor table,
        // can only come from the running thread's watch.
        getSysStatus()->systemThermal = 0;
        ASSERT_EQ(m->Start(0, 0), 0);
        // One day back, after the thread has started; a watch timed by the wall clock would then
        // not come due within the test.
        struct timespec back = {board_time(nullptr) - 86400, 0};
        board_settime(&back);
        // The watch comes 6 s after the thread's start, whenever that was.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Each round moves the test clock on by one second in about 10 ms, so six seconds pass
        // quickly. It keeps moving until the watch has run, as the thread may take its starting
        // time late.
        for (int64_t s = 2000; getSysStatus()->systemThermal != 87 && std::chrono::steady_clock::now() < end; ++s) {
            at_second(s);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(getSysStatus()->systemThermal, 87);
        if (input) {
            const board_input_event ev[3] = {{0, 0, EV_MSC, 1, 1}, {0, 0, EV_MSC, 2, 185}, {0, 0, EV_SYN, 0, 0}};
            // One second past the last value, because a low supply in the same second as the last
            // good reading does not switch off. The report is written directly, since here the
            // thread reads it and Report would call OnReceive from the test as well.
            at_second(g_NowMs / 1000 + 1);
            ASSERT_EQ(write(writer, ev, sizeof ev), static_cast<ssize_t>(sizeof ev));
            while (m->IsRunning() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_FALSE(m->IsRunning()) << "a switch-off for a lost supply stops the monitor";
            EXPECT_EQ(getSysStatus()->powerOff, SYSTEM_QUIT_REASON_JACKOUT);
        }
        // The monitor goes before the shared state is cleared, so that in the round without input,
        // where it was still running, it leaves nothing behind for later.
        m.reset();
        getSysStatus()->powerOff = 0;
        take_channel();
        take_played_prompts();
    }
}

// The result is a whole degree, with no values in between: 394 is still 100, and 101 begins by
// 393.88. The ends hold at -40 and 120, so a reading of 0 also gives 120.
TEST(Thermistor, TableEdges) {
    struct Case { double reading; double celsius; };
    const Case cases[] = {
        {1021, -40}, {1020.29, -39}, {993.62, 1}, {700, 63}, {394, 100}, {393.88, 101},
        {351.59, 107}, {352, 106}, {266.3, 120}, {266.29, 120}, {0, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reading);
        EXPECT_EQ(thermistor_celsius(c.reading), c.celsius);
    }
}

}  // namespace
