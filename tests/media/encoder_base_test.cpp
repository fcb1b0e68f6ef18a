// The encoders' shared base: frame sizes, the start-code search, the stream description.
#include "media/encoder/base_video_encoder.h"
#include "media/encoder/buffer.h"
#include "media/encoder/ff_context.h"
#include "media/encoder/h264_startcode.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

TEST(BaseEncoder, FrameSizesByFormat) {
    struct Case {
        int w, h;
        PixelFormat fmt;
        int bytes;
    };
    // The byte counts follow from the bits per pixel: 640x360 in YUV420P is 230400 * 3 / 2 =
    // 345600, while RGB24 takes 3 bytes and BGR32 takes 4. The 3x3 NV21 row pins the rounding,
    // since 9 * 3 / 2 is 13 in integer arithmetic.
    const Case cases[] = {
        {1920, 1080, PIX_FMT_NV12, 3110400},  {1280, 720, PIX_FMT_NV16, 1843200},
        {640, 360, PIX_FMT_YUV420P, 345600},  {3, 3, PIX_FMT_NV21, 13},
        {64, 32, PIX_FMT_YVYU422, 4096},      {64, 32, PIX_FMT_BGR565LE, 4096},
        {64, 32, PIX_FMT_RGB24, 6144},        {64, 32, PIX_FMT_BGR32, 8192},
        {64, 32, PIX_FMT_NB, 0},              {64, 32, PIX_FMT_NONE, 0},
        {1 << 16, 1 << 16, PIX_FMT_RGB32, 0},  // does not fit the result
    };
    for (const Case& c : cases)
        EXPECT_EQ(BaseEncoder::CalPixelSize(c.w, c.h, c.fmt), c.bytes) << c.w << "x" << c.h << " " << c.fmt;
    // The aligned variant rounds each side up to a multiple of 16 before sizing: 1920 already is
    // one, 1080 becomes 1088.
    EXPECT_EQ(BaseEncoder::CalAlignPixelSize(1920, 1080, PIX_FMT_NV12), 1920 * 1088 * 3 / 2);
}

TEST(BaseEncoder, AnUnknownFormatIsReported) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(BaseEncoder::CalPixelSize(16, 16, PIX_FMT_NB), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "unsupport compress format 14\n");
}

TEST(BaseVideoEncoder, ChangeRequestsAreTakenOnce) {
    auto* enc = new BaseVideoEncoder;
    enc->SetNewBitRate(4000000);
    enc->SetForceIdrFrame();
    // Asking about a kind nobody requested answers false and leaves the two pending requests in
    // place, as the next checks show.
    EXPECT_FALSE(enc->DyncConfigTestAndSet(kFrameRateChange));
    EXPECT_TRUE(enc->DyncConfigTestAndSet(kBitRateChange));
    EXPECT_FALSE(enc->DyncConfigTestAndSet(kBitRateChange));
    // The IDR request has survived three queries about other kinds, so each kind is cleared on its
    // own.
    EXPECT_TRUE(enc->DyncConfigTestAndSet(kForceIdrFrame));
    EXPECT_EQ(enc->EncodeOneFrame(nullptr, nullptr, nullptr), 0);
    // The encoder is reference counted, so the test drops its reference here instead of using
    // delete.
    enc->unref();
}

namespace {
// The reference: the first 00 00 01 at a position below size - 3, moved back one byte when a
// zero precedes it.
size_t naive_startcode(const std::vector<uint8_t>& b) {
    const size_t n = b.size();
    if (n < 3) return n;
    // Written as i + 3 < n, a start code in the very last three bytes is not reported: for 00 00
    // 01 alone, n is 3, the loop never runs and the result is 3, meaning not found.
    for (size_t i = 0; i + 3 < n; ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) return (i > 0 && b[i - 1] == 0) ? i - 1 : i;
    return n;
}
}  // namespace

TEST(FindH264Startcode, MatchesAByteScanAtEveryLengthAndAlignment) {
    // The fixed seed replays the same trials on each run, so the trial number in a failure message
    // is enough to find the case again.
    std::mt19937 rng(7);
    // One backing store, so that the slices start at every alignment of the word scan.
    std::vector<uint8_t> store(96);
    for (int trial = 0; trial < 20000; ++trial) {
        // Lengths run from 0 to 64 and offsets from 0 to 7, so a slice ends at byte 71 at the
        // latest, inside the 96 byte store.
        const size_t len = rng() % 65, offset = rng() % 8;
        // About a third of the bytes are zero, which makes near misses such as 00 00 02 common.
        for (uint8_t& v : store) v = (rng() % 3 == 0) ? 0 : uint8_t(1 + rng() % 255);
        if (len >= 3 && rng() % 2) {
            // The position goes up to len - 3, so the planted code lies wholly inside the slice
            // and sometimes ends exactly at its end, where it must not be reported.
            const size_t at = rng() % (len - 2);
            store[offset + at] = 0;
            store[offset + at + 1] = 0;
            store[offset + at + 2] = 1;
            // An extra zero in front makes the four byte form. The at > 0 test keeps that zero
            // inside the slice and, at offset 0, inside the store.
            if (at > 0 && rng() % 2) store[offset + at - 1] = 0;
        }
        const uint8_t* p = store.data() + offset;
        std::vector<uint8_t> slice(p, p + len);
        const uint8_t* got = find_h264_startcode(p, p + len);
        ASSERT_EQ(size_t(got - p), naive_startcode(slice)) << "trial " << trial << " len " << len;
    }
}

TEST(FindH264Startcode, TheCasesCallersRelyOn) {
    const uint8_t four[] = {0, 0, 0, 1, 0x65, 0x88};
    EXPECT_EQ(find_h264_startcode(four, four + sizeof four), four);
    const uint8_t three[] = {0x11, 0, 0, 1, 0x41, 0x9A};
    // The byte before the code is 0x11, not zero, so the result stays on the first zero of the
    // three byte form.
    EXPECT_EQ(find_h264_startcode(three, three + sizeof three), three + 1);
    const uint8_t none[] = {0, 0, 2, 0, 0, 0, 3, 1};
    EXPECT_EQ(find_h264_startcode(none, none + sizeof none), none + sizeof none);
    // With an end after two bytes the search must return that end, although the bytes behind it
    // would complete a start code.
    EXPECT_EQ(find_h264_startcode(four, four + 2), four + 2);
}

TEST(FFContext, AudioStreamOpensOnlyAtARateAndLayoutTheEncoderTakes) {
    AudioConfig ok = {SAMPLE_FMT_S16, 24000, 1024, 16000, 0, AV_CH_LAYOUT_MONO};
    FFContext good;
    good.SetCodecName("aac");
    EXPECT_EQ(good.InitConfig(ok), 0);
    // InitConfig writes the channel count it derives from the layout back into the caller's
    // config.
    EXPECT_EQ(ok.nb_channels, 1);
    EXPECT_EQ(good.GetAVStream()->codecpar->sample_rate, 16000);
    EXPECT_EQ(good.GetAVStream()->codecpar->codec_id, AV_CODEC_ID_AAC);
    EXPECT_GT(good.GetAVStream()->codecpar->extradata_size, 0);

    // Copied from the config that has just worked, so the rate is the sole difference; 15000 is
    // not one of the AAC sample rates.
    AudioConfig bad_rate = ok;
    bad_rate.sample_rate = 15000;
    FFContext rate;
    rate.SetCodecName("aac");
    testing::internal::CaptureStdout();
    EXPECT_EQ(rate.InitConfig(bad_rate), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "uncorrect config for audio sample_rate: 15000\n");

    FFContext missing;
    missing.SetCodecName("no-such-codec");
    testing::internal::CaptureStdout();
    EXPECT_EQ(missing.InitConfig(ok), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Could not find encoder for 'no-such-codec'"),
              std::string::npos);
}

TEST(FFContext, VideoStreamDescriptionWithoutAnEncoder) {
    VideoConfig v = {PIX_FMT_NV12, 1920, 1080, 8000000, 30, 40, 30, 100, 0, 26, 8, 10, 48, 0};
    FFContext ctx;
    ctx.SetCodecName("h264_mpp");   // not an FFmpeg encoder: only a description
    ASSERT_EQ(ctx.InitConfig(v, false), 0);
    const AVCodecContext* c = ctx.GetAVCodecContext();
    EXPECT_EQ(c->width, 1920);
    EXPECT_EQ(c->gop_size, 30);
    EXPECT_EQ(c->pix_fmt, AV_PIX_FMT_NV12);
    EXPECT_EQ(c->time_base.den, 30);
    EXPECT_TRUE(c->flags & AV_CODEC_FLAG_GLOBAL_HEADER);
    EXPECT_EQ(ctx.GetAVStream()->codecpar->width, 1920);
    EXPECT_EQ(ctx.GetAVStream()->time_base.den, 30);
    EXPECT_STREQ(ctx.GetCodecName(), "h264_mpp");
    // Setting a codec id replaces the name given earlier: GetCodecName now answers with FFmpeg's
    // name for the id.
    ctx.SetCodecId(AV_CODEC_ID_H264);
    EXPECT_STREQ(ctx.GetCodecName(), "h264");
}

TEST(FFContext, PacksEncoderOutputWithOrWithoutACopy) {
    std::vector<uint8_t> out = {0, 0, 0, 1, 0x65, 9, 9};
    BufferData d;
    d.vir_addr_ = out.data();
    d.mem_size_ = out.size();
    Buffer buf(d);
    // Only 5 of the 7 bytes count as encoded data, and both packets must take this size, not the
    // capacity.
    buf.SetValidDataSize(5);
    // Neither packet is initialised here, so the pack call itself must set each field read below.
    AVPacket shared, owned;
    ASSERT_EQ(FFContext::PackEncodedDataToAVPacket(buf, shared, false), 0);
    EXPECT_EQ(shared.data, out.data());
    EXPECT_EQ(shared.size, 5);
    // A null buf marks borrowed memory: the packet points into out and must not be used after that
    // vector is gone.
    EXPECT_EQ(shared.buf, nullptr);
    ASSERT_EQ(FFContext::PackEncodedDataToAVPacket(buf, owned, true), 0);
    EXPECT_NE(owned.data, out.data());
    EXPECT_EQ(owned.size, 5);
    EXPECT_EQ(std::vector<uint8_t>(owned.data, owned.data + 5),
              std::vector<uint8_t>(out.begin(), out.begin() + 5));
    // Only the copied packet owns its data, so it alone is released.
    av_packet_unref(&owned);
}
