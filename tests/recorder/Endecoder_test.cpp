// The encoder-control task's handlers, run on the test's thread against a recording
// stand-in of the camera pipeline and the player: what each command asks of the pipeline, the
// rear decoder's attributes, the clock, the own queue (re-posted commands) and the GUI's.

#include "recorder/tasks/Endecoder.h"

#include "board/clock.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "pipeline_stand_in.h"
#include "recorder/device/MDProcess.h"
#include "recorder/recorder_hooks.h"
#include "recorder/device/Sound.h"
#include "recorder/tasks/TaskCommands.h"
#include "support/test_root.h"
#include "task_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {
using Log = std::vector<std::string>;

// The path is looked up below the TestRoot directory, so the tests can seed the file and read back
// what the task wrote without a real decoder.
const char* kActive = "/sys/bus/i2c/drivers/tp2825/3-0044/active";
const char* kInit = "/sys/bus/i2c/drivers/tp2825/3-0044/init";
// The three sizes and rates that the pipeline has to be opened with, kept as one line because
// every expected opening ends in it.
const std::string kOpen = "init 1920x1080@30 1280x720@30 1920x1080@30";
// What a start asks for when audio is on. The order counts, since the logs are compared as whole
// vectors: audio and record mode have to be set before init.
const Log kOpenVideo = {"setaudio 1", "record_mode 1", kOpen};
// What closing an open pipeline asks for: transfer and cache are stopped before the deinit.
const Log kClose = {"stop_ts_transfer 1", "stop_cache", "deinit 0"};

// Joins expected logs in the case tables. The left side is taken by value, so kOpenVideo and
// kClose stay unchanged when a longer log is built from them.
Log operator+(Log a, const Log& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Written by the hook, which captures nothing and so needs a variable outside the fixture.
std::atomic<int> g_ScreenTimer{0};

// Gives each test an encoder task whose commands are handled on the test's own thread, with probes
// on its queue and the GUI's. TestRoot is declared first and is therefore destroyed last, after
// everything that may still use its files.
struct EndecoderTest : ::testing::Test {
    TestRoot root;
    QueueProbe own{TASK_KEY_ENDECODER};
    QueueProbe gui{TASK_KEY_GUI};
    std::unique_ptr<CEndecoder> enc;

    void SetUp() override {
        // Puts a Configs directory below the root before the shared state is reset and the task is
        // built.
        root.write("/mnt/sdcard/Configs/.keep", "");
        reset_task_state();
        stand_in::reset();
        recorder_hooks hooks = {};
        // An active call adds 1 and an inactive one 100, so a single sum tells both kinds apart:
        // exactly 1 means one activation and no deactivation.
        hooks.OnScreenUpdateTimer = [](bool active) { g_ScreenTimer += active ? 1 : 100; };
        recorder_hooks_install(&hooks);
        g_ScreenTimer = 0;
        enc = std::make_unique<CEndecoder>(TASK_KEY_ENDECODER);
        // The three logs are emptied after the task is built, so that a test sees what its own
        // commands cause and nothing from the construction.
        stand_in::take();
        take_shell_lines(root);
        take_event_log(root);
    }
    void TearDown() override {
        // The task goes before the hooks are removed, so it can't outlive the table it may call
        // into.
        enc.reset();
        recorder_hooks_install(nullptr);
        CSound::get()->bufSoundRemoveAll();
    }
    void post(int command, intptr_t p0 = 0, intptr_t p1 = 0) {
        // The message goes straight to the handler and past the queue, so its effects can be
        // checked as soon as this returns. The expected 0 also holds for commands the task doesn't
        // know; a null message is the case that gives -1.
        CMessage msg(command, p0, p1, 0, 0);
        EXPECT_EQ(enc->OnMessage(&msg), 0);
    }
    // Runs OnWork until the own command queue is empty.
    void work() {
        for (int i = 0; i < 16; ++i) enc->OnWork();
    }
    // The commands the task posted to its own queue.
    std::vector<int> reposted() {
        std::vector<int> out;
        // The probe is emptied after the copy, so each call reports just what was posted since the
        // one before. A second check in a loop would otherwise see the earlier rounds again.
        for (const Posted& p : own.all()) out.push_back(p.command);
        own.clear();
        return out;
    }
    // Moves the board's wall clock, which the event gap and the GPS time setting work with. Each
    // test that calls this ends with board_clock_reset(1), so that the time it set is not left
    // behind for others.
    void set_wall(time_t t) {
        struct timespec ts = {t, 0};
        board_settime(&ts);
    }
};
}  // namespace

// Walks the flags, the ignition and the parkRearOn setting through one start each. The motion
// detectors on channels 3 and 4 are expected in the rows with the ignition off and absent in those
// with it on, with motion sensing enabled throughout.
TEST_F(EndecoderTest, StartAppliesTheRearDecoderRuleThenOpensThePipeline) {
    struct Case {
        bool first_parking, flag_start;
        int acc, park_rear_on, mic;
        const char* active;   // what the start writes, "" for nothing
        Log pipeline;
    };
    // With flag_start false, acc 1 and park_rear_on 1 the start writes "true", while park_rear_on
    // 2 leaves the file alone. With both flags already true nothing is written even at acc 0 and
    // park_rear_on 1, because neither the boot nor an ignition change is pending.
    const Case cases[] = {
        // The first start after boot: only ignition off with the rear camera off in park.
        {false, true, 0, 1, 1, "false", kOpenVideo + Log{"md_attach 3 {0,0,500,5,1,8}", "md_attach 4 {0,0,500,5,1,80}"}},
        {false, true, 1, 1, 1, "", kOpenVideo},
        {false, true, 0, 0, 1, "", kOpenVideo + Log{"md_attach 3 {0,0,500,5,1,8}", "md_attach 4 {0,0,500,5,1,80}"}},
        // A later start after an ignition change: the decoder follows the ignition.
        {true, false, 0, 1, 1, "false", kOpenVideo + Log{"md_attach 3 {0,0,500,5,1,8}", "md_attach 4 {0,0,500,5,1,80}"}},
        {true, false, 1, 1, 1, "true", kOpenVideo},
        {true, false, 1, 2, 1, "", kOpenVideo},
        {true, true, 0, 1, 1, "", kOpenVideo + Log{"md_attach 3 {0,0,500,5,1,8}", "md_attach 4 {0,0,500,5,1,80}"}},
        // No microphone: audio is switched off before the pipeline opens.
        {true, true, 1, 0, 0, "", Log{"setaudio 0", "setaudio 0", "record_mode 1", kOpen}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first_parking << c.flag_start << c.acc << c.park_rear_on << c.mic);
        DetachMDProcess();
        stand_in::reset();
        // The saved audio setting is put back to 1 for each case, as the start takes it from there
        // for its setaudio call. The row without a microphone expects 0 in both calls.
        parameter_save_video_audio(1);
        // "unset" is a value the task doesn't write, so finding it afterwards proves that the file
        // was left alone. An empty or "true" seed couldn't show that.
        root.write(kActive, "unset\n");
        Environment::g_flagFirstParking = c.first_parking;
        Environment::m_FlagStart = c.flag_start;
        getSysStatus()->systemACC = c.acc;
        getNandConfig()->parkRearOn = c.park_rear_on;
        getNandConfig()->micStatus = c.mic;
        getNandConfig()->sensMotion = 1;
        post(CMD_ENCORD_START);
        EXPECT_EQ(stand_in::take(), c.pipeline);
        EXPECT_EQ(root.read(kActive), *c.active ? std::string(c.active) + "\n" : "unset\n");
        // Both flags end up true whatever they were before, so the next start takes the row that
        // writes nothing.
        EXPECT_TRUE(Environment::g_flagFirstParking);
        EXPECT_TRUE(Environment::m_FlagStart);
    }
    DetachMDProcess();
}

// A start can't open the pipeline while the player has it. The first round leaves the player,
// clears m_boolPlayer and posts the same command again; the second finds the flag false and opens
// as usual.
TEST_F(EndecoderTest, StartWithThePlayerOpenLeavesItAndStartsOneRoundLater) {
    Environment::m_boolPlayer = true;
    post(CMD_ENCORD_START);
    EXPECT_EQ(stand_in::take(), Log{"videoplay_exit_vexmora 2"});
    // One activation of the screen timer and no deactivation.
    EXPECT_EQ(g_ScreenTimer, 1);
    EXPECT_FALSE(Environment::m_boolPlayer);
    ASSERT_TRUE(own.wait_for([](const Posted& p) { return p.command == CMD_ENCORD_START; }));
    // The repeated command is delivered by hand, since no task thread is running to fetch it from
    // the queue.
    post(CMD_ENCORD_START);   // the next round
    EXPECT_EQ(stand_in::take(), kOpenVideo);
}

// A stop closes the pipeline in each case and then looks for pending work: a GPS time to set or a
// touch reset. Either one is followed by a posted start; with neither pending the pipeline stays
// closed.
TEST_F(EndecoderTest, StopSetsTheClockFromGpsTimeOrResetsTheTouchAndStartsAgain) {
    setenv("TZ", "EST5EDT", 1);   // a host's zone must not shift the UTC GPS date
    tzset();
    struct Case {
        bool gps, touch;
        int utc_offset;
        time_t want;   // the clock after the stop, 0: unchanged
        bool restarts;
    };
    const time_t gps = 1717243200;   // 2024-06-01 12:00:00 UTC
    // The setting counts hours from UTC-12, so 12 is UTC itself, 0 is twelve hours behind it and
    // 21 is nine ahead. With 12:00 UTC as GPS time, 21 gives a clock of 21:00.
    const Case cases[] = {
        {true, false, 12, gps, true},
        {true, false, 0, gps - 12 * 3600, true},
        {true, false, 24, gps + 12 * 3600, true},
        {true, false, 21, gps + 9 * 3600, true},
        {true, false, 31, gps + 9 * 3600, true},   // past the 25 settings: the default's offset
        {false, true, 12, 0, true},
        {false, false, 12, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.gps << c.touch << " offset " << c.utc_offset);
        // A start value in 2001, far from each wanted time, so a clock that was not set can't pass
        // by chance.
        set_wall(1000000000);
        gmtime_r(&gps, &getSysStatus()->gpsDate);
        getNandConfig()->utcOffset = c.utc_offset;
        // A marker for the calibration: it has to survive the stop unless the touch flag was set.
        getNandConfig()->ts[0] = 12345;
        Environment::m_gps_state_time_start = c.gps;
        Environment::m_bool_gps_time_correct = false;
        Environment::g_pwk_touch = c.touch;
        stand_in::set_state(1);
        post(CMD_ENCORD_STOP);
        EXPECT_EQ(stand_in::take(), kClose);
        const time_t now = board_time(nullptr);
        if (c.want) {
            // The clock goes on running between the stop and this reading, hence the two seconds
            // of tolerance.
            EXPECT_NEAR(static_cast<double>(now), static_cast<double>(c.want), 2);
            // The new time is also written to the hardware clock, kept in UTC by the u option.
            EXPECT_EQ(take_shell_lines(root), Log{"hwclock -wu"});
            EXPECT_FALSE(Environment::m_gps_state_time_start);
            EXPECT_TRUE(Environment::m_bool_gps_time_correct);
        } else {
            // Not set: the clock is still near its start value, with 100 s of room for its own
            // running.
            EXPECT_LT(now, 1000000100);
            EXPECT_TRUE(take_shell_lines(root).empty());
        }
        // The comparison with c.touch covers both directions: changed with the flag and kept
        // without it, also when the GPS time was set.
        EXPECT_EQ(getNandConfig()->ts[0] != 12345, c.touch) << "touch calibration reset";
        EXPECT_EQ(reposted(), c.restarts ? std::vector<int>{CMD_ENCORD_START} : std::vector<int>{});
    }
    unsetenv("TZ");
    tzset();
    board_clock_reset(1);
}

// Mode 2 closes and reopens the pipeline at once. Modes 0 and 1 write the decoder switch first and
// leave the pipeline to a second round, which the task asks for by posting the restart again. Mode
// 7 writes nothing but still goes through the second round.
TEST_F(EndecoderTest, RestartReinitialisesOrSwitchesTheDecoderFirst) {
    struct Case {
        int mode;
        const char* active;
        Log first_round;
        std::vector<int> reposted;
    };
    const Case cases[] = {
        {2, "unset", kClose + kOpenVideo, {}},
        {0, "false", {}, {CMD_ENCORD_RESTART}},
        {1, "true", {}, {CMD_ENCORD_RESTART}},
        {7, "unset", {}, {CMD_ENCORD_RESTART}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        root.write(kActive, "unset\n");
        stand_in::set_state(1);
        Environment::m_restartEncorderMode = c.mode;
        post(CMD_ENCORD_RESTART);
        EXPECT_EQ(stand_in::take(), c.first_round);
        EXPECT_EQ(root.read(kActive), std::string(c.active) + "\n");
        // Back at 2 after each restart. If a 0 or 1 stayed, the repeated command would switch the
        // decoder again and never get to the pipeline.
        EXPECT_EQ(Environment::m_restartEncorderMode, 2);
        EXPECT_EQ(reposted(), c.reposted);
        if (c.reposted.empty()) continue;
        post(CMD_ENCORD_RESTART);   // the next round: the pipeline follows
        EXPECT_EQ(stand_in::take(), kClose + kOpenVideo);
    }
}

// A TO-request is turned into its final operation by the handler. Values that aren't requests,
// such as 0x15 or the already final SS_OPER_DRIVE, leave the operation as it was. With manufacture
// set, drive and park are still entered, logged and flagged, but no recording is started.
TEST_F(EndecoderTest, OperRequestsBecomeFinalAndDriveAndParkStartTheFiles) {
    struct Case {
        int request, manufacture;
        int oper;   // -1: unchanged
        const char* event;
        bool records;
        bool drive_flag, park_flag;
    };
    const Case cases[] = {
        {SS_OPER_NONE, 0, SS_OPER_NONE, nullptr, false, false, false},
        {SS_OPER_TODRIVE, 0, SS_OPER_DRIVE, "MODE ENTER-DRIVE", true, true, false},
        {SS_OPER_TODRIVE, 1, SS_OPER_DRIVE, "MODE ENTER-DRIVE", false, true, false},
        {SS_OPER_TOPARK, 0, SS_OPER_PARK, "MODE ENTER-PARK", true, false, true},
        {SS_OPER_TOPARK, 1, SS_OPER_PARK, "MODE ENTER-PARK", false, false, true},
        {SS_OPER_TOMENU, 0, SS_OPER_MENU, nullptr, false, false, false},
        {SS_OPER_TOPLAYER, 0, SS_OPER_PLAYER, nullptr, false, false, false},
        {0x15, 0, -1, nullptr, false, false, false},
        {SS_OPER_DRIVE, 0, -1, nullptr, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        // 0x42 is none of the operations in the table, so a request that is ignored can be told
        // from one that sets a value.
        Environment::SetOper(0x42);
        Environment::g_flagDriveMode = false;
        Environment::g_flagParkMode = false;
        getSysStatus()->manufacture = c.manufacture;
        stand_in::set_state(1);
        testing::internal::CaptureStdout();
        EXPECT_EQ(enc->OnOperProcess(c.request), 0);
        // Text still in the stdio buffer has to be out before the capture is ended, or it would be
        // missing from the captured string.
        fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(Environment::GetOper(), c.oper < 0 ? 0x42 : c.oper);
        EXPECT_EQ(take_event_log(root), c.event ? Log{c.event} : Log{});
        EXPECT_EQ(stand_in::take(), c.records ? Log{"startrec"} : Log{});
        EXPECT_EQ(Environment::g_flagDriveMode, c.drive_flag);
        EXPECT_EQ(Environment::g_flagParkMode, c.park_flag);
        if (c.request == SS_OPER_TOPLAYER) EXPECT_EQ(out, "SS_OPER_TOPLAYER\n") << "a plain line";
    }
}

// The gap is shared by the event kinds, so a manual event 1 s after a collision is dropped. A
// taken event starts a recording in its folder (11 collision, 12 motion, 13 manual) and moves the
// mode on; a dropped one changes neither.
TEST_F(EndecoderTest, EventsKeepAGapOfMoreThanTwoSecondsRecordInTheirModesAndPrompt) {
    enum Kind { Collision, Motion, Manual };
    struct Step {
        Kind kind;
        time_t at;   // wall seconds
        int mode;
        int state;
        int folder;   // 0: dropped
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const time_t t = 1700000000;
    // The last case also shows that dropped events don't start a gap: collisions at t and t+1 fail
    // for lack of a recording, yet the manual one at t+2 is taken.
    const Case cases[] = {
        {"two collisions 2 s apart", {{Collision, t, ENV_MODE_NORMAL, 2, 11}, {Collision, t + 2, ENV_MODE_NORMAL, 2, 0}}},
        {"two collisions 3 s apart", {{Collision, t, ENV_MODE_NORMAL, 2, 11}, {Collision, t + 3, ENV_MODE_NORMAL, 2, 11}}},
        {"a manual event 1 s after a collision", {{Collision, t, ENV_MODE_NORMAL, 2, 11}, {Manual, t + 1, ENV_MODE_NORMAL, 2, 0}}},
        {"the clock set back before the last event", {{Collision, t, ENV_MODE_NORMAL, 2, 11}, {Collision, t - 60, ENV_MODE_NORMAL, 2, 11}}},
        {"collision modes", {{Collision, t, ENV_MODE_PARK, 2, 11}, {Collision, t + 3, ENV_MODE_MOTION, 2, 11},
                             {Collision, t + 6, ENV_MODE_EVENT, 2, 0}, {Collision, t + 9, ENV_MODE_MANUAL, 2, 0},
                             {Collision, t + 12, ENV_MODE_TOEVT, 2, 0}}},
        {"motion only in park", {{Motion, t, ENV_MODE_NORMAL, 2, 0}, {Motion, t + 3, ENV_MODE_MOTION, 2, 0},
                                 {Motion, t + 6, ENV_MODE_PARK, 2, 12}}},
        {"manual only in drive files", {{Manual, t, ENV_MODE_PARK, 2, 0}, {Manual, t + 3, ENV_MODE_NORMAL, 2, 13}}},
        {"only while recording", {{Collision, t, ENV_MODE_NORMAL, 1, 0}, {Collision, t + 1, ENV_MODE_NORMAL, 0, 0},
                                  {Manual, t + 2, ENV_MODE_NORMAL, 2, 13}}},
    };
    // Indexed by Kind, so its order has to follow the enum: Collision, Motion, Manual.
    const int kNewMode[] = {ENV_MODE_TOEVT, ENV_MODE_TOMOT, ENV_MODE_TOMANUAL};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The time of the last event lives in the task, so a new one is needed or the first step
        // could fall into the gap left by the case before.
        enc = std::make_unique<CEndecoder>(TASK_KEY_ENDECODER);   // no event yet
        for (int sound : {1, 0}) {
            getSysParam()->sndEvent = sound;
            // Both passes share one task. Without the shift the second would replay the same times
            // and run into the gap of the first.
            time_t shift = sound ? 0 : 1000;   // the second pass well after the first
            for (const Step& s : c.steps) {
                set_wall(s.at + shift);
                Environment::SetMode(s.mode);
                stand_in::set_state(s.state);
                if (s.kind == Collision) enc->OnCollision(0);
                else if (s.kind == Motion) enc->OnMotion(0);
                else enc->OnCamcorder(0);
                const bool taken = s.folder != 0;
                EXPECT_EQ(stand_in::take(), taken ? Log{"collision_startrec " + std::to_string(s.folder)} : Log{});
                EXPECT_EQ(Environment::GetMode(), taken ? kNewMode[s.kind] : s.mode);
                // Prompts are only queued by the event; this lets the player work through them so
                // that they can be taken below.
                CSound::get()->Process(1);
                // Motion stays silent even with the event sound on.
                const bool prompt = taken && sound && s.kind != Motion;
                EXPECT_EQ(take_played_prompts(), prompt ? Log{"event.wav"} : Log{});
            }
        }
    }
    board_clock_reset(1);
}

// The "ACC ENTER-PARK" line depends on the ignition being off and the boot not yet complete,
// whatever the ready value. A ready value of 1 completes the boot; 0 leaves bootComplete as it
// was.
TEST_F(EndecoderTest, BufferReadyTellsTheGuiAndCompletesTheBoot) {
    struct Case {
        int acc, boot_complete, ready;
        bool enter_park_line;
        int boot_after;
    };
    const Case cases[] = {
        {0, 0, 1, true, 1}, {0, 0, 0, true, 0}, {1, 0, 1, false, 1}, {0, 1, 1, false, 1}, {0, 1, 0, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.acc << c.boot_complete << c.ready);
        getSysStatus()->systemACC = c.acc;
        getSysStatus()->bootComplete = c.boot_complete;
        // Preset to the opposite value, so the check at the end proves that the handler wrote it.
        getSysStatus()->bufferReady = !c.ready;
        gui.clear();
        post(CMD_ENCORD_BUFFER_READY, c.ready);
        EXPECT_EQ(take_event_log(root), c.enter_park_line ? Log{"ACC ENTER-PARK"} : Log{});
        ASSERT_TRUE(gui.wait_notify(MSG_BUFFERREADY));
        const Posted& p = gui.all().back();
        EXPECT_EQ(p.p[1], 0);
        EXPECT_EQ(p.p[2], c.ready);
        // The GUI gets the boot state from before this message. In the first case that is 0
        // although bootComplete is 1 afterwards, which lets the receiver recognise the first ready
        // buffer.
        EXPECT_EQ(p.p[3], c.boot_complete);
        EXPECT_EQ(getSysStatus()->bootComplete, c.boot_after);
        EXPECT_EQ(getSysStatus()->bufferReady, c.ready);
    }
}

// Type 4 is the one of the three that triggers the decoder's init file. The restart is posted for
// each of them, and the pipeline isn't touched in this round.
TEST_F(EndecoderTest, ACameraChangeRestartsAndReinitialisesTheRearDecoder) {
    for (int type : {4, 5, 3}) {
        SCOPED_TRACE(type);
        root.write(kInit, "false\n");
        post(CMD_ENCORD_CAMCHANGED, 1, type);
        EXPECT_EQ(root.read(kInit), type == 4 ? "true\n" : "false\n");
        EXPECT_EQ(reposted(), std::vector<int>{CMD_ENCORD_RESTART});
        EXPECT_EQ(stand_in::take(), Log{});
        EXPECT_EQ(Environment::m_restartEncorderMode, 2);
    }
}

// The collision row needs the state and mode set up here: without a recording, or in an event
// mode, it would be dropped instead of giving folder 11.
TEST_F(EndecoderTest, QueuedCommandsAreHandledOnePerRoundAndEachSignals) {
    stand_in::set_state(1);
    Environment::SetMode(ENV_MODE_NORMAL);
    set_wall(1700000000);
    struct Case {
        int command, parameter;
        Log pipeline;
    };
    const Case cases[] = {
        {CMD_ENCORD_SETMODE, 3, {}},
        {0x2100077, 0, {}},   // unknown: dropped
        {CMD_ENCORD_OPER, SS_OPER_TODRIVE, {"startrec"}},
        {CMD_ENCORD_COLLISION, 0, {"collision_startrec 11"}},
        {CMD_ENCORD_START, 0, kOpenVideo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        testing::internal::CaptureStdout();
        // The caller waits for the handled signal (the queue is not empty until a round
        // takes it); a missing signal would cost it the 5 s time-out.
        std::atomic<bool> back{false};
        // QMessage blocks its caller until the command is handled, so it needs a thread of its own
        // while this one runs the rounds that release it.
        std::thread caller([&] {
            enc->QMessage(c.command, c.parameter);
            back = true;
        });
        while (!back) enc->OnWork();
        caller.join();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("timeout over need check"), std::string::npos) << out;
        EXPECT_EQ(stand_in::take(), c.pipeline);
    }
    // Shows that the operation request passed through the queue with its parameter.
    EXPECT_EQ(Environment::GetOper(), SS_OPER_DRIVE);
    board_clock_reset(1);
}

// Here the task runs on its real thread, as the stamp is turned from there and not by a command.
TEST_F(EndecoderTest, TheStampTurnsEverySecondWhileThePipelineIsOpen) {
    board_clock_reset(10);
    ASSERT_EQ(enc->Start(0, 0), 0);
    stand_in::set_state(1);
    // The limit is taken from the steady clock, which changes to the board clock don't affect, so
    // a stamp that never turns fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (stand_in::update_time_count() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(stand_in::update_time_count(), 3);
    stand_in::set_state(0);
    enc.reset();   // the task's quit flag ends the stamp thread
    board_clock_reset(1);
}

TEST_F(EndecoderTest, BadAndUnknownCommandsAreIgnored) {
    EXPECT_EQ(enc->OnMessage(nullptr), -1);
    post(0x2100055, 1, 2);
    post(CMD_PIP);
    post(CMD_DEBUG);
    EXPECT_EQ(stand_in::take(), Log{});
    EXPECT_TRUE(reposted().empty());
    // A known command after the bad ones, as a check that the handler still works and wasn't just
    // ignoring everything.
    post(CMD_ENCORD_SETMODE, MODE_RECORDING);
    EXPECT_EQ(api_get_mode(), MODE_RECORDING);
}
