// Motion detection from the encoder's block records: the detector's layout, thresholds and
// interval averages on hand-made records, then the whole handler on synthetic camera
// frames (a still scene, a moving box), and attaching and detaching processors.

#include "media/motion_detection/motion_detect_handler.h"

#include "support/test_root.h"

#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace {
constexpr auto kBound = std::chrono::seconds(60);

void collect(MDResult r, void* arg) { static_cast<std::vector<bool>*>(arg)->push_back(r.change); }

// Records of one frame for a processor set up at w x h.
std::vector<uint32_t> records(const VPUMDProcessor& p) {
    return std::vector<uint32_t>(p.block_data_size() / 4, 0);
}

// A frame whose first n blocks, row by row, changed.
std::vector<uint32_t> changed(const VPUMDProcessor& p, int n) {
    std::vector<uint32_t> r = records(p);
    for (int i = 0; i < n; ++i) r[size_t(i % p.blocks_across()) + size_t(i / p.blocks_across()) * p.records_per_row()] = 5000;
    return r;
}

MDAttributes attributes(int interval_ms, int threshold) { return MDAttributes{0, 0, interval_ms, 5, 1, threshold}; }

// Processors are reference-counted objects: made with new, given back with unref.
struct Proc {
    VPUMDProcessor* p = new VPUMDProcessor();
    ~Proc() { p->unref(); }
    VPUMDProcessor* operator->() { return p; }
    VPUMDProcessor& operator*() { return *p; }
};
}  // namespace

TEST(VPUMDProcessor, LayoutAndIntervalFollowSizeAndRate) {
    Proc p;
    p->init(960, 544, 30);
    EXPECT_EQ(p->blocks_across(), 60);
    EXPECT_EQ(p->blocks_down(), 34);
    EXPECT_EQ(p->records_per_row(), 64);
    EXPECT_EQ(p->block_data_size(), 8704u);
    EXPECT_EQ(p->frame_interval(), 15) << "half a second before attributes";

    struct Case {
        int rate, interval_ms, want;
    } cases[] = {{30, 500, 15}, {1, 500, 1}, {25, 1000, 25}, {30, 0, 1}, {15, 200, 3}};
    for (const Case& c : cases) {
        Proc q;
        q->init(960, 544, c.rate);
        MDAttributes a = attributes(c.interval_ms, 5);
        ASSERT_EQ(q->set_attributes(&a), 0);
        EXPECT_EQ(q->frame_interval(), c.want) << c.rate << " fps, " << c.interval_ms << " ms";
    }
}

TEST(VPUMDProcessor, OnlyBlocksAboveTheThresholdInsideThePictureCount) {
    Proc p;
    p->init(960, 544, 30);
    struct Case {
        uint32_t record;
        int col, row;
        int want;
    } cases[] = {
        {765, 0, 0, 0},
        {766, 0, 0, 1},
        {0x7FFF, 59, 33, 1},
        {0x8000, 5, 5, 0},            // bit 15 belongs to the motion vector
        {0x8000 | 766, 5, 5, 1},
        {0xFFFF8000u, 5, 5, 0},       // vectors only
        {5000, 60, 0, 0},             // padding columns 60..63 of a row
        {5000, 63, 10, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> r = records(*p);
        r[size_t(c.row) * 64 + size_t(c.col)] = c.record;
        EXPECT_EQ(p->simple_process(r.data()), c.want) << std::hex << c.record << " at " << std::dec << c.col << ","
                                                      << c.row;
    }
}

TEST(VPUMDProcessor, IntervalAverageDecidesOncePerInterval) {
    struct Case {
        std::vector<int> counts;
        int threshold;
        bool want;
    } cases[] = {
        {{10, 6, 8}, 8, true},
        {{10, 6, 7}, 8, false},   // 23 / 3 is 7
        {{0, 0, 0}, 1, false},
        {{2040, 2040, 2040}, 2040, true},
    };
    for (const Case& c : cases) {
        Proc p;
        std::vector<bool> results;
        p->register_result_cb(collect, &results);
        p->init(960, 544, 3);
        MDAttributes a = attributes(1000, c.threshold);   // three frames per interval
        ASSERT_EQ(p->set_attributes(&a), 0);
        for (int round = 0; round < 2; ++round) {
            for (size_t i = 0; i < c.counts.size(); ++i) {
                std::vector<uint32_t> r = changed(*p, c.counts[i]);
                EXPECT_EQ(p->push_mv_data(r.data(), nullptr, 0), 0);
                EXPECT_EQ(results.size(), size_t(round) + (i + 1 == c.counts.size() ? 1 : 0));
            }
        }
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[0], c.want) << c.counts[0] << "," << c.counts[1] << "," << c.counts[2];
        EXPECT_EQ(results[1], c.want) << "a new interval starts from nothing";
    }
}

TEST(VPUMDProcessor, NothingIsCountedWithoutAttributes) {
    Proc p;
    p->init(960, 544, 30);
    std::vector<uint32_t> r = changed(*p, 10);
    EXPECT_EQ(p->push_mv_data(r.data(), nullptr, 0), -1);
    MDAttributes a = attributes(500, 5);
    ASSERT_EQ(p->set_attributes(&a), 0);
    EXPECT_EQ(p->push_mv_data(r.data(), nullptr, 0), 0);
    p->release_attributes();
    EXPECT_EQ(p->push_mv_data(r.data(), nullptr, 0), -1);
}

namespace {
// The handler with a count of frames its worker has finished, so that the test offers
// one frame at a time and no frame is dropped as busy.
class CountingHandler : public MotionDetectHandler {
public:
    ~CountingHandler() override { DeInit(); }
    // Offers the frame until the worker has encoded `n` frames in all. An offer that meets
    // the worker still finishing the previous frame is dropped, as on the board, so it is
    // made again.
    bool OfferUntilEncoded(int src_fd, const VideoConfig& cfg, int n) {
        auto end = std::chrono::steady_clock::now() + kBound;
        std::unique_lock<std::mutex> lock(m);
        while (encoded < n && std::chrono::steady_clock::now() < end) {
            lock.unlock();
            Process(src_fd, cfg);
            lock.lock();
            cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return encoded >= n; });
        }
        return encoded >= n;
    }

protected:
    void Work() override {
        MotionDetectHandler::Work();
        std::lock_guard<std::mutex> lock(m);
        ++encoded;
        cv.notify_all();
    }

private:
    std::mutex m;
    std::condition_variable cv;
    int encoded = 0;
};

MediaConfig recorder_config() {
    MediaConfig c;
    std::memset(&c, 0, sizeof(c));
    VideoConfig& v = c.video_config;
    v.fmt = PIX_FMT_NV12;
    v.width = 1920;
    v.height = 1080;
    v.bit_rate = 8000000;
    v.frame_rate = 30;
    v.level = 40;
    v.gop_size = 30;
    v.profile = 100;
    v.qp_init = 26;
    v.qp_step = 4;
    v.qp_min = 10;
    v.qp_max = 51;
    return c;
}

// Grey 1920 x 1080 camera frames, with a white 200 x 200 box at x when x >= 0.
struct Camera {
    video_ion ion = VIDEO_ION_INIT;
    VideoConfig cfg = {};
    Camera() {
        video_ion_alloc(&ion, 1920, 1080);
        cfg.fmt = PIX_FMT_NV12;
        cfg.width = 1920;
        cfg.height = 1080;
    }
    ~Camera() { video_ion_free(&ion); }
    void paint(int box_x) {
        uint8_t* y = static_cast<uint8_t*>(ion.buffer);
        std::memset(y, 128, 1920 * 1080);
        std::memset(y + 1920 * 1080, 128, 1920 * 1080 / 2);
        if (box_x < 0) return;
        for (int r = 400; r < 600; ++r) std::memset(y + size_t(r) * 1920 + box_x, 235, 200);
    }
};

struct Motion : ::testing::Test {
    TestRoot root;
    // Offers `frames` frames of a box moving `step` pixels a frame (step 0: still).
    std::vector<bool> run(int frames, int step, int threshold) {
        CountingHandler h;
        EXPECT_EQ(h.Init(recorder_config()), 0);
        EXPECT_EQ(h.ScaledWidth(), 960);
        EXPECT_EQ(h.ScaledHeight(), 544);
        Proc p;
        std::vector<bool> results;
        p->register_result_cb(collect, &results);
        MDAttributes a = attributes(500, threshold);
        EXPECT_EQ(h.AddMdProcessor(p.p, &a), 0);
        EXPECT_EQ(p->frame_interval(), 15);
        Camera cam;
        for (int k = 0; k < frames; ++k) {
            cam.paint(step ? 100 + k * step : 800);
            EXPECT_TRUE(h.OfferUntilEncoded(cam.ion.fd, cam.cfg, k + 1)) << k;
        }
        EXPECT_EQ(h.RemoveMdProcessor(p.p), 0);
        EXPECT_EQ(h.ProcessorCount(), 0);
        return results;
    }
};
}  // namespace

TEST_F(Motion, StillSceneReportsNoChangeOncePerFifteenInterFrames) {
    // 90 frames with a key frame every 30: 87 inter frames make five whole intervals.
    std::vector<bool> results = run(90, 0, 8);
    EXPECT_EQ(results, std::vector<bool>(5, false));
}

TEST_F(Motion, MovingBoxReportsChange) {
    // Key frames 0 and 30 give no records: 30 inter frames, two intervals.
    // 12 changed blocks a frame: the least sensitive setting of the parking detector.
    std::vector<bool> results = run(32, 8, 12);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0]);
    EXPECT_TRUE(results[1]);
}

TEST_F(Motion, AttachingIsCheckedAndOneDetachUndoesOneAttach) {
    MotionDetectHandler h, other;
    Proc p;
    MDAttributes a = attributes(500, 8);
    EXPECT_EQ(h.AddMdProcessor(p.p, &a), -1) << "before Init";
    EXPECT_EQ(h.RemoveMdProcessor(p.p), -1) << "before Init";
    ASSERT_EQ(h.Init(recorder_config()), 0);
    ASSERT_EQ(other.Init(recorder_config()), 0);
    EXPECT_EQ(h.AddMdProcessor(nullptr, &a), -1);
    EXPECT_EQ(h.AddMdProcessor(p.p, nullptr), -1);
    ASSERT_EQ(h.AddMdProcessor(p.p, &a), 0);
    EXPECT_EQ(h.AddMdProcessor(p.p, &a), -1) << "a second attach is refused";
    EXPECT_EQ(h.ProcessorCount(), 1);

    // Another handler's detach of a processor it never had leaves it working here.
    EXPECT_EQ(other.RemoveMdProcessor(p.p), 0);
    EXPECT_EQ(h.ProcessorCount(), 1);
    std::vector<uint32_t> r = changed(*p, 3);
    EXPECT_EQ(p->push_mv_data(r.data(), nullptr, 0), 0) << "its buffers are still there";

    int emptied = 0;
    h.GetMVDispatcher().RegisterCbWhenEmpty([&] { ++emptied; });
    EXPECT_EQ(h.RemoveMdProcessor(p.p), 0);
    EXPECT_EQ(h.ProcessorCount(), 0) << "one detach brings the count back to 0";
    EXPECT_EQ(emptied, 1);
    EXPECT_EQ(h.RemoveMdProcessor(p.p), 0);
    EXPECT_EQ(h.ProcessorCount(), 0);
    ASSERT_EQ(h.AddMdProcessor(p.p, &a), 0) << "it may be attached again";
    EXPECT_EQ(h.RemoveMdProcessor(p.p), 0);
}
