// The front camera's image units: the debug overlay (its lines, rate and limits), the 180-degree
// flip, the scaling unit, and a main path through noise reduction, overlay and flip.

#include "camera/hal_pu.h"
#include "camera/units/mp_rga.h"
#include "camera/units/nv12_3dnr.h"
#include "camera/units/nv12_flip.h"
#include "camera/units/show_video_mark.h"
#include "camera/units/transparent.h"
#include "camera/video_record.h"
#include "camhal/CamHwItf.h"
#include "camhal/IonCameraBufferAllocator.h"
#include "camhal/camhal_host.h"
#include "dpp/dpp_host.h"
#include "framework/parameter/parameter.h"
#include "media/watermark/show_string.h"
#include "rga/rga.h"

#include "unit_fixture.h"

using namespace unit_fixture;

namespace {

frm_info_s nv12(unsigned w, unsigned h) { return {{w, h}, HAL_FRMAE_FMT_NV12, HAL_COLORSPACE_SMPTE170M, 30}; }

// Tuning values of one frame, each distinct, with the lines the overlay must draw for them.
void fill_tuning(HAL_Buffer_MetaData* m) {
    // The values are split between the metadata and the driver record it points to, so that
    // pointer must be set before this is called.
    v4l2_buffer_metadata_s* drv = m->metedata_drv;
    m->timStamp = {100, 500000};
    m->exp_time = 0.02f;
    m->exp_gain = 1.5f;
    // The means form rows of five and each value is twice its index. The text shows 22 24 26, 32
    // 34 36 and 42 44 46, that is entries 11 to 13, 16 to 18 and 21 to 23.
    for (int i = 0; i < 25; ++i) drv->isp.meas_stat.ae.exp_mean[i] = static_cast<uint8_t>(2 * i);
    // Four bits are set, and four of the seven lines with an En field must read 1: LSC, AWB, CCM
    // and WDR.
    drv->isp.other_cfg.module_ens = (1u << 3) | (1u << 4) | (1u << 7) | (1u << 11);
    // Only entry 0 of each table is filled, as that is the one drawn. The text puts B second, so
    // four different values expose a swapped pair.
    drv->isp.other_cfg.lsc_config.r_data_tbl[0] = 1024;
    drv->isp.other_cfg.lsc_config.gr_data_tbl[0] = 1025;
    drv->isp.other_cfg.lsc_config.gb_data_tbl[0] = 1026;
    drv->isp.other_cfg.lsc_config.b_data_tbl[0] = 1027;
    // The order here differs from the text: the second value is drawn as Gr and the third as B.
    m->awb.wb_gain = {1.5f, 1.0f, 1.8f, 1.1f};
    m->awb.DoorType = 1;
    snprintf(m->awb.IllName, sizeof m->awb.IllName, "D65");
    drv->isp.meas_stat.awb.awb_mean[0].cnt = 1000;
    // The upper limit comes before the lower one here, while the text gives the lower first: Y:[16
    // 230] and CSUM:[20 250].
    drv->isp.meas_cfg.awb_meas_config = {230, 16, 250, 20, 128, 129};
    m->ctk = {1.0f, 0.1f, 0.2f, 0.3f, 1.0f, 0.4f, 0.5f, 0.6f, 1.0f};
    drv->isp.other_cfg.ie_config.effect = 3;
    m->wdr.wdr_gain_max_value = 4;
    m->flt.denoise_level = 2;
    m->flt.sharp_level = 3;
    drv->isp.other_cfg.flt_config.grn_stage1 = 4;
    m->MeanLuma = 96.5f;
    m->DON_Fac = 32.0f;
    m->dsp_3DNR = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, {11}};
}

// These lines spell out the values set in fill_tuning(), so the two must be changed together. Only
// the rate and the illuminant name vary between tests.
std::vector<std::string> tuning_lines(const char* fps, const char* ill = "D65") {
    return {std::string("HAL 2.0.4.0 FPS ") + fps,
            "EXP T:0.020000 G:1.50 AE Meas:[22 24 26][32 34 36][42 44 46]",
            "LSC En:1 R:1024 B:1027 Gr:1025 Gb:1026",
            "AWB En:1 R:1.50 B:1.80 Gr:1.00 Gb:1.10 Err:1",
            "    Wp:1000 Y:[16 230] CSUM:[20 250] Rrf_Cr:128 Rrf_Cb:129",
            "CCM En:1 [1.00 0.10 0.20][0.30 1.00 0.40][0.50 0.60 1.00]",
            "IE En:0 Effect:3",
            "WDR En:1 Max_Gain:4",
            "FLT En:0 FLT:2 Sharp:3 Grn_Stage:4",
            "DPF En:0",
            std::string("MeanLuma:96.50 DON_Fac: 32.00 ill:") + ill,
            "3DNR 1 2 3 4 5 6 7 8 9 10 11"};
}

// A copy of the frame with the lines drawn by the text service itself, from y 130 on.
std::vector<uint8_t> drawn(std::vector<uint8_t> bytes, int w, int h, const std::vector<std::string>& lines) {
    // Lines are 20 rows apart, so the twelfth starts at 130 + 11 x 20 = 350. The bytes are passed
    // by value, which leaves the caller's clean frame usable for another comparison.
    int y = 130;
    for (const std::string& l : lines) {
        show_string(l.c_str(), static_cast<int>(l.size()), 50, y, w, h, bytes.data());
        y += 20;
    }
    return bytes;
}

// Holds the camera record the units are built on: an ISP camera of 1280 x 720 marked as running.
// Tests change its size, type or run flag before or between calls.
class IspUnits : public RootedTest {
protected:
    void SetUp() override {
        parameter_save_debug_effect_watermark(0);
        // The overlay remembers the last time stamp from call to call; after a reset the next
        // frame counts as the first and shows a rate of 0.00.
        show_video_mark_reset();
        video.type = VIDEO_TYPE_ISP;
        video.width = video.output_width = 1280;
        video.height = video.output_height = 720;
        video.pthread_run = 1;
    }
    // The overlay flag and the host libraries' settings are global, so they are put back for the
    // next test.
    void TearDown() override {
        parameter_save_debug_effect_watermark(0);
        dpp_host_reset();
        camhal_host_reset();
    }
    Video video;
};

TEST_F(IspUnits, OverlayDrawsOnlyWithTheFlagOnTheIspCameraAndMetadata) {
    struct Case {
        const char* what;
        int flag;
        int type;
        bool metadata;
        bool driver;
        bool drawn;
    };
    // Each of the first four cases takes away one condition, and the last one meets them all.
    const Case cases[] = {
        {"flag off", 0, VIDEO_TYPE_ISP, true, true, false},
        {"rear camera", 1, VIDEO_TYPE_CIF, true, true, false},
        {"no metadata", 1, VIDEO_TYPE_ISP, false, true, false},
        {"no driver record", 1, VIDEO_TYPE_ISP, true, false, false},
        {"drawn", 1, VIDEO_TYPE_ISP, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        show_video_mark_reset();
        parameter_save_debug_effect_watermark(c.flag);
        video.type = c.type;
        auto unit = std::make_shared<TRANSPARENT>(&video);
        frm_info_s fmt = nv12(1280, 720);
        // No buffers and no allocator: the unit works on the incoming frame itself, which is why
        // the frame's own bytes are compared below.
        ASSERT_TRUE(unit->prepare(fmt, 0, nullptr));
        ASSERT_TRUE(unit->start());
        Frame f(1280, 720, 4, c.metadata);
        if (c.metadata) fill_tuning(f.meta);
        // The metadata stays and only its driver pointer goes, so the overlay has to check both
        // pointers before it reads.
        if (c.metadata && !c.driver) f.meta->metedata_drv = nullptr;
        const std::vector<uint8_t> before = f.bytes();
        // No thread of its own: the frame is drawn on when the delivery returns.
        ASSERT_TRUE(unit->bufferReady(f.buf, 0));
        if (c.drawn) {
            EXPECT_EQ(f.bytes(), drawn(before, 1280, 720, tuning_lines("0.00")));
        } else {
            EXPECT_EQ(f.bytes(), before) << "byte for byte unchanged";
        }
        // The frame must go back to its owner exactly once, whether or not it was drawn on.
        EXPECT_EQ(f.buf->returns, 1);
        unit->stop();
    }
}

TEST_F(IspUnits, OverlayRateFollowsTheTimeStamps) {
    Frame f(1280, 720, 2);
    fill_tuning(f.meta);
    std::vector<uint8_t> clean = f.bytes();
    show_video_mark(1280, 720, f.buf->getVirtAddr(), f.meta, nullptr, nullptr);
    EXPECT_EQ(f.bytes(), drawn(clean, 1280, 720, tuning_lines("0.00"))) << "first frame";
    // Restores the clean pixels; otherwise the second text would lie over the first and could not
    // match a single drawing.
    memcpy(f.buf->getVirtAddr(), clean.data(), clean.size());
    // The stamp moves from 500,000 to 533,333 us, and 1,000,000 / 33,333 is drawn as 30.00.
    f.meta->timStamp = {100, 533333};
    show_video_mark(1280, 720, f.buf->getVirtAddr(), f.meta, nullptr, nullptr);
    EXPECT_EQ(f.bytes(), drawn(clean, 1280, 720, tuning_lines("30.00"))) << "after 33,333 us";
}

TEST_F(IspUnits, OverlayKeepsInsideTheFrameAndTheNameToItsTwentyCharacters) {
    // With 370 rows the eleventh line, at 330, still fits, but the twelfth, at 350, does not.
    Frame low(1280, 370, 1);
    fill_tuning(low.meta);
    std::vector<uint8_t> clean = low.bytes();
    std::string out = stdout_of([&] { show_video_mark(1280, 370, low.buf->getVirtAddr(), low.meta, nullptr, nullptr); });
    // "3DNR 1 2 3 4 5 6 7 8 9 10 11" has 28 characters, and its spaces count as glyphs too.
    EXPECT_EQ(occurrences(out, "error input ascii or position."), 28) << "one per glyph of the 3DNR line";
    std::vector<std::string> lines = tuning_lines("0.00");
    lines.pop_back();
    EXPECT_EQ(low.bytes(), drawn(clean, 1280, 370, lines));

    // A driver's name that fills its 20 bytes, with more text behind it.
    Frame f(1280, 480, 1);
    fill_tuning(f.meta);
    // Overwriting the whole structure leaves no terminator behind the name, so a reader that does
    // not stop at 20 characters would draw more of them. The gains and DoorType are set again
    // because the expected lines show them.
    memset(&f.meta->awb, 'X', sizeof f.meta->awb);
    f.meta->awb.wb_gain = {1.5f, 1.0f, 1.8f, 1.1f};
    f.meta->awb.DoorType = 1;
    parameter_save_ex(2);
    user_noise = 9;
    // Passing noise and sharpness values adds two lines. The first holds the three noise values,
    // the saved parameter 2 and user_noise 9; the second holds the two sharpness values.
    const unsigned noise[3] = {5, 6, 7};
    dpp_sharpness sharp{};
    sharp.src_shp_l = 3;
    sharp.src_shp_c = 4;
    clean = f.bytes();
    // The low frame above was drawn with the same time stamp; the reset makes this one a first
    // frame again.
    show_video_mark_reset();
    show_video_mark(1280, 480, f.buf->getVirtAddr(), f.meta, noise, &sharp);
    lines = tuning_lines("0.00", "XXXXXXXXXXXXXXXXXXXX");
    lines.push_back("5 6 7   2  9");
    lines.push_back("3 4");
    EXPECT_EQ(f.bytes(), drawn(clean, 1280, 480, lines));
    // user_noise is a global that TearDown() does not reset.
    user_noise = 0;
}

// The scaler's own turn of a frame, for comparison.
std::vector<uint8_t> turned_by_scaler(BufferBase& in, int w, int h) {
    Frame ref(w, h, 0, false);
    int rga = rk_rga_open();
    // The reference is made by the same service the flip is measured against, so the two can be
    // compared byte for byte.
    EXPECT_EQ(rk_rga_ionfd_to_ionfd_rotate(rga, in.getFd(), w, h, 10, w, h, ref.buf->getFd(), w, h, 10, 180), 0);
    rk_rga_close(rga);
    return ref.bytes();
}

TEST_F(IspUnits, FlipTurnsEachFrameExactlyAsTheScalerDoes) {
    video.width = 320;
    video.height = 180;
    auto flip = std::make_shared<NV12_FLIP>(&video);
    Frame in(320, 180, 17), out(320, 180, 0, false);
    // Cleared so that the size check below proves the flip sets it: 320 x 180 x 3 / 2 = 86,400.
    out.buf->setDataSize(0);
    EXPECT_TRUE(flip->processFrame(in.buf, out.buf));
    EXPECT_EQ(out.bytes(), turned_by_scaler(*in.buf, 320, 180));
    auto* luma = static_cast<const uint8_t*>(out.buf->getVirtAddr());
    // Column 315 of row 175 shows what was at column 4 of row 4, inside the marker. The next check
    // looks at (5, 5), which now holds the old (314, 174).
    EXPECT_GT(luma[320 * 175 + 315], 210) << "the corner marker went to the bottom right";
    EXPECT_LT(luma[320 * 5 + 5], 210);
    EXPECT_EQ(out.buf->getDataSize(), 320u * 180 * 3 / 2);

    // The three calls that follow report success without doing work, and the comparison after them
    // shows that none wrote to the output.
    const std::vector<uint8_t> kept = out.bytes();
    video.pthread_run = 0;
    EXPECT_TRUE(flip->processFrame(in.buf, out.buf)) << "an ending camera passes without work";
    video.pthread_run = 1;
    EXPECT_TRUE(flip->processFrame(in.buf, nullptr));
    EXPECT_TRUE(flip->processFrame(nullptr, out.buf));
    EXPECT_EQ(out.bytes(), kept);
    rk_rga_host_fail_ops(1);
    EXPECT_FALSE(flip->processFrame(in.buf, out.buf)) << "a failed turn passes nothing on";

    rk_rga_host_fail_open(1);
    auto blind = std::make_shared<NV12_FLIP>(&video);
    EXPECT_FALSE(blind->processFrame(in.buf, out.buf));
    // Only one open was made to fail, so a second refusal shows that the unit does not try to open
    // the scaler again.
    EXPECT_FALSE(blind->processFrame(in.buf, out.buf)) << "every frame";
}

TEST_F(IspUnits, ScalingUnitScalesFailsOrEndsTheCamera) {
    auto unit = std::make_shared<MP_RGA>(&video);
    Frame in(320, 180, 3), out(160, 90, 0, false);
    EXPECT_TRUE(unit->processFrame(in.buf, out.buf));
    EXPECT_EQ(out.buf->getDataSize(), 160u * 90 * 3 / 2);
    // The index must still be readable after the picture is halved in both directions.
    EXPECT_GE(synthetic_read_index(static_cast<uint8_t*>(out.buf->getVirtAddr()), 160, 90), 0);
    rk_rga_host_fail_ops(1);
    std::string text = stdout_of([&] { EXPECT_FALSE(unit->processFrame(in.buf, out.buf)); });
    EXPECT_NE(text.find("processFrame: 760 fail!"), std::string::npos) << text;
    // One failed operation costs a frame but leaves the camera running; a scaler that never opened
    // ends the camera, as checked below.
    EXPECT_EQ(video.pthread_run, 1);

    rk_rga_host_fail_open(1);
    // Declared outside the lambda so that the unit outlives the capture of its constructor's
    // output.
    std::shared_ptr<MP_RGA> blind;
    text = stdout_of([&] { blind = std::make_shared<MP_RGA>(&video); });
    EXPECT_NE(text.find("MP_RGA open rga fd failed!"), std::string::npos) << text;
    EXPECT_FALSE(blind->processFrame(in.buf, out.buf));
    EXPECT_EQ(video.pthread_run, 0) << "the camera is told to end";
}

// path -> noise reduction (5) -> overlay -> flip (2) -> sink: every frame that no unit
// reported as dropped arrives, in order, turned.
TEST_F(IspUnits, MainPathDeliversEveryFrameNotDroppedInOrderAndTurned) {
    camhal_host_set_fast(true);
    dpp_host_set_timeout_ms(20);
    parameter_save_video_3dnr(1);
    const unsigned W = 320, H = 180;
    video.width = video.output_width = W;
    video.height = video.output_height = H;
    frm_info_s fmt = nv12(W, H);
    auto alloc = std::make_shared<IonCameraBufferAllocator>();
    std::shared_ptr<CamHwItf> dev = getCamHwItf(nullptr);
    ASSERT_TRUE(dev->initHw(0));
    std::shared_ptr<CamHwItf::PathBase> path = dev->getPath(0);
    ASSERT_TRUE(path->prepare(fmt, 5, alloc, false, 0));
    std::shared_ptr<StreamPUBase> nr = std::make_shared<NV12_3DNR>(&video);
    std::shared_ptr<StreamPUBase> trans = std::make_shared<TRANSPARENT>(&video);
    std::shared_ptr<StreamPUBase> flip = std::make_shared<NV12_FLIP>(&video);
    auto sink = std::make_shared<Sink>("sink", true, 500);
    // The chain is linked from the source downwards and before the path starts, so the first frame
    // already finds every unit in place.
    ASSERT_EQ(hal_add_pu(path, nr, fmt, 5, alloc), 0);
    ASSERT_EQ(hal_add_pu(nr, trans, fmt, 0, nullptr), 0);
    ASSERT_EQ(hal_add_pu(trans, flip, fmt, 2, alloc), 0);
    ASSERT_EQ(hal_add_pu(flip, sink, fmt, 0, nullptr), 0);
    // Empties the packet record, so the refusals counted later belong to this run only.
    dpp_host_take_packets();
    ASSERT_TRUE(path->start());
    ASSERT_TRUE(wait_until([&] { return path->framesDelivered() >= 300; }));
    // The source stops first, because the sums below need a delivered count that no longer moves.
    path->stop();
    unsigned refused = 0;
    std::vector<dpp_host_packet> packets = dpp_host_take_packets();
    for (const dpp_host_packet& p : packets) refused += p.result != 0;
    // A packet with a non-zero result was refused, and the noise reduction unit counts it neither
    // as processed nor as dropped. With 300 delivered and 4 refused, 296 have to be accounted for.
    const unsigned reached = path->framesDelivered() - refused;
    ASSERT_TRUE(wait_until([&] { return nr->framesProcessed() + nr->framesDropped() == reached; }));
    // The stages are settled from the top down: what the flip has to account for is fixed only
    // once the noise reduction has finished, and only then is the flip's own count final.
    ASSERT_TRUE(wait_until([&] { return flip->framesProcessed() + flip->framesDropped() == nr->framesProcessed(); }));
    const unsigned expected = flip->framesProcessed();
    ASSERT_TRUE(wait_until([&] { return sink->count() == expected; }));
    EXPECT_GT(expected, 5u) << "enough frames to show the order";

    std::vector<Seen> seen = sink->seen();
    const int64_t us0 = seen[0].ts.tv_sec * 1000000LL + seen[0].ts.tv_usec;
    for (size_t i = 0; i < seen.size(); ++i) {
        ASSERT_GE(seen[i].index, 0) << "turned by 180 degrees, at " << i;
        if (i > 0) {
            ASSERT_GT(seen[i].index, seen[i - 1].index) << "in order";
        }
        int64_t us = seen[i].ts.tv_sec * 1000000LL + seen[i].ts.tv_usec;
        // Ties each picture to its time stamp at 30 frames a second. Adding 500,000 rounds to the
        // nearest frame: 33,333 us x 30 = 999,990, which would otherwise be cut to 0 and now gives
        // 1.
        ASSERT_EQ(seen[i].index, seen[0].index + ((us - us0) * 30 + 500000) / 1000000);
        ASSERT_EQ(seen[i].data_size, W * H * 3 / 2);
    }
    // Detached from the bottom up, and the path's buffers are released only when no unit hangs on
    // it any more.
    hal_remove_pu(flip, sink);
    hal_remove_pu(trans, flip);
    hal_remove_pu(nr, trans);
    hal_remove_pu(path, nr);
    path->releaseBuffers();
}

}  // namespace
