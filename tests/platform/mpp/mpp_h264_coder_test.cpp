// The H.264 side of the coder stand-in, driven through its task ports.
#include "coder_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <numeric>
#include <unistd.h>

namespace {
constexpr int kW = 320;
constexpr int kH = 192;
// 92160 bytes, the size of one raw 4:2:0 picture, serves as the room for a coded one.
constexpr size_t kOut = kW * kH * 3 / 2;

// Copies the coder's SPS and PPS. The packet is not released here because it stays the coder's. An
// ASSERT needs a void function, so a failure shows as an EXPECT and an empty result.
std::vector<uint8_t> extra_data(CCoderHarness& h) {
    MppPacket extra = nullptr;
    EXPECT_EQ(h.Control(MPP_ENC_GET_EXTRA_INFO, &extra), MPP_OK);
    if (!extra) return {};
    const uint8_t* p = static_cast<const uint8_t*>(mpp_packet_get_pos(extra));
    return std::vector<uint8_t>(p, p + mpp_packet_get_length(extra));
}

// Luma of the first decoded pictures of an Annex B stream.
std::vector<uint8_t> decode_luma(const std::vector<uint8_t>& stream, int w, int h, int frames = 1) {
    // mkstemp replaces the X's in place, so the array must be writable; the file is removed once
    // ffmpeg has finished with it.
    char path[] = "/tmp/vexmora-h264-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, stream.data(), stream.size()), ssize_t(stream.size()));
    close(fd);
    std::string raw = run_text(std::string("ffmpeg -v error -f h264 -i ") + path +
                               " -frames:v " + std::to_string(frames) + " -f rawvideo -pix_fmt yuv420p -");
    unlink(path);
    // ffmpeg writes whole planar 4:2:0 pictures, and the loop below keeps the first w * h bytes of
    // each. Output that is too short gives fewer pictures or none, which is why callers check the
    // size before they index.
    const size_t picture = size_t(w) * h * 3 / 2;
    EXPECT_EQ(raw.size(), picture * frames);
    std::vector<uint8_t> luma;
    for (size_t k = 0; k + picture <= raw.size(); k += picture)
        luma.insert(luma.end(), raw.begin() + long(k), raw.begin() + long(k + size_t(w) * h));
    return luma;
}

// Mean over x0 to x1 - 1 and y0 to y1 - 1. The area must not be empty, since its size is the
// divisor.
double mean(const std::vector<uint8_t>& img, int w, int x0, int y0, int x1, int y1) {
    double s = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) s += img[size_t(y) * w + x];
    return s / ((x1 - x0) * (y1 - y0));
}
}  // namespace

// With a GOP of 10, key frames fall at 0 and 10, and the request before frame 13 adds one there.
// The distance between neighbours may not exceed 10 after that either.
TEST(H264Coder, EveryPacketIsOneSliceAndKeyFramesComeAtGopAndOnRequest) {
    CCoderHarness h(MPP_VIDEO_CodingAVC, kW, kH);
    ASSERT_EQ(h.InitRet(), MPP_OK);
    h.ConfigureH264(800000, 30, 10);
    EXPECT_EQ(nal_types(extra_data(h)), (std::vector<int>{7, 8}));
    std::vector<int> idr;
    for (int i = 0; i < 40; ++i) {
        if (i == 13) {
            ASSERT_EQ(h.Control(MPP_ENC_SET_IDR_FRAME, nullptr), MPP_OK);
        }
        std::vector<uint8_t> frame = textured_nv12(kW, kH, i);
        EncodeResult r = h.Encode(frame, kOut);
        ASSERT_EQ(r.ret, MPP_OK) << "frame " << i;
        ASSERT_TRUE(r.same_packet);
        // Four start code bytes and one header byte are the least the checks below read.
        ASSERT_GE(r.data.size(), 5u);
        EXPECT_EQ(std::vector<uint8_t>(r.data.begin(), r.data.begin() + 4),
                  (std::vector<uint8_t>{0, 0, 0, 1}));
        const std::vector<int> types = nal_types(r.data);
        // A single unit means that SPS and PPS are not repeated in the packets; they come from
        // extra_data. Type 5 is an IDR slice and must agree with the intra flag.
        ASSERT_EQ(types.size(), 1u) << "frame " << i;
        EXPECT_EQ(types[0] == 5, (r.flag & MPP_PACKET_FLAG_INTRA) != 0);
        if (types[0] == 5) idr.push_back(i);
    }
    ASSERT_GE(idr.size(), 4u);
    EXPECT_EQ(idr[0], 0);
    EXPECT_EQ(idr[1], 10);
    EXPECT_EQ(idr[2], 13);
    for (size_t k = 1; k < idr.size(); ++k) EXPECT_LE(idr[k] - idr[k - 1], 10);
    EXPECT_EQ(mpp_buffer_live_count(), 0);
    EXPECT_EQ(mpp_packet_live_count(), 1);   // the extra data stays the coder's own
}

TEST(H264Coder, RateControlChangeHoldsFromTheNextFrameWithAnIdr) {
    CCoderHarness h(MPP_VIDEO_CodingAVC, kW, kH);
    h.ConfigureH264(200000, 30, 100);
    std::vector<size_t> sizes;
    std::vector<uint32_t> flags;
    for (int i = 0; i < 40; ++i) {
        if (i == 20) {
            // Only the bit rate group is flagged. Frame rate and GOP stay zero here and must be
            // ignored: a zero frame rate is refused when all groups are flagged, as the next test
            // shows.
            MppEncRcCfg rc = {};
            rc.change = MPP_ENC_RC_CFG_CHANGE_BPS;
            rc.bps_target = 1600000;
            rc.bps_max = 2400000;
            rc.bps_min = 800000;
            ASSERT_EQ(h.Control(MPP_ENC_SET_RC_CFG, &rc), MPP_OK);
        }
        std::vector<uint8_t> frame = textured_nv12(kW, kH, i);
        // Noise in the low four bits of every seventh luma byte makes the pictures costly to code,
        // so that the size follows the rate allowed.
        for (size_t k = 0; k < size_t(kW) * kH; k += 7) frame[k] ^= uint8_t(rand() & 15);
        EncodeResult r = h.Encode(frame, kOut);
        ASSERT_EQ(r.ret, MPP_OK);
        sizes.push_back(r.data.size());
        flags.push_back(r.flag);
    }
    // The GOP is 100, so a key frame at 20 can only come from the rate change.
    EXPECT_TRUE(flags[20] & MPP_PACKET_FLAG_INTRA);
    // Both means cover 19 frames, 1 to 19 and 21 to 39; the key frames 0 and 20 are left out
    // because their size would distort them. The target grows eightfold, and a doubling is enough
    // to pass.
    const double before = std::accumulate(sizes.begin() + 1, sizes.begin() + 20, 0.0) / 19;
    const double after = std::accumulate(sizes.begin() + 21, sizes.end(), 0.0) / 19;
    EXPECT_GT(after, 2 * before);
}

TEST(H264Coder, RefusesBadRateControlAndKeepsTheOldOne) {
    CCoderHarness h(MPP_VIDEO_CodingAVC, kW, kH);
    h.ConfigureH264(500000, 30, 30);
    struct Case {
        int mode, target, max, min, fps;
    };
    const Case cases[] = {
        {2, 500000, 750000, 250000, 30},   // unknown mode
        {0, 0, 0, 0, 30},                  // no rate
        {0, 500000, 400000, 250000, 30},   // maximum below the target
        {0, 500000, 750000, 250000, 0},    // no frame rate
    };
    for (const Case& c : cases) {
        MppEncRcCfg rc = {};
        rc.change = MPP_ENC_RC_CFG_CHANGE_ALL;
        rc.rc_mode = c.mode;
        rc.bps_target = c.target;
        rc.bps_max = c.max;
        rc.bps_min = c.min;
        rc.fps_in_num = rc.fps_out_num = c.fps;
        rc.fps_in_denorm = rc.fps_out_denorm = 1;
        rc.gop = 30;
        // Each refusal must leave the settings of ConfigureH264 in force, which the Encode after
        // the loop relies on.
        EXPECT_NE(h.Control(MPP_ENC_SET_RC_CFG, &rc), MPP_OK);
    }
    std::vector<uint8_t> frame = textured_nv12(kW, kH, 0);
    EXPECT_EQ(h.Encode(frame, kOut).ret, MPP_OK);
}

TEST(H264Coder, NeverReadsPastTheFrameOrWritesPastThePacket) {
    CCoderHarness h(MPP_VIDEO_CodingAVC, kW, kH);
    h.ConfigureH264(800000, 30, 30);
    // The frame holds 92160 bytes. At a vertical stride of 200 chroma would start at 64000, and
    // its 96 rows of 320 bytes would end at 94720.
    std::vector<uint8_t> frame = textured_nv12(kW, kH, 0);
    // Chroma read at a vertical stride rounded up to 16 would run past the picture.
    EXPECT_NE(h.Encode(frame, kOut, nullptr, kW, 200).ret, MPP_OK);
    // One byte short of a full picture, the smallest shortage there is.
    std::vector<uint8_t> short_frame(frame.begin(), frame.end() - 1);
    EXPECT_NE(h.Encode(short_frame, kOut).ret, MPP_OK);
    EXPECT_NE(h.Encode(frame, 16).ret, MPP_OK);   // an IDR never fits 16 bytes
    // A good frame after three refused ones shows that the context stays usable, and the count
    // below that the refusals kept no buffer.
    EncodeResult r = h.Encode(frame, kOut);
    EXPECT_EQ(r.ret, MPP_OK);
    EXPECT_EQ(mpp_buffer_live_count(), 0);
}

TEST(H264Coder, WithoutACallerPacketTheCoderHandsOutItsOwn) {
    CCoderHarness h(MPP_VIDEO_CodingAVC, kW, kH);
    h.ConfigureH264(800000, 30, 30);
    std::vector<uint8_t> frame = textured_nv12(kW, kH, 0);
    // An output size of 0 makes Encode offer no packet; it then releases the one the coder made,
    // which brings the live count to 0.
    EncodeResult r = h.Encode(frame, 0);
    ASSERT_EQ(r.ret, MPP_OK);
    EXPECT_EQ(nal_types(r.data), std::vector<int>{5});
    EXPECT_EQ(mpp_packet_live_count(), 0);
}

TEST(H264Coder, OsdRegionsAreBlendedIntoACopyForOneFrameOnly) {
    CCoderHarness h(MPP_VIDEO_CodingAVC, kW, kH);
    h.ConfigureH264(4000000, 30, 30);
    MppEncOSDPlt plt = {};
    // Luma is the low byte of an entry and opacity the top one: 0xEB is 235, 0x10 is 16, and a top
    // byte of 0 lets the picture through.
    for (uint32_t& e : plt.buf) e = 0x00808010u;         // transparent black
    plt.buf[0] = 0xFF8080EBu;                             // white
    plt.buf[7] = 0xFF808010u;                             // black
    ASSERT_EQ(h.Control(MPP_ENC_SET_OSD_PLT_CFG, &plt), MPP_OK);

    // Region 0: 4 x 2 blocks of white at block (2, 1), its right half transparent (index 255).
    // Region 1: black at block (18, 10), 3 blocks wide, clipped at the picture's right edge.
    std::vector<uint8_t> osd(64 * 32 + 48 * 16, 255);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) osd[size_t(y) * 64 + x] = 0;
    std::fill(osd.begin() + 64 * 32, osd.end(), 7);
    MppBufferInfo info = {};
    info.type = MPP_BUFFER_TYPE_ION;
    info.size = osd.size();
    info.ptr = osd.data();
    info.fd = -1;
    MppBuffer osd_buf = nullptr;
    ASSERT_EQ(mpp_buffer_import(&osd_buf, &info), MPP_OK);
    MppEncOSDData data = {};
    data.buf = osd_buf;
    data.num_region = 2;
    // The block position, the size in blocks and, last, the byte offset of the region's indexes in
    // the buffer; region 1 starts at 2048.
    data.region[0] = MppEncOSDRegion{1, 0, 2, 1, 4, 2, 0};
    data.region[1] = MppEncOSDRegion{1, 0, 18, 10, 3, 1, 64 * 32};
    ASSERT_EQ(h.Control(MPP_ENC_SET_OSD_DATA_CFG, &data), MPP_OK);
    mpp_buffer_put(osd_buf);   // the coder keeps its own reference for the frame

    std::vector<uint8_t> frame(size_t(kW) * kH * 3 / 2, 128);
    const std::vector<uint8_t> original = frame;
    EncodeResult first = h.Encode(frame, kOut);
    // No OSD data is set between the two calls, so this frame must come out plain.
    EncodeResult second = h.Encode(frame, kOut);
    ASSERT_EQ(first.ret, MPP_OK);
    ASSERT_EQ(second.ret, MPP_OK);
    EXPECT_EQ(frame, original) << "the caller's frame was drawn into";

    // The packets carry no parameter sets, so SPS and PPS go in front to make the stream
    // decodable.
    std::vector<uint8_t> stream = extra_data(h);
    stream.insert(stream.end(), first.data.begin(), first.data.end());
    std::vector<uint8_t> luma = decode_luma(stream, kW, kH);
    ASSERT_FALSE(luma.empty());
    // Block (2, 1) starts at pixel (32, 16), so the opaque half covers x 32 to 63 and y 16 to 47.
    // The areas are set 2 pixels inside the edges, where coding blurs the step. Region 1 starts at
    // x = 288 and would reach 336, beyond the width of 320.
    EXPECT_NEAR(mean(luma, kW, 34, 18, 62, 46), 235, 6);     // opaque part of region 0
    EXPECT_NEAR(mean(luma, kW, 66, 18, 94, 46), 128, 6);     // its transparent half
    EXPECT_NEAR(mean(luma, kW, 290, 162, 318, 174), 16, 6);  // region 1, inside the picture
    EXPECT_NEAR(mean(luma, kW, 100, 80, 200, 150), 128, 4);  // no region

    // The second frame is a P frame: decode both and look at the second picture.
    stream.insert(stream.end(), second.data.begin(), second.data.end());
    std::vector<uint8_t> both = decode_luma(stream, kW, kH, 2);
    ASSERT_EQ(both.size(), 2u * kW * kH);
    // The second half of the buffer is the second picture.
    std::vector<uint8_t> last(both.begin() + kW * kH, both.end());
    EXPECT_NEAR(mean(last, kW, 34, 18, 62, 46), 128, 6) << "the OSD outlived its frame";
    EXPECT_EQ(mpp_buffer_live_count(), 0);
}

TEST(H264Coder, TakesEveryInputFormatOfTheEngine) {
    struct Case {
        MppFrameFormat fmt;
        int hor;     // stride as the encoder gives it (bytes for packed 4:2:2, else pixels)
        size_t bytes;
        // Grey 128 in full-range RGB becomes 16 + 128 * 219 / 255, about 126, in video-range luma;
        // YUV input keeps its 100.
        double luma; // expected decoded luma of the flat picture
    };
    const int w = 64, h = 32;
    const Case cases[] = {
        {MPP_FMT_YUV420SP, w, size_t(w) * h * 3 / 2, 100},
        {MPP_FMT_YUV420SP_VU, w, size_t(w) * h * 3 / 2, 100},
        {MPP_FMT_YUV420P, w, size_t(w) * h * 3 / 2, 100},
        {MPP_FMT_YUV422SP, w, size_t(w) * h * 2, 100},
        {MPP_FMT_YUV422_YUYV, 2 * w, size_t(w) * h * 2, 100},
        {MPP_FMT_RGB888, w, size_t(w) * h * 3, 126},
        {MPP_FMT_ARGB8888, w, size_t(w) * h * 4, 126},
    };
    for (const Case& c : cases) {
        // The format is set in the constructor, so each case needs a context of its own.
        CCoderHarness hz(MPP_VIDEO_CodingAVC, w, h, c.fmt);
        hz.ConfigureH264(2000000, 30, 30);
        // Luma bytes 100 for the YUV layouts; mid grey 128 for the RGB ones.
        std::vector<uint8_t> frame(c.bytes, 128);
        // Packed YUYV has luma in every even byte; the other YUV layouts begin with a plane of w *
        // h luma bytes. Everything else stays at 128, which is neutral chroma or grey.
        if (c.fmt == MPP_FMT_YUV422_YUYV) {
            for (size_t i = 0; i < frame.size(); i += 2) frame[i] = 100;
        } else if (c.luma == 100) {
            std::fill(frame.begin(), frame.begin() + w * h, 100);
        }
        EncodeResult r = hz.Encode(frame, size_t(w) * h * 4, nullptr, c.hor, h);
        ASSERT_EQ(r.ret, MPP_OK) << "format " << c.fmt;
        std::vector<uint8_t> stream = extra_data(hz);
        stream.insert(stream.end(), r.data.begin(), r.data.end());
        std::vector<uint8_t> luma = decode_luma(stream, w, h);
        ASSERT_FALSE(luma.empty());
        EXPECT_NEAR(mean(luma, w, 0, 0, w, h), c.luma, 3) << "format " << c.fmt;
    }
}

TEST(H264Coder, UnknownCodingsAndCommandsBeforeInitAreRefused) {
    MppCtx ctx = nullptr;
    MppApi* mpi = nullptr;
    ASSERT_EQ(mpp_create(&ctx, &mpi), MPP_OK);
    int one = 1;
    EXPECT_EQ(mpi->control(ctx, MPP_SET_INPUT_BLOCK, &one), MPP_OK);         // a context setting
    EXPECT_NE(mpi->control(ctx, MPP_ENC_SET_IDR_FRAME, nullptr), MPP_OK);    // no coder yet
    // A refused init leaves the context open for another try, and the next line uses that.
    EXPECT_EQ(mpp_init(ctx, MPP_CTX_ENC, MppCodingType(3)), MPP_ERR_UNSUPPORT);
    EXPECT_EQ(mpp_init(ctx, MPP_CTX_ENC, MPP_VIDEO_CodingAVC), MPP_OK);
    EXPECT_NE(mpp_init(ctx, MPP_CTX_ENC, MPP_VIDEO_CodingAVC), MPP_OK);      // only once
    EXPECT_EQ(mpp_destroy(ctx), MPP_OK);
}
