#include "camera/hal_pu.h"

#include "camhal/CameraBuffer.h"
#include "camhal/IonCameraBufferAllocator.h"
#include "camhal/camhal_host.h"
#include "camhal/synthetic_scene.h"
#include "ion/ion_registry.h"

#include "support/test_root.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

frm_info_s nv12(unsigned w, unsigned h) {
    return {{w, h}, HAL_FRMAE_FMT_NV12, HAL_COLORSPACE_SMPTE170M, 30};
}

int count_entries(const char* dir) {
    int n = 0;
    DIR* d = opendir(dir);
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

// A unit of the test: notes the frame index of each input; with its own buffers it copies
// the frame into its output and passes that on.
class TestUnit : public StreamPUBase {
public:
    TestUnit(const char* name, bool thread, bool share) : StreamPUBase(name, thread, share) {}
    ~TestUnit() override { stop(); }
    bool processFrame(std::shared_ptr<BufferBase> in, std::shared_ptr<BufferBase> out) override {
        if (!in) return false;
        int64_t n = synthetic_read_index(static_cast<uint8_t*>(in->getVirtAddr()), in->getWidth(),
                                         in->getHeight());
        if (out != in)
            memcpy(out->getVirtAddr(), in->getVirtAddr(), in->getWidth() * in->getHeight() * 3 / 2);
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Seen.push_back(n);
        m_Cond.notify_all();
        return true;
    }
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Cond.wait_for(lock, std::chrono::seconds(20), [&] { return m_Seen.size() >= n; });
    }
    std::vector<int64_t> seen() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Seen;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    std::vector<int64_t> m_Seen;
};

// Every index once and in order, with no gap: the fast source never drops a frame.
void expect_every_frame_once(const std::vector<int64_t>& seen, int64_t first, const char* who) {
    ASSERT_FALSE(seen.empty()) << who;
    for (size_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ(seen[i], first + static_cast<int64_t>(i)) << who << " at " << i;
}

class Graph : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_Root = new TestRoot; }
    static void TearDownTestSuite() {
        delete s_Root;
        s_Root = nullptr;
    }
    void SetUp() override {
        camhal_host_reset();
        camhal_host_set_fast(true);
    }
    void TearDown() override { camhal_host_reset(); }
    static TestRoot* s_Root;
};
TestRoot* Graph::s_Root = nullptr;

// One camera's graph: main path -> copy (2 buffers) -> display-like and encode-like units,
// main path -> preview unit without a thread, self path -> analysis unit.
struct Built {
    std::shared_ptr<CamHwItf> dev = getCamHwItf(nullptr);
    std::shared_ptr<CameraBufferAllocator> alloc = std::make_shared<IonCameraBufferAllocator>();
    std::shared_ptr<CamHwItf::PathBase> mpath = dev->getPath(0), spath = dev->getPath(1);
    std::shared_ptr<TestUnit> copy = std::make_shared<TestUnit>("copy", true, false);
    std::shared_ptr<TestUnit> disp = std::make_shared<TestUnit>("disp", true, true);
    std::shared_ptr<TestUnit> enc = std::make_shared<TestUnit>("enc", true, true);
    std::shared_ptr<TestUnit> prev = std::make_shared<TestUnit>("prev", false, true);
    std::shared_ptr<TestUnit> adas = std::make_shared<TestUnit>("adas", true, true);
    frm_info_s main_fmt = nv12(640, 360), self_fmt = nv12(320, 180);

    bool build() {
        return dev->initHw(0) && mpath->prepare(main_fmt, 5, alloc, false, 0) &&
               spath->prepare(self_fmt, 5, alloc, false, 0) &&
               hal_add_pu(mpath, copy, main_fmt, 2, alloc) == 0 &&
               hal_add_pu(copy, disp, main_fmt, 0, nullptr) == 0 &&
               hal_add_pu(copy, enc, main_fmt, 0, nullptr) == 0 &&
               hal_add_pu(mpath, prev, main_fmt, 0, nullptr) == 0 &&
               hal_add_pu(spath, adas, self_fmt, 0, nullptr) == 0 && mpath->start() && spath->start();
    }
    void tearDown() {
        hal_remove_pu(copy, enc);
        hal_remove_pu(copy, disp);
        hal_remove_pu(mpath, copy);
        hal_remove_pu(mpath, prev);
        hal_remove_pu(spath, adas);
        mpath->stop();
        spath->stop();
        mpath->releaseBuffers();
        spath->releaseBuffers();
        dev->deInitHw();
    }
};

// Waits until a unit has dealt with every frame its source handed it.
bool settled(TestUnit& u, unsigned delivered) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (u.seen().size() + u.framesDropped() < delivered) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        u.waitFor(u.seen().size() + 1);
    }
    return true;
}

TEST_F(Graph, EveryUnitReceivesEveryFrameOnceInOrder) {
    Built g;
    ASSERT_TRUE(g.build());
    for (TestUnit* u : {g.copy.get(), g.disp.get(), g.enc.get(), g.prev.get(), g.adas.get()})
        ASSERT_TRUE(u->waitFor(100)) << u->name();
    // Stop the sources and let what is queued reach the units below before taking them down.
    g.mpath->stop();
    g.spath->stop();
    const unsigned delivered = g.mpath->framesDelivered();
    ASSERT_TRUE(settled(*g.copy, delivered));
    const std::vector<int64_t> copied = g.copy->seen();
    ASSERT_TRUE(g.disp->waitFor(copied.size()));
    ASSERT_TRUE(g.enc->waitFor(copied.size()));
    g.tearDown();

    // Units on a path see every frame; the path waits for its buffers and drops none.
    expect_every_frame_once(g.prev->seen(), 0, "prev");
    expect_every_frame_once(g.adas->seen(), 0, "adas");
    EXPECT_EQ(g.prev->seen().size(), delivered);
    EXPECT_EQ(g.mpath->framesDropped(), 0u);
    // A converting unit with two buffers drops, and counts, a frame that finds both out;
    // every other frame it copies once, in order, and all units below it get each copy.
    for (size_t i = 1; i < copied.size(); ++i) ASSERT_GT(copied[i], copied[i - 1]);
    EXPECT_EQ(copied.size() + g.copy->framesDropped(), delivered);
    EXPECT_EQ(g.disp->seen(), copied);
    EXPECT_EQ(g.enc->seen(), copied);
}

TEST_F(Graph, MissingSourceOrUnitIsRefusedAndRegistersNothing) {
    auto dev = getCamHwItf(nullptr);
    auto path = dev->getPath(0);
    auto unit = std::make_shared<TestUnit>("u", true, true);
    frm_info_s fmt = nv12(320, 180);
    testing::internal::CaptureStdout();
    EXPECT_EQ(hal_add_pu(std::shared_ptr<CamHwItf::PathBase>(), unit, fmt, 0, nullptr), -1);
    EXPECT_EQ(hal_add_pu(path, std::shared_ptr<StreamPUBase>(), fmt, 0, nullptr), -1);
    EXPECT_EQ(hal_add_pu(std::shared_ptr<StreamPUBase>(), unit, fmt, 0, nullptr), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "hal_add_pu: PU is NULL\nhal_add_pu: PU is NULL\nhal_add_pu: PU is NULL\n");
    EXPECT_FALSE(path->removeBufferNotifer(unit.get())) << "nothing was registered";
    hal_remove_pu(path, std::shared_ptr<StreamPUBase>());   // nothing to do, nothing to crash
    hal_remove_pu(std::shared_ptr<StreamPUBase>(), unit);
}

TEST_F(Graph, UnitThatFailsToStartStaysRegisteredUntilRemoved) {
    auto dev = getCamHwItf(nullptr);
    auto path = dev->getPath(0);
    auto alloc = std::make_shared<IonCameraBufferAllocator>();
    frm_info_s fmt = nv12(320, 180);
    ASSERT_TRUE(path->prepare(fmt, 3, alloc, false, 0));
    // Output buffers without an allocator: the preparation fails, and so does the start.
    auto unit = std::make_shared<TestUnit>("conv", true, false);
    testing::internal::CaptureStdout();
    EXPECT_EQ(hal_add_pu(path, unit, fmt, 2, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "PU start failed!\n");
    ASSERT_TRUE(path->start());
    auto steady = std::make_shared<TestUnit>("steady", true, true);
    ASSERT_EQ(hal_add_pu(path, steady, fmt, 0, nullptr), 0);
    ASSERT_TRUE(steady->waitFor(10));
    EXPECT_TRUE(unit->seen().empty()) << "a unit that is not streaming takes no frames";
    hal_remove_pu(path, unit);
    EXPECT_FALSE(path->removeBufferNotifer(unit.get())) << "the removal took it out";
    hal_remove_pu(path, steady);
    path->stop();
}

TEST_F(Graph, UnitsComeAndGoWhileFramesFlow) {
    Built g;
    ASSERT_TRUE(g.build());
    frm_info_s fmt = g.main_fmt;
    for (int round = 0; round < 30; ++round) {
        auto visitor = std::make_shared<TestUnit>("visitor", round % 2 == 0, true);
        auto below = std::make_shared<TestUnit>("below", true, true);
        ASSERT_EQ(hal_add_pu(g.copy, visitor, fmt, 0, nullptr), 0);
        ASSERT_EQ(hal_add_pu(visitor, below, fmt, 0, nullptr), 0);
        ASSERT_TRUE(below->waitFor(3)) << round;
        hal_remove_pu(visitor, below);
        hal_remove_pu(g.copy, visitor);
        std::vector<int64_t> v = visitor->seen();
        for (size_t i = 1; i < v.size(); ++i) ASSERT_GT(v[i], v[i - 1]);
    }   // the units go here: a delivery after their removal would reach freed memory
    g.mpath->stop();
    g.spath->stop();
    g.tearDown();
    expect_every_frame_once(g.prev->seen(), 0, "prev");
}

TEST_F(Graph, BuildingAndTearingDownLeavesNoThreadDescriptorOrBuffer) {
    {   // the first build sets up what lives for the process (the node handler, the root)
        Built g;
        ASSERT_TRUE(g.build());
        ASSERT_TRUE(g.disp->waitFor(2));
        g.tearDown();
    }
    const int threads = count_entries("/proc/self/task");
    const int fds = count_entries("/proc/self/fd");
    const int ion = ion_live_buffers();
    for (int i = 0; i < 100; ++i) {
        Built g;
        ASSERT_TRUE(g.build()) << i;
        ASSERT_TRUE(g.enc->waitFor(2)) << i;
        ASSERT_TRUE(g.adas->waitFor(2)) << i;
        g.tearDown();
    }
    EXPECT_EQ(count_entries("/proc/self/task"), threads);
    EXPECT_EQ(count_entries("/proc/self/fd"), fds);
    EXPECT_EQ(ion_live_buffers(), ion);
    EXPECT_EQ(IonCameraBuffer::liveCount(), 0);
}

}  // namespace
