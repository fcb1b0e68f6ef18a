// The JPEG side of the coder stand-in.
#include "coder_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {
constexpr int kW = 320;
constexpr int kH = 192;

// Builds an NV12 picture: a left-to-right luma ramp, then interleaved chroma with U 100 at even
// offsets and V 150 at odd ones, which holds because w * h is even here.
std::vector<uint8_t> gradient(int w, int h) {
    std::vector<uint8_t> f(size_t(w) * h * 3 / 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f[size_t(y) * w + x] = uint8_t((x * 255) / w);
    for (size_t i = size_t(w) * h; i < f.size(); ++i) f[i] = (i & 1) ? 150 : 100;
    return f;
}

// ffprobe opens the picture by path, so the file may only be unlinked after run_text has returned.
std::string probe(const std::vector<uint8_t>& jpeg, const char* what) {
    char path[] = "/tmp/vexmora-jpeg-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_EQ(write(fd, jpeg.data(), jpeg.size()), ssize_t(jpeg.size()));
    close(fd);
    std::string out = run_text(std::string("ffprobe -v error -select_streams v:0 -show_entries ") +
                               what + " -of csv=p=0 " + path);
    unlink(path);
    return out;
}

// The change flag marks quant as the field being set. A failed ASSERT here only leaves this
// helper, and the calling test runs on.
void set_quant(CCoderHarness& h, int quant) {
    MppEncCodecCfg codec = {};
    codec.coding = MPP_VIDEO_CodingMJPEG;
    codec.jpeg.change = MPP_ENC_JPEG_CFG_CHANGE_QP;
    codec.jpeg.quant = quant;
    ASSERT_EQ(h.Control(MPP_ENC_SET_CODEC_CFG, &codec), MPP_OK);
}
}  // namespace

TEST(JpegCoder, EncodesAPictureAtItsSizeAndAgainAfterAReset) {
    CCoderHarness h(MPP_VIDEO_CodingMJPEG, kW, kH);
    ASSERT_EQ(h.InitRet(), MPP_OK);
    set_quant(h, 8);
    std::vector<uint8_t> frame = gradient(kW, kH);
    for (int round = 0; round < 2; ++round) {
        EncodeResult r = h.Encode(frame, size_t(kW) * kH);
        ASSERT_EQ(r.ret, MPP_OK);
        // The size check guards the indexing below, which looks for the JPEG start marker FF D8
        // and end marker FF D9.
        ASSERT_GT(r.data.size(), 4u);
        EXPECT_EQ(r.data[0], 0xFF);
        EXPECT_EQ(r.data[1], 0xD8);
        EXPECT_EQ(r.data[r.data.size() - 2], 0xFF);
        EXPECT_EQ(r.data.back(), 0xD9);
        EXPECT_EQ(probe(r.data, "stream=codec_name,width,height"), "mjpeg,320,192\n");
        ASSERT_EQ(h.Mpi()->reset(h.Ctx()), MPP_OK);
    }
    // The harness is still alive here, so its destructor cannot be what brought the count to zero.
    EXPECT_EQ(mpp_buffer_live_count(), 0);
}

TEST(JpegCoder, QuantSetsTheQuality) {
    std::vector<uint8_t> frame = gradient(kW, kH);
    for (size_t i = 0; i < size_t(kW) * kH; i += 3) frame[i] ^= 0x3F;   // detail to code
    size_t sizes[2] = {};
    const int quants[2] = {0, 10};
    for (int k = 0; k < 2; ++k) {
        CCoderHarness h(MPP_VIDEO_CodingMJPEG, kW, kH);
        set_quant(h, quants[k]);
        EncodeResult r = h.Encode(frame, size_t(kW) * kH * 2);
        ASSERT_EQ(r.ret, MPP_OK);
        sizes[k] = r.data.size();
    }
    // A larger quant means finer quality and more bytes, the opposite of an H.264 QP.
    EXPECT_GT(sizes[1], 2 * sizes[0]);
}

TEST(JpegCoder, APictureThatDoesNotFitIsAnErrorNotAnOverflow) {
    CCoderHarness h(MPP_VIDEO_CodingMJPEG, kW, kH);
    set_quant(h, 10);
    std::vector<uint8_t> frame = gradient(kW, kH);
    // The same coder must encode the same frame on the next line, so a failed encode may not leave
    // it unusable.
    EXPECT_NE(h.Encode(frame, 100).ret, MPP_OK);
    EXPECT_EQ(h.Encode(frame, 0).ret, MPP_OK);   // the coder's own packet then
    MppEncCodecCfg wrong = {};
    wrong.coding = MPP_VIDEO_CodingAVC;
    EXPECT_NE(h.Control(MPP_ENC_SET_CODEC_CFG, &wrong), MPP_OK);
}

TEST(JpegCoder, AnOddWidthStaysInsideTheFrame) {
    // Chroma rows are 33 bytes, so the last U of a row has no V beside it. In the final row that U
    // is byte 791 of 792, and reading a full pair would touch byte 792, past the end.
    constexpr int w = 33, h = 16;
    CCoderHarness c(MPP_VIDEO_CodingMJPEG, w, h);
    std::vector<uint8_t> frame = gradient(w, h);
    ASSERT_EQ(frame.size(), size_t(w) * h + size_t(w) * (h / 2));   // chroma rows end the buffer
    EncodeResult r = c.Encode(frame, 0);
    ASSERT_EQ(r.ret, MPP_OK);
    EXPECT_EQ(probe(r.data, "stream=width,height"), "33,16\n");
}
