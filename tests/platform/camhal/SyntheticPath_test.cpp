/*
 * Checks what a synthetic camera path hands to its notifiers: frame order, time stamps, metadata,
 * drops, road pictures and refused calls. A Recorder is put on a path before it starts and notes
 * each good frame on the delivering side, while the test waits on its condition and reads copies.
 * Most tests use the fast mode; the ones about drops and about two paths meeting are paced by the
 * board clock. Host settings and the clock are shared by the process, so the fixture resets them
 * around each test.
 */
#include "camhal/CamCifDevHwItf.h"
#include "camhal/CamHwItf.h"
#include "camhal/CameraBuffer.h"
#include "camhal/IonCameraBufferAllocator.h"
#include "camhal/camhal_host.h"
#include "camhal/synthetic_scene.h"

#include "board/clock.h"
#include "support/test_root.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace {

// Records the frame index of every buffer it is handed; can keep buffers.
class Recorder : public NewCameraBufferReadyNotifier {
public:
    // Frames with a nonzero status and buffers already gone are answered with true but not
    // recorded, so the three vectors stay the same length and position i means the same frame in
    // each.
    bool bufferReady(std::weak_ptr<BufferBase> weak, int status) override {
        std::shared_ptr<BufferBase> b = weak.lock();
        if (!b || status) return true;
        // The index is read before the lock is taken, so a test asking for results does not wait
        // for the picture to be decoded.
        int64_t n = synthetic_read_index(static_cast<uint8_t*>(b->getVirtAddr()), b->getWidth(),
                                         b->getHeight());
        HAL_Buffer_MetaData* m = b->getMetaData();
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Indices.push_back(n);
        // -1 stands for a buffer without metadata, which the rear camera test relies on.
        m_Gains.push_back(m ? m->exp_gain : -1.0f);
        struct timeval tv;
        b->getTimestamp(&tv);
        // Widened before multiplying, so that whole microseconds fit: 2 s and 500 us become
        // 2000500.
        m_Stamps.push_back(static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec);
        if (m_Keep) {
            // Counted up before the lock is let go, so releaseKept cannot find a buffer whose
            // count has not been raised yet.
            b->incUsedCnt();
            m_Kept.push_back(b);
        }
        m_Cond.notify_all();
        return true;
    }
    bool waitFor(size_t count, int seconds = 20) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Cond.wait_for(lock, std::chrono::seconds(seconds),
                               [&] { return m_Indices.size() >= count; });
    }
    std::vector<int64_t> indices() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Indices;
    }
    std::vector<float> gains() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Gains;
    }
    std::vector<int64_t> stamps() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Stamps;
    }
    // Affects later frames only; buffers already kept stay until releaseKept.
    void keep(bool on) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Keep = on;
    }
    // Takes the list out under the lock and lowers the counts outside it, so a delivery is not
    // held up meanwhile. The list is empty afterwards, so a second call gives nothing back twice.
    void releaseKept() {
        std::vector<std::shared_ptr<BufferBase>> kept;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            kept.swap(m_Kept);
        }
        for (auto& b : kept) b->decUsedCnt();
    }
    std::vector<std::shared_ptr<BufferBase>> kept() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Kept;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    std::vector<int64_t> m_Indices;
    std::vector<float> m_Gains;
    std::vector<int64_t> m_Stamps;
    bool m_Keep = false;
    std::vector<std::shared_ptr<BufferBase>> m_Kept;
};

frm_info_t nv12(unsigned w, unsigned h, unsigned fps = 30) {
    return {{w, h}, HAL_FRMAE_FMT_NV12, HAL_COLORSPACE_SMPTE170M, fps};
}

class SyntheticPathTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_Root = new TestRoot; }
    static void TearDownTestSuite() {
        delete s_Root;
        s_Root = nullptr;
    }
    void SetUp() override {
        // Clears what an earlier test set before the device is fetched; the clock goes back to
        // normal speed.
        camhal_host_reset();
        board_clock_reset(1.0);
        m_Dev = getCamHwItf(nullptr);
        m_Alloc = std::make_shared<IonCameraBufferAllocator>();
    }
    void TearDown() override {
        m_Dev.reset();
        camhal_host_reset();
        board_clock_reset(1.0);
    }
    static TestRoot* s_Root;
    std::shared_ptr<CamHwItf> m_Dev;
    std::shared_ptr<CameraBufferAllocator> m_Alloc;
};
TestRoot* SyntheticPathTest::s_Root = nullptr;

TEST_F(SyntheticPathTest, EveryNotifierGetsEveryFrameInOrder) {
    camhal_host_set_fast(true);
    auto path = m_Dev->getPath(0);
    ASSERT_TRUE(path->prepare(nv12(320, 180), 5, m_Alloc, false, 0));
    Recorder a, b;
    path->addBufferNotifier(&a);
    path->addBufferNotifier(&b);
    ASSERT_TRUE(path->start());
    ASSERT_TRUE(a.waitFor(60));
    ASSERT_TRUE(b.waitFor(60));
    path->stop();
    std::vector<int64_t> ia = a.indices(), ib = b.indices();
    // The whole lists can be compared because the path has stopped: no delivery can lie between
    // the two copies.
    ASSERT_EQ(ia, ib);
    for (size_t i = 0; i < ia.size(); ++i) ASSERT_EQ(ia[i], static_cast<int64_t>(i));
    std::vector<int64_t> st = a.stamps();
    // The stamps must not add up a rounded period: thirty steps of 33333 us make 999990, which is
    // 10 us short and outside the 2 us allowed.
    EXPECT_NEAR(static_cast<double>(st[30] - st[0]), 1000000.0, 2.0) << "30 periods of 1/30 s";
    EXPECT_EQ(path->framesDropped(), 0u);
    EXPECT_EQ(path->framesDelivered(), ia.size());
}

TEST_F(SyntheticPathTest, MetadataFollowsTheScenario) {
    camhal_host_set_fast(true);
    // The first value of a row is the frame it starts at, the second the gain. The change at frame
    // 5 must show on frame 5 itself, with frame 4 still at 1.5.
    const camhal_scene_row rows[] = {{0, 1.5f, 0.01f, 30.0f, 90.0f}, {5, 3.0f, 0.02f, 10.0f, 40.0f}};
    camhal_host_set_scenario(rows, 2);
    auto path = m_Dev->getPath(0);
    ASSERT_TRUE(path->prepare(nv12(320, 180), 3, m_Alloc, false, 0));
    Recorder r;
    path->addBufferNotifier(&r);
    ASSERT_TRUE(path->start());
    ASSERT_TRUE(r.waitFor(8));
    path->stop();
    // The recorder was there from the start, so position and frame number agree; eight frames make
    // g[7] the last one sure to exist.
    std::vector<float> g = r.gains();
    EXPECT_FLOAT_EQ(g[4], 1.5f);
    EXPECT_FLOAT_EQ(g[5], 3.0f);
    EXPECT_FLOAT_EQ(g[7], 3.0f);
}

TEST_F(SyntheticPathTest, CifHasOnlyAMainPathWithoutIspMetadata) {
    camhal_host_set_fast(true);
    auto cif = std::make_shared<CamCifDevHwItf>();
    // A path this device does not have comes back as an empty pointer.
    EXPECT_FALSE(cif->getPath(1));
    auto path = cif->getPath(0);
    ASSERT_TRUE(path->prepare(nv12(320, 240), 4, m_Alloc, false, 0));
    Recorder r;
    path->addBufferNotifier(&r);
    ASSERT_TRUE(path->start());
    ASSERT_TRUE(r.waitFor(3));
    path->stop();
    EXPECT_FLOAT_EQ(r.gains()[0], -1.0f) << "no metadata record";
    EXPECT_EQ(r.indices()[2], 2);
}

TEST_F(SyntheticPathTest, FullPoolDropsFramesAndKeptBuffersAreNotReused) {
    board_clock_reset(10.0);   // 300 frames a second of host time
    auto path = m_Dev->getPath(0);
    ASSERT_TRUE(path->prepare(nv12(320, 180), 3, m_Alloc, false, 0));
    Recorder r;
    // With three buffers in the pool and each one kept, the fourth tick finds nothing free.
    r.keep(true);
    path->addBufferNotifier(&r);
    ASSERT_TRUE(path->start());
    ASSERT_TRUE(r.waitFor(3));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The deadline turns a path that drops nothing into a failed check instead of a hang.
    while (path->framesDropped() < 5 && std::chrono::steady_clock::now() < deadline)
        board_sleep_ms(10);
    ASSERT_GE(path->framesDropped(), 5u);
    EXPECT_EQ(r.indices().size(), 3u) << "no buffer was free for the dropped ticks";
    std::vector<int64_t> first = r.indices();
    std::vector<std::shared_ptr<BufferBase>> kept = r.kept();
    // Reads the pictures again after the drops: a buffer that had been rendered into meanwhile
    // would show a later index than the one noted on delivery.
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(synthetic_read_index(static_cast<uint8_t*>(kept[i]->getVirtAddr()), 320, 180),
                  first[i]) << "a held buffer keeps its frame";
    // Switched off before the release, or the returned buffers would be kept again as soon as they
    // were filled.
    r.keep(false);
    r.releaseKept();
    ASSERT_TRUE(r.waitFor(6));
    path->stop();
    std::vector<int64_t> all = r.indices();
    // Dropped ticks still use up an index. With 0, 1 and 2 kept and five ticks dropped, the next
    // frame is 8 or later, where an unbroken run would give 3.
    EXPECT_GT(all[3], first[2] + 1) << "the dropped frames leave a gap in the index";
}

TEST_F(SyntheticPathTest, SelfPathRendersTheSameFramesAsTheMainPath) {
    // Paced at the sensor's own 30 frames a second; small pictures, so that a busy machine
    // rarely makes a path miss a tick, and only half the frames need to meet.
    auto mp = m_Dev->getPath(0), sp = m_Dev->getPath(1);
    ASSERT_TRUE(mp->prepare(nv12(640, 360), 5, m_Alloc, false, 0));
    ASSERT_TRUE(sp->prepare(nv12(320, 180), 5, m_Alloc, false, 0));
    Recorder rm, rs;
    mp->addBufferNotifier(&rm);
    sp->addBufferNotifier(&rs);
    ASSERT_TRUE(mp->start());
    ASSERT_TRUE(sp->start());
    ASSERT_TRUE(rm.waitFor(20));
    ASSERT_TRUE(rs.waitFor(20));
    mp->stop();
    sp->stop();
    std::vector<int64_t> a = rm.indices(), b = rs.indices();
    int common = 0;
    // Adds at most one for each frame of the self path, however often the index is found. The
    // paths start one after the other, so their ranges need not match at the ends.
    for (int64_t n : b) common += std::count(a.begin(), a.end(), n) ? 1 : 0;
    EXPECT_GE(common, 10) << "both paths show frame n at the same tick";
    for (int64_t n : b) EXPECT_GE(n, 0) << "the self path's frames carry the scene";
}

TEST_F(SyntheticPathTest, FrontPathsShowTheRoadEachAtItsOwnSizeAndTheRearDoesNot) {
    camhal_host_set_fast(true);
    // From frame 0 the left line runs from x 110 at row 188 to 190 at row 128, the right one from
    // 290 to 210, in a view of 400x240.
    const camhal_lane_row lanes = {0, 110, 190, 290, 210, 0};
    camhal_host_set_lanes(&lanes, 1);
    auto cif = std::make_shared<CamCifDevHwItf>();
    struct Seen {
        std::shared_ptr<CamHwItf::PathBase> path;
        unsigned w, h;
        Recorder r;
    };
    // A Recorder holds a mutex and cannot be copied, so the entries are built in place and the
    // loops below take them by reference.
    Seen seen[3] = {{m_Dev->getPath(0), 640, 360, {}}, {m_Dev->getPath(1), 400, 240, {}}, {cif->getPath(0), 320, 240, {}}};
    for (Seen& s : seen) {
        ASSERT_TRUE(s.path->prepare(nv12(s.w, s.h), 4, m_Alloc, false, 0));
        // Kept so that the first picture is still unchanged when it is examined after the stop.
        s.r.keep(true);
        s.path->addBufferNotifier(&s.r);
        ASSERT_TRUE(s.path->start());
    }
    for (Seen& s : seen) ASSERT_TRUE(s.r.waitFor(1));
    for (Seen& s : seen) s.path->stop();
    for (int i = 0; i < 3; ++i) {
        const std::shared_ptr<BufferBase> b = seen[i].r.kept().at(0);
        const auto* p = static_cast<const uint8_t*>(b->getVirtAddr());
        const unsigned w = seen[i].w, h = seen[i].h;
        // Scales the point (110, 188) of the 400x240 view to the path's size: at 640x360 it is
        // column 176 of row 282. Multiplying first matters, since 188 / 240 alone is 0 in
        // integers.
        const uint8_t on_left_line = p[(188 * h / 240) * w + 110 * w / 400];
        if (i < 2)
            EXPECT_EQ(on_left_line, kRoadLineLuma) << w;
        else
            EXPECT_NE(on_left_line, kRoadLineLuma) << "the rear camera shows its usual scene";
        // The first buffer kept is frame 0, and the road must not disturb the index drawn into it.
        EXPECT_EQ(synthetic_read_index(p, w, h), 0) << w;
    }
    for (Seen& s : seen) s.r.releaseKept();
}

TEST_F(SyntheticPathTest, NotifiersComeAndGoWhileFramesFlow) {
    camhal_host_set_fast(true);
    auto path = m_Dev->getPath(0);
    ASSERT_TRUE(path->prepare(nv12(320, 180), 5, m_Alloc, false, 0));
    Recorder steady;
    path->addBufferNotifier(&steady);
    ASSERT_TRUE(path->start());
    for (int round = 0; round < 20; ++round) {
        Recorder visitor;
        path->addBufferNotifier(&visitor);
        ASSERT_TRUE(visitor.waitFor(3));
        EXPECT_TRUE(path->removeBufferNotifer(&visitor));
        std::vector<int64_t> seen = visitor.indices();
        // Starts at 1 because the first index depends on when the visitor joined; from there on no
        // frame may be missing.
        for (size_t i = 1; i < seen.size(); ++i) ASSERT_EQ(seen[i], seen[i - 1] + 1);
    }   // each visitor is gone once removed: a late delivery would touch freed memory
    path->stop();
    std::vector<int64_t> all = steady.indices();
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], static_cast<int64_t>(i));
    EXPECT_TRUE(path->removeBufferNotifer(&steady));
    EXPECT_FALSE(path->removeBufferNotifer(&steady)) << "already gone";
}

TEST_F(SyntheticPathTest, PrepareAndStartRefuseWhatTheyCannotRun) {
    auto path = m_Dev->getPath(0);
    EXPECT_FALSE(path->start()) << "not prepared";
    frm_info_t rgb = nv12(320, 180);
    // Only the pixel format differs from a picture the path accepts, so the refusal can have no
    // other cause.
    rgb.frmFmt = HAL_FRMAE_FMT_RGB565;
    struct Case { const char* what; frm_info_t fmt; unsigned count; };
    const Case cases[] = {
        {"format the sensor does not give", rgb, 3},
        {"odd width", nv12(321, 180), 3},
        {"too small", nv12(16, 16), 3},
        {"no buffers", nv12(320, 180), 0},
    };
    for (const Case& c : cases) EXPECT_FALSE(path->prepare(c.fmt, c.count, m_Alloc, false, 0)) << c.what;
    // The failure is armed for one call, so it is used up by the prepare that follows.
    camhal_host_fail_next(CAMHAL_FAIL_ALLOC, 1);
    EXPECT_FALSE(path->prepare(nv12(320, 180), 3, m_Alloc, false, 0)) << "a buffer cannot be had";
    camhal_host_fail_next(CAMHAL_FAIL_PREPARE, 1);
    EXPECT_FALSE(path->prepare(nv12(320, 180), 3, m_Alloc, false, 0));
    // Works on the same path after all the refusals: a failed prepare must not leave it half
    // prepared.
    ASSERT_TRUE(path->prepare(nv12(320, 180), 3, m_Alloc, false, 0));
    camhal_host_fail_next(CAMHAL_FAIL_START, 1);
    EXPECT_FALSE(path->start());
    // A failed start leaves the path prepared, so it can be started again without another prepare.
    EXPECT_TRUE(path->start());
    EXPECT_FALSE(path->prepare(nv12(320, 180), 3, m_Alloc, false, 0)) << "while streaming";
    path->stop();
    path->releaseBuffers();
    // The count is not tied to one path, so a buffer left behind by a failed prepare would show
    // here too.
    EXPECT_EQ(IonCameraBuffer::liveCount(), 0);
}

}  // namespace
