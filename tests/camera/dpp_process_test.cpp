// The post-processing unit base, through the noise-reduction unit: states, frames refused
// before and after streaming, the worker's time-out and end, the output pool, the result
// records' counts, and a long run of a camera path whose buffer counts must stay exact.

#include "camera/units/dpp_buffer.h"
#include "camera/units/nv12_3dnr.h"
#include "camera/video_record.h"
#include "camera/hal_pu.h"
#include "camhal/CamHwItf.h"
#include "camhal/camhal_host.h"
#include "dpp/WrapBuffer.h"
#include "dpp/dpp_host.h"
#include "framework/parameter/parameter.h"

#include "unit_fixture.h"

using namespace unit_fixture;

namespace {

frm_info_s nv12(unsigned w, unsigned h) { return {{w, h}, HAL_FRMAE_FMT_NV12, HAL_COLORSPACE_SMPTE170M, 30}; }

// The unit with its pool in view.
class ProbedNR : public NV12_3DNR {
public:
    using NV12_3DNR::NV12_3DNR;
    // The pool changes on the unit's worker thread too, so its size is read under the pool's own
    // lock.
    size_t pooled() {
        std::lock_guard<std::mutex> lock(mBuffersLock);
        return mBufferPool.size();
    }
};

class DppBase : public RootedTest {
protected:
    void SetUp() override {
        dpp_host_reset();
        // A short time-out keeps a worker pass that finds no result from holding a test up.
        dpp_host_set_timeout_ms(20);
        camhal_host_reset();
        parameter_save_video_3dnr(1);
        video.type = VIDEO_TYPE_ISP;
        video.width = video.output_width = 64;
        video.height = video.output_height = 36;
        video.pthread_run = 1;
    }
    void TearDown() override {
        dpp_host_reset();
        camhal_host_reset();
    }
    Video video;
};

TEST_F(DppBase, RefusesWrongStatesAndFramesOutsideStreamingAndNamesItsWorker) {
    auto unit = std::make_shared<ProbedNR>(&video);
    frm_info_s fmt = nv12(64, 36);
    EXPECT_NE(stderr_of([&] { EXPECT_FALSE(unit->start()); })
                  .find("cannot start, path is not in PREPARED state"), std::string::npos);
    ASSERT_TRUE(unit->prepare(fmt, 5, nullptr));
    EXPECT_NE(stderr_of([&] { EXPECT_FALSE(unit->prepare(fmt, 5, nullptr)); })
                  .find("not in UNINITIALIZED state, cannot prepare"), std::string::npos);
    // The count given to prepare is the number of result records, and all of them start out in the
    // pool.
    EXPECT_EQ(unit->pooled(), 5u);

    Frame early(64, 36, 1);
    // A refused frame still answers true. That it was not taken shows in the use count, which
    // stays at 0, and in the library's packet list below.
    EXPECT_TRUE(unit->bufferReady(early.buf, 0)) << "before start";
    EXPECT_EQ(early.buf->usedCount(), 0);

    ASSERT_TRUE(unit->start());
    // The worker runs on its own and names itself some time after start returns, so the name is
    // polled for.
    EXPECT_TRUE(wait_until([] { return has_thread("NV12_3DNR"); }));
    Frame bad(64, 36, 2);
    // The second argument is the frame's status: 3 is reported as an error and the frame is left
    // alone, while the same call with 0 is the normal case.
    std::string err = stderr_of([&] { EXPECT_TRUE(unit->bufferReady(bad.buf, 3)); });
    EXPECT_NE(err.find("status error, status=3"), std::string::npos) << err;
    EXPECT_EQ(bad.buf->usedCount(), 0);
    EXPECT_TRUE(dpp_host_take_packets().empty()) << "neither frame reached the library";

    unit->stop();
    EXPECT_TRUE(wait_until([] { return !has_thread("NV12_3DNR"); }));
    Frame late(64, 36, 3);
    EXPECT_TRUE(unit->bufferReady(late.buf, 0)) << "after streaming";
    EXPECT_EQ(late.buf->usedCount(), 0);
    EXPECT_TRUE(dpp_host_take_packets().empty());
}

TEST_F(DppBase, WorkerLoopsOnTimeOutAndEndsOnceTheLibraryStops) {
    auto unit = std::make_shared<ProbedNR>(&video);
    frm_info_s fmt = nv12(64, 36);
    ASSERT_TRUE(unit->prepare(fmt, 5, nullptr));
    // One worker pass on this thread: nothing queued, so get_frame times out.
    bool again = false;
    // The unit is prepared but not started, so no worker competes for the result and the pass runs
    // wholly on this thread. True means that the worker would loop again.
    std::string out = stdout_of([&] { again = unit->processFrame(); });
    EXPECT_TRUE(again);
    EXPECT_NE(out.find("Get frame from dpp failed cause by timeout."), std::string::npos) << out;
    // Stopping a unit that was only prepared also makes the library ask for the exit, and false is
    // what ends a worker's loop.
    unit->stop();
    out = stdout_of([&] { again = unit->processFrame(); });
    EXPECT_FALSE(again);
    EXPECT_NE(out.find("Get frame failed, DPP request exit."), std::string::npos) << out;
}

TEST_F(DppBase, EmptyPoolDropsResultsUntilAConsumerGivesOneBack) {
    parameter_save_video_3dnr(0);   // exact copies, so that the small frames' index reads back
    auto unit = std::make_shared<ProbedNR>(&video);
    auto sink = std::make_shared<Sink>("holder");
    // Holding five results takes all five records of the pool, so the next result finds none.
    sink->setHold(5);
    frm_info_s fmt = nv12(64, 36);
    ASSERT_TRUE(unit->prepare(fmt, 5, nullptr));
    ASSERT_TRUE(unit->start());
    ASSERT_EQ(hal_add_pu(std::static_pointer_cast<StreamPUBase>(unit), sink, fmt, 0, nullptr), 0);

    std::vector<std::unique_ptr<Frame>> frames;
    // The assertions inside leave only this lambda, not the test. The frame's number is the count
    // of frames so far, so numbering runs on across the calls.
    auto feed = [&](int n) {
        for (int i = 0; i < n; ++i) {
            frames.push_back(std::make_unique<Frame>(64, 36, static_cast<uint32_t>(frames.size())));
            ASSERT_TRUE(unit->bufferReady(frames.back()->buf, 0));
            // One at a time, so that the library's queue never refuses one.
            ASSERT_TRUE(wait_until([&] { return frames.back()->owner->returns() == 1; }));
        }
    };
    feed(5);
    ASSERT_TRUE(sink->waitFor(5));
    EXPECT_EQ(unit->pooled(), 0u);
    std::string err = stderr_of([&] {
        // The library still takes these two frames and gives them back, so feed succeeds; it is
        // their results that find no record and are dropped, with one message each.
        feed(2);
        EXPECT_TRUE(wait_until([&] { return unit->framesDropped() == 2; }));
    });
    EXPECT_EQ(occurrences(err, "[NV12_3DNR] forwardResult"), 2) << err;
    EXPECT_NE(err.find("no available buffer now!"), std::string::npos);
    EXPECT_EQ(sink->count(), 5u);

    sink->releaseHeld();
    EXPECT_TRUE(wait_until([&] { return unit->pooled() == 5; }));
    feed(1);
    ASSERT_TRUE(sink->waitFor(6));
    // Frames 0 to 4 went down, 5 and 6 were dropped, so the sixth result seen, at place 5, carries
    // index 7.
    EXPECT_EQ(sink->seen()[5].index, 7) << "the next result goes down again";
    hal_remove_pu(std::static_pointer_cast<StreamPUBase>(unit), sink);
    unit->stop();
    for (auto& f : frames) {
        EXPECT_EQ(f->buf->usedCount(), 0);
        EXPECT_EQ(f->owner->returns(), 1) << "each frame given back once";
    }
}

TEST(DppBufferCount, BelowZeroIsReportedStaysAtZeroAndReleasesNothing) {
    auto owner = std::make_shared<CountingOwner>();
    auto b = std::make_shared<Dpp_Buffer>(owner);
    // The count is 0 here, so this step would reach -1. It is reported with that value, but the
    // stored count stays at 0 and the owner is not called.
    std::string out = stdout_of([&] { EXPECT_TRUE(b->decUsedCnt()); });
    EXPECT_NE(out.find("decUsedCnt:error used count -1"), std::string::npos) << out;
    EXPECT_EQ(b->usedCount(), 0);
    EXPECT_EQ(owner->returns(), 0);
    // Two uses need two releases: the step from 2 to 1 returns nothing, and only the one from 1 to
    // 0 calls the owner.
    b->incUsedCnt();
    b->incUsedCnt();
    b->decUsedCnt();
    EXPECT_EQ(owner->returns(), 0);
    b->decUsedCnt();
    EXPECT_EQ(owner->returns(), 1) << "the step to 0 returns it";
    EXPECT_EQ(b->getHandle(), nullptr);
    EXPECT_EQ(b->getFd(), -1) << "no library frame held";
}

// A unit that keeps the base's own result filling, which fills nothing.
class PlainDpp : public DppProcess {
public:
    explicit PlainDpp(Video* v) : DppProcess(v, "PlainDpp", kNoiseReduction, false) {}
    // The worker must end while this part of the object still exists, since its results arrive in
    // the doSomeThing override and count in mResults. By the time the base destructor runs, both
    // are gone.
    ~PlainDpp() override { stopWorker(); }
    // Lends the camera buffer to the library without copying it. The wrapper holds a bare pointer,
    // and its release callback drops one use count when the library lets go of the input. If
    // put_packet refuses, the callback is cleared before the wrapper dies, so that no count is
    // dropped for a frame the library never had, and -1 reports the refusal.
    int dppPacketProcess(std::shared_ptr<BufferBase>& in) override {
        auto wrap = std::make_shared<rockchip::dpp::WrapBuffer>(
            in->getVirtAddr(), in->getPhyAddr(), in->getFd(), in->getCapacity(), in.get(),
            [](void* d) { static_cast<BufferBase*>(d)->decUsedCnt(); });
        DppPacket p;
        dpp_packet_init(&p, static_cast<int>(in->getWidth()), static_cast<int>(in->getHeight()));
        dpp_packet_set_input_buffer(&p, wrap);
        if (mDppCore->put_packet(&p, false) == 0) return 0;
        wrap->ClearReleaseCallback();
        return -1;
    }
    size_t pooled() {
        std::lock_guard<std::mutex> lock(mBuffersLock);
        return mBufferPool.size();
    }
    unsigned results() { return mResults.load(); }
    // Counts the result before the base handles it, so the test sees each one that reached this
    // step even though the base fills nothing in.
    bool doSomeThing(std::shared_ptr<BufferBase> out, DppFrame* frame) override {
        ++mResults;
        return DppProcess::doSomeThing(out, frame);
    }

private:
    std::atomic<unsigned> mResults{0};
};

TEST_F(DppBase, RecordsLeftWithoutALibraryFrameGoBackToThePool) {
    auto unit = std::make_shared<PlainDpp>(&video);
    frm_info_s fmt = nv12(64, 36);
    ASSERT_TRUE(unit->prepare(fmt, 5, nullptr));
    ASSERT_TRUE(unit->start());
    std::vector<std::unique_ptr<Frame>> frames;
    std::string out = stdout_of([&] {
        // Twelve frames go through five records, so a record that was not given back would leave
        // the pool empty well before the end.
        for (int i = 0; i < 12; ++i) {
            frames.push_back(std::make_unique<Frame>(64, 36, static_cast<uint32_t>(i)));
            ASSERT_TRUE(unit->bufferReady(frames.back()->buf, 0));
            ASSERT_TRUE(wait_until([&] { return frames.back()->owner->returns() == 1; }));
        }
        // Dropped results count towards the twelve as well, so the wait ends either way and the
        // check below tells that none was dropped.
        ASSERT_TRUE(wait_until([&] { return unit->results() + unit->framesDropped() == 12; }));
    });
    EXPECT_EQ(unit->pooled(), 5u) << "every record back, twelve results later";
    EXPECT_EQ(unit->framesDropped(), 0u);
    // A record given back once too often would bring this message.
    EXPECT_EQ(out.find("decUsedCnt:error"), std::string::npos) << out;
    unit->stop();
}

// The path's buffers count their returns; two slow consumers, one of them keeping a few
// buffers at a time, make the pool run dry now and then.
TEST_F(DppBase, AThousandFramesGiveEveryCameraBufferBackExactlyOncePerFrame) {
    camhal_host_set_fast(true);
    const unsigned W = 320, H = 180;
    video.width = video.output_width = W;
    video.height = video.output_height = H;
    // Keeps hold of the path's buffers so that the returns of each one can be added up after the
    // run.
    auto alloc = std::make_shared<CountingAllocator>();
    std::shared_ptr<CamHwItf> dev = getCamHwItf(nullptr);
    ASSERT_TRUE(dev->initHw(0));
    std::shared_ptr<CamHwItf::PathBase> path = dev->getPath(0);
    frm_info_s fmt = nv12(W, H);
    ASSERT_TRUE(path->prepare(fmt, 5, alloc, false, 0));
    auto nr = std::make_shared<ProbedNR>(&video);
    auto slow = std::make_shared<Sink>("slow", false, 2000);
    auto keeper = std::make_shared<Sink>("keeper", false, 300);
    std::shared_ptr<StreamPUBase> nrUnit = nr;
    ASSERT_EQ(hal_add_pu(path, nrUnit, fmt, 5, alloc), 0);
    ASSERT_EQ(hal_add_pu(nrUnit, slow, fmt, 0, nullptr), 0);
    ASSERT_EQ(hal_add_pu(nrUnit, keeper, fmt, 0, nullptr), 0);
    ASSERT_TRUE(path->start());
    for (int round = 0; round < 20; ++round) {   // the keeper holds three results now and then
        keeper->setHold(3);
        // The target grows by 50 a round: 50, 100, up to 1000 in the last, which is why at least
        // 1000 frames are expected below. While the keeper holds three of the five records, only
        // two are left to go round.
        ASSERT_TRUE(wait_until([&] { return path->framesDelivered() >= 50u * (round + 1); }, 60000));
        keeper->releaseHeld();
    }
    path->stop();
    // Read after the stop, so that the number no longer moves while the other counts are compared
    // with it.
    const unsigned delivered = path->framesDelivered();
    EXPECT_GE(delivered, 1000u);
    EXPECT_EQ(path->framesDropped(), 0u) << "an unpaced path waits for a free buffer";

    // Once the library has nothing left, every record is back in the pool.
    ASSERT_TRUE(wait_until([&] { return nr->pooled() == 5; }));
    std::vector<dpp_host_packet> packets = dpp_host_take_packets();
    unsigned accepted = 0;
    // The library's queue may refuse a packet. Only those with result 0 were accepted and can give
    // a result, so the sum of processed and dropped results is compared with them and not with the
    // delivered frames.
    for (const dpp_host_packet& p : packets) accepted += p.result == 0;
    ASSERT_EQ(packets.size(), delivered);
    ASSERT_TRUE(wait_until([&] { return nr->framesProcessed() + nr->framesDropped() == accepted; }));

    int returns = 0, underflows = 0;
    for (auto& b : alloc->buffers()) {
        EXPECT_EQ(b->usedCount(), 0) << "every path buffer free after the run";
        returns += b->returns;
        underflows += b->underflows;
    }
    EXPECT_EQ(underflows, 0);
    // Two consumers do not make two returns: they hold the unit's result records, while a camera
    // buffer comes back once when the unit and the library are done with it.
    EXPECT_EQ(returns, static_cast<int>(delivered)) << "one return to the path per frame";

    for (Sink* s : {slow.get(), keeper.get()}) {
        // Results are dropped before they reach the consumers, so both sinks must end at the same
        // count, however slow they are.
        ASSERT_TRUE(wait_until([&] { return s->count() == nr->framesProcessed(); }));
        std::vector<Seen> seen = s->seen();
        ASSERT_EQ(seen.size(), nr->framesProcessed());
        const int64_t us0 = seen[0].ts.tv_sec * 1000000LL + seen[0].ts.tv_usec;
        for (const Seen& f : seen) {
            ASSERT_GE(f.index, 0);
            int64_t us = f.ts.tv_sec * 1000000LL + f.ts.tv_usec;
            // Works out the index from the time passed since the first result at 30 frames a
            // second; adding 500000 rounds to the nearest frame. With 66667 us passed, 66667 x 30
            // + 500000 = 2500010, which divides to 2. A dropped frame leaves the same gap in the
            // index and in the time, so drops do not upset the check.
            int64_t byPts = seen[0].index + ((us - us0) * 30 + 500000) / 1000000;
            ASSERT_EQ(f.index, byPts) << "the picture of the frame its pts belongs to";
        }
    }
    // Taken apart from the far end: the consumers leave the unit, the unit leaves the path, and
    // only then are the path's buffers released.
    hal_remove_pu(nrUnit, keeper);
    hal_remove_pu(nrUnit, slow);
    hal_remove_pu(path, nrUnit);
    path->releaseBuffers();
}

}  // namespace
