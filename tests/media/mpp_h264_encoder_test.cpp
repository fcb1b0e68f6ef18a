// The hardware H.264 encoder over the coder stand-in, checked with ffprobe and ffmpeg.
#include "media/cvr_ffmpeg_shared.h"
#include "camhal/synthetic_scene.h"
#include "media/encoder/mpp_h264_encoder.h"
#include "media_fixture.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <regex>
#include <sstream>

namespace {
// The values go in by position, so a field added to or moved within VideoConfig shifts the ones
// after it, often without a compile error.
VideoConfig video_config(int w, int h, int bps = 2000000, int gop = 30, int profile = 100) {
    return VideoConfig{PIX_FMT_NV12, w, h, bps, 30, 40, gop, profile, 0, 26, 8, 10, 48, 0};
}

// An encoder over a sandbox root (the ION buffers live under it), with its frames.
class H264EncoderTest : public testing::Test {
protected:
    // Keeps the result of InitConfig in m_InitRet instead of asserting it, so a test can also
    // expect a refusal. The old m_Encoder pointer is simply overwritten: a test that opens a
    // second encoder must unref the first one itself.
    MPPH264Encoder* Open(const VideoConfig& v) {
        MediaConfig cfg;
        std::memset(&cfg, 0, sizeof cfg);
        cfg.video_config = v;
        m_Encoder = new MPPH264Encoder;
        m_InitRet = m_Encoder->InitConfig(cfg);
        return m_Encoder;
    }
    void TearDown() override {
        // Tests that drop their encoder early set the pointer to null, so that it is not
        // unreferenced a second time here.
        if (m_Encoder) m_Encoder->unref();
    }
    // Copies the parameter sets out, so the bytes stay valid after the encoder is gone.
    std::vector<uint8_t> ExtraData() const {
        void* data = nullptr;
        size_t size = 0;
        m_Encoder->GetExtraData(data, size);
        const uint8_t* p = static_cast<const uint8_t*>(data);
        return std::vector<uint8_t>(p, p + size);
    }

    TestRoot m_Root;
    MPPH264Encoder* m_Encoder = nullptr;
    int m_InitRet = -1;
};

struct Encoded {
    std::vector<uint8_t> stream;          // extradata, then every access unit
    std::vector<size_t> sizes;
    std::vector<uint32_t> flags;
};

// Encodes n moving frames; before frame i, `before(i)` may post change requests.
template <typename Before>
Encoded encode_frames(MPPH264Encoder* enc, const std::vector<uint8_t>& extra, int w, int h, int n,
                      Before before, bool noise = false) {
    Encoded out;
    // The parameter sets go first, since a decoder needs them before it can read the first
    // picture.
    out.stream = extra;
    CIonFrame src(w, h), dst(w, h);
    for (int i = 0; i < n; ++i) {
        // Runs ahead of the encoding call, so a request posted for i is already pending when frame
        // i is encoded.
        before(i);
        fill_moving_nv12(src.data(), w, h, i);
        // Flips some of the low four bits in every fifth luma byte; w * h leaves the chroma alone.
        // Such noise is costly to code, so the frame sizes follow the bit rate instead of staying
        // small whatever the rate.
        if (noise)
            for (size_t k = 0; k < size_t(w) * h; k += 5) src.data()[k] ^= uint8_t(rand() & 15);
        Buffer in(src.Data()), bits(dst.Data());
        EXPECT_EQ(enc->EncodeOneFrame(&in, &bits, nullptr), 0) << "frame " << i;
        const uint8_t* p = static_cast<const uint8_t*>(bits.GetVirAddr());
        // One NAL unit per frame means that key frames do not repeat the parameter sets; the
        // stream has them just once, from the extradata.
        EXPECT_EQ(nal_types(p, size_t(bits.GetValidDataSize())).size(), 1u) << "frame " << i;
        // The bytes are copied out at once because the next frame is encoded into the same dst
        // memory.
        out.stream.insert(out.stream.end(), p, p + bits.GetValidDataSize());
        out.sizes.push_back(size_t(bits.GetValidDataSize()));
        out.flags.push_back(bits.GetUserFlag());
    }
    return out;
}

// The value of the first header field of that name in trace_headers output, -1 if none.
int traced_field(const std::string& trace, const std::string& name) {
    std::smatch m;
    // Matches the bit position, the name, the bits and then the decimal value, which is captured.
    // A line ending in "level_idc 00101000 = 40" gives 40. The first match wins, so later headers
    // with the same field are ignored.
    const std::regex field("\\] \\d+ +" + name + " +[01]+ = (\\d+)");
    return std::regex_search(trace, m, field) ? std::stoi(m[1]) : -1;
}

// The csv=p=0 format leaves out section names and prints bare values joined by commas. ffprobe
// uses its own field order, not the order asked for, and the expected strings follow that.
std::string probe(const std::string& path, const std::string& args) {
    return run_text("ffprobe -v error " + args + " -of csv=p=0 " + path);
}
}  // namespace

TEST_F(H264EncoderTest, FramesBecomeAStreamOfTheConfiguredShapeWithKeyFramesAtGopStarts) {
    Open(video_config(1280, 720, 2000000, 30));
    ASSERT_EQ(m_InitRet, 0);
    EXPECT_EQ(nal_types(ExtraData().data(), ExtraData().size()), (std::vector<int>{7, 8}));
    Encoded e = encode_frames(m_Encoder, ExtraData(), 1280, 720, 60, [&](int i) {
        // Frame 45 is in the middle of the second group of 30, so a key frame there can come just
        // from this request.
        if (i == 45) m_Encoder->SetForceIdrFrame();
    });
    CTempFile file(".h264");
    file.Write(e.stream);
    EXPECT_EQ(probe(file.path(), "-count_frames -show_entries stream=codec_name,profile,width,height,nb_read_frames"),
              "h264,High,1280,720,60\n");
    std::istringstream flags(probe(file.path(), "-show_entries packet=flags"));
    std::vector<int> keys;
    std::string line;
    // Packets are listed one per line, so the line number is the frame number; a flag text
    // starting with K marks a key frame.
    for (int i = 0; std::getline(flags, line); ++i)
        if (!line.empty() && line[0] == 'K') keys.push_back(i);
    EXPECT_EQ(keys, (std::vector<int>{0, 30, 45}));
    // The encoder's own flag must agree with what ffprobe found in the stream, for the other
    // frames as well as the key frames.
    for (size_t i = 0; i < e.flags.size(); ++i)
        EXPECT_EQ((e.flags[i] & Buffer::kIntraFrame) != 0, i == 0 || i == 30 || i == 45) << i;
}

TEST_F(H264EncoderTest, ProfilesLevelsAndEntropyCodingAsConfigured) {
    struct Case {
        int profile, level;
        const char* name;
        int entropy;
    };
    // Profiles 0 and 88 fall back to High. CABAC, entropy 1, goes with High; Main is coded with 0
    // although the standard would allow it CABAC. The level is written as given, where 51 stands
    // for level 5.1.
    const Case cases[] = {
        {66, 40, "Constrained Baseline", 0}, {77, 40, "Main", 0}, {100, 51, "High", 1},
        {0, 40, "High", 1},                  {88, 40, "High", 1},
    };
    for (const Case& c : cases) {
        VideoConfig v = video_config(320, 192, 500000, 30, c.profile);
        v.level = c.level;
        Open(v);
        ASSERT_EQ(m_InitRet, 0);
        Encoded e = encode_frames(m_Encoder, ExtraData(), 320, 192, 3, [](int) {});
        // The encoder must go before the next round's Open overwrites the pointer. Nulling it
        // keeps TearDown from a second unref after the last round.
        m_Encoder->unref();
        m_Encoder = nullptr;
        CTempFile file(".h264");
        file.Write(e.stream);
        EXPECT_EQ(probe(file.path(), "-show_entries stream=profile"), std::string(c.name) + "\n")
            << "profile " << c.profile;
        // The filter prints the header fields to the log at info level, hence the verbosity and
        // the redirection of stderr. Stream copy is enough, as no picture has to be decoded.
        const std::string trace = run_text("ffmpeg -v info -f h264 -i " + file.path() +
                                           " -c copy -bsf:v trace_headers -f null - 2>&1");
        EXPECT_EQ(traced_field(trace, "level_idc"), c.level) << "profile " << c.profile;
        EXPECT_EQ(traced_field(trace, "entropy_coding_mode_flag"), c.entropy) << "profile " << c.profile;
    }
}

TEST(MPPH264EncoderRates, TargetMaximumAndMinimumBitRates) {
    struct Case {
        int mode, bps, ret, target, max, min;
    };
    // Mode 0 allows half to one and a half times the target. Mode 1 allows 15/16 to 17/16:
    // 10000000 gives 9375000 and 10625000. At 80000000 the maximum would be 120000000 and is cut
    // to 98000000; at 1000 in mode 1 the minimum would be 937 and is raised to 2000. The last two
    // rows are refused, one for its rate and one for its mode.
    const Case cases[] = {
        {0, 10000000, 0, 10000000, 15000000, 5000000},
        {1, 10000000, 0, 10000000, 10625000, 9375000},
        {0, 60000000, 0, 60000000, 90000000, 30000000},
        {0, 80000000, 0, 80000000, 98000000, 40000000},   // maximum capped
        {1, 1000, 0, 1000, 1062, 2000},                    // minimum floored
        {0, 100000000, -1, 0, 0, 0},
        {2, 1000000, -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Starts zeroed, so the zeros expected for refused cases show that no rate was written.
        MppEncRcCfg_t rc = {};
        rc.rc_mode = c.mode;
        EXPECT_EQ(MPPH264Encoder::CalcMppBps(&rc, c.bps), c.ret) << c.bps;
        EXPECT_EQ(rc.bps_target, c.target) << c.bps;
        EXPECT_EQ(rc.bps_max, c.max) << c.bps;
        EXPECT_EQ(rc.bps_min, c.min) << c.bps;
    }
}

TEST_F(H264EncoderTest, SetUpRefusesTooHighARateAndScalesQpForHighOnes) {
    testing::internal::CaptureStderr();
    Open(video_config(320, 192, 100000000));
    EXPECT_EQ(m_InitRet, -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("bps <100000000> too large"), std::string::npos);
    // The refused encoder still holds its reference and has to be dropped. The pointer needs no
    // nulling, because Open replaces it right away.
    m_Encoder->unref();
    // The set-up notes go to stdout, while the refusal above went to stderr, so each half captures
    // a different stream.
    testing::internal::CaptureStdout();
    Open(video_config(320, 192, 60000000));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(m_InitRet, 0);
    EXPECT_NE(log.find("qp_scale:2"), std::string::npos);
    EXPECT_NE(log.find("encode width 320 height 192"), std::string::npos);
}

TEST_F(H264EncoderTest, AShortSourceFailsAloneAndTheNextFrameEncodes) {
    Open(video_config(640, 360));
    ASSERT_EQ(m_InitRet, 0);
    CIonFrame src(640, 360), dst(640, 360);
    fill_moving_nv12(src.data(), 640, 360, 0);
    // An NV12 frame of 640x360 needs 640 * 360 * 3 / 2 = 345600 bytes; this source reports one
    // byte less.
    Buffer short_in(src.Data(640 * 360 * 3 / 2 - 1)), bits(dst.Data());
    testing::internal::CaptureStderr();
    EXPECT_EQ(m_Encoder->EncodeOneFrame(&short_in, &bits, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "input src data size wrong, info.size: 345600, buf_size: 345599\n");
    // The failed call must not keep a buffer behind, or repeated short frames would pile them up.
    EXPECT_EQ(mpp_buffer_live_count(), 0);
    Buffer in(src.Data());
    EXPECT_EQ(m_Encoder->EncodeOneFrame(&in, &bits, nullptr), 0);
    EXPECT_GT(bits.GetValidDataSize(), 0);
    // The failed frame did not use up the stream's start: the first frame that really encodes is
    // still a key frame.
    EXPECT_TRUE(bits.GetUserFlag() & Buffer::kIntraFrame);
    // A null source is not treated as an error.
    EXPECT_EQ(m_Encoder->EncodeOneFrame(nullptr, &bits, nullptr), 0);
}

TEST_F(H264EncoderTest, BitRateChangesAtRunTimeAndOutOfRangeRequestsAreRefused) {
    // A group of 120 is longer than the 61 frames, so no second regular key frame adds its large
    // size to the averages.
    Open(video_config(640, 360, 1000000, 120));
    ASSERT_EQ(m_InitRet, 0);
    testing::internal::CaptureStderr();
    Encoded e = encode_frames(m_Encoder, ExtraData(), 640, 360, 61, [&](int i) {
        if (i == 10) m_Encoder->SetNewBitRate(60000000);   // would abort the program as asked
        if (i == 12) m_Encoder->SetNewBitRate(0);
        if (i == 30) m_Encoder->SetNewBitRate(4000000);
    }, true);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("bit rate change to 60000000 refused, kept 1000000"), std::string::npos);
    EXPECT_NE(log.find("bit rate change to 0 refused"), std::string::npos);
    // The configuration reports the last accepted rate, so the two refused requests leave no trace
    // in it.
    EXPECT_EQ(m_Encoder->GetVideoConfig().bit_rate, 4000000);
    // Frames 1-29 at 1 Mbit/s against 31-60 at 4 Mbit/s (frame 30 starts the new rate).
    const double before = std::accumulate(e.sizes.begin() + 1, e.sizes.begin() + 30, 0.0) / 29;
    const double after = std::accumulate(e.sizes.begin() + 31, e.sizes.end(), 0.0) / 30;
    // The rate goes up four times, but just a doubling of the mean size is demanded, which leaves
    // room for rate control to settle.
    EXPECT_GT(after, 2 * before) << before << " -> " << after;
    CTempFile file(".h264");
    file.Write(e.stream);
    EXPECT_EQ(probe(file.path(), "-count_frames -show_entries stream=nb_read_frames"), "61\n");
}

TEST_F(H264EncoderTest, FrameRateChangesAtRunTime) {
    Open(video_config(320, 192));
    ASSERT_EQ(m_InitRet, 0);
    testing::internal::CaptureStderr();
    Encoded e = encode_frames(m_Encoder, ExtraData(), 320, 192, 20, [&](int i) {
        // The second request is refused while 15 is in force, so the message must name 15 as kept,
        // not the 30 set at the start.
        if (i == 5) m_Encoder->SetNewFrameRate(15);
        if (i == 8) m_Encoder->SetNewFrameRate(120);
    });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(m_Encoder->GetVideoConfig().frame_rate, 15);
    EXPECT_NE(log.find("frame rate change to 120 refused, kept 15"), std::string::npos);
    CTempFile file(".h264");
    file.Write(e.stream);
    // A new rate changes the coder's timing and budget, not the number of pictures: 20 frames in,
    // 20 out.
    EXPECT_EQ(probe(file.path(), "-count_frames -show_entries stream=nb_read_frames"), "20\n");
}

TEST_F(H264EncoderTest, OsdDataIsTakenOncePerFrame) {
    Open(video_config(320, 192));
    ASSERT_EQ(m_InitRet, 0);
    CIonFrame osd(320, 16, 1, 1);
    DataBuffer_t db = {osd.data(), osd.ion().fd, &osd.ion().handle, osd.size()};
    MppEncOSDData data = {};
    data.buf = &db;
    data.num_region = 1;
    data.region[0] = MppEncOSDRegion{1, 0, 0, 0, 20, 1, 0};
    EXPECT_EQ(m_Encoder->EncodeControl(MPP_ENC_SET_OSD_DATA_CFG, &data), 0);
    testing::internal::CaptureStdout();
    // The first data still waits for a frame, so a second set is turned down with 1 and does not
    // replace it.
    EXPECT_EQ(m_Encoder->EncodeControl(MPP_ENC_SET_OSD_DATA_CFG, &data), 1);
    DataBuffer_t empty = db;
    empty.buf_size = 0;
    MppEncOSDData none = data;
    none.buf = &empty;
    // The message here is about the size although data is still pending, so the size is tested
    // before the pending data.
    EXPECT_EQ(m_Encoder->EncodeControl(MPP_ENC_SET_OSD_DATA_CFG, &none), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "rkenc_control osd data buf should be free after last frame encode.\n"
              "rkenc_control osd data buf size is zero\n");
    CIonFrame src(320, 192), dst(320, 192);
    fill_moving_nv12(src.data(), 320, 192, 0);
    Buffer in(src.Data()), bits(dst.Data());
    // Encoding a frame takes the pending overlay, which is why the same set that returned 1 above
    // returns 0 after it.
    ASSERT_EQ(m_Encoder->EncodeOneFrame(&in, &bits, nullptr), 0);
    EXPECT_EQ(m_Encoder->EncodeControl(MPP_ENC_SET_OSD_DATA_CFG, &data), 0);
    EXPECT_EQ(m_Encoder->EncodeOneFrame(&in, &bits, nullptr), 0);
    EXPECT_EQ(mpp_buffer_live_count(), 0);
}

TEST_F(H264EncoderTest, MotionRecordsComeWithTheFrame) {
    Open(video_config(960, 544, 512000));
    ASSERT_EQ(m_InitRet, 0);
    // The width 960 rounds up to 1024, giving 1024 / 16 = 64 records a row and 544 / 16 = 34 rows.
    // At 4 bytes each that is 64 * 34 * 4 = 8704 bytes.
    CIonFrame src(960, 544), dst(960, 544, 1, 2), mv(1024, 544, 4, 256);   // rows of align256(w)
    ASSERT_GE(mv.size(), 8704u);
    // Two frames are needed: the first has no earlier picture to move against, and the check after
    // the loop reads the records left by the second.
    for (int i = 0; i < 2; ++i) {
        fill_moving_nv12(src.data(), 960, 544, i);
        Buffer in(src.Data()), bits(dst.Data()), motion(mv.Data(8704));
        ASSERT_EQ(m_Encoder->EncodeOneFrame(&in, &bits, &motion), 0);
        EXPECT_EQ(motion.GetValidDataSize(), 8704);
        // The motion buffer carries the same flags as the picture, so a reader can tell a key
        // frame's records without the bitstream.
        EXPECT_EQ(motion.GetUserFlag(), bits.GetUserFlag());
    }
    uint32_t first;
    // Copies the first record into an integer, which avoids reading the byte buffer through a
    // pointer of another type. The low 15 bits are then compared.
    std::memcpy(&first, mv.data(), 4);
    EXPECT_GT(first & 0x7FFF, 765u) << "a moving picture changes its blocks";
}

TEST_F(H264EncoderTest, TheFrameIsReadByItsRealStrides) {
    // A 1080-line camera frame has its chroma right after 1080 luma rows; reading it at a
    // stride rounded up to 1088 would shift the colours by 8 rows.
    Open(video_config(1920, 1080, 8000000));
    ASSERT_EQ(m_InitRet, 0);
    CIonFrame src(1920, 1080), dst(1920, 1080);
    std::memset(src.data(), 100, 1920 * 1080);
    uint8_t* uv = src.data() + 1920 * 1080;
    // Paints chroma rows 0 to 7 with the pair 60, 200 and the rest neutral. If chroma were read
    // from row 1088, decoded row 2 would come from source row 10 and show 128 instead of 60.
    for (int row = 0; row < 540; ++row)
        for (int x = 0; x < 1920; x += 2) {
            uv[size_t(row) * 1920 + x] = row < 8 ? 60 : 128;
            uv[size_t(row) * 1920 + x + 1] = row < 8 ? 200 : 128;
        }
    Buffer in(src.Data()), bits(dst.Data());
    ASSERT_EQ(m_Encoder->EncodeOneFrame(&in, &bits, nullptr), 0);
    std::vector<uint8_t> stream = ExtraData();
    const uint8_t* p = static_cast<const uint8_t*>(bits.GetVirAddr());
    stream.insert(stream.end(), p, p + bits.GetValidDataSize());
    CTempFile file(".h264");
    file.Write(stream);
    std::vector<uint8_t> pic = decode_nv12(file.path(), 1920, 1080, 1);
    ASSERT_FALSE(pic.empty());
    const uint8_t* c = pic.data() + 1920 * 1080;
    // Even bytes hold the first chroma value and odd bytes the second, so 960 and 961 are one pair
    // in mid-row. The tolerance of 6 allows for coding loss.
    EXPECT_NEAR(c[2 * 1920 + 960], 60, 6);       // chroma row 2: the coloured band
    EXPECT_NEAR(c[2 * 1920 + 961], 200, 6);
    EXPECT_NEAR(c[20 * 1920 + 960], 128, 6);     // chroma row 20: neutral
}

TEST_F(H264EncoderTest, FrameRateIsHeldInsideWhatTheCoderTakes) {
    struct Case {
        int rate;
        const char* probed;
    };
    // At set-up a rate outside the range is moved to the nearest limit, 0 to 1 and 70000 to 65535.
    // This differs from a change at run time, which is refused and keeps the old rate.
    for (const Case& c : {Case{0, "1/1\n"}, Case{70000, "65535/1\n"}}) {
        VideoConfig v = video_config(320, 192);
        v.frame_rate = c.rate;
        Open(v);
        ASSERT_EQ(m_InitRet, 0) << c.rate;
        Encoded e = encode_frames(m_Encoder, ExtraData(), 320, 192, 2, [](int) {});
        m_Encoder->unref();
        m_Encoder = nullptr;
        CTempFile file(".h264");
        file.Write(e.stream);
        EXPECT_EQ(probe(file.path(), "-show_entries stream=r_frame_rate"), c.probed) << c.rate;
    }
}

// The synthetic cameras' scene costs the encoder about what a real camera's picture does:
// at the recorder's settings for each camera it lands near the configured rate.
TEST_F(H264EncoderTest, SyntheticSceneReachesTheConfiguredRateAtTheRecordersSettings) {
    struct Case {
        int w, h, bps, camera;
    };
    const Case cases[] = {{1920, 1080, 10000000, 0}, {1280, 720, 4000000, 1}};
    constexpr int kFrames = 120, kSettled = 30;   // rates from the second second on
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        // Drops the encoder of the round before; the last one is left to TearDown.
        if (m_Encoder) m_Encoder->unref();
        Open(VideoConfig{PIX_FMT_NV12, c.w, c.h, c.bps, 30, 51, 30, 100, 6, 26, 8, 22, 38, 0});
        ASSERT_EQ(m_InitRet, 0);
        CIonFrame src(c.w, c.h), dst(c.w, c.h);
        double bits = 0;
        for (int i = 0; i < kFrames; ++i) {
            synthetic_render_nv12(src.data(), c.w, c.h, static_cast<uint32_t>(i), c.camera);
            Buffer in(src.Data()), out(dst.Data());
            ASSERT_EQ(m_Encoder->EncodeOneFrame(&in, &out, nullptr), 0) << "frame " << i;
            if (i >= kSettled) bits += 8.0 * out.GetValidDataSize();
        }
        // Frames 30 to 119 are 90 frames, or 3 seconds at 30 a second. A total of 30000000 bits
        // gives 30000000 * 30 / 90 = 10000000 a second. The result may be off by 15 percent, here
        // 1500000.
        const double rate = bits * 30 / (kFrames - kSettled);
        EXPECT_NEAR(rate, c.bps, 0.15 * c.bps);
    }
}
