/*
 * Tests the DppCore packet-in, frame-out pipeline against the host library. A test builds a Frame,
 * lends its bytes through a WrapBuffer inside a packet, puts the packet into the core and polls
 * for the resulting DppFrame, which it gives back with dpp_frame_deinit. The release callback
 * counts in the Frame and in g_Released, which is how the return of lent memory is checked. The
 * dpp_host_* calls steer or inspect the library from outside, and the fixture resets that state
 * around each test, while the test root is shared by the whole suite.
 */
#include "dpp/DppCore.h"

#include "board/scenario.h"
#include "dpp/WrapBuffer.h"
#include "dpp/dpp_adas.h"
#include "dpp/dpp_host.h"

#include "support/test_root.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using rockchip::dpp::Buffer;
using rockchip::dpp::WrapBuffer;

// Total over all frames, kept beside the per-frame count so that a test can compare it with the
// number of accepted packets.
std::atomic<int> g_Released{0};
// The data pointer is the address of Frame::releases, so a Frame has to outlive the packets the
// core may still release.
void count_release(void* data) {
    ++g_Released;
    ++*static_cast<int*>(data);
}

// One camera frame of the test and the wrapper that lends it to the library.
struct Frame {
    // A full luma plane plus half as much chroma: 64 x 32 gives 2048 + 1024 = 3072 bytes. The
    // values vary with position and seed, so a blur visibly changes them.
    Frame(int w, int h, int seed) : w(w), h(h), bytes(static_cast<size_t>(w) * h * 3 / 2) {
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 7 + seed * 13) ^ (i >> 5));
    }
    // Each call wraps the same bytes anew without copying them. The callback is not tied to the
    // wrapper's destruction: refused packets drop theirs and the count stays 0.
    std::shared_ptr<WrapBuffer> wrap() {
        return std::make_shared<WrapBuffer>(bytes.data(), 0, -1, bytes.size(), &releases, count_release);
    }
    int w, h;
    std::vector<uint8_t> bytes;
    int releases = 0;
};

// Detection is on for every packet made here, and a test that wants it off clears it afterwards.
// EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value.
DppPacket packet_of(Frame& f, bool nr, long usec, void* priv) {
    DppPacket p;
    EXPECT_EQ(dpp_packet_init(&p, f.w, f.h), 0);
    dpp_packet_set_input_buffer(&p, f.wrap());
    dpp_packet_set_nr_enabled(&p, nr);
    dpp_packet_set_odt_enabled(&p, true);
    dpp_packet_set_pts(&p, {100, usec});
    dpp_packet_set_private_data(&p, priv);
    return p;
}

class Dpp : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_Root = new TestRoot; }
    static void TearDownTestSuite() {
        delete s_Root;
        s_Root = nullptr;
    }
    void SetUp() override {
        dpp_host_reset();
        // Short, so that tests expecting a timeout finish quickly; next_frame makes up for it by
        // retrying.
        dpp_host_set_timeout_ms(50);
        g_Released = 0;
    }
    void TearDown() override { dpp_host_reset(); }
    static TestRoot* s_Root;
};
TestRoot* Dpp::s_Root = nullptr;

// Polls through timeouts for up to 200 tries, about 10 s at the fixture's 50 ms, so a slow machine
// does not fail a test. Any other error, such as kErrorStopped, ends the wait at once with
// nullptr. The caller gives the frame back with dpp_frame_deinit.
DppFrame* next_frame(DppCore& core) {
    DppFrame* f = nullptr;
    for (int i = 0; i < 200; ++i) {
        int rc = core.get_frame(&f);
        if (rc == kSuccess) return f;
        if (rc != kErrorTimeout) return nullptr;
    }
    return nullptr;
}

TEST_F(Dpp, NoiseReductionCopiesOrBlursAndKeepsPtsAndPrivateData) {
    DppCore core;
    ASSERT_EQ(core.init(kNoiseReduction), 0);
    ASSERT_EQ(core.start(), 0);
    Frame in(64, 32, 1);
    int tag = 0;
    for (bool nr : {false, true}) {
        DppPacket p = packet_of(in, nr, nr ? 2 : 1, &tag);
        ASSERT_EQ(core.put_packet(&p, false), 0);
        DppFrame* f = next_frame(core);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(dpp_frame_get_type(f), kNoiseReduction);
        EXPECT_EQ(dpp_frame_get_pts(f).tv_usec, nr ? 2 : 1);
        EXPECT_EQ(dpp_frame_get_private_data(f), &tag);
        EXPECT_EQ(dpp_frame_get_output_width(f), 64u);
        EXPECT_EQ(dpp_frame_get_output_height(f), 32u);
        EXPECT_EQ(dpp_frame_get_adas_output(f), nullptr);
        // The shared reference is taken before the frame is given back, so the pixels can be
        // compared afterwards. Leaving the scope drops it and frees the buffer for a later packet.
        std::shared_ptr<Buffer> out = dpp_frame_get_output_buffer(f);
        ASSERT_TRUE(out);
        dpp_frame_deinit(f);   // the output stays valid while referenced
        auto* o = static_cast<const uint8_t*>(out->GetAddress());
        const uint8_t* s = in.bytes.data();
        EXPECT_EQ(memcmp(o + 64 * 32, s + 64 * 32, 64 * 16), 0) << "chroma is passed on";
        if (!nr) {
            EXPECT_EQ(memcmp(o, s, 64 * 32), 0) << "an exact copy with noise reduction off";
        } else {
            int sum = 0;   // the mean of the 3 x 3 neighbourhood of (10, 5)
            for (int y = 4; y <= 6; ++y)
                for (int x = 9; x <= 11; ++x) sum += s[y * 64 + x];
            // Adding 4 before dividing by 9 rounds to the nearest integer: a sum of 1003 gives
            // 1007 / 9 = 111, and 1004 gives 1008 / 9 = 112.
            EXPECT_EQ(o[5 * 64 + 10], (sum + 4) / 9);
            EXPECT_NE(memcmp(o, s, 64 * 32), 0);
        }
    }
    DppPacket p = packet_of(in, false, 3, nullptr);
    ASSERT_EQ(core.put_packet(&p, false), 0);
    DppFrame* f = next_frame(core);
    ASSERT_NE(f, nullptr);
    dpp_sharpness sh = dpp_frame_get_sharpness(f);
    EXPECT_EQ(sh.src_shp_l, 1u);
    EXPECT_EQ(sh.src_shp_div, 16u);
    EXPECT_EQ(dpp_frame_get_noise(f)[0], 12u);
    dpp_frame_deinit(f);
}

TEST_F(Dpp, GetFrameTimesOutWhileIdleAndFailsOtherwiseOnceStopped) {
    DppCore core;
    ASSERT_EQ(core.init(kNoiseReduction), 0);
    ASSERT_EQ(core.start(), 0);
    // The non-null start value shows that a timeout clears the caller's pointer.
    DppFrame* f = reinterpret_cast<DppFrame*>(1);
    EXPECT_EQ(core.get_frame(&f), kErrorTimeout);
    EXPECT_EQ(f, nullptr);
    // With a 60 s timeout, an answer within the 20 s allowed below must come from stop(). It does
    // not matter whether the other thread is already waiting when stop() runs, since a call made
    // after the stop gets the same result.
    dpp_host_set_timeout_ms(60000);
    std::future<int> waiting = std::async(std::launch::async, [&] {
        DppFrame* g = nullptr;
        return core.get_frame(&g);
    });
    core.stop();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), kErrorStopped) << "a waiting worker learns of the stop";
    EXPECT_EQ(core.get_frame(&f), kErrorStopped);
    EXPECT_NE(kErrorStopped, kErrorTimeout);
}

TEST_F(Dpp, ReleaseCallbackRunsOnceForAcceptedPacketsAndNeverForRefusedOnes) {
    DppCore core;
    ASSERT_EQ(core.init(kNoiseReduction), 0);
    Frame in(64, 32, 2);
    {
        DppPacket early = packet_of(in, false, 0, nullptr);
        EXPECT_EQ(core.put_packet(&early, false), kErrorNotReady) << "not started";
    }
    ASSERT_EQ(core.start(), 0);
    {
        Frame small(64, 32, 3);
        DppPacket bad = packet_of(small, false, 0, nullptr);
        // 64 x 64 needs 64 * 64 * 3 / 2 = 6144 bytes, and the wrapper holds 3072.
        bad.input_height = 64;   // the wrapper holds less than the frame needs
        EXPECT_EQ(core.put_packet(&bad, false), kErrorInvalidParam);
        EXPECT_EQ(core.put_packet(nullptr, false), kErrorInvalidParam);
        EXPECT_EQ(small.releases, 0);
    }
    EXPECT_EQ(in.releases, 0) << "refused packets never call back";
    {
        DppPacket ok = packet_of(in, false, 0, nullptr);
        ASSERT_EQ(core.put_packet(&ok, false), 0);
    }
    DppFrame* f = next_frame(core);
    ASSERT_NE(f, nullptr);
    dpp_frame_deinit(f);
    EXPECT_EQ(in.releases, 1);
    core.stop();
    EXPECT_EQ(in.releases, 1);
}

TEST_F(Dpp, FullQueueRefusesOrGivesUpTheOldestAndStopReleasesTheRest) {
    DppCore core;
    ASSERT_EQ(core.init(kFrontCollisionWarning), 0);
    ASSERT_EQ(core.start(), 0);
    // Results nobody fetches hold the worker, and then the queue fills.
    std::vector<std::unique_ptr<Frame>> frames;
    int accepted = 0, refused = 0;
    // Each Frame sits behind a unique_ptr because the callback holds the address of its counter,
    // which must not move when the vector grows.
    auto put_one = [&] {
        frames.push_back(std::make_unique<Frame>(64, 32, static_cast<int>(frames.size())));
        DppPacket p = packet_of(*frames.back(), false, static_cast<int>(frames.size()), nullptr);
        int ret = core.put_packet(&p, false);
        (ret == 0 ? accepted : refused)++;
        return ret;
    };
    // Refusals are tolerated while the worker has yet to block on its unread results. The cap of
    // 2000 rounds turns a worker that never blocks into a failed assertion instead of a hang.
    for (int spins = 0; !core.worker_held() && spins < 2000; ++spins) {
        put_one();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(core.worker_held());
    // The held worker takes nothing more, so the input now fills for good.
    while (put_one() == 0) {}
    EXPECT_GT(refused, 0);
    int before = g_Released;
    Frame extra(64, 32, 99);
    {
        DppPacket p = packet_of(extra, false, 99, nullptr);
        EXPECT_EQ(core.put_packet(&p, true), 0) << "a realtime packet takes the oldest one's place";
    }
    EXPECT_EQ(g_Released, before + 1);
    core.stop();
    // The + 1 is the extra packet, which put_one did not count; the packet it displaced is already
    // among the accepted ones.
    EXPECT_EQ(g_Released, accepted + 1) << "every accepted packet called back exactly once";
    for (auto& f : frames) EXPECT_LE(f->releases, 1);
}

// The last row whose from is not above the packet's number applies. With rows at 0 and 2, packets
// 0 to 3 get 0, 0, 2 and 2 boxes.
TEST_F(Dpp, CollisionWarningReturnsTheScenarioDetections) {
    dpp_detection_row rows[2] = {};
    rows[0].from = 0;
    rows[0].count = 0;
    rows[1].from = 2;
    rows[1].count = 2;
    rows[1].objects[0] = {100, 150, 60, 40, 12.5f};
    rows[1].objects[1] = {300, 160, 30, 20, 30.0f};
    dpp_host_set_detections(rows, 2);
    DppCore core;
    ASSERT_EQ(core.init(kFrontCollisionWarning), 0);
    ASSERT_EQ(core.start(), 0);
    Frame in(640, 360, 5);
    int want[] = {0, 0, 2, 2};
    for (int i = 0; i < 4; ++i) {
        DppPacket p = packet_of(in, false, i, nullptr);
        ASSERT_EQ(core.put_packet(&p, true), 0);
        DppFrame* f = next_frame(core);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(dpp_frame_get_type(f), kFrontCollisionWarning);
        const adas_output* out = dpp_frame_get_adas_output(f);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->odt.valid, 1);
        EXPECT_EQ(out->odt.count, want[i]) << "packet " << i;
        EXPECT_EQ(out->ldw.valid, 0);
        EXPECT_FALSE(dpp_frame_get_output_buffer(f));
        if (i == 3) {
            EXPECT_EQ(out->odt.objects[0].x, 100);
            EXPECT_FLOAT_EQ(out->odt.objects[1].distance, 30.0f);
        }
        dpp_frame_deinit(f);
    }
    // This fifth packet still falls under the row from 2, so a count of 0 shows that the packet's
    // own switch wins over the set detections.
    DppPacket off = packet_of(in, false, 9, nullptr);
    dpp_packet_set_odt_enabled(&off, false);
    ASSERT_EQ(core.put_packet(&off, true), 0);
    DppFrame* f = next_frame(core);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dpp_frame_get_adas_output(f)->odt.count, 0) << "no detection asked";
    dpp_frame_deinit(f);

    dpp_adas_set_calibrate_line(48, 192);
    dpp_adas_set_roi(10, 20, 300, 200);
    int top, bottom, x, y, w, h;
    dpp_host_calibrate_line(&top, &bottom);
    dpp_host_roi(&x, &y, &w, &h);
    EXPECT_EQ(top, 48);
    EXPECT_EQ(bottom, 192);
    EXPECT_EQ(w, 300);
}

// Starts with a row set by the test, then rewrites the scenario file while the core runs. The
// file's last valid line takes over from that row, so the count goes from 1 to 2, 0 and 8, and
// then stays at 8.
TEST_F(Dpp, ScriptedBoxesTakeEffectWhenReadAndWinOverTheTestsRows) {
    dpp_detection_row keyed = {0, 1, {{1, 2, 3, 4, 5.0f}}};
    dpp_host_set_detections(&keyed, 1);
    DppCore core;
    ASSERT_EQ(core.init(kFrontCollisionWarning), 0);
    ASSERT_EQ(core.start(), 0);
    Frame in(640, 360, 5);
    // Returns a copy because the output is reached through the frame, which is given back here.
    // Without a frame the copy stays zeroed, and the checks for a count of 1 or valid equal to 1
    // fail.
    auto result = [&] {
        DppPacket p = packet_of(in, false, 0, nullptr);
        EXPECT_EQ(core.put_packet(&p, true), 0);
        DppFrame* f = next_frame(core);
        adas_output out{};
        if (f) out = *dpp_frame_get_adas_output(f);
        if (f) dpp_frame_deinit(f);
        return out;
    };
    EXPECT_EQ(result().odt.count, 1);
    std::string nine = "objects";
    for (int i = 0; i < 9; ++i) nine += " " + std::to_string(10 * i) + ",20,30,40,2.5";
    struct Case {
        std::string rows;
        int count, first_x;
        float first_distance;
    };
    const Case cases[] = {
        {"objects 288,200,64,48,12.5 10,10,20,20,3\n", 2, 288, 12.5f},
        {"objects\n", 0, 0, 0},
        {nine + "\n", 8, 0, 2.5f},
        {"objects 1,2,3\n", 8, 0, 2.5f},   // refused: the boxes before it stay
    };
    std::string script;
    for (const Case& c : cases) {
        // Lines are added, not replaced, so the last case can show that a refused line leaves the
        // eight boxes of the line before it in force.
        script += c.rows;
        s_Root->write(kScenarioPath, script);
        testing::internal::CaptureStderr();
        adas_output out = result();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out.odt.valid, 1) << c.rows;
        EXPECT_EQ(out.odt.count, c.count) << c.rows;
        EXPECT_EQ(out.odt.objects[0].x, c.first_x) << c.rows;
        EXPECT_FLOAT_EQ(out.odt.objects[0].distance, c.first_distance) << c.rows;
        EXPECT_EQ(err.find("ignored") != std::string::npos, c.rows == "objects 1,2,3\n") << err;
    }
    core.stop();
    // The root outlives this test, and the script would stay there for tests that run later.
    s_Root->write(kScenarioPath, "");
}

TEST_F(Dpp, HeldOutputsHoldBackTheWorker) {
    DppCore core;
    ASSERT_EQ(core.init(kNoiseReduction), 0);
    ASSERT_EQ(core.start(), 0);
    Frame in(64, 32, 4);
    std::vector<std::shared_ptr<Buffer>> held;
    for (size_t i = 0; i < DppCore::kOutputBuffers; ++i) {
        DppPacket p = packet_of(in, false, static_cast<long>(i), nullptr);
        ASSERT_EQ(core.put_packet(&p, false), 0);
        DppFrame* f = next_frame(core);
        ASSERT_NE(f, nullptr);
        held.push_back(dpp_frame_get_output_buffer(f));
        dpp_frame_deinit(f);
    }
    DppPacket p = packet_of(in, false, 77, nullptr);
    ASSERT_EQ(core.put_packet(&p, false), 0);
    DppFrame* f = nullptr;
    // A single direct call, because next_frame would retry through the very timeout that is
    // expected here.
    EXPECT_EQ(core.get_frame(&f), kErrorTimeout) << "no output buffer is free";
    held.pop_back();
    f = next_frame(core);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dpp_frame_get_pts(f).tv_usec, 77);
    dpp_frame_deinit(f);
}

TEST_F(Dpp, InitAcceptsOnlyTheTwoAlgorithms) {
    DppCore core;
    EXPECT_EQ(core.init(static_cast<AlgorithmType>(3)), kErrorInvalidParam);
    // Spoils one init only. The same core then initialises, so a failed attempt does not use it
    // up.
    dpp_host_fail_init(1);
    EXPECT_NE(core.init(kNoiseReduction), 0);
    EXPECT_EQ(core.init(kNoiseReduction), 0);
    DppPacket p;
    EXPECT_EQ(dpp_packet_init(&p, 0, 360), -1);
    EXPECT_EQ(dpp_packet_init(nullptr, 640, 360), -1);
    dpp_packet_set_daytime(&p, 1);
    EXPECT_EQ(dpp_packet_get_daytime(&p), 1);
}

}  // namespace

namespace {

// The log takes each put in order, refused or not, and reading it empties it. The input's address,
// size and private pointer stand beside the logged packet because its own buffer reference is
// dropped.
TEST_F(Dpp, LogsEveryPacketPutWithItsFieldsAndResult) {
    DppCore core;
    ASSERT_EQ(core.init(kNoiseReduction), 0);
    ASSERT_EQ(core.start(), 0);
    Frame in(64, 32, 5);
    int marker = 0;
    {
        DppPacket p = packet_of(in, true, 7, &marker);
        dpp_packet_set_iso(&p, 75);
        dpp_packet_set_output_width(&p, 48);
        dpp_packet_set_sharp_weight(&p, 2);
        ASSERT_EQ(core.put_packet(&p, false), 0);
        p.input_height = 64;   // more than the wrapper holds: refused
        EXPECT_EQ(core.put_packet(&p, true), kErrorInvalidParam);
    }
    std::vector<dpp_host_packet> log = dpp_host_take_packets();
    ASSERT_EQ(log.size(), 2u);
    const dpp_host_packet& a = log[0];
    EXPECT_EQ(a.result, 0);
    EXPECT_FALSE(a.realtime);
    EXPECT_FALSE(a.packet.input_buffer) << "the log keeps no frame";
    EXPECT_EQ(a.input_size, in.bytes.size());
    EXPECT_EQ(a.input_address, in.bytes.data());
    EXPECT_EQ(a.input_private, &in.releases);
    EXPECT_EQ(a.packet.private_data, &marker);
    EXPECT_EQ(a.packet.pts.tv_usec, 7);
    EXPECT_EQ(a.packet.iso, 75u);
    EXPECT_EQ(a.packet.output_width, 48);
    EXPECT_EQ(a.packet.nSharpWgt, 2);
    EXPECT_TRUE(a.packet.nr_enabled);
    EXPECT_EQ(log[1].result, kErrorInvalidParam);
    EXPECT_TRUE(log[1].realtime);
    EXPECT_TRUE(dpp_host_take_packets().empty());
    core.stop();
}

}  // namespace
