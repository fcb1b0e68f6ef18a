// The driver-assistance feed: its packets, the detection results handed to the warning
// logic, and the one-slot hand-over of lane frames, also past the unit's end.

#include "camera/driver_assistance_hooks.h"
#include "camera/units/nv12_adas.h"
#include "camera/video_record.h"
#include "camera/ion/video_ion_alloc.h"
#include "dpp/dpp_host.h"
#include "framework/settings/SysParam.h"
#include "ion/ion_registry.h"
#include "rga/rga.h"

#include "unit_fixture.h"

using namespace unit_fixture;

namespace {

// The driver-assistance unit runs here between a host-side detection library and fake hooks that
// stand for the warning logic and the lane finder. A frame given to bufferReady goes to the
// library as a packet and, if the lane slot is free, is also scaled to 400 x 240 and offered to
// the lane hook. Detection results come back through the unit's worker to the process hook. The
// hooks record what they receive in the fixture's Fakes, reached through g_Fakes and guarded by
// its mutex. They have to be installed before a unit is started, and the warning switches set
// before that too.
frm_info_s nv12(unsigned w, unsigned h) { return {{w, h}, HAL_FRMAE_FMT_NV12, HAL_COLORSPACE_SMPTE170M, 30}; }

// The warning logic and the lane finder as the recorder would install them, recording.
class CAdasFake {};
// The unit may call the hooks from its own thread while a test reads the records, hence the mutex.
// With hold set, lane buffers are kept in held, which keeps the unit's slot occupied.
struct Fakes {
    std::mutex mutex;
    std::vector<adas_output> processed;
    std::vector<std::vector<uint8_t>> lane_images;
    std::vector<std::shared_ptr<rockchip::dpp::Buffer>> held;
    bool hold = false;
    int created = 0, destroyed = 0;
};
// The hooks are plain function pointers with no context argument, so they find the current test's
// records here. It is valid only between SetUp and TearDown.
Fakes* g_Fakes = nullptr;

CAdas* fake_create() {
    std::lock_guard<std::mutex> lock(g_Fakes->mutex);
    ++g_Fakes->created;
    // The CAdas pointer is only a handle: the fakes never look inside it, and fake_destroy casts
    // it back to CAdasFake before deleting it.
    return reinterpret_cast<CAdas*>(new CAdasFake);
}
void fake_destroy(CAdas* a) {
    std::lock_guard<std::mutex> lock(g_Fakes->mutex);
    ++g_Fakes->destroyed;
    delete reinterpret_cast<CAdasFake*>(a);
}
void fake_process(CAdas*, adas_output* out) {
    std::lock_guard<std::mutex> lock(g_Fakes->mutex);
    // Stored by value, so a later result written to the same output cannot alter what was
    // recorded.
    g_Fakes->processed.push_back(*out);
}
void fake_copy_image(std::shared_ptr<rockchip::dpp::Buffer> frame) {
    std::lock_guard<std::mutex> lock(g_Fakes->mutex);
    auto* p = static_cast<const uint8_t*>(frame->GetAddress());
    // The bytes are copied even when the buffer is kept, so a later test step can compare them
    // after the slot has been used again.
    g_Fakes->lane_images.emplace_back(p, p + frame->GetSize());
    // Without hold the reference ends when this function returns, and that frees the slot.
    if (g_Fakes->hold) g_Fakes->held.push_back(std::move(frame));
}
const driver_assistance_hooks kFakeHooks = {fake_create, fake_destroy, fake_process, fake_copy_image};

class DriverAssistance : public RootedTest {
protected:
    void SetUp() override {
        g_Fakes = &fakes;
        dpp_host_reset();
        dpp_host_set_timeout_ms(20);
        driver_assistance_hooks_install(&kFakeHooks);
        setNand(0, 0, 0);
        video.type = VIDEO_TYPE_ISP;
        video.width = video.output_width = 640;
        video.height = video.output_height = 360;
        video.pthread_run = 1;
    }
    // The hooks are removed before g_Fakes is cleared, so an installed hook never finds a null
    // pointer there.
    void TearDown() override {
        driver_assistance_hooks_install(nullptr);
        dpp_host_reset();
        g_Fakes = nullptr;
    }
    // The switches are inverted: 0 means the warning is on and 1 means it is off. So (1, 1, 0)
    // leaves only the lane warning working.
    static void setNand(int fcws, int fvdw, int ldws) {
        getNandConfig()->adasFcws = fcws;
        getNandConfig()->adasFvdw = fvdw;
        getNandConfig()->adasLdws = ldws;
    }
    std::shared_ptr<NV12_ADAS> started() {
        auto unit = std::make_shared<NV12_ADAS>(&video);
        frm_info_s fmt = nv12(640, 360);
        EXPECT_TRUE(unit->prepare(fmt, 0, nullptr));
        EXPECT_TRUE(unit->start());
        return unit;
    }
    // Puts one frame and waits until the unit has taken its result.
    void feed(NV12_ADAS& unit, Frame& f) {
        // The counter is read before the push so that exactly one more result can be awaited. Once
        // the frame is back as well, callers can check the records without further waiting. A
        // failed ASSERT ends only feed, not the calling test.
        unsigned before = unit.framesProcessed();
        ASSERT_TRUE(unit.bufferReady(f.buf, 0));
        ASSERT_TRUE(wait_until([&] { return unit.framesProcessed() == before + 1; }));
        ASSERT_TRUE(wait_until([&] { return f.buf->returns == 1; }));
    }
    size_t laneImages() {
        std::lock_guard<std::mutex> lock(fakes.mutex);
        return fakes.lane_images.size();
    }
    void releaseLane() {
        // The buffers are swapped into this outer variable and so released after the mutex is
        // unlocked. Freeing them can run the slot's clean-up, which should not happen under the
        // lock that the hooks take.
        std::vector<std::shared_ptr<rockchip::dpp::Buffer>> held;
        {
            std::lock_guard<std::mutex> lock(fakes.mutex);
            held.swap(fakes.held);
            fakes.hold = false;
        }
    }
    Fakes fakes;
    Video video;
};

TEST_F(DriverAssistance, PacketsAskForObjectsUnlessBothWarningsAreOff) {
    struct Case {
        int fcws, fvdw;
        bool odt;
    };
    const Case cases[] = {{0, 0, true}, {1, 0, true}, {0, 1, true}, {1, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fcws " << c.fcws << " fvdw " << c.fvdw);
        setNand(c.fcws, c.fvdw, 1);
        {
            // The inner block destroys the unit before adas_init_ok is read again below.
            auto unit = started();
            EXPECT_TRUE(video.adas_init_ok);
            Frame f(640, 360, 1);
            feed(*unit, f);
            std::vector<dpp_host_packet> log = dpp_host_take_packets();
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].packet.odt_enabled, c.odt);
            EXPECT_EQ(log[0].packet.adas_mode, 0);
            EXPECT_FALSE(log[0].packet.ldw_enabled);
            EXPECT_TRUE(log[0].realtime);
            // 640 x 360 x 3 / 2 is 345600 bytes: the 360 rows are counted without padding.
            EXPECT_EQ(log[0].input_size, 640u * 360 * 3 / 2) << "no alignment";
            EXPECT_EQ(log[0].input_private, f.buf.get());
            EXPECT_EQ(f.buf->underflows, 0);
            unit->stop();
        }
        EXPECT_FALSE(video.adas_init_ok) << "cleared by the unit's end";
    }
    // Each of the four cases starts a unit of its own, and each unit creates and destroys the
    // warning logic once.
    EXPECT_EQ(fakes.created, 4);
    EXPECT_EQ(fakes.destroyed, 4);
    EXPECT_EQ(ADAS_RegEventCallback(&fakes), 0);
}

TEST_F(DriverAssistance, DetectionResultsReachTheWarningLogicFrameByFrame) {
    dpp_detection_row rows[3] = {};
    // A row gives the first frame it applies to, the number of objects and the objects, and it
    // holds until the next row begins. Frames 0 and 1 have none, 2 and 3 have one, 4 and 5 have
    // two, as in counts below.
    rows[0] = {0, 0, {}};
    rows[1] = {2, 1, {{100, 120, 60, 40, 12.5f}}};
    rows[2] = {4, 2, {{10, 20, 30, 40, 5.0f}, {300, 150, 80, 60, 3.0f}}};
    dpp_host_set_detections(rows, 3);
    setNand(0, 0, 1);
    auto unit = started();
    // The worker may not carry its name yet when start() returns, so the thread list is polled.
    EXPECT_TRUE(wait_until([] { return has_thread("NV12_ADAS"); }));
    std::vector<std::unique_ptr<Frame>> frames;
    for (uint32_t i = 0; i < 6; ++i) {
        frames.push_back(std::make_unique<Frame>(640, 360, i));
        feed(*unit, *frames.back());
    }
    unit->stop();
    std::lock_guard<std::mutex> lock(fakes.mutex);
    ASSERT_EQ(fakes.processed.size(), 6u) << "also the results with no object";
    const int counts[6] = {0, 0, 1, 1, 2, 2};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(fakes.processed[i].odt.valid, 1) << i;
        EXPECT_EQ(fakes.processed[i].odt.count, counts[i]) << i;
    }
    EXPECT_EQ(fakes.processed[3].odt.objects[0].x, 100);
    EXPECT_EQ(fakes.processed[3].odt.objects[0].height, 40);
    EXPECT_FLOAT_EQ(fakes.processed[3].odt.objects[0].distance, 12.5f);
    EXPECT_EQ(fakes.processed[5].odt.objects[1].width, 80);
}

// The unit on a noise-reduction library, whose results are not detection results.
class OtherResults : public NV12_ADAS {
public:
    using NV12_ADAS::NV12_ADAS;
    // To be called after prepare and before start: it replaces the library core that the unit
    // holds, and start then runs the new one.
    void useNoiseReductionLibrary() {
        mDppCore = std::make_unique<DppCore>();
        mDppCore->init(kNoiseReduction);
    }
    adas_output lastOutput() const { return output; }
};

TEST_F(DriverAssistance, OtherResultsLeaveTheOutputUntouched) {
    auto unit = std::make_shared<OtherResults>(&video);
    frm_info_s fmt = nv12(640, 360);
    ASSERT_TRUE(unit->prepare(fmt, 0, nullptr));
    unit->useNoiseReductionLibrary();
    ASSERT_TRUE(unit->start());
    // feed still sees each result taken and each frame returned, so results of the wrong kind are
    // used up and do not block the unit.
    for (uint32_t i = 0; i < 3; ++i) {
        Frame f(640, 360, i);
        feed(*unit, f);
    }
    unit->stop();
    adas_output zero{};
    // The output began as zeros, so any partial copy from a foreign result would show in the
    // comparison.
    adas_output out = unit->lastOutput();
    EXPECT_EQ(memcmp(&out, &zero, sizeof out), 0);
    EXPECT_TRUE(fakes.processed.empty());
}

TEST_F(DriverAssistance, WithoutWarningLogicResultsAreCopiedButNotEvaluated) {
    driver_assistance_hooks_install(nullptr);
    std::shared_ptr<NV12_ADAS> unit;
    std::string out = stdout_of([&] { unit = started(); });
    EXPECT_NE(out.find("Create m_pAdas() Error"), std::string::npos) << out;
    Frame f(640, 360, 0);
    // feed waits for the processed count, so its success shows that results are still taken out
    // although there is nothing to evaluate them.
    feed(*unit, f);
    unit->stop();
    EXPECT_TRUE(fakes.processed.empty());
}

// The scaler's own 400 x 240 copy of a frame, for comparison.
std::vector<uint8_t> reference_lane_image(BufferBase& frame) {
    video_ion ion = VIDEO_ION_INIT;
    EXPECT_EQ(video_ion_alloc(&ion, 400, 240), 0);
    int rga = rk_rga_open();
    EXPECT_EQ(rk_rga_ionfd_to_ionfd_scal(rga, frame.getFd(), 640, 360, 10, ion.fd, 400, 240, 10, 0, 0, 400,
                                         240, 640, 360),
              0);
    rk_rga_close(rga);
    auto* p = static_cast<const uint8_t*>(ion.buffer);
    // The picture is NV12, 400 x 240 x 3 / 2 = 144000 bytes, and is copied out before the ION
    // buffer is freed.
    std::vector<uint8_t> bytes(p, p + 400 * 240 * 3 / 2);
    video_ion_free(&ion);
    return bytes;
}

TEST_F(DriverAssistance, LaneFramesGoOnlyToAFreeSlot) {
    setNand(0, 0, 0);
    auto unit = started();
    std::vector<std::unique_ptr<Frame>> frames;
    // Frames are kept after feeding so that a reference copy can be scaled later from the very
    // same picture.
    auto next = [&] {
        frames.push_back(std::make_unique<Frame>(640, 360, static_cast<uint32_t>(frames.size())));
        feed(*unit, *frames.back());
    };
    fakes.hold = true;
    next();
    ASSERT_EQ(laneImages(), 1u);
    EXPECT_EQ(fakes.lane_images[0].size(), 144000u);
    EXPECT_EQ(fakes.lane_images[0], reference_lane_image(*frames[0]->buf));
    next();
    next();
    EXPECT_EQ(laneImages(), 1u) << "the lane finder still holds its copy";
    EXPECT_EQ(dpp_host_take_packets().size(), 3u) << "the library got every frame";

    releaseLane();
    next();
    ASSERT_EQ(laneImages(), 2u);
    // The second image comes from the fourth frame: the two that arrived while the slot was taken
    // were skipped for the lane finder, not queued.
    EXPECT_EQ(fakes.lane_images[1], reference_lane_image(*frames[3]->buf));
    // releaseLane also cleared hold, so the hook now drops its copy on return and the next frame
    // finds the slot free.
    next();
    EXPECT_EQ(laneImages(), 3u) << "a copy not kept frees the slot at once";

    // One scaler operation is made to fail, which hits the lane copy of the next frame; the frame
    // itself still passes through detection.
    rk_rga_host_fail_ops(1);
    next();
    EXPECT_EQ(laneImages(), 3u) << "a failed scale offers nothing";
    next();
    EXPECT_EQ(laneImages(), 4u) << "and leaves the slot free";
    unit->stop();
    for (auto& f : frames) EXPECT_EQ(f->buf->underflows, 0);
}

TEST_F(DriverAssistance, NoLaneFramesWithTheWarningOffOrWithoutScaler) {
    setNand(0, 0, 1);
    {
        auto unit = started();
        for (uint32_t i = 0; i < 3; ++i) {
            Frame f(640, 360, i);
            feed(*unit, f);
        }
        unit->stop();
    }
    EXPECT_EQ(laneImages(), 0u);
    // The lane warning is on again, so only the scaler that cannot be opened keeps lane frames
    // away.
    setNand(0, 0, 0);
    // Armed before started(), because the unit opens the scaler while it is being set up.
    rk_rga_host_fail_open(1);
    std::shared_ptr<NV12_ADAS> unit;
    std::string out = stdout_of([&] { unit = started(); });
    EXPECT_NE(out.find("NV12_ADAS open rga device failed!"), std::string::npos) << out;
    Frame f(640, 360, 9);
    feed(*unit, f);
    unit->stop();
    EXPECT_EQ(laneImages(), 0u);
    // The records span both units: three frames from the first and one from the second.
    EXPECT_EQ(fakes.processed.size(), 4u) << "detection goes on without lane copies";
}

TEST_F(DriverAssistance, ALaneCopyHeldPastTheUnitsEndStaysValid) {
    setNand(0, 0, 0);
    // Counted before the unit exists, so its own buffers and the frame's must all be gone again
    // for the difference of one below to hold.
    const int buffersBefore = ion_live_buffers();
    fakes.hold = true;
    {
        auto unit = started();
        Frame f(640, 360, 5);
        feed(*unit, f);
        unit->stop();
    }
    std::shared_ptr<rockchip::dpp::Buffer> held;
    {
        std::lock_guard<std::mutex> lock(fakes.mutex);
        ASSERT_EQ(fakes.held.size(), 1u);
        held = fakes.held[0];
        // With the recorded reference cleared, the local held is the last one, so the reset at the
        // end really releases the buffer.
        fakes.held.clear();
    }
    EXPECT_EQ(ion_live_buffers(), buffersBefore + 1) << "the lane buffer outlives the unit";
    auto* p = static_cast<const uint8_t*>(held->GetAddress());
    // The bytes still equal those recorded when the copy was offered, so the unit's end neither
    // freed nor overwrote the memory.
    EXPECT_EQ(std::vector<uint8_t>(p, p + held->GetSize()), fakes.lane_images[0]);
    held.reset();   // the lane finder lets go: the slot and its buffer go with it
    EXPECT_EQ(ion_live_buffers(), buffersBefore);
}

}  // namespace
