// The frame sinks: what the encode, display, phone-preview and H.264 units hand on, the
// YUYV conversion, the MJPEG end search and the JPEG save.

#include "camera_list_fixture.h"

#include "board/clock.h"
#include "camera/units/h264_encode.h"
#include "camera/units/nv12_display.h"
#include "camera/units/nv12_encode.h"
#include "camera/units/nv12_ts.h"
#include "camera/frame_sink.h"
#include "camera/hal_pu.h"
#include "camera/units/nv12_3dnr.h"
#include "media/encode_handler/encode_handler.h"
#include "media/muxer/camera_muxer.h"
#include "mpp/mpp_enc_cfg.h"

#include <cstring>

using namespace camera_list_fixture;
using unit_fixture::Frame;
using unit_fixture::stdout_of;

namespace {

// The capture times of the video packets a recorder sends.
class TimeMuxer : public CameraMuxer {
public:
    int muxer_write_collision_packet(MuxProcessor*, EncodedPacket* pkt, bool) override {
        if (pkt) pkt->unref();
        return 0;
    }
    bool drop_none_keyframe() override { return true; }
    // Only the time is copied out and the packet is not kept. The lock is there because packets
    // can arrive on another thread while a test reads the list.
    void push_packet(EncodedPacket* pkt) override {
        if (pkt->type != VIDEO_PACKET) return;
        std::lock_guard<std::mutex> lock(mutex);
        times.push_back(pkt->time_val);
    }
    // Returns a copy made under the lock, so the caller can look through it while further packets
    // come in.
    std::vector<struct timeval> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return times;
    }
    std::mutex mutex;
    std::vector<struct timeval> times;
};

constexpr unsigned kW = 64;
constexpr unsigned kH = 36;

class FrameSinks : public CameraListTest {
protected:
    void SetUp() override {
        CameraListTest::SetUp();
        cam = std::make_unique<TestCamera>(VIDEO_TYPE_ISP, 0, kW, kH);
    }
    // The muxer is taken out of the dispatcher before the recorder is deleted, and the camera's
    // pointer is cleared before the camera itself goes, so that neither is left with a pointer to
    // a deleted recorder.
    void TearDown() override {
        if (recorder) {
            recorder->get_pkts_dispatcher()->RemoveHandler(&muxer);
            delete recorder;
            (*cam)->encode_handler = nullptr;
        }
        cam.reset();
        CameraListTest::TearDown();
    }
    // The fixture owns the recorder and TearDown deletes it. With start false the encoder is not
    // started, which is enough for tests that look only at the configuration or at a refused
    // frame.
    EncodeHandler* make_recorder(bool start) {
        recorder = EncodeHandler::create(0, VIDEO_TYPE_ISP, 0, kW, kH, 30, -1, PIX_FMT_NV12);
        (*cam)->encode_handler = recorder;
        recorder->get_pkts_dispatcher()->AddHandler(&muxer);
        if (start) recorder->send_encoder_start();
        return recorder;
    }
    Video* video() { return cam->get(); }

    std::unique_ptr<TestCamera> cam;
    EncodeHandler* recorder = nullptr;
    TimeMuxer muxer;
};

TEST_F(FrameSinks, EncodeUnitSetsTheRecordersPreconfigurationOnlyOnChange) {
    struct Case {
        const char* what;
        bool metadata;
        float don;
        int rotation;         // a pending rotation change
        int denoise;
        uint32_t change;
    };
    // One unit goes through all the rows, so each expected change depends on the row before. A
    // factor of 20.0 is night and turns denoise from 0 to 1; 5.0 is still night, so nothing
    // changes; 20.01 is day and turns it back. A frame without metadata counts as day, which it
    // already is, so again no change is flagged.
    const Case cases[] = {
        {"night at exactly 20", true, 20.0f, 0, 1, MPP_ENC_PREP_CFG_CHANGE_DENOISE},
        {"night again", true, 5.0f, 0, 1, 0},
        {"day just above 20", true, 20.01f, 0, 0, MPP_ENC_PREP_CFG_CHANGE_DENOISE},
        {"no metadata is day", false, 0.0f, 0, 0, 0},
        {"a rotation change once", true, 32.0f, 1, 0, MPP_ENC_PREP_CFG_CHANGE_ROTATION},
        {"and not again", true, 32.0f, 0, 0, 0},
    };
    make_recorder(false);
    auto unit = std::make_shared<NV12_Encode>(video());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous row flagged, so that cfg.change shows only what this frame
        // caused.
        recorder->reset_mpp_enc_prepcfg();
        unit->enc_rotation = c.rotation;
        Frame f(kW, kH, 1, c.metadata);
        if (c.metadata) f.meta->DON_Fac = c.don;
        EXPECT_TRUE(unit->processFrame(f.buf, f.buf));
        const MppEncPrepCfg& cfg = recorder->get_mpp_enc_prepcfg();
        EXPECT_EQ(cfg.denoise, c.denoise);
        EXPECT_EQ(cfg.change, c.change);
        EXPECT_EQ(cfg.rotation, 0);
        // The unit clears the pending rotation once it has passed it on; the last row relies on
        // this to see no second change.
        EXPECT_EQ(unit->enc_rotation, 0);
        EXPECT_EQ(unit->input_fmt, PIX_FMT_NV12);
    }
}

TEST_F(FrameSinks, EncodeUnitHandsWholeFramesWithTheNoiseReductionsTimeOrTheClocks) {
    make_recorder(true);
    // No usable frame yet: a pass without one hands nothing over.
    auto unit = std::make_shared<NV12_Encode>(video());
    EXPECT_FALSE(unit->processFrame(nullptr, nullptr));
    // A plain camera frame: the wall clock's time.
    struct timeval before;
    // Read before the frames are made, so it is a lower bound for their times; the upper bound
    // allows five seconds for a slow machine.
    board_gettimeofday(&before);
    for (uint32_t n = 0; n < 3; ++n) {
        Frame f(kW, kH, n);
        EXPECT_TRUE(unit->processFrame(f.buf, f.buf));
    }
    ASSERT_FALSE(muxer.seen().empty()) << "a frame of w x h x 3/2 bytes is taken";
    EXPECT_GE(muxer.seen().back().tv_sec, before.tv_sec);
    EXPECT_LE(muxer.seen().back().tv_sec, before.tv_sec + 5);

    // Behind noise reduction: the result's own time (the frame's start of frame) and the
    // library's sharpness words.
    auto nr = std::make_shared<NV12_3DNR>(video());
    frm_info_t fmt{};
    fmt.frmSize = {kW, kH};
    fmt.frmFmt = HAL_FRMAE_FMT_NV12;
    fmt.fps = 30;
    ASSERT_TRUE(nr->prepare(fmt, 5, nullptr));
    ASSERT_TRUE(nr->start());
    auto behind = std::make_shared<NV12_Encode>(video());
    ASSERT_EQ(hal_add_pu(std::static_pointer_cast<StreamPUBase>(nr), behind, fmt, 0, nullptr), 0);
    // The plain frames above have already left packets here, so the wait is for one more than
    // that, not for any packet at all.
    const size_t had = muxer.seen().size();
    Frame f(kW, kH, 7);
    // A start-of-frame time far from the wall clock: if the encode unit used the clock here, the
    // comparison below could not pass by chance.
    f.meta->metedata_drv->frame_t.vs_t = {4321, 250000};
    ASSERT_TRUE(nr->bufferReady(f.buf, 0));
    ASSERT_TRUE(wait_until([&] { return muxer.seen().size() > had; }));
    EXPECT_EQ(muxer.seen().back().tv_sec, 4321);
    EXPECT_EQ(muxer.seen().back().tv_usec, 250000);
    const MppEncPrepCfg& cfg = recorder->get_mpp_enc_prepcfg();
    const dpp_sharpness s = dpp_host_sharpness();
    // Only the sharpen bit is tested, since other changes may be flagged in the same word.
    EXPECT_NE(cfg.change & MPP_ENC_PREP_CFG_CHANGE_SHARPEN, 0u);
    EXPECT_EQ(cfg.sharpen.enable_y, static_cast<int32_t>(s.src_shp_l));
    EXPECT_EQ(cfg.sharpen.enable_uv, static_cast<int32_t>(s.src_shp_c));
    EXPECT_EQ(cfg.sharpen.coef[0], static_cast<int32_t>(s.src_shp_w0));
    EXPECT_EQ(cfg.sharpen.coef[4], static_cast<int32_t>(s.src_shp_w4));
    EXPECT_EQ(cfg.sharpen.div, static_cast<int32_t>(s.src_shp_div));
    EXPECT_EQ(cfg.sharpen.threshold, static_cast<int32_t>(s.src_shp_thr));
    hal_remove_pu(std::static_pointer_cast<StreamPUBase>(nr), behind);
    nr->stop();
}

TEST_F(FrameSinks, ARecorderThatRefusesAFrameEndsTheCamera) {
    make_recorder(false);
    // A file cannot start without the card's manager: the recorder fails the frame.
    recorder->send_record_file_start(nullptr);
    auto unit = std::make_shared<NV12_Encode>(video());
    Frame f(kW, kH, 1);
    EXPECT_FALSE(unit->processFrame(f.buf, f.buf));
    // The refused frame also clears the camera's run flag, which is how the rest of the camera
    // learns that it has to end.
    EXPECT_EQ(video()->pthread_run, 0);
    // A camera that is ending hands nothing more over.
    Frame g(kW, kH, 2);
    // The same unit and recorder now answer true: a camera that is ending skips the hand-over, and
    // that is not a failure.
    EXPECT_TRUE(unit->processFrame(g.buf, g.buf));
}

TEST_F(FrameSinks, DisplayUnitShowsTheFrameInTheCamerasPosition) {
    video()->disp_position = display_set_position();
    ASSERT_EQ(video()->disp_position, 0);
    vexmora_display_set_ready(1);
    auto unit = std::make_shared<NV12_Display>(video());
    // Composing happens on another thread, so the test compares the layer counter with its value
    // from before the frame.
    const unsigned before = display_composed_layers();
    Frame f(320, 180, 1);
    EXPECT_TRUE(unit->processFrame(f.buf, f.buf));
    ASSERT_TRUE(wait_until([&] { return display_composed_layers() > before; }));
    // An ending camera shows nothing.
    video()->pthread_run = 0;
    EXPECT_TRUE(unit->processFrame(f.buf, f.buf));
    // Hides the picture and gives the position back, so that the next test can claim it again.
    shield_the_window(video()->disp_position, 0);
    display_reset_position(video()->disp_position);
}

TEST_F(FrameSinks, PhonePreviewUnitFeedsTheEncoderOnlyWhileAPhoneWatches) {
    auto* phone = new PreviewFake(VIDEO_TYPE_ISP);
    video()->prv_handler = phone;
    auto unit = std::make_shared<NV12_TS>(video());
    Frame with(kW, kH, 3);
    with.meta->metedata_drv->frame_t.vs_t = {777, 888};
    // Nobody is watching yet: the unit accepts the frame but the encoder gets nothing. Setting
    // m_Enable below is all that changes before the same frame is passed on.
    EXPECT_TRUE(unit->processFrame(with.buf, with.buf));
    EXPECT_EQ(phone->frames(), 0u);
    phone->m_Enable = 1;
    EXPECT_TRUE(unit->processFrame(with.buf, with.buf));
    ASSERT_EQ(phone->frames(), 1u);
    // The time is the driver's start of frame from the metadata, unchanged.
    EXPECT_EQ(phone->last_time.tv_sec, 777);
    EXPECT_EQ(phone->last_time.tv_usec, 888);
    EXPECT_EQ(phone->last_src.fmt, PIX_FMT_NV12);
    EXPECT_EQ(phone->last_src.width, static_cast<int>(kW));
    EXPECT_EQ(phone->last_src.height, static_cast<int>(kH));
    EXPECT_EQ(phone->last_align, 1);
    struct timeval now;
    board_gettimeofday(&now);
    Frame without(kW, kH, 4, false);
    EXPECT_TRUE(unit->processFrame(without.buf, without.buf));
    EXPECT_GE(phone->last_time.tv_sec, now.tv_sec) << "without a driver record, the wall clock";
    // The test made this fake, so it deletes it and clears the camera's pointer before the fixture
    // takes the camera down.
    delete phone;
    video()->prv_handler = nullptr;
}

// One USB camera buffer holding bytes.
std::shared_ptr<IonCameraBuffer> h264_buffer(const std::vector<uint8_t>& bytes) {
    // The empty weak pointer means that there is no owner to return the buffer to. The buffer is
    // made 16 bytes larger than its content, so the unit has to go by the data size set below and
    // not by the capacity.
    auto b = std::make_shared<IonCameraBuffer>(std::weak_ptr<ICameraBufferOwener>(), 64, 64, HAL_FRMAE_FMT_H264,
                                               bytes.size() + 16);
    if (!bytes.empty()) memcpy(b->getVirtAddr(), bytes.data(), bytes.size());
    b->setDataSize(bytes.size());
    return b;
}

TEST_F(FrameSinks, H264UnitCollectsEachParameterSetOnceUntilTheFirstIdrPicture) {
    using Bytes = std::vector<uint8_t>;
    const Bytes sps4 = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1f};
    const Bytes pps4 = {0, 0, 0, 1, 0x68, 0xee, 0x3c};
    const Bytes idr4 = {0, 0, 0, 1, 0x65, 0x88, 0x84};
    const Bytes sps3 = {0, 0, 1, 0x67, 0x42, 0x1f};
    const Bytes pps3 = {0, 0, 1, 0x68, 0xce};
    const Bytes idr3 = {0, 0, 1, 0x65, 0xb8};
    const Bytes slice3 = {0, 0, 1, 0x41, 0x9a};
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // The bits record which NAL types were met: 1 for a sequence set, 2 for a picture set, 4 for
    // an IDR picture. All three give 7; a stream with both sets but no IDR gives 3.
    struct Case {
        const char* what;
        std::vector<Bytes> buffers;
        Bytes spspps;
        uint8_t bits;
    };
    // The type is the low five bits of the byte after the start code: 0x67 gives 7, 0x68 gives 8,
    // 0x65 gives 5 and 0x41 gives 1, a plain slice that is not collected. Sets are kept with their
    // start codes and in the order they came. In the last row no further NAL ends the sequence
    // set, so it runs to the end of the data: 6 bytes plus the 4 of the bare start code.
    const Case cases[] = {
        {"4-byte codes", {cat({sps4, pps4, idr4})}, cat({sps4, pps4}), 7},
        {"3-byte codes", {cat({sps3, pps3, idr3})}, cat({sps3, pps3}), 7},
        {"picture set first, IDR in a later buffer", {cat({pps3, sps3, slice3}), idr3}, cat({pps3, sps3}), 7},
        {"a repeated set is kept once", {cat({sps3, sps3, pps3})}, cat({sps3, pps3}), 3},
        {"after the IDR nothing more is parsed", {idr3, cat({sps3, pps3})}, {}, 4},
        {"four bytes or less are not parsed", {{0, 0, 1, 0x67}}, {}, 0},
        {"a start code at the very end", {{0x12, 0x34, 0x56, 0, 0, 1}}, {}, 0},
        {"a start code with no NAL byte before the end", {cat({sps3, {0, 0, 0, 1}})}, cat({sps3, {0, 0, 0, 1}}), 1},
    };
    video()->type = VIDEO_TYPE_USB;
    video()->usb_type = USB_TYPE_H264;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new unit for each row, because the collected sets and the bits carry over from buffer
        // to buffer, which the rows with two buffers depend on.
        auto unit = std::make_shared<H264_Encode>(video());
        for (const Bytes& b : c.buffers) {
            auto buf = h264_buffer(b);
            EXPECT_TRUE(unit->processFrame(buf, buf));
        }
        EXPECT_EQ(Bytes(unit->spspps, unit->spspps + unit->spspps_size), c.spspps);
        EXPECT_EQ(unit->got_frame_type, c.bits);
    }
}

TEST_F(FrameSinks, YuyvConvertsToNv12AtTheFullPitchWithEvenRowChroma) {
    struct Case {
        int w, h;
    };
    // A width of 6 is not a multiple of 8 or 16, so a converter that rounded the pitch up would
    // put the rows in the wrong place.
    for (const Case c : {Case{8, 2}, Case{6, 4}}) {
        SCOPED_TRACE(c.w);
        std::vector<uint8_t> src(static_cast<size_t>(c.w) * c.h * 2);
        // The larger source has 6 x 4 x 2 = 48 bytes, so each byte's value is its own position and
        // a wrong pick shows at once.
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);
        // The fill value 0xAA is above any source byte, so an output byte that was never written
        // cannot pass for a converted one.
        std::vector<uint8_t> dst(static_cast<size_t>(c.w) * c.h * 3 / 2, 0xAA);
        EXPECT_EQ(convert_yuyv(c.w, c.h, src.data(), dst.data(), 0), 0);
        // YUYV stores Y, U, Y, V for two pixels, so the luma is every second byte.
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                EXPECT_EQ(dst[y * c.w + x], src[(y * c.w + x) * 2]) << x << "," << y;
        const uint8_t* uv = dst.data() + c.w * c.h;
        // Chroma is taken from the even source rows and not averaged with the odd ones. For width
        // 6, y = 1 and x = 3: row 2 begins at byte 24, the second pixel pair adds 4, and its V
        // lies 3 further, so the byte is 31.
        for (int y = 0; y < c.h / 2; ++y)
            for (int x = 0; x < c.w; ++x)
                EXPECT_EQ(uv[y * c.w + x], src[(2 * y) * c.w * 2 + (x / 2) * 4 + 1 + 2 * (x % 2)]) << x << "," << y;
    }
}

TEST_F(FrameSinks, MjpegEndMarkerIsLookedForInTheLastSeventeenPositionsOnly) {
    struct Case {
        const char* what;
        size_t size;
        long marker;   // position of 0xFF 0xD9, -1 none
        const char* says;
    };
    // In 40 bytes the marker can start at 38 at the latest, and 17 positions back from there reach
    // down to 22. So 22 is still found and 21 is one too early. In a frame of two bytes the only
    // position is 0.
    const Case cases[] = {
        {"one byte", 1, -1, "mjpg_decode in_size error!\n"},
        {"just the marker", 2, 0, "vpu_decode_jpeg_doing err"},
        {"sixteen bytes after it", 40, 22, "vpu_decode_jpeg_doing err"},
        {"seventeen bytes after it", 40, 21, "err mjpg data."},
        {"a short frame without it", 9, -1, "err mjpg data."},
    };
    video()->type = VIDEO_TYPE_USB;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The filler 0x11 is neither byte of the marker, so the search can find only the one
        // placed below.
        std::vector<uint8_t> data(c.size, 0x11);
        if (c.marker >= 0) {
            data[c.marker] = 0xFF;
            data[c.marker + 1] = 0xD9;
        }
        // The vector's own bytes only: a read outside it fails the sanitizer build.
        std::string out = stdout_of([&] { EXPECT_EQ(mjpg_decode(video(), data.data(), data.size(), nullptr, -1), -1); });
        // Each row returns -1, so only the text tells them apart: a vpu_decode_jpeg_doing message
        // means that the marker was found and decoding was tried, and "err mjpg data." that the
        // search gave up.
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_FALSE(video()->jpeg_dec.decoding);
    }
}

TEST_F(FrameSinks, AJpegWithoutAPictureFolderIsNotWrittenAndTheShotEnds) {
    video()->photo.state = PHOTO_BEGIN;
    const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xD9};
    // The function takes a pointer to writable bytes, hence the cast.
    std::string out = stdout_of([&] { EXPECT_EQ(video_record_save_jpeg(video(), const_cast<uint8_t*>(jpeg), 4), -1); });
    EXPECT_NE(out.find("no picture folder"), std::string::npos);
    // The failed save still has to close the shot: the state moves on from PHOTO_BEGIN and the end
    // message is sent exactly once, just as its waiting listeners need to go on.
    EXPECT_EQ(video()->photo.state, PHOTO_END);
    EXPECT_EQ(events(MSG_VIDEO_PHOTO_END), 1);
}

}  // namespace
