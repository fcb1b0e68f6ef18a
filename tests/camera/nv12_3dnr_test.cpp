// The noise-reduction unit: what each packet carries, what a result buffer carries, and
// frames it refuses, each given back exactly once.

#include "camera/units/dpp_buffer.h"
#include "camera/units/nv12_3dnr.h"
#include "camera/video_record.h"
#include "camera/hal_pu.h"
#include "dpp/dpp_host.h"
#include "framework/parameter/parameter.h"

#include "unit_fixture.h"

#include <climits>
#include <cmath>
#include <cstring>

using namespace unit_fixture;

namespace {

// Frames are pushed through the noise-reduction unit on a host-side dpp library that logs each
// packet it is given. bufferReady turns a frame into a packet, the unit's worker takes the result
// out and passes it to a linked sink, and the camera frame is given back. The counters on the
// frame's buffer show whether that happened exactly once. A unit has to be prepared and then
// started before it takes frames. The Video object in the fixture supplies the output size and
// outlives the units, which are local to the tests.
frm_info_s nv12(unsigned w, unsigned h) { return {{w, h}, HAL_FRMAE_FMT_NV12, HAL_COLORSPACE_SMPTE170M, 30}; }

class NoiseReduction : public RootedTest {
protected:
    void SetUp() override {
        // The library's settings and packet log are process-wide, so they are reset before and
        // after each test to keep one test's packets out of the next one's log.
        dpp_host_reset();
        dpp_host_set_timeout_ms(20);
        video.type = VIDEO_TYPE_ISP;
        video.width = 1920;
        video.height = 1080;
        video.output_width = 1280;
        video.output_height = 720;
        video.pthread_run = 1;
    }
    void TearDown() override { dpp_host_reset(); }

    // A function that returns a value cannot use ASSERT, so a failed prepare or start is recorded
    // and the unit is returned all the same.
    std::shared_ptr<NV12_3DNR> started(unsigned w, unsigned h) {
        auto unit = std::make_shared<NV12_3DNR>(&video);
        frm_info_s fmt = nv12(w, h);
        EXPECT_TRUE(unit->prepare(fmt, 5, nullptr));
        EXPECT_TRUE(unit->start());
        return unit;
    }
    Video video;
};

TEST_F(NoiseReduction, PacketsCarryTheFrameTheSettingsAndTheDayFlag) {
    struct Case {
        float gain;
        float don;
        int nr;
        int idc;
        unsigned iso;
        int daytime;
    };
    // The expected iso is the gain times 50: 1.5 gives 75 and 2.0 gives 100. Values that do not
    // fit an unsigned are pinned: a negative gain or NAN gives 0, and 1e12 gives UINT_MAX. The day
    // flag is 1 only for a DON above 20, so 20.5 is day.
    const Case cases[] = {
        {1.5f, 32.0f, 1, 0, 75, 1},
        {1.5f, 20.0f, 0, 1, 75, 0},   // exactly 20 is night
        {2.0f, 20.5f, 1, 1, 100, 1},
        {-3.0f, 5.0f, 0, 0, 0, 0},
        {NAN, 25.0f, 1, 0, 0, 1},
        {1e12f, 25.0f, 1, 0, UINT_MAX, 1},
    };
    // One running unit serves all cases, so a changed setting has to show up in the next packet
    // without a restart.
    auto unit = started(1920, 1080);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "gain " << c.gain << " DON " << c.don << " nr " << c.nr);
        parameter_save_video_3dnr(c.nr);
        parameter_save_video_idc(c.idc);
        Frame f(1920, 1080, 7);
        f.meta->exp_gain = c.gain;
        f.meta->DON_Fac = c.don;
        f.meta->metedata_drv->frame_t.vs_t = {1234, 5678};
        ASSERT_TRUE(unit->bufferReady(f.buf, 0));
        // Waiting for the frame to come back keeps a single packet in flight, so the log taken
        // next holds this case's packet and no other.
        ASSERT_TRUE(wait_until([&] { return f.buf->returns == 1; }));
        std::vector<dpp_host_packet> log = dpp_host_take_packets();
        ASSERT_EQ(log.size(), 1u);
        const dpp_host_packet& p = log[0];
        EXPECT_EQ(p.result, 0);
        EXPECT_FALSE(p.realtime);
        // The buffer size counts 1088 rows, while input_height below stays at the visible 1080.
        EXPECT_EQ(p.input_size, 3133440u) << "1920 x 1088 x 3 / 2";
        EXPECT_EQ(p.input_address, f.buf->getVirtAddr());
        EXPECT_EQ(p.input_fd, f.buf->getFd());
        EXPECT_EQ(p.input_private, f.buf.get());
        EXPECT_EQ(p.packet.input_width, 1920);
        EXPECT_EQ(p.packet.input_height, 1080);
        EXPECT_EQ(p.packet.pts.tv_sec, 1234);
        EXPECT_EQ(p.packet.pts.tv_usec, 5678);
        EXPECT_EQ(p.packet.idc_enabled, c.idc != 0);
        EXPECT_EQ(p.packet.nr_enabled, c.nr != 0);
        // One setting drives both switches: nEnableUVNR follows the same 3dnr parameter as
        // nr_enabled.
        EXPECT_EQ(p.packet.nEnableUVNR, c.nr);
        EXPECT_EQ(p.packet.output_width, 1280);
        EXPECT_EQ(p.packet.output_height, 720);
        EXPECT_EQ(p.packet.iso, c.iso);
        EXPECT_EQ(p.packet.nEnableTNR, 0);
        EXPECT_EQ(p.packet.nEnableSharp, 1);
        EXPECT_EQ(p.packet.nSharpWgt, 2);
        EXPECT_EQ(p.packet.nEnableMedFilter, 0);
        EXPECT_EQ(p.packet.daytime, c.daytime);
        // The unit also writes the day flag back to the parameters, where code outside the unit
        // can read it.
        EXPECT_EQ(parameter_get_video_daytime(), c.daytime);
        // A copy of the frame's metadata, taken while the frame is held.
        const auto* sent = static_cast<const HAL_Buffer_MetaData*>(p.packet.private_data);
        ASSERT_NE(sent, nullptr);
        EXPECT_NE(sent, f.meta);
        // The gain is compared byte by byte because NAN is not equal to itself, so EXPECT_EQ would
        // fail in the NAN case even for a perfect copy.
        EXPECT_EQ(memcmp(&sent->exp_gain, &f.meta->exp_gain, sizeof(float)), 0);
        EXPECT_EQ(sent->DON_Fac, f.meta->DON_Fac);
        ASSERT_NE(sent->metedata_drv, nullptr);
        EXPECT_EQ(sent->metedata_drv->frame_t.vs_t.tv_sec, f.meta->metedata_drv->frame_t.vs_t.tv_sec);
        EXPECT_EQ(f.buf->underflows, 0);
    }
    unit->stop();
}

TEST_F(NoiseReduction, ResultsCarryTheLibraryFrameItsPtsAndTheSourceMetadata) {
    dpp_host_set_timeout_ms(20);
    auto unit = started(64, 36);
    auto sink = std::make_shared<Sink>("sink");
    // The hold of 2 matches the two passes of the loop below, each of which sends one result to
    // the sink.
    sink->setHold(2);
    frm_info_s fmt = nv12(64, 36);
    ASSERT_EQ(hal_add_pu(std::static_pointer_cast<StreamPUBase>(unit), sink, fmt, 0, nullptr), 0);
    for (int nr : {1, 0}) {
        SCOPED_TRACE(nr);
        parameter_save_video_3dnr(nr);
        Frame f(64, 36, 3);
        f.meta->metedata_drv->frame_t.vs_t = {77, 123456};
        // The count is read before the push, so the wait below cannot be satisfied by the result
        // of the first pass.
        size_t before = sink->count();
        ASSERT_TRUE(unit->bufferReady(f.buf, 0));
        ASSERT_TRUE(sink->waitFor(before + 1));
        std::shared_ptr<BufferBase> b = sink->seen().back().buf;
        auto* out = dynamic_cast<Dpp_Buffer*>(b.get());
        ASSERT_NE(out, nullptr);
        ASSERT_TRUE(out->getDppBuf());
        EXPECT_EQ(out->getVirtAddr(), out->getDppBuf()->GetAddress());
        EXPECT_NE(out->getVirtAddr(), f.buf->getVirtAddr()) << "the library's frame, not the camera's";
        EXPECT_EQ(out->getFd(), out->getDppBuf()->GetFd());
        EXPECT_EQ(out->getTimestamp().tv_sec, 77);
        EXPECT_EQ(out->getTimestamp().tv_usec, 123456);
        // The source frame's metadata as it went in, kept by the result itself.
        f.meta->exp_gain = 9.0f;
        ASSERT_NE(out->getMetaData(), nullptr);
        // The frame started out with a gain of 1.5. Had the result kept a pointer to the frame's
        // metadata, the 9.0 written above would appear here.
        EXPECT_EQ(out->getMetaData()->exp_gain, 1.5f);
        ASSERT_NE(out->getMetaData()->metedata_drv, nullptr);
        EXPECT_EQ(out->getMetaData()->metedata_drv->frame_t.vs_t.tv_sec, 77);
        EXPECT_EQ(out->getWidth(), 64u);
        EXPECT_EQ(out->getHeight(), 36u);
        EXPECT_EQ(out->getDataSize(), out->getDppBuf()->GetSize());
        // With noise reduction off a result still arrives, but its noise values are marked as not
        // valid, so the comparison below is skipped.
        EXPECT_EQ(out->get_nr_valid(), nr != 0);
        if (nr) {
            uint32_t noise[4], want[4];
            out->getNoise(noise);
            dpp_host_noise(want);
            EXPECT_EQ(memcmp(noise, want, sizeof noise), 0);
            dpp_sharpness s;
            out->getSharpness(s);
            dpp_sharpness ws = dpp_host_sharpness();
            EXPECT_EQ(memcmp(&s, &ws, sizeof s), 0);
        }
        // The camera frame is back although the result is still referenced here: the result has
        // its own pixels and metadata and does not need the source any longer.
        EXPECT_EQ(f.buf->returns, 1);
    }
    // Results wrap frames of the library, so the sink gives them up and is unlinked before the
    // unit stops.
    sink->releaseHeld();
    hal_remove_pu(std::static_pointer_cast<StreamPUBase>(unit), sink);
    unit->stop();
}

// Streams with the library running and no worker taking its results out, so that its queue
// fills.
class StalledNR : public NV12_3DNR {
public:
    using NV12_3DNR::NV12_3DNR;
    // Needs a prepared unit, as mDppCore must exist. It sets the state directly instead of calling
    // start(), so frames are accepted but no worker is launched to empty the library's queue.
    // mState is changed under mStateLock, the lock that guards it.
    void streamWithoutWorker() {
        mDppCore->start();
        std::lock_guard<std::mutex> lock(mStateLock);
        mState = STREAMING;
    }
};

TEST_F(NoiseReduction, RefusedFramesAreGivenBackExactlyOnce) {
    auto unit = std::make_shared<StalledNR>(&video);
    frm_info_s fmt = nv12(64, 36);
    ASSERT_TRUE(unit->prepare(fmt, 5, nullptr));
    unit->streamWithoutWorker();

    Frame bare(64, 36, 1, false);
    Frame noDriver(64, 36, 2);
    noDriver.meta->metedata_drv = nullptr;
    Frame empty(0, 0, 3);   // no size: the packet cannot be set up
    for (Frame* f : {&bare, &noDriver, &empty}) {
        std::string out = stdout_of([&] { EXPECT_FALSE(unit->bufferReady(f->buf, 0)); });
        // These three are refused with this message, whereas the full queue further down is
        // recognised by the put_packet one.
        EXPECT_NE(out.find("PU push CameraBuffer to DPP failed."), std::string::npos) << out;
        // A used count of 0 shows that no reference is left behind; one return without underflow
        // shows that the error path did not give the frame back twice.
        EXPECT_EQ(f->buf->usedCount(), 0);
        EXPECT_EQ(f->buf->returns, 1);
        EXPECT_EQ(f->buf->underflows, 0);
    }

    // Accepted frames stay in this vector because their packets are still queued in the library;
    // they must live until stop() has given them back.
    std::vector<std::unique_ptr<Frame>> frames;
    Frame* refused = nullptr;
    // The queue's capacity is not assumed. The limit of 40 only ends the loop should the queue
    // never fill.
    for (int i = 0; i < 40 && !refused; ++i) {
        frames.push_back(std::make_unique<Frame>(64, 36, static_cast<uint32_t>(i)));
        std::string out = stdout_of([&] {
            if (!unit->bufferReady(frames.back()->buf, 0)) refused = frames.back().get();
        });
        if (refused) {
            EXPECT_NE(out.find("put_packet failed."), std::string::npos) << out;
        }
    }
    ASSERT_NE(refused, nullptr) << "the library's queue filled";
    // Checked before stop(), so the return comes from the refusal itself and not from the
    // clean-up.
    EXPECT_EQ(refused->buf->returns, 1);
    EXPECT_EQ(refused->buf->usedCount(), 0);
    unit->stop();
    for (auto& f : frames) {
        // Stopping returns the frames still queued, once each, and does not return the refused one
        // a second time.
        EXPECT_EQ(f->buf->returns, 1);
        EXPECT_EQ(f->buf->underflows, 0);
    }
}

}  // namespace
