// The main task's park time-out and card-missing thread on a scaled clock. Lower bounds are
// on the program's clock (slowness only lengthens them); the one upper bound, that a cancel
// ends the time-out thread at once, is far below the wait it cuts short.

#include "recorder/tasks/MainTask.h"

#include "board/clock.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "fsmanage/fs_manage.h"
#include "pipeline_stand_in.h"
#include "recorder/device/Sound.h"
#include "recorder/tasks/Endecoder.h"
#include "recorder/tasks/TaskCommands.h"
#include "support/test_root.h"
#include "task_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {
using Log = std::vector<std::string>;
constexpr int64_t kHourMs = 3600000;

struct MainTaskTimingTest : ::testing::Test {
    TestRoot root;
    QueueProbe main_queue{TASK_KEY_MAIN};
    QueueProbe gui{TASK_KEY_GUI};
    std::unique_ptr<CMainTask> main;

    void start(double scale) {
        root.write("/mnt/sdcard/Configs/.keep", "");
        root.write("/tmp/RV_USB_STATE_MASK_DEBUG", "");
        board_clock_reset(scale);
        reset_task_state();
        stand_in::reset();
        main = std::make_unique<CMainTask>(TASK_KEY_MAIN);
        ASSERT_EQ(CMainTask::GetEncoder()->Start(0, 0), 0);
        stand_in::take();
        take_event_log(root);
    }
    void TearDown() override {
        main.reset();
        fs_manage_deinit(0);
        release_vexmora_callback();
        api_set_poweroff_deinit(nullptr);
        CSound::get()->bufSoundRemoveAll();
        board_clock_reset(1);
    }
    bool powered_off(int reason, int host_ms) {
        return main_queue.wait_for([reason](const Posted& p) { return p.command == CMD_POWEROFF && p.p[0] == reason; },
                                   host_ms);
    }
};
}  // namespace

// 6 hours pass in about a second of host time.
TEST_F(MainTaskTimingTest, ParkTimeOutSwitchesOffUnlessDriveCameAndCountsFromTheLastParkEntry) {
    start(20000);
    getSysStatus()->systemACC = 0;
    getNandConfig()->parkTime = 0;

    // Drive in between cancels it.
    main->OnOperChange(SS_OPER_TOPARK);
    main->OnOperChange(SS_OPER_TODRIVE);
    EXPECT_FALSE(powered_off(SYSTEM_QUIT_REASON_SHUTDOWN, 1600));   // 9 h

    // A second entry counts from itself.
    int64_t entered = board_mono_ms();
    main->OnOperChange(SS_OPER_TOPARK);
    EXPECT_FALSE(powered_off(SYSTEM_QUIT_REASON_SHUTDOWN, 540));    // 3 h
    entered = board_mono_ms();
    main->OnOperChange(SS_OPER_TOPARK);
    ASSERT_TRUE(powered_off(SYSTEM_QUIT_REASON_SHUTDOWN, 20000));
    EXPECT_GE(board_mono_ms() - entered, 6 * kHourMs);
    EXPECT_EQ(getSysStatus()->powerOff, SYSTEM_QUIT_REASON_SHUTDOWN);
    EXPECT_TRUE(gui.wait_notify(MSG_POWEROFF));
    Log power_lines;
    for (const std::string& line : take_event_log(root))
        if (line.rfind("POWER", 0) == 0) power_lines.push_back(line);
    EXPECT_EQ(power_lines, Log{"POWER TSOF"});
    const Log log = stand_in::take();
    EXPECT_NE(std::find(log.begin(), log.end(), "destroy_lock"), log.end()) << "the facade is released";
}

TEST_F(MainTaskTimingTest, ParkTimesOfNoneStartNothing) {
    start(20000);
    for (int park_time : {5, 6, 7}) {
        SCOPED_TRACE(park_time);
        getNandConfig()->parkTime = park_time;
        main->OnOperChange(SS_OPER_TOPARK);
        EXPECT_FALSE(powered_off(SYSTEM_QUIT_REASON_SHUTDOWN, 800));   // 4 h, 60 h would be 10 s
        main->OnOperChange(SS_OPER_TODRIVE);
    }
    for (int park_time : {1, 2, 3, 4}) {   // 12 to 60 hours: not yet after 4
        getNandConfig()->parkTime = park_time;
        main->OnOperChange(SS_OPER_TOPARK);
        EXPECT_FALSE(powered_off(SYSTEM_QUIT_REASON_SHUTDOWN, 700));
        main->OnOperChange(SS_OPER_TODRIVE);
    }
}

TEST_F(MainTaskTimingTest, ACancelRightAfterTheStartEndsTheTimeOutAtOnce) {
    start(10);   // 60 hours stay 6 hours of host time
    getNandConfig()->parkTime = 4;
    for (int i = 0; i < 20; ++i) {
        main->OnPostParkOper();
        const auto before = std::chrono::steady_clock::now();
        main->OnPostDriveOper();   // wakes and joins the thread
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    }
}

// The card-missing thread waits 5 s twice; at 10x they pass in half a second each.
TEST_F(MainTaskTimingTest, WithoutACardThreePromptsThenAShutdown) {
    start(10);
    const int64_t started = board_mono_ms();
    main->OnSdcardChanged(0);
    ASSERT_TRUE(powered_off(SYSTEM_QUIT_REASON_SHUTDOWN, 20000));
    EXPECT_GE(board_mono_ms() - started, 10000);
    EXPECT_TRUE(Environment::m_FlagEmpty);
    EXPECT_EQ(Environment::GetOper(), SS_OPER_NONE);
    EXPECT_EQ(take_event_log(root), Log{"POWER MEMORY-EMPTY"});
    CSound::get()->Process(1);
    EXPECT_EQ(take_played_prompts(), (Log{"09.wav", "09.wav", "09.wav"}));
    main_queue.clear();
    main->OnSdcardChanged(0);   // the thread exists at most once per run
    EXPECT_FALSE(powered_off(SYSTEM_QUIT_REASON_SHUTDOWN, 300));
}

TEST_F(MainTaskTimingTest, ACardReadyWhileWaitingOrBeforeTheWaitReboots) {
    for (int ready_after_ms : {3000, 0}) {
        SCOPED_TRACE(ready_after_ms);
        start(10);
        main_queue.clear();
        main->OnSdcardChanged(0);
        if (ready_after_ms) EXPECT_FALSE(powered_off(SYSTEM_QUIT_REASON_REBOOT, ready_after_ms / 10));
        main->OnSdcardChanged(1);
        ASSERT_TRUE(powered_off(SYSTEM_QUIT_REASON_REBOOT, 20000));
        EXPECT_EQ(take_event_log(root), Log{"POWER MEMORY-EMPTY"});
        CSound::get()->Process(1);
        EXPECT_EQ(take_played_prompts(), Log{"09.wav"});
    }
}
