// Parking motion detection against a recording stand-in of the camera API: what is attached
// with which sensitivity, and which verdicts become motion requests that the encoder-control
// task (played on the test's thread) turns into motion files.

#include "recorder/device/MDProcess.h"

#include "board/clock.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "pipeline_stand_in.h"
#include "recorder/tasks/Endecoder.h"
#include "recorder/tasks/MainTask.h"
#include "support/test_root.h"
#include "task_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {
using Log = std::vector<std::string>;

struct MDProcessTest : ::testing::Test {
    TestRoot root;
    void SetUp() override {
        root.write("/tmp/RV_USB_STATE_MASK_DEBUG", "");
        reset_task_state();
        stand_in::reset();
    }
    // Detaching comes first so that a processor left by a failed test does not carry over into the
    // next one.
    void TearDown() override {
        DetachMDProcess();
        release_vexmora_callback();
        api_set_poweroff_deinit(nullptr);
    }
};

std::string attach_line(int camera, int count) {
    return "md_attach " + std::to_string(camera) + " {0,0,500,5,1," + std::to_string(count) + "}";
}
}  // namespace

TEST_F(MDProcessTest, AttachesOnlyWithTheIgnitionOffWithTheParkingSensitivity) {
    // With the ignition on, attaching is not an error: it returns 0 and simply does nothing, so
    // the log is what proves the refusal.
    getSysStatus()->systemACC = 1;
    EXPECT_EQ(AttachMDProcess(), 0);
    EXPECT_TRUE(stand_in::take().empty());

    getSysStatus()->systemACC = 0;
    // Both tables are indexed by sensMotion. Setting 0 gives 12 for camera 3 and 120 for camera 4;
    // settings 5 to 7 give the same 8 and 80 as setting 1.
    const int isp[] = {12, 8, 4, 3, 2, 8, 8, 8};
    const int cif[] = {120, 80, 40, 30, 20, 80, 80, 80};
    for (int sens = 0; sens < 8; ++sens) {
        SCOPED_TRACE(sens);
        // Must be set before the attach, which takes its numbers from this setting. The detach at
        // the end of the round is what lets the next value take effect, as a repeated attach
        // changes nothing.
        getNandConfig()->sensMotion = sens;
        EXPECT_EQ(AttachMDProcess(), 0);
        EXPECT_EQ(stand_in::take(), (Log{attach_line(3, isp[sens]), attach_line(4, cif[sens])}));
        AttachMDProcess();   // a second attach keeps one processor per camera
        EXPECT_TRUE(stand_in::take().empty());
        EXPECT_EQ(DetachMDProcess(), 0);
        EXPECT_EQ(stand_in::take(), (Log{"md_detach 3", "md_detach 4"}));
        DetachMDProcess();   // nothing left
        EXPECT_TRUE(stand_in::take().empty());
    }
}

// Lets attaches and detaches race from two threads and then checks the balance in the log. How
// they interleave does not matter, only that no attach is left without its detach.
TEST_F(MDProcessTest, APowerOffDetachOverlappingAttachesLeavesNoProcessorBehind) {
    getSysStatus()->systemACC = 0;
    std::atomic<bool> stop{false};
    std::thread detacher([&] {
        while (!stop) DetachMDProcess();
    });
    for (int i = 0; i < 500; ++i) AttachMDProcess();
    stop = true;
    detacher.join();
    // Needed after the join: the last attach may have come after the other thread's final detach,
    // which would rightly leave processors attached.
    DetachMDProcess();
    int attached = 0;
    // Adds 1 for an attach and takes 1 off for any other line, here the detaches. Attaching and
    // detaching cameras 3 and 4 gives 1+1-1-1=0; a lost detach would leave the sum above zero, a
    // double one below.
    for (const std::string& e : stand_in::take()) attached += e.rfind("md_attach", 0) == 0 ? 1 : -1;
    EXPECT_EQ(attached, 0) << "every attached processor was detached once";
}

// Feeds verdicts straight into the two motion callbacks and looks for the recording start that a
// granted request ends in. Each row runs once for the isp camera and once for the cif camera, as
// parkRearOn 1 blocks only the latter.
TEST_F(MDProcessTest, OnlyVerdictsOfMovementInAContinuousParkingFileBecomeMotionRequests) {
    CMainTask main(TASK_KEY_MAIN);   // owns the encoder-control task, not started here
    CEndecoder* encoder = CMainTask::GetEncoder();
    ASSERT_NE(encoder, nullptr);
    struct Case {
        const char* name;
        int stable_oper, buffer_ready;
        bool change;
        int mode, timelapse, rear_on;
        bool isp, cif;   // a motion file requested
    };
    // The first row is the one that records; each later row changes a single value of it, so a
    // failure points at the condition concerned.
    const Case cases[] = {
        {"parked, continuous", SS_OPER_PARK, 1, true, ENV_MODE_PARK, 0, 0, true, true},
        {"no movement", SS_OPER_PARK, 1, false, ENV_MODE_PARK, 0, 0, false, false},
        {"buffers not ready", SS_OPER_PARK, 0, true, ENV_MODE_PARK, 0, 0, false, false},
        {"driving", SS_OPER_DRIVE, 1, true, ENV_MODE_PARK, 0, 0, false, false},
        {"before any stable state", SS_OPER_NONE, 1, true, ENV_MODE_PARK, 0, 0, true, true},
        {"a motion file open", SS_OPER_PARK, 1, true, ENV_MODE_MOTION, 0, 0, false, false},
        {"an event file open", SS_OPER_PARK, 1, true, ENV_MODE_EVENT, 0, 0, false, false},
        {"time-lapse parking", SS_OPER_PARK, 1, true, ENV_MODE_PARK, 1, 0, false, false},
        {"rear camera off in park", SS_OPER_PARK, 1, true, ENV_MODE_PARK, 0, 1, true, false},
        {"rear camera setting 2", SS_OPER_PARK, 1, true, ENV_MODE_PARK, 0, 2, true, true},
    };
    time_t wall = 1700000000;
    for (const Case& c : cases) {
        for (bool rear : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (rear ? " cif" : " isp"));
            Environment::SetSysOper(c.stable_oper);
            getSysStatus()->bufferReady = c.buffer_ready;
            getNandConfig()->parkTimelapse = c.timelapse;
            getNandConfig()->parkRearOn = c.rear_on;
            Environment::SetMode(c.mode);
            stand_in::set_state(2);
            wall += 10;   // far from the last motion event
            struct timespec ts = {wall, 0};
            board_settime(&ts);
            // Empties the log so that a recording start from the previous round is not taken for
            // this one's.
            stand_in::take();
            std::atomic<bool> back{false};
            // The callback needs a thread of its own because the test's thread plays the
            // encoder-control task meanwhile. The check below relies on a request having been
            // taken by the time the callback returns, which is when back ends the loop.
            std::thread verdict([&] {
                (rear ? cif_motion_callback : isp_motion_callback)(MDResult{c.change}, nullptr);
                back = true;
            });
            while (!back) encoder->OnWork();   // a request is taken by one of these rounds
            verdict.join();
            const bool wanted = rear ? c.cif : c.isp;
            // A refused verdict must leave the log empty, not merely without a recording start.
            EXPECT_EQ(stand_in::take(), wanted ? Log{"collision_startrec 12"} : Log{});
        }
    }
    // The rounds moved the wall clock 10 s at a time and this fixture's TearDown does not touch
    // it, so it is put back here.
    board_clock_reset(1);
}
