/*
 * Runs processing units on frames from the synthetic camera path and checks which frames arrive,
 * on which thread, and whether buffers come back. The fixture prepares path 0 with five 320x180
 * buffers in the host's fast mode; a test hangs a Probe or a small local notifier on it, starts
 * the path and waits on a condition or a deadline. Frames are told apart by the index drawn into
 * their picture, so loss and disorder show up as numbers. Units are registered by raw pointer, so
 * they must come off their source's list before they go.
 */
#include "camhal/StreamPUBase.h"

#include "camhal/CamHwItf.h"
#include "camhal/CameraBuffer.h"
#include "camhal/IonCameraBufferAllocator.h"
#include "camhal/camhal_host.h"
#include "camhal/synthetic_scene.h"

#include "support/test_root.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

frm_info_t nv12(unsigned w, unsigned h) {
    return {{w, h}, HAL_FRMAE_FMT_NV12, HAL_COLORSPACE_SMPTE170M, 30};
}

// Reads from the start of the buffer, where NV12 keeps its luma plane. The buffer must not be
// null, which is why processFrame tests its input first.
int64_t index_of(const std::shared_ptr<BufferBase>& b) {
    return synthetic_read_index(static_cast<uint8_t*>(b->getVirtAddr()), b->getWidth(), b->getHeight());
}

// A unit that notes what it was given; optionally copies the frame into its output, or
// blocks until let go.
class Probe : public StreamPUBase {
public:
    Probe(const char* name, bool thread, bool share) : StreamPUBase(name, thread, share) {}
    // Stops here and not only in the base: by the time the base destructor runs, the mutex and
    // vectors below are gone, and a thread still inside processFrame would use them.
    ~Probe() override { stop(); }
    // Records one pass entirely under m_Mutex, so a reader finds a frame noted in full or not at
    // all. A null input is counted as a fake pass and answered with false.
    bool processFrame(std::shared_ptr<BufferBase> in, std::shared_ptr<BufferBase> out) override {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // The wait gives up the mutex while held, which lets hold(false) in from another thread.
        // Until then the unit sits on the frame it was given.
        m_Cond.wait(lock, [&] { return !m_Hold; });
        if (!in) {
            ++m_Fakes;
        } else {
            // Index and thread id are pushed together, so the same position in both vectors
            // belongs to the same frame.
            m_Seen.push_back(index_of(in));
            m_Threads.push_back(std::this_thread::get_id());
            m_SameBuffer = in == out;
            if (out && out != in) {
                // NV12 takes one and a half bytes per pixel: 320 x 180 x 3 / 2 = 86400. This
                // counts on rows without padding and on an output as large as the input.
                memcpy(out->getVirtAddr(), in->getVirtAddr(), in->getWidth() * in->getHeight() * 3 / 2);
                HAL_Buffer_MetaData* om = out->getMetaData();
                // Only the picture is copied above, so metadata found in the output was put there
                // before this call. Comparing the pointers tells a separate record from one shared
                // with the input.
                m_MetaCopied = om && om != in->getMetaData();
                m_OutGain = om ? om->exp_gain : -1.0f;
            }
        }
        m_Cond.notify_all();
        return in != nullptr;
    }
    // Returns false after 20 s without enough frames. More than n may have arrived, so callers
    // compare what was seen and do not expect exactly n.
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Cond.wait_for(lock, std::chrono::seconds(20), [&] { return m_Seen.size() >= n; });
    }
    bool waitFakes(int n) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Cond.wait_for(lock, std::chrono::seconds(20), [&] { return m_Fakes >= n; });
    }
    void hold(bool on) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Hold = on;
        m_Cond.notify_all();
    }
    std::vector<int64_t> seen() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Seen;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Threads;
    }
    // These three hold the values of the latest frame that set them. They are read without the
    // lock, so a test looks at them only after the unit has stopped.
    bool m_SameBuffer = false;
    bool m_MetaCopied = false;   // the output carries metadata of its own
    float m_OutGain = -1.0f;

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    std::vector<int64_t> m_Seen;
    std::vector<std::thread::id> m_Threads;
    int m_Fakes = 0;
    bool m_Hold = false;
};

class StreamPU : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_Root = new TestRoot; }
    static void TearDownTestSuite() {
        delete s_Root;
        s_Root = nullptr;
    }
    void SetUp() override {
        camhal_host_reset();
        camhal_host_set_fast(true);
        m_Dev = getCamHwItf(nullptr);
        m_Alloc = std::make_shared<IonCameraBufferAllocator>();
        m_Path = m_Dev->getPath(0);
        // A fatal failure in SetUp keeps the test body from running, so the tests can take a
        // prepared path for granted.
        ASSERT_TRUE(m_Path->prepare(nv12(320, 180), 5, m_Alloc, false, 0));
    }
    // The locals of a test are destroyed before this runs, so a notifier left on the path would
    // already be a dangling pointer here.
    void TearDown() override {
        m_Path->stop();
        m_Path.reset();
        m_Dev.reset();
        camhal_host_reset();
    }
    // Called while the path is still stopped, so the unit is ready before the first frame. A unit
    // that shares its input passes 0 buffers, one that converts passes the size of its own pool.
    void attach(const std::shared_ptr<StreamPUBase>& unit, unsigned buffers) {
        m_Path->addBufferNotifier(unit.get());
        ASSERT_TRUE(unit->prepare(nv12(320, 180), buffers, m_Alloc));
        ASSERT_TRUE(unit->start());
    }
    // Off the list first, so no new frame comes in; then the thread is stopped, and only then are
    // the buffers it worked on released.
    void detach(const std::shared_ptr<StreamPUBase>& unit) {
        m_Path->removeBufferNotifer(unit.get());
        unit->stop();
        unit->releaseBuffers();
    }
    static TestRoot* s_Root;
    std::shared_ptr<CamHwItf> m_Dev;
    std::shared_ptr<CameraBufferAllocator> m_Alloc;
    std::shared_ptr<CamHwItf::PathBase> m_Path;
};
TestRoot* StreamPU::s_Root = nullptr;

TEST_F(StreamPU, UnitWithItsOwnThreadSeesEveryFrameInOrder) {
    auto unit = std::make_shared<Probe>("probe", true, true);
    attach(unit, 0);
    ASSERT_TRUE(m_Path->start());
    // Fifty frames from a pool of five: the path gets this far only if the unit gives its buffers
    // back.
    ASSERT_TRUE(unit->waitFor(50));
    m_Path->stop();
    detach(unit);
    std::vector<int64_t> seen = unit->seen();
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], static_cast<int64_t>(i));
    EXPECT_TRUE(unit->m_SameBuffer) << "a unit sharing its input works on the source's buffer";
    EXPECT_NE(unit->threads()[0], std::this_thread::get_id());
}

TEST_F(StreamPU, ConvertingUnitFeedsUnitsBelowFromItsOwnPool) {
    auto conv = std::make_shared<Probe>("conv", true, false);
    auto below = std::make_shared<Probe>("below", false, true);
    attach(conv, 2);
    conv->addBufferNotifier(below.get());
    // A unit that shares its input and has no pool needs no allocator.
    ASSERT_TRUE(below->prepare(nv12(320, 180), 0, nullptr));
    ASSERT_TRUE(below->start());
    ASSERT_TRUE(m_Path->start());
    ASSERT_TRUE(below->waitFor(40));
    m_Path->stop();
    conv->removeBufferNotifer(below.get());
    below->stop();
    detach(conv);
    std::vector<int64_t> a = conv->seen(), b = below->seen();
    // A frame is noted by conv before it is handed down, so conv may be ahead of the unit below
    // but not behind it.
    ASSERT_GE(a.size(), b.size());
    for (size_t i = 0; i < b.size(); ++i) ASSERT_EQ(b[i], a[i]) << "copied frames arrive below in order";
    EXPECT_FALSE(conv->m_SameBuffer);
    EXPECT_TRUE(conv->m_MetaCopied) << "the metadata travels as a copy, not a pointer into the source";
    // No scenario is set in this test, so 1.5 is the gain the source reports by itself.
    EXPECT_FLOAT_EQ(conv->m_OutGain, 1.5f);
    EXPECT_EQ(below->threads()[0], conv->threads()[0]) << "a unit without a thread runs on its source's";
}

TEST_F(StreamPU, EmptyPoolDropsTheFrameAndCountsIt) {
    auto conv = std::make_shared<Probe>("conv", true, false);
    attach(conv, 1);
    // A unit below that keeps the one output buffer: every further frame finds the pool empty.
    class Keeper : public NewCameraBufferReadyNotifier {
    public:
        bool bufferReady(std::weak_ptr<BufferBase> b, int) override {
            if (auto s = b.lock()) {
                if (!kept) {
                    // The raised count keeps the buffer in use until the matching decUsedCnt at
                    // the end of the test.
                    s->incUsedCnt();
                    kept = s;
                }
            }
            return true;
        }
        std::shared_ptr<BufferBase> kept;
    } keeper;
    conv->addBufferNotifier(&keeper);
    ASSERT_TRUE(m_Path->start());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (conv->framesDropped() < 10 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    m_Path->stop();
    conv->removeBufferNotifer(&keeper);
    EXPECT_GE(conv->framesDropped(), 10u);
    // A dropped frame does not reach processFrame: one pass for the one buffer, then drops.
    EXPECT_EQ(conv->seen().size(), 1u);
    keeper.kept->decUsedCnt();
    detach(conv);
}

TEST_F(StreamPU, StopGivesQueuedFramesBackAndThePathsPoolRefills) {
    auto unit = std::make_shared<Probe>("slow", true, true);
    attach(unit, 0);
    // Held before the path starts, so the very first frame blocks and later ones have to queue.
    unit->hold(true);
    ASSERT_TRUE(m_Path->start());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Five is the size of the path's pool: with the unit giving nothing back, five deliveries use
    // it up.
    while (m_Path->framesDelivered() < 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    m_Path->removeBufferNotifer(unit.get());
    // The unit's thread is stuck in processFrame, so another thread lets it go while stop() runs.
    // Letting go well before stop() would allow the queue to be processed normally and leave
    // nothing to give back.
    std::thread release([&] { unit->hold(false); });
    unit->stop();
    release.join();
    // Every buffer the unit held or queued is back: the path runs on for many frames.
    unsigned before = m_Path->framesDelivered();
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (m_Path->framesDelivered() < before + 20 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_GE(m_Path->framesDelivered(), before + 20);
    m_Path->stop();
    unit->releaseBuffers();
}

TEST_F(StreamPU, FakeNotifyRunsOnePassWithoutAFrame) {
    auto unit = std::make_shared<Probe>("enc", true, true);
    attach(unit, 0);
    unit->invokeFakeNotify();
    unit->invokeFakeNotify();
    // The path is not started here, so the passes come from the two calls alone, and two calls
    // must not merge into one.
    EXPECT_TRUE(unit->waitFakes(2));
    detach(unit);
    unit->invokeFakeNotify();   // stopped: nothing to run, nothing to crash
}

TEST_F(StreamPU, LifecycleRefusesOutOfOrderCalls) {
    auto unit = std::make_shared<Probe>("u", true, false);
    EXPECT_FALSE(unit->start()) << "not prepared";
    EXPECT_FALSE(unit->prepare(nv12(320, 180), 2, nullptr)) << "buffers need an allocator";
    ASSERT_TRUE(unit->prepare(nv12(320, 180), 2, m_Alloc));
    EXPECT_FALSE(unit->prepare(nv12(320, 180), 2, m_Alloc)) << "prepared twice";
    ASSERT_TRUE(unit->start());
    unit->stop();
    unit->releaseBuffers();
    EXPECT_TRUE(unit->prepare(nv12(320, 180), 2, m_Alloc)) << "again after a release";
    unit->releaseBuffers();
    // Frames while not streaming are answered and left alone.
    auto buf = m_Alloc->alloc(nv12(320, 180), {});
    EXPECT_TRUE(unit->bufferReady(buf, 0));
    EXPECT_TRUE(unit->bufferReady(buf, -5));
    EXPECT_TRUE(unit->bufferReady(std::weak_ptr<BufferBase>(), 0));
    EXPECT_EQ(buf->usedCount(), 0);
    EXPECT_TRUE(unit->seen().empty());
}

TEST_F(StreamPU, StopsAskedFromTheirOwnThreadsEndThemSafely) {
    // A unit that stops itself from its processing, and a notifier that stops the path from
    // inside a delivery; both threads end after the frame at hand.
    class SelfStopper : public StreamPUBase {
    public:
        SelfStopper() : StreamPUBase("self", true, true) {}
        ~SelfStopper() override { stop(); }
        bool processFrame(std::shared_ptr<BufferBase>, std::shared_ptr<BufferBase>) override {
            ++frames;
            // Runs on the unit's own thread, which cannot wait for itself to end.
            stop();
            return true;
        }
        std::atomic<int> frames{0};
    };
    class PathStopper : public NewCameraBufferReadyNotifier {
    public:
        explicit PathStopper(std::shared_ptr<CamHwItf::PathBase> p) : path(std::move(p)) {}
        bool bufferReady(std::weak_ptr<BufferBase>, int) override {
            ++frames;
            path->stop();
            return true;
        }
        std::shared_ptr<CamHwItf::PathBase> path;
        std::atomic<int> frames{0};
    };
    auto unit = std::make_shared<SelfStopper>();
    attach(unit, 0);
    PathStopper stopper(m_Path);
    m_Path->addBufferNotifier(&stopper);
    ASSERT_TRUE(m_Path->start());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((stopper.frames == 0 || unit->frames == 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    m_Path->stop();   // joins the path's thread, which has ended on its own
    // Exactly one: stop() from inside the delivery must keep the path from handing over a second
    // frame.
    EXPECT_EQ(stopper.frames, 1);
    EXPECT_EQ(unit->frames, 1);
    m_Path->removeBufferNotifer(&stopper);
    detach(unit);
}

TEST_F(StreamPU, BufferCountNeverGoesBelowZero) {
    auto buf = m_Alloc->alloc(nv12(320, 180), {});
    // At zero the call reports false and leaves the count alone instead of wrapping or going
    // negative.
    EXPECT_FALSE(buf->decUsedCnt());
    EXPECT_EQ(buf->usedCount(), 0);
}

}  // namespace
