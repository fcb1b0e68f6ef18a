// The JPEG decoder over the coder stand-in, and the format map of decoded pictures.
#include "camera/vpu/vpu_color_space.h"
#include "camera/vpu/vpu_decode.h"
#include "camera/vpu/vpu_encode.h"
#include "ion/ion_registry.h"

#include "camera/jpeg_fixture.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {
// Not a multiple of 16 high, so the strides differ from the picture.
constexpr int kW = 320;
constexpr int kH = 184;
constexpr int kStrideW = 320;
constexpr int kStrideH = 192;

std::vector<uint8_t> read_all(const std::string& path) {
    std::vector<uint8_t> out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
        std::fclose(f);
    }
    return out;
}

class VpuDecode : public ::testing::Test {
protected:
    void SetUp() override {
        m_Contexts = mpp_context_live_count();
        fill_test_nv12(m_Nv12.data(), kW, kH);
        ASSERT_EQ(vpu_decode_jpeg_init(&m_Dec, kW, kH), 0);
    }
    void TearDown() override {
        EXPECT_EQ(vpu_decode_jpeg_done(&m_Dec), 0);
        EXPECT_EQ(mpp_context_live_count(), m_Contexts);
        EXPECT_EQ(mpp_buffer_group_live_count(), 0);
        EXPECT_EQ(mpp_buffer_live_count(), 0);
    }

    // The test picture as a 4:2:0 JPEG from the encoder.
    std::vector<uint8_t> Jpeg420() {
        vpu_encode enc{};
        EXPECT_EQ(vpu_nv12_encode_jpeg_init(&enc, kW, kH), 0);
        EXPECT_EQ(vpu_nv12_encode_jpeg_doing(&enc, nullptr, m_Nv12.fd(), size_t(kW) * kH * 3 / 2), 0);
        std::vector<uint8_t> out(enc.enc_out_data, enc.enc_out_data + enc.enc_out_length);
        vpu_nv12_encode_jpeg_done(&enc);
        return out;
    }
    // The test picture as a 4:2:2 (or other) JPEG from ffmpeg.
    std::vector<uint8_t> JpegFromFfmpeg(const char* pix_fmt, int w = kW, int h = kH) {
        TempFile raw(".nv12"), jpg(".jpg");
        raw.Write(m_Nv12.data(), size_t(kW) * kH * 3 / 2);
        run_text("ffmpeg -v error -f rawvideo -pix_fmt nv12 -s " + std::to_string(kW) + "x" + std::to_string(kH) +
                 " -i " + raw.path() + " -vf scale=" + std::to_string(w) + ":" + std::to_string(h) +
                 " -pix_fmt " + pix_fmt + " -strict -1 -q:v 2 -f mjpeg " + jpg.path());
        return read_all(jpg.path());
    }

    TestRoot m_Root;
    IonPicture m_Nv12{kW, kH};
    IonPicture m_Out{kW, kH, 2, 1};   // align16(w) x align16(h) x 2
    vpu_decode m_Dec{};
    int m_Contexts = 0;
};
}  // namespace

TEST_F(VpuDecode, PicturesLandAtTheDecodersStridesInTheirLayout) {
    struct Case { const char* what; std::vector<uint8_t> jpeg; MppFrameFormat fmt; };
    const Case cases[] = {
        {"4:2:0", Jpeg420(), MPP_FMT_YUV420SP},
        {"4:2:2", JpegFromFfmpeg("yuv422p"), MPP_FMT_YUV422SP},
    };
    for (const Case& c : cases) {
        ASSERT_GT(c.jpeg.size(), 100u) << c.what;
        std::memset(m_Out.data(), 0, m_Out.size());
        ASSERT_EQ(vpu_decode_jpeg_doing(&m_Dec, const_cast<uint8_t*>(c.jpeg.data()), int32_t(c.jpeg.size()),
                                        m_Out.fd(), m_Out.data()), 0) << c.what;
        EXPECT_EQ(m_Dec.fmt, c.fmt) << c.what;
        EXPECT_EQ(m_Dec.pkt_size, int32_t(c.jpeg.size()));
        std::vector<uint8_t> luma(size_t(kW) * kH);
        for (int y = 0; y < kH; ++y) std::memcpy(&luma[size_t(y) * kW], m_Out.data() + size_t(y) * kStrideW, kW);
        EXPECT_GT(psnr(luma.data(), m_Nv12.data(), luma.size()), 33.0) << c.what;
        // Chroma begins after the padded luma rows: its first U sample is the picture's.
        const uint8_t* uv = m_Out.data() + size_t(kStrideW) * kStrideH;
        EXPECT_NEAR(uv[0], m_Nv12.data()[size_t(kW) * kH], 6) << c.what;
        EXPECT_NEAR(uv[1], m_Nv12.data()[size_t(kW) * kH + 1], 6) << c.what;
    }
}

TEST_F(VpuDecode, BadInputsAndOtherLayouts) {
    std::vector<uint8_t> good = Jpeg420();
    std::vector<uint8_t> damaged = good;
    // The frame header's marker becomes an unknown one: no picture can be read.
    for (size_t i = 2; i + 1 < damaged.size(); ++i)
        if (damaged[i] == 0xFF && damaged[i + 1] == 0xC0) {
            damaged[i + 1] = 0xC5;
            damaged[i + 5] ^= 0x55;
            break;
        }
    std::vector<uint8_t> grey = grey_jpeg_16x16();
    vpu_decode small{};
    ASSERT_EQ(vpu_decode_jpeg_init(&small, 16, 16), 0);

    testing::internal::CaptureStderr();
    EXPECT_EQ(vpu_decode_jpeg_doing(&m_Dec, good.data(), 0, m_Out.fd(), m_Out.data()), -2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("invalid input size 0"), std::string::npos);
    EXPECT_EQ(vpu_decode_jpeg_doing(&m_Dec, nullptr, 100, m_Out.fd(), m_Out.data()), -3);
    EXPECT_EQ(vpu_decode_jpeg_doing(&m_Dec, damaged.data(), int32_t(damaged.size()), m_Out.fd(), m_Out.data()), -1);

    // A grey picture is neither 4:2:0 nor 4:2:2: said so, yet decoded.
    IonPicture grey_out(16, 16, 2, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(vpu_decode_jpeg_doing(&small, grey.data(), int32_t(grey.size()), grey_out.fd(), grey_out.data()), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("No support USB JPEG decode format!"), std::string::npos);
    EXPECT_EQ(small.fmt, MPP_FMT_YUV400);
    EXPECT_EQ(grey_out.data()[0], 128);
    EXPECT_EQ(vpu_decode_jpeg_done(&small), 0);

    // Without an output buffer the picture is decoded into the decoder's own and dropped.
    EXPECT_EQ(vpu_decode_jpeg_doing(&m_Dec, good.data(), int32_t(good.size()), -1, nullptr), 0);
}

TEST_F(VpuDecode, APictureOfAnotherSizeIsRefusedAndWritesNothing) {
    // A camera sending a larger picture than the decoder was made for: the buffer (here
    // with room to spare, so that a write past the decoder's size would show) stays as it was.
    std::vector<uint8_t> big = JpegFromFfmpeg("yuv422p", 640, 368);
    ASSERT_GT(big.size(), 100u);
    IonPicture roomy(640, 368, 2, 1);
    std::memset(roomy.data(), 0xA5, roomy.size());
    testing::internal::CaptureStderr();
    EXPECT_EQ(vpu_decode_jpeg_doing(&m_Dec, big.data(), int32_t(big.size()), roomy.fd(), roomy.data()), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("picture of 640x368 on a decoder of 320x184"),
              std::string::npos);
    for (size_t i = 0; i < roomy.size(); ++i)
        ASSERT_EQ(roomy.data()[i], 0xA5) << "byte " << i;
}

TEST(VpuColorSpace, MapsDecodedFormatsToFfmpegFormats) {
    const std::pair<int, int> table[] = {
        {MPP_FMT_YUV420SP, AV_PIX_FMT_NV12},       {MPP_FMT_YUV420P, AV_PIX_FMT_YUV420P},
        {MPP_FMT_YUV422_YUYV, AV_PIX_FMT_YUYV422}, {MPP_FMT_YUV422_UYVY, AV_PIX_FMT_UYVY422},
        {MPP_FMT_RGB565, AV_PIX_FMT_RGB565LE},     {MPP_FMT_BGR565, AV_PIX_FMT_BGR565LE},
        {MPP_FMT_RGB555, AV_PIX_FMT_RGB555LE},     {MPP_FMT_BGR555, AV_PIX_FMT_BGR555LE},
        {MPP_FMT_RGB444, AV_PIX_FMT_RGB444LE},     {MPP_FMT_BGR444, AV_PIX_FMT_BGR444LE},
        {MPP_FMT_RGB888, AV_PIX_FMT_RGB24},        {MPP_FMT_BGR888, AV_PIX_FMT_BGR24},
    };
    for (const auto& row : table) EXPECT_EQ(vpu_color_space2ffmpeg(row.first), row.second) << row.first;
    testing::internal::CaptureStderr();
    EXPECT_EQ(vpu_color_space2ffmpeg(MPP_FMT_YUV422SP), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "unsupport mpp format to ffmpeg: 2");
}
