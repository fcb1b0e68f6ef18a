// The hardware JPEG encoder over the coder stand-in.
#include "media/encoder/mpp_jpeg_encoder.h"
#include "media_fixture.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
constexpr int kW = 320;
constexpr int kH = 192;

class JpegEncoderTest : public testing::Test {
protected:
    void SetUp() override {
        MediaConfig cfg;
        std::memset(&cfg, 0, sizeof cfg);
        cfg.jpeg_config = JpegEncConfig{PIX_FMT_NV12, kW, kH, 9};
        m_Encoder = new MPPJpegEncoder;
        // A fatal failure in SetUp makes the framework skip the test body, so the tests can assume
        // a working encoder.
        ASSERT_EQ(m_Encoder->InitConfig(cfg), 0);
    }
    void TearDown() override { m_Encoder->unref(); }

    TestRoot m_Root;
    MPPJpegEncoder* m_Encoder = nullptr;
};

void fill_gradient(uint8_t* f) {
    // A diagonal ramp from 16 up to 16 + 510 * 200 / 512 = 215, with neutral chroma. It has no
    // sharp edges, so JPEG loss stays small and a large error points to wrong strides or offsets.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) f[size_t(y) * kW + x] = uint8_t(16 + (x + y) * 200 / (kW + kH));
    std::memset(f + kW * kH, 128, kW * kH / 2);
}
}  // namespace

TEST_F(JpegEncoderTest, AFrameBecomesAJpegThatDecodesAtItsSize) {
    CIonFrame src(kW, kH), dst(kW, kH);
    fill_gradient(src.data());
    // The second round reuses the encoder and the output memory, so state left over from the first
    // picture would show.
    for (int round = 0; round < 2; ++round) {
        Buffer in(src.Data()), out(dst.Data());
        ASSERT_EQ(m_Encoder->Encode(&in, &out), 0);
        ASSERT_GT(out.GetValidDataSize(), 0);
        const uint8_t* p = dst.data();
        std::vector<uint8_t> jpeg(p, p + out.GetValidDataSize());
        // FF D8 is the marker that starts a JPEG image.
        EXPECT_EQ(jpeg[0], 0xFF);
        EXPECT_EQ(jpeg[1], 0xD8);
        CTempFile file(".jpg");
        file.Write(jpeg);
        EXPECT_EQ(run_text("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " +
                           file.path()),
                  "mjpeg,320,192\n");
        // Gray output is one byte per pixel, 320 * 192 = 61440, so it can be compared directly
        // with the source's luma plane.
        std::string raw = run_text("ffmpeg -v error -i " + file.path() + " -f rawvideo -pix_fmt gray -");
        ASSERT_EQ(raw.size(), size_t(kW) * kH);
        double err = 0;
        for (size_t i = 0; i < raw.size(); ++i) err += std::abs(int(uint8_t(raw[i])) - int(src.data()[i]));
        // The mean difference per pixel must stay below 4 of 256 levels.
        EXPECT_LT(err / raw.size(), 4.0) << "round " << round;
    }
}

TEST_F(JpegEncoderTest, InputsWithoutADescriptorAndOutputsWithout) {
    CIonFrame src(kW, kH), dst(kW, kH);
    fill_gradient(src.data());
    // An address without a descriptor is copied into a coder buffer.
    BufferData copied = src.Data();
    // A descriptor of 0 counts as none, just as -1 does for the output below.
    copied.ion_data_.fd_ = 0;
    Buffer in(copied), out(dst.Data());
    EXPECT_EQ(m_Encoder->Encode(&in, &out), 0);
    EXPECT_GT(out.GetValidDataSize(), 0);
    // Neither: nothing to encode.
    BufferData nothing = copied;
    nothing.vir_addr_ = nullptr;
    Buffer none(nothing);
    EXPECT_EQ(m_Encoder->Encode(&none, &out), -3);
    // No output descriptor: the picture goes to scratch memory and no size comes back.
    BufferData scratch = dst.Data();
    scratch.ion_data_.fd_ = -1;
    Buffer lost(scratch);
    Buffer in2(src.Data());
    EXPECT_EQ(m_Encoder->Encode(&in2, &lost), 0);
    // The call succeeds, yet the size stays 0, so a caller must check the size and not just the
    // return value.
    EXPECT_EQ(lost.GetValidDataSize(), 0);
    // Covers the three calls above, including the refused one: the coder buffers they used are
    // gone.
    EXPECT_EQ(mpp_buffer_live_count(), 0);
}
