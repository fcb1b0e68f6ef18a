// The stamp as the recorder uses it: the current OSD buffer handed to the H.264 encoder
// with every frame, the encoded frames decoded again by ffmpeg.
#include "framework/parameter/parameter.h"
#include "media/encoder/mpp_h264_encoder.h"
#include "media/watermark/load_resources.h"
#include "media/watermark/watermark.h"
#include "media/watermark/watermark_palette.h"
#include "media/watermark/watermark_text.h"
#include "media_fixture.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {
// The luma the coder puts at (x, y) from the stamp's records: -1 where nothing is opaque.
int stamp_luma(const watermark_info& wm, int x, int y) {
    const uint32_t cur = watermark_get_buffer_index(&wm);
    const MppEncOSDData& osd = wm.mpp_osd_data[cur];
    const uint8_t* buf = static_cast<const uint8_t*>(wm.watermark_data[cur].buffer);
    for (uint32_t i = 0; i < osd.num_region; ++i) {
        const MppEncOSDRegion& r = osd.region[i];
        const int x0 = int(r.start_mb_x) * 16, y0 = int(r.start_mb_y) * 16;
        const int w = int(r.num_mb_x) * 16, h = int(r.num_mb_y) * 16;
        if (x < x0 || y < y0 || x >= x0 + w || y >= y0 + h) continue;
        const uint32_t e = yuv444_palette_table[buf[r.buf_offset + size_t(y - y0) * w + (x - x0)]];
        return (e >> 24) == 0xFF ? int(e & 0xFF) : -1;
    }
    return -1;
}

class StampedEncodeTest : public testing::Test {
protected:
    void SetUp() override {
        install_watermark_resources(m_Root.dir());
        ASSERT_EQ(load_resources(), 0);
        initWatermarkCharCode();
        parameter_save_video_mark(1);
    }
    void TearDown() override { unload_resources(); }

    // Encodes `frames` grey frames with the stamp, flipping its buffers with a new line
    // before the second; returns the decoded pictures.
    std::vector<uint8_t> EncodeStamped(watermark_info& wm, int w, int h, int frames) {
        MediaConfig cfg;
        std::memset(&cfg, 0, sizeof cfg);
        cfg.video_config = VideoConfig{PIX_FMT_NV12, w, h, 20000000, 30, 40, 30, 100, 0, 20, 8, 10, 30, 0};
        auto* enc = new MPPH264Encoder;
        EXPECT_EQ(enc->InitConfig(cfg), 0);
        void* extra = nullptr;
        size_t extra_size = 0;
        enc->GetExtraData(extra, extra_size);
        std::vector<uint8_t> stream(static_cast<uint8_t*>(extra), static_cast<uint8_t*>(extra) + extra_size);
        CIonFrame src(w, h), dst(w, h);
        std::memset(src.data(), 128, src.size());
        const std::vector<uint8_t> original(src.data(), src.data() + size_t(w) * h * 3 / 2);
        for (int i = 0; i < frames; ++i) {
            if (i == 1) {
                std::vector<uint32_t> codes(40, 8);   // "8888..." instead of the line
                EXPECT_EQ(watermark_update_time(&wm, codes.data(), 40), 0);
            }
            if (wm.type > 0) {
                EXPECT_EQ(enc->EncodeControl(MPP_ENC_SET_OSD_DATA_CFG,
                                             &wm.mpp_osd_data[watermark_get_buffer_index(&wm)]), 0);
            }
            Buffer in(src.Data()), bits(dst.Data());
            EXPECT_EQ(enc->EncodeOneFrame(&in, &bits, nullptr), 0);
            const uint8_t* p = static_cast<const uint8_t*>(bits.GetVirAddr());
            stream.insert(stream.end(), p, p + bits.GetValidDataSize());
        }
        EXPECT_EQ(std::memcmp(src.data(), original.data(), original.size()), 0)
            << "the stamp was drawn into the camera's buffer";
        enc->unref();
        CTempFile file(".h264");
        file.Write(stream);
        // A picture to look at when the root is kept (VEXMORA_KEEP_TEST_ROOT).
        run_text("ffmpeg -v error -y -f h264 -i " + file.path() + " -frames:v 1 " +
                 m_Root.path("/stamp.png"));
        return decode_nv12(file.path(), w, h, frames);
    }

    // Mean difference from the stamp inside its opaque pixels, and from grey elsewhere
    // in the top band.
    void Compare(const watermark_info& wm, const uint8_t* pic, int w, double* opaque_err,
                 double* clear_err, int* opaque) {
        double e1 = 0, e2 = 0;
        int n1 = 0, n2 = 0;
        for (int y = 0; y < 160; ++y)
            for (int x = 0; x < w; ++x) {
                const int want = stamp_luma(wm, x, y), got = pic[size_t(y) * w + x];
                if (want >= 0) {
                    e1 += std::abs(got - want);
                    ++n1;
                } else {
                    e2 += std::abs(got - 128);
                    ++n2;
                }
            }
        *opaque_err = n1 ? e1 / n1 : 0;
        *clear_err = n2 ? e2 / n2 : 0;
        *opaque = n1;
    }

    TestRoot m_Root;
};
}  // namespace

TEST_F(StampedEncodeTest, At1080TheBoxAndLogoLandWhereTheBlocksPutThem) {
    watermark_info wm;
    ASSERT_EQ(watermark_config(1920, 1080, &wm), 0);
    watermark_init(&wm);
    const std::vector<uint8_t> first(static_cast<uint8_t*>(wm.watermark_data[0].buffer),
                                     static_cast<uint8_t*>(wm.watermark_data[0].buffer) + 38400);
    std::vector<uint8_t> pics = EncodeStamped(wm, 1920, 1080, 2);
    ASSERT_EQ(pics.size(), 2u * 1920 * 1080 * 3 / 2);
    const uint8_t* second = pics.data() + 1920 * 1080 * 3 / 2;
    double opaque_err, clear_err;
    int opaque;
    Compare(wm, second, 1920, &opaque_err, &clear_err, &opaque);
    EXPECT_GT(opaque, 1200 * 32);
    EXPECT_LT(opaque_err, 8);
    EXPECT_LT(clear_err, 3);
    // The 1200 x 32 box at (288, 32): dark grey or white inside, the grey frame around it.
    EXPECT_LT(mean_luma(pics.data(), 1920, 288, 32, 1488, 64), 110);
    EXPECT_NEAR(mean_luma(pics.data(), 1920, 288, 24, 1488, 30), 128, 3);
    EXPECT_NEAR(mean_luma(pics.data(), 1920, 288, 66, 1488, 72), 128, 3);
    EXPECT_NEAR(mean_luma(pics.data(), 1920, 270, 32, 285, 64), 128, 3);
    EXPECT_NEAR(mean_luma(pics.data(), 1920, 1490, 32, 1500, 64), 128, 3);
    // The logo at (1744, 32) is opaque in part.
    int logo_opaque = 0;
    for (int y = 32; y < 80; ++y)
        for (int x = 1744; x < 1888; ++x) logo_opaque += stamp_luma(wm, x, y) >= 0;
    EXPECT_GT(logo_opaque, 500);
    // The second frame shows the flipped buffer's line, not the first.
    EXPECT_EQ(watermark_get_buffer_index(&wm), 1u);
    EXPECT_NE(std::memcmp(first.data(), wm.watermark_data[1].buffer, 38400), 0);
    double diff = 0;
    for (int y = 32; y < 64; ++y)
        for (int x = 288; x < 1488; ++x) diff += std::abs(int(pics[size_t(y) * 1920 + x]) - int(second[size_t(y) * 1920 + x]));
    EXPECT_GT(diff / (1200 * 32), 5);
    watermark_deinit(&wm);
}

TEST_F(StampedEncodeTest, At720TheBoxStartsAtItsBlockNotItsPixel) {
    watermark_info wm;
    ASSERT_EQ(watermark_config(1280, 720, &wm), 0);
    watermark_init(&wm);
    std::vector<uint8_t> pics = EncodeStamped(wm, 1280, 720, 1);
    ASSERT_EQ(pics.size(), 1280u * 720 * 3 / 2);
    double opaque_err, clear_err;
    int opaque;
    Compare(wm, pics.data(), 1280, &opaque_err, &clear_err, &opaque);
    EXPECT_LT(opaque_err, 8);
    EXPECT_LT(clear_err, 3);
    // A 900 x 24 box at (176, 32): block column 11, not the text's own x of 191.
    EXPECT_LT(mean_luma(pics.data(), 1280, 176, 32, 1076, 56), 110);
    EXPECT_NEAR(mean_luma(pics.data(), 1280, 160, 32, 174, 56), 128, 3);
    EXPECT_NEAR(mean_luma(pics.data(), 1280, 1078, 32, 1088, 56), 128, 3);
    EXPECT_NEAR(mean_luma(pics.data(), 1280, 176, 58, 1076, 64), 128, 3);
    watermark_deinit(&wm);
}

TEST_F(StampedEncodeTest, FramesBelowTheNarrowestStampCarryNone) {
    watermark_info wm;
    ASSERT_EQ(watermark_config(640, 360, &wm), -1);
    EXPECT_EQ(wm.type, 0);
    std::vector<uint8_t> pics = EncodeStamped(wm, 640, 360, 1);
    ASSERT_EQ(pics.size(), 640u * 360 * 3 / 2);
    EXPECT_NEAR(mean_luma(pics.data(), 640, 0, 0, 640, 80), 128, 1);
}
