// The device task's power key on a scaled clock: a long press switches the device off, a short
// one never does, a second press counts from itself. The lower bounds are on the program's
// clock, which slowness only lengthens.

#include "recorder/tasks/Device.h"

#include "board/clock.h"
#include "framework/settings/SysParam.h"
#include "pipeline_stand_in.h"
#include "recorder/tasks/TaskCommands.h"
#include "support/test_root.h"
#include "task_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {
constexpr double kScale = 10;   // the 3 s hold lasts 300 ms of host time

struct PowerKeyTest : ::testing::Test {
    TestRoot root;
    QueueProbe main_queue{TASK_KEY_MAIN};
    std::unique_ptr<CDevice> dev;

    void SetUp() override {
        root.write("/mnt/sdcard/Configs/.keep", "");
        root.write("/tmp/RV_USB_STATE_MASK_DEBUG", "");
        board_clock_reset(kScale);
        reset_task_state();
        stand_in::reset();
        api_poweron_init(stand_in::event_callback);
        dev = std::make_unique<CDevice>(TASK_KEY_DEVICE);
        stand_in::take();
        take_event_log(root);
    }
    void TearDown() override {
        dev.reset();
        release_vexmora_callback();
        api_set_poweroff_deinit(nullptr);
        board_clock_reset(1);
    }
    void key(int state) {
        CMessage msg(CMD_DEV_POWERKEY, state, 0, 0, 0);
        dev->OnMessage(&msg);
    }
    bool powered_off(int host_ms) {
        return main_queue.wait_for(
            [](const Posted& p) { return p.command == CMD_POWEROFF && p.p[0] == SYSTEM_QUIT_REASON_SHUTDOWN; }, host_ms);
    }
};
}  // namespace

TEST_F(PowerKeyTest, AShortPressDoesNothing) {
    for (int i = 0; i < 5; ++i) {
        key(0);
        key(1);   // at once: mostly before the thread's wait began
    }
    EXPECT_FALSE(powered_off(800));   // well past 3 s of the program's clock
    EXPECT_EQ(getSysStatus()->powerOff, 0);
    EXPECT_TRUE(take_event_log(root).empty());
}

TEST_F(PowerKeyTest, HeldThreeSecondsSwitchesOffThroughTheMainTask) {
    const int64_t pressed = board_mono_ms();
    key(0);
    ASSERT_TRUE(powered_off(10000));
    EXPECT_GE(board_mono_ms() - pressed, 3000);
    EXPECT_EQ(getSysStatus()->powerOff, SYSTEM_QUIT_REASON_SHUTDOWN);
    EXPECT_EQ(take_event_log(root), std::vector<std::string>{"POWER KSOF"});
    const std::vector<std::string> log = stand_in::take();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "event 66 2 0 0");   // MSG_POWEROFF, before the facade goes
    EXPECT_NE(std::find(log.begin(), log.end(), "destroy_lock"), log.end()) << "the facade is released";
    key(1);
}

TEST_F(PowerKeyTest, PressReleasePressCountsFromTheSecondPress) {
    key(0);
    EXPECT_FALSE(powered_off(200));   // 2 s of the program's clock
    key(1);
    const int64_t second = board_mono_ms();
    key(0);
    ASSERT_TRUE(powered_off(10000));
    EXPECT_GE(board_mono_ms() - second, 3000);
    key(1);
}
