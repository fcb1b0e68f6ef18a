// The lane-departure thread, with frames offered directly: its hand-over states, one pass,
// the speed that lets warnings be evaluated, and the whole road: lanes found on the camera
// stand-in's road, learned, and a departure warned once to the desktop and the speaker.

#include "recorder/device/Lane.h"

#include "camhal/camhal_host.h"
#include "dpp/WrapBuffer.h"
#include "lane_fixture.h"
#include "support/test_root.h"

#include <atomic>
#include <chrono>
#include <future>
#include <pthread.h>
#include <thread>

// Takes the place of the player, so prompts are noted for take_prompts instead of sounding. It
// stands outside the unnamed namespace because the lane code has to link to it.
int audio_sync_play(const char* path) { return lane_fixture_played(path); }

namespace {

constexpr double kRho = 2.0;
constexpr double kTheta = 0.017453277777777776;

// A frame whose release is counted.
struct Offered {
    std::vector<uint8_t> bytes;
    std::atomic<int> released{0};
    explicit Offered(std::vector<uint8_t> b) : bytes(std::move(b)) {}
    // The buffer points into bytes and hands this object to the release callback, so the Offered
    // must outlive every reference to it. The count rises when the last reference is dropped.
    std::shared_ptr<rockchip::dpp::Buffer> wrap() {
        return std::make_shared<rockchip::dpp::WrapBuffer>(bytes.data(), 0, -1, bytes.size(), this, [](void* p) {
            ++static_cast<Offered*>(p)->released;
        });
    }
};

struct LaneThread : ::testing::Test {
    static void SetUpTestSuite() { s_Root = new TestRoot; }
    static void TearDownTestSuite() {
        delete s_Root;
        s_Root = nullptr;
    }
    // Shared by all tests of the suite and gone after its last one; a test outside this fixture
    // needs a root of its own.
    static inline TestRoot* s_Root = nullptr;
    void SetUp() override {
        captured_stdout([] { lane_fresh_start(); });
        // The tests that expect a warning run with 0 here, so 0 does not switch the warning off.
        getNandConfig()->adasLdws = 0;
        getNandConfig()->adasSpeed = 0;
        setSpeed(1, 60);
        // Taking empties both lists, so notices and prompts of an earlier test cannot be counted
        // in this one.
        take_gui_notices();
        take_prompts();
    }
    void TearDown() override { camhal_host_set_lanes(nullptr, 0); }
    static void setSpeed(int fix, double kmh) {
        getSysStatus()->gpsStatus = fix;
        getSysStatus()->gpsSpeed = kmh;
    }
    // A lane thread whose first time-out has passed: it waits for frames.
    static std::unique_ptr<CLane> waiting() {
        std::unique_ptr<CLane> lane;
        captured_stdout([&] { lane = std::make_unique<CLane>(); });
        // A new lane is in state 0 and refuses frames. This pass of 1 ms times out and brings it
        // to state 1, in which CopyImage accepts one.
        EXPECT_FALSE(lane->Process(1, kRho, kTheta));
        EXPECT_EQ(lane->GetState(), 1);
        return lane;
    }
    // Hands over one frame and runs the pass that consumes it, returning what was printed. The
    // lane holds the buffer until it is processed, so f must live past Process. The result of the
    // pass is not checked here.
    static std::string offer(CLane& lane, const std::vector<uint8_t>& frame) {
        Offered f(frame);
        lane.CopyImage(f.wrap());
        return captured_stdout([&] { lane.Process(1000, kRho, kTheta); });
    }
};

TEST_F(LaneThread, RunsAsLane) {
    std::unique_ptr<CLane> lane;
    captured_stdout([&] { lane = std::make_unique<CLane>(); });
    ASSERT_EQ(lane->Start(0, 0), 0);
    // The thread names itself as it starts.
    char name[16] = "";
    // Start can return before the thread has set its name, so the name is polled, for at most 20
    // s. Linux limits thread names to 16 bytes with the terminator, hence the array's size.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         strcmp(name, "Lane") != 0 && std::chrono::steady_clock::now() < end;)
        pthread_getname_np(lane->GetThreadID(), name, sizeof name);
    EXPECT_STREQ(name, "Lane");
    EXPECT_EQ(lane->Stop(), 1);
}

TEST_F(LaneThread, FrameBeforeTheFirstTimeOutIsRefusedAndFreedByTheCaller) {
    std::unique_ptr<CLane> lane;
    captured_stdout([&] { lane = std::make_unique<CLane>(); });
    EXPECT_EQ(lane->GetState(), 0);
    Offered f(road_frame(110, 190, 290, 210));
    lane->CopyImage(f.wrap());
    // The temporary from wrap() was the only reference, so a refused frame is released by the time
    // CopyImage returns.
    EXPECT_EQ(f.released, 1);
    EXPECT_EQ(lane->GetState(), 0);
    EXPECT_FALSE(lane->Process(1, kRho, kTheta)) << "a time-out";
    EXPECT_EQ(lane->GetState(), 1);
}

TEST_F(LaneThread, FrameOfferedWhileOneIsPendingIsRefusedAndThePendingOneProcessed) {
    std::unique_ptr<CLane> lane = waiting();
    // The two roads lie 35 pixels apart, far more than the tolerance of 6 below, so the points
    // found tell which frame was processed.
    Offered first(road_frame(110, 190, 290, 210)), second(road_frame(75, 155, 255, 175));
    lane->CopyImage(first.wrap());
    // State 2 means a frame is pending; the pass that processes it leads back to 1.
    EXPECT_EQ(lane->GetState(), 2);
    lane->CopyImage(second.wrap());
    EXPECT_EQ(second.released, 1);
    EXPECT_EQ(first.released, 0) << "held until processed";

    std::string out = captured_stdout([&] { EXPECT_TRUE(lane->Process(1000, kRho, kTheta)); });
    EXPECT_EQ(first.released, 1) << "the feed's slot is free again";
    EXPECT_EQ(lane->GetState(), 1);
    // The copy is the whole picture: neutral chroma leaves it as it was through the weighting.
    EXPECT_EQ(memcmp(getYuvImage(), first.bytes.data(), kLaneYuvSize), 0);
    const SharePoint* sp = getSharePoint();
    EXPECT_GT(sp->lines, 0);
    EXPECT_EQ(sp->find, 4);
    EXPECT_NEAR(sp->p[1].x, 110, 6) << "the first frame's lanes, not the refused one's";

    // A road without lines: nothing found, the last count stays.
    const int lines = sp->lines;
    std::vector<uint8_t> empty(kLaneYuvSize, 128);
    memset(empty.data(), kRoadLuma, kLaneLumaSize);
    offer(*lane, empty);
    EXPECT_EQ(sp->find, 0);
    // Since lines keeps its old count, only find tells whether the latest frame had lanes.
    EXPECT_EQ(sp->lines, lines);
}

TEST_F(LaneThread, WakeUpWithoutAFrameReturnsTrueAndDoesNothing) {
    std::unique_ptr<CLane> lane = waiting();
    // Ten minutes is far beyond the 20 s allowed below, so only Stop can end the wait in time. The
    // true result sets this wake-up apart from a time-out, which returns false.
    auto pass = std::async(std::launch::async, [&] { return lane->Process(600000, kRho, kTheta); });
    // Stopping wakes the pass; it has no frame to process.
    lane->Stop();
    ASSERT_EQ(pass.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(pass.get());
    EXPECT_EQ(lane->GetState(), 1);
}

TEST_F(LaneThread, WarningsAreEvaluatedOnlyAtSpeedWithAFix) {
    struct Case {
        int fix;
        double kmh;
        int setting;   // adasSpeed: 50, 60, 70, 50 km/h
        bool evaluated;
    };
    // The minimum speed is inclusive: 50 passes and 49.9 does not, 70 passes at setting 2 and 69
    // does not. Setting 3 goes back to 50, and without a fix no speed is enough.
    const Case cases[] = {
        {1, 60, 0, true}, {1, 50, 0, true}, {1, 49.9, 0, false}, {0, 60, 0, false},
        {1, 60, 1, true}, {1, 69, 2, false}, {1, 70, 2, true},   {1, 50, 3, true},
    };
    for (const Case& c : cases) {
        captured_stdout([] { lane_fresh_start(); });
        getNandConfig()->adasSpeed = c.setting;
        setSpeed(c.fix, c.kmh);
        std::unique_ptr<CLane> lane = waiting();
        // A new calibration shows whether the pass reset the axis.
        getSysParam()->BottomHLineYPoint = 190;
        offer(*lane, road_frame(110, 190, 290, 210));
        EXPECT_EQ(getSharePoint()->find, 4) << "lanes are found at every speed";
        // The counter starts at 90 and drops by one for each evaluated frame, so a single pass
        // leaves 89.
        EXPECT_EQ(getLaneWarning()->warningCountFrame, c.evaluated ? 89 : 90) << c.kmh << " " << c.setting;
        EXPECT_EQ(getSharePoint()->BottomHLineYPoint, c.evaluated ? 190 : 188) << c.kmh << " " << c.setting;
    }
}

// The camera stand-in's road, frame after frame, as the feed would offer it: 400 x 240
// frames of the front camera's scene while the road scenario is on.
struct Drive {
    explicit Drive(CLane& l) : lane(l) {}
    CLane& lane;
    // Runs on across calls of until, so later lane rows can be timed from it.
    uint32_t frame = 0;
    std::string out;
    std::vector<uint8_t> picture = std::vector<uint8_t>(kLaneYuvSize);
    // Offers frames until done() holds, at most `limit` of them; true when it held.
    template <typename Done>
    bool until(Done done, uint32_t limit) {
        // The limit counts from the current frame, not from the start of the drive.
        for (uint32_t end = frame + limit; frame < end; ++frame) {
            SceneRoad road;
            if (!camhal_host_road_at(frame, &road)) return false;
            synthetic_render_road_nv12(picture.data(), kLaneImageWidth, kLaneImageHeight, frame, road);
            out += LaneThread::offer(lane, picture);
            // Returns before the increment, so frame still names the picture just offered and the
            // next call begins with it again.
            if (done()) return true;
        }
        return false;
    }
};

TEST_F(LaneThread, RoadIsLearnedAndADepartureWarnedOnceWithItsSide) {
    struct Case {
        int lb, lt, rb, rt;   // where the lines go
        int kind;
    };
    // Each case shifts all four points of the start road by 35 pixels: 110 to 145, or 110 to 75.
    // Lines moving right in the picture mean the car drifts left, which is ADAS_LDWS; the other
    // way gives ADAS_LDWS_RIGHT.
    const Case cases[] = {{145, 225, 325, 245, ADAS_LDWS}, {75, 155, 255, 175, ADAS_LDWS_RIGHT}};
    for (const Case& c : cases) {
        captured_stdout([] { lane_fresh_start(); });
        getNandConfig()->adasLdws = 0;
        setSpeed(1, 60);
        std::unique_ptr<CLane> lane = waiting();
        // The fields are the starting frame, the left line's bottom and top, the right line's
        // bottom and top, and the number of frames the move takes.
        camhal_lane_row start = {0, 110, 190, 290, 210, 0};
        camhal_host_set_lanes(&start, 1);
        Drive drive(*lane);
        ASSERT_TRUE(drive.until([] { return getLaneWarning()->stable == 1; }, 300)) << drive.out;

        const SharePoint* sp = getSharePoint();
        EXPECT_EQ(sp->find, 4);
        // The points come as left top, left bottom, right top, right bottom, unlike the order of a
        // lane row.
        const int painted[4] = {190, 110, 210, 290};
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(sp->p[i].x, painted[i], 6) << i;
        const size_t stable = drive.out.find("info: Stable ...");
        const size_t learned = drive.out.find("TireXChanged : True ...");
        ASSERT_NE(stable, std::string::npos);
        ASSERT_NE(learned, std::string::npos);
        EXPECT_LT(stable, learned);
        EXPECT_EQ(sp->TireXChanged, 1);
        // The tire points lie 28 pixels inside the bottom ends of the lines: with bottoms found at
        // 110 and 290 they are 138 and 262.
        EXPECT_EQ(sp->lTireXPoint, sp->p[1].x + 28);
        EXPECT_EQ(sp->rTireXPoint, sp->p[3].x - 28);
        EXPECT_TRUE(take_gui_notices().empty()) << "no warning while learning";

        // The lines move over 4 s of a 30 fps camera, then stay.
        camhal_lane_row rows[] = {start, {drive.frame + 1, c.lb, c.lt, c.rb, c.rt, 120}};
        camhal_host_set_lanes(rows, 2);
        // The condition never holds, so all 240 frames are offered: about 120 for the move and the
        // rest standing off-centre, where a second warning would show.
        drive.until([] { return false; }, 240);
        const std::vector<Notice> want = {adas_notice(c.kind)};
        EXPECT_EQ(take_gui_notices(), want) << c.kind;
        // Both sides play the same prompt; only the notice and warningFrom tell them apart.
        EXPECT_EQ(take_prompts(), std::vector<std::string>{"ldws.wav"}) << c.kind;
        EXPECT_EQ(getLaneWarning()->warningFrom, c.kind == ADAS_LDWS ? 1 : 2);
    }
}

TEST_F(LaneThread, ScreenOffForHeatKeepsTheDesktopUntoldButPlaysThePrompt) {
    std::unique_ptr<CLane> lane = waiting();
    // The move runs from frame 100 to 190, leaving the first 100 frames for learning and 60 of the
    // 250 after it.
    camhal_lane_row rows[] = {{0, 110, 190, 290, 210, 0}, {100, 145, 225, 325, 245, 90}};
    camhal_host_set_lanes(rows, 2);
    Environment::m_ThermalLCDMode = 1;
    Drive drive(*lane);
    drive.until([] { return false; }, 250);
    // The mode is static and outlives the test, so it is put back before the checks.
    Environment::m_ThermalLCDMode = 0;
    EXPECT_TRUE(take_gui_notices().empty());
    EXPECT_EQ(take_prompts(), std::vector<std::string>{"ldws.wav"});
}

TEST(LaneSingleton, FirstCallsFromTwoThreadsGetOneInstance) {
    TestRoot root;
    std::atomic<bool> go{false};
    CLane* seen[2] = {nullptr, nullptr};
    captured_stdout([&] {
        std::thread a([&] {
            while (!go) std::this_thread::yield();
            seen[0] = CLane::get();
        });
        std::thread b([&] {
            while (!go) std::this_thread::yield();
            seen[1] = CLane::get();
        });
        go = true;
        a.join();
        b.join();
    });
    // Both threads are joined by now, so seen can be read without a lock.
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(CLane::get(), seen[0]);
}

}  // namespace
