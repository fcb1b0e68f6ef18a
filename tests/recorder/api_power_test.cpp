// The facade's reboot, power-off and recovery, and its shell runner, in a sandbox root: the
// runner carries commands out or only records them, and a reboot or power-off ends the run
// through the board's power cut (recorded here instead).

#include "recorder/api/api_facade.h"

#include "pipeline_stand_in.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using Log = std::vector<std::string>;

// The "stoprec" entry depends on SetUp leaving the pipeline in state 2; a pipeline that is not
// recording is released without it.
const Log kRelease = {"stop_ts_transfer 1", "stop_cache", "stoprec", "deinit 1", "videoplay_deinit", "destroy_lock",
                      "wifi_management_stop"};

// Starts each test powered on and recording, with the entries of the power-on itself already taken
// out of the log.
struct ApiPowerTest : ::testing::Test {
    TestRoot root;
    void SetUp() override {
        stand_in::reset();
        // Reading the power events also empties them, so this throws away whatever an earlier test
        // left.
        test_power_events();
        api_poweron_init(stand_in::event_callback);
        stand_in::set_state(2);
        stand_in::take();
    }
    void TearDown() override {
        release_vexmora_callback();
        api_set_poweroff_deinit(nullptr);
    }
};
}  // namespace

TEST_F(ApiPowerTest, RebootAndShutdownReleaseTheFacadeAndEndTheRun) {
    struct Case {
        void (*call)();
        const char* said;
        const char* command;
        const char* power;
    };
    const Case cases[] = {
        {api_power_reboot, "reboot now\n", "busybox reboot\n", "reboot"},
        {api_power_shutdown, "shutdown now\n", "busybox poweroff\n", "poweroff"},
    };
    for (const Case& c : cases) {
        // A second root for each row gives it an empty shell log; with the fixture's root the
        // poweroff row would also read the reboot command.
        TestRoot fresh;
        // The row before has closed the channel and released the pipeline, so both are set up
        // again.
        api_poweron_init(stand_in::event_callback);
        stand_in::set_state(2);
        stand_in::take();
        testing::internal::CaptureStdout();
        c.call();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.said);
        EXPECT_EQ(stand_in::take(), kRelease) << c.said;
        EXPECT_EQ(fresh.read("/run/shell.log"), c.command);
        // One event per row: the power cut happens once, after the release and the shell command.
        EXPECT_EQ(test_power_events(), std::vector<std::string>{c.power});
    }
}

TEST_F(ApiPowerTest, RecoveryStopsRecordingRestoresTheDefaultsAndReboots) {
    // Any value other than the default 0 will do; reading 0 afterwards shows that the defaults
    // were restored.
    parameter_save_wb(4);
    testing::internal::CaptureStdout();
    api_recovery();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(parameter_get_wb(), 0);
    const Log got = stand_in::take();
    // Stops the test on an empty log, since the next line indexes it. Only the first entry is
    // fixed: recording must stop before anything else is touched.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], "stoprec");
    EXPECT_EQ(test_power_events(), std::vector<std::string>{"reboot"});
}

TEST_F(ApiPowerTest, TheRunnerGivesWaitStatusesAndLogsEveryCommand) {
    // A null command returns 1 and adds no line to the shell log compared at the end.
    EXPECT_EQ(system_fd_closexec(nullptr), 1);
    char write[] = "echo hello > /tmp/runner";
    EXPECT_EQ(runapp(write), 0);
    EXPECT_EQ(root.read("/tmp/runner"), "hello\n");
    char fails[] = "cat /tmp/missing";
    EXPECT_NE(runapp(fails), 0);
    // The sandbox records this command without running it and reports success, so a status of 0
    // does not prove that a command ran.
    char recorded[] = "ifconfig wlan0 up";
    EXPECT_EQ(runapp(recorded), 0);
    char read[] = "cat /tmp/runner";
    // Returns 1 when the command printed something and -1 when it printed nothing, unlike runapp,
    // which gives the wait status.
    EXPECT_EQ(runapp_result(read), 1);
    EXPECT_EQ(runapp_result(recorded), -1) << "a recorded command prints nothing";
    // Failed and merely recorded commands are logged too, in call order, whichever of the two
    // runners took them.
    EXPECT_EQ(root.read("/run/shell.log"),
              "echo hello > /tmp/runner\ncat /tmp/missing\nifconfig wlan0 up\ncat /tmp/runner\nifconfig wlan0 up\n");
}

TEST_F(ApiPowerTest, FirmwareCheckLooksForTheImageOnTheCard) {
    testing::internal::CaptureStdout();
    // The result is 0 when the image is there and 1 when it is missing, so it must not be read as
    // a boolean "found".
    EXPECT_EQ(api_check_firmware(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Not found firmware: /mnt/sdcard/Firmware.img\n");
    root.write("/mnt/sdcard/Firmware.img", "image");
    EXPECT_EQ(api_check_firmware(), 0);
}
