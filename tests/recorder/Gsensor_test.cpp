// The G-sensor collision detector: changes between samples fed to its analysis, collision
// requests taken by the encoder-control task (played on the test's thread) into event files
// of the recording stand-in, dual saves read from the GUI's queue; and the sampling thread
// over the accelerometer's record file.

#include "recorder/device/Gsensor.h"

#include "board/clock.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "framework/tools/Tools.h"
#include "pipeline_stand_in.h"
#include "recorder/device/Sound.h"
#include "recorder/tasks/Endecoder.h"
#include "recorder/tasks/MainTask.h"
#include "recorder/tasks/TaskCommands.h"
#include "support/test_root.h"
#include "task_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

namespace {
using Log = std::vector<std::string>;

constexpr time_t kWall = 1700000000;

// Moves the wall clock by which the detector spaces its collisions; tests count their gaps from
// kWall.
void set_wall(time_t t) {
    const struct timespec ts = {t, 0};
    board_settime(&ts);
}

// Stands in for both neighbours of the detector. Sample feeds one change and plays the
// encoder-control task meanwhile, and DualSaves reads what reached the GUI. Each test starts from
// the state that Fresh leaves.
struct GsensorTest : testing::Test {
    TestRoot root;
    QueueProbe gui{TASK_KEY_GUI};
    std::unique_ptr<CMainTask> main;
    std::unique_ptr<CGsensor> gsensor;
    // Handed to Analyze with every sample, so they carry over between calls. last holds the second
    // in which a collision was queued and stays 0 until there is one.
    unsigned long last = 0, now = 0;

    void SetUp() override {
        root.write("/tmp/RV_USB_STATE_MASK_DEBUG", "");
        reset_task_state();
        stand_in::reset();
        stand_in::set_state(2);   // recording
        Fresh();
    }
    void TearDown() override {
        gsensor.reset();
        main.reset();
        release_vexmora_callback();
        api_set_poweroff_deinit(nullptr);
        CSound::get()->bufSoundRemoveAll();
        board_clock_reset(1);
    }
    // A detector as the device task creates it, drive at sensitivity 3 and ready buffers, a
    // normal file being written.
    void Fresh(bool with_main = true) {
        gsensor.reset();
        main.reset();
        if (with_main) main = std::make_unique<CMainTask>(TASK_KEY_MAIN);
        gsensor = std::make_unique<CGsensor>();
        // Fresh sets the clock back to kWall. A last kept from an earlier case would leave a gap
        // of about 0 s, and the next hit would be dropped as too early.
        last = now = 0;
        Environment::SetSysOper(SS_OPER_DRIVE);
        Environment::SetMode(ENV_MODE_NORMAL);
        Environment::g_confirmAccOn = false;
        Environment::g_confirmAccOff = false;
        Environment::m_FlagHighColli = false;
        Environment::g_FlagHighSecondColli = false;
        getSysParam()->sensDrive = 3;
        getSysParam()->sensPark = 2;
        getSysStatus()->bufferReady = 1;
        set_wall(kWall);
        // Throws away what the setup logged, so that Sample judges only the entries its own call
        // caused.
        stand_in::take();
        gui.clear();
    }
    // One sample whose change is z on the z axis; true when it became a collision file.
    bool Sample(float z) {
        // Only z changes, so after quiet samples the spread equals z: four zeros and 300 in the
        // rings give 300.
        _Axis change = {0, 0, z};
        std::atomic<bool> done{false};
        // Analyze needs a thread of its own because the test's thread has to play the encoder
        // task. The loop below ends as soon as Analyze returns, so it counts on a request being
        // taken while Analyze still runs.
        std::thread analyzer([&] {
            gsensor->Analyze(&change, last, now);
            done = true;
        });
        // A queued collision is taken by one of these rounds.
        while (!done) {
            if (CEndecoder* e = CMainTask::GetEncoder()) e->OnWork();
            std::this_thread::yield();
        }
        analyzer.join();
        bool collision = false;
        for (const std::string& e : stand_in::take()) collision |= e == "collision_startrec 11";
        // Without this the next sample would meet an event file, during which a spike of 300
        // requests nothing.
        if (collision) Environment::SetMode(ENV_MODE_NORMAL);   // the event file came and went
        return collision;
    }
    // Five quiet samples fill the rings; then a spike of the spread given.
    bool Spike(float spread) {
        // Five samples are a full ring, so these zeros push out whatever earlier samples left and
        // the spread is exactly the value passed.
        for (int i = 0; i < 5; ++i) EXPECT_FALSE(Sample(0));
        return Sample(spread);
    }
    // Reading also empties the queue, so each call reports only the requests since the previous
    // one. Other notices are dropped with them.
    int DualSaves() {
        int n = 0;
        for (int id : gui.notify_ids()) n += id == MSG_DUALSAVE;
        gui.clear();
        return n;
    }
};

TEST_F(GsensorTest, SpreadAboveTheSensitivityThresholdRequestsACollisionFile) {
    struct Case {
        const char* name;
        int oper, sens_drive, sens_park;
        float spread;
        bool collision, high;
    };
    // Both limits are exclusive: at drive 3 a spread of 220 does nothing and 220.5 requests a
    // file, while 370 is still ordinary and 371 is high. Values ending in .5 are exact in a float,
    // so rounding cannot move them across a limit. Level 0 differs by table: drive 0 switches
    // detection off, park 0 is a real level with its limit at 60.
    const Case cases[] = {
        {"drive 3 at the threshold", SS_OPER_DRIVE, 3, 2, 220.0f, false, false},
        {"drive 3 above it", SS_OPER_DRIVE, 3, 2, 220.5f, true, false},
        {"drive 3 at the high mark", SS_OPER_DRIVE, 3, 2, 370.0f, true, false},
        {"drive 3 above the high mark", SS_OPER_DRIVE, 3, 2, 371.0f, true, true},
        {"drive 1", SS_OPER_DRIVE, 1, 2, 350.5f, true, false},
        {"drive 5", SS_OPER_DRIVE, 5, 2, 60.5f, true, false},
        {"drive past the table acts as 5", SS_OPER_DRIVE, 7, 2, 60.5f, true, false},
        {"drive past the table, below 60", SS_OPER_DRIVE, 7, 2, 59.5f, false, false},
        {"drive off", SS_OPER_DRIVE, 0, 2, 1000.0f, false, false},
        {"park 0 at 60", SS_OPER_PARK, 3, 0, 60.0f, false, false},
        {"park 0 above 60", SS_OPER_PARK, 3, 0, 60.5f, true, false},
        {"park 0 above 200 is high", SS_OPER_PARK, 3, 0, 201.0f, true, true},
        {"park past the table acts as 4", SS_OPER_PARK, 3, 9, 20.5f, true, false},
        {"menu counts as parked", SS_OPER_MENU, 0, 4, 20.5f, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        Environment::SetSysOper(c.oper);
        // The menu case keeps a normal file on purpose. With sensDrive at 0, its hit at 20.5 can
        // only come from the parking sensitivity.
        Environment::SetMode(c.oper == SS_OPER_PARK ? ENV_MODE_PARK : ENV_MODE_NORMAL);
        getSysParam()->sensDrive = c.sens_drive;
        getSysParam()->sensPark = c.sens_park;
        testing::internal::CaptureStdout();
        EXPECT_EQ(Spike(c.spread), c.collision);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("info: Collision: GX=0.000 GY=0.000 GZ=") != std::string::npos, c.collision) << out;
        // Without a collision last stays 0, so the time is compared only for hits. The tolerance
        // of 2 s allows for the clock running on during the spike.
        if (c.collision) {
            EXPECT_EQ(Environment::m_FlagHighColli.load(), c.high);
            EXPECT_NEAR(static_cast<double>(last), static_cast<double>(kWall), 2) << "the second it was queued";
        }
        EXPECT_EQ(DualSaves(), 0);
    }
}

TEST_F(GsensorTest, FirstFiveSamplesOnlyFillTheRings) {
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(Sample(0));
    EXPECT_FALSE(Sample(400)) << "the fifth sample is stored, not analysed";
    // This sample is quiet itself. The rings now hold 0, 0, 0, 400, 0, whose spread of 400 is
    // above the limit of 220.
    EXPECT_TRUE(Sample(0)) << "the sixth sees the spike among the last five";

    // With drive sensitivity off nothing is stored: afterwards the rings fill from the start.
    Fresh();
    getSysParam()->sensDrive = 0;
    // Six samples are one more than the rings hold. Had they been stored, the first quiet sample
    // after switching on would already see the 400.
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(Sample(i == 5 ? 400 : 0));
    getSysParam()->sensDrive = 3;
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(Sample(0));
    EXPECT_FALSE(Sample(400));
    EXPECT_TRUE(Sample(0));
}

TEST_F(GsensorTest, HitsAreIgnoredWhileTheyCannotBecomeAFile) {
    struct Case {
        const char* name;
        bool confirm_on, confirm_off, buffer_ready, main_task;
        int mode;
    };
    // Each row changes one condition of a state in which the same spike would become a file, so a
    // failure points at that condition.
    const Case cases[] = {
        {"ignition coming on", true, false, true, true, ENV_MODE_NORMAL},
        {"ignition going off", false, true, true, true, ENV_MODE_NORMAL},
        {"buffers not ready", false, false, false, true, ENV_MODE_NORMAL},
        {"no encoder-control task", false, false, true, false, ENV_MODE_NORMAL},
        {"an event file, below the high mark", false, false, true, true, ENV_MODE_EVENT},
        {"no file", false, false, true, true, ENV_MODE_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh(c.main_task);
        Environment::g_confirmAccOn = c.confirm_on;
        Environment::g_confirmAccOff = c.confirm_off;
        getSysStatus()->bufferReady = c.buffer_ready;
        Environment::SetMode(c.mode);
        testing::internal::CaptureStdout();
        // 300 lies between the limit of 220 and the high mark of 370: enough for a collision, too
        // weak for a dual save during an event file.
        EXPECT_FALSE(Spike(300));
        EXPECT_EQ(testing::internal::GetCapturedStdout().find("Collision:"), std::string::npos);
        // An ignored hit must not start the five-second gap, or it would hide the next real one.
        EXPECT_EQ(last, 0u);
        EXPECT_EQ(DualSaves(), 0);
    }
}

TEST_F(GsensorTest, OneCollisionPerMoreThanFiveSeconds) {
    // The gap is compared in whole seconds and must exceed 5, so 5 is refused and 6 is the first
    // accepted.
    for (time_t gap : {5, 6}) {
        SCOPED_TRACE(gap);
        Fresh();
        EXPECT_TRUE(Spike(300));
        for (int i = 0; i < 5; ++i) EXPECT_FALSE(Sample(0)) << "the spike leaves the rings within the gap";
        set_wall(kWall + gap);
        EXPECT_EQ(Sample(300), gap == 6);
    }
}

TEST_F(GsensorTest, StrongHitDuringAnotherFileAsksOnceForADualSave) {
    board_clock_reset(1000);   // the 61 s of the lock, shortened
    Environment::SetMode(ENV_MODE_EVENT);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Spike(400));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("info: m_fmagDualSaveLock == false!!!"), std::string::npos);
    EXPECT_EQ(DualSaves(), 1);
    EXPECT_TRUE(Environment::g_FlagHighSecondColli);
    EXPECT_EQ(last, 0u) << "a dual save is no collision";

    EXPECT_FALSE(Spike(400));
    EXPECT_EQ(DualSaves(), 0) << "locked for 61 s";

    std::atomic<bool> past{false};
    // Started after the lock was taken and half a second longer than its 61 s, so the lock has run
    // out when past turns true. At the faster clock this takes about 61.5 ms.
    later(61500, true, [&past] { past = true; });
    while (!past) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(Spike(400));
    // Counts the requests of all six samples of the spike, not just the last one.
    EXPECT_EQ(DualSaves(), 1);

    // After a strong collision the file is kept already: no dual save.
    Fresh();
    EXPECT_TRUE(Spike(400));
    EXPECT_TRUE(Environment::m_FlagHighColli);
    // Sample has put the normal mode back after the collision; this stands for its event file
    // still being written.
    Environment::SetMode(ENV_MODE_EVENT);
    // 100 s is well beyond the five-second gap, so that gap cannot be why the second hit stays
    // silent.
    set_wall(kWall + 100);
    EXPECT_FALSE(Spike(400));
    EXPECT_EQ(DualSaves(), 0);
}

TEST_F(GsensorTest, SamplingPublishesTheRawAxesAsTheDataTrackKeepsThem) {
    // Records {x, y, z}; the device holds the last one once they are read.
    const int16_t records[][3] = {{0, 0, 0}, {-300, 300, 255}};
    root.write("/dev/bma250", std::string(reinterpret_cast<const char*>(records), sizeof records));
    Fresh();
    SysStatus* status = getSysStatus();
    // Cleared so that a value left by an earlier run cannot end the wait below at once.
    status->accX = status->accY = status->accZ = 0;
    ASSERT_EQ(gsensor->Start(0, 0), 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (status->accX != -44 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // x and y keep only their low byte, read as signed: -300 + 256 = -44 and 300 - 256 = 44. z
    // stays 255, where a signed byte would give -1.
    EXPECT_EQ(status->accX, -44);
    EXPECT_EQ(status->accY, 44);
    EXPECT_EQ(status->accZ, 255);
    gsensor->Stop();
}

}  // namespace
