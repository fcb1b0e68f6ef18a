// The H.264 encoder codec over the coder stand-in: its record and formats, what the coder
// is told for a codec context, its debug gate, frames encoded without copying into a stream
// ffprobe reads, and the stamp and buffers that every frame gives back.

#include "media/encoder/rkenc_codec.h"

#include "media/encoded_packet.h"
#include "media_fixture.h"
#include "mpp/mpp_enc_trace.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

namespace {
// The codec's lines in FFmpeg's log.
std::mutex g_LogMutex;
std::string g_Log;

// FFmpeg calls this for every message of the process, so it keeps only errors or worse that carry
// a context whose class name is the codec's. That context's first field is a pointer to its
// AVClass, the layout FFmpeg asks of all logging contexts, which is what the cast relies on.
void log_callback(void* avcl, int level, const char* fmt, va_list vl) {
    if (level > AV_LOG_ERROR || !avcl) return;
    const AVClass* cls = *static_cast<const AVClass**>(avcl);
    if (!cls || std::string(cls->class_name) != RkEncCodec::kName) return;
    char line[1024];
    vsnprintf(line, sizeof line, fmt, vl);
    std::lock_guard<std::mutex> lock(g_LogMutex);
    g_Log += line;
}

std::string take_log() {
    std::lock_guard<std::mutex> lock(g_LogMutex);
    std::string s;
    s.swap(g_Log);
    return s;
}

struct ContextRelease {
    // avcodec_free_context sets the pointer it is given to null; here that is only the local copy.
    // It also frees the extradata attached to the context.
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using Context = std::unique_ptr<AVCodecContext, ContextRelease>;

// The context is allocated without a codec and never opened through FFmpeg; the tests pass it
// straight to rkenc_init. Two fields carry encoder settings under other names: compression_level
// arrives in the coder as rc_mode and global_quality as its quality.
Context context(int w, int h, AVPixelFormat fmt = AV_PIX_FMT_NV12, int mode = 1, int64_t bps = 1000000) {
    Context c(avcodec_alloc_context3(nullptr));
    c->codec_type = AVMEDIA_TYPE_VIDEO;
    c->codec_id = AV_CODEC_ID_H264;
    c->width = w;
    c->height = h;
    c->pix_fmt = fmt;
    c->time_base = AVRational{1, 30};
    c->bit_rate = bps;
    c->compression_level = mode;
    c->global_quality = 2;
    c->gop_size = 30;
    c->profile = 100;
    c->level = 40;
    c->qmin = 18;
    c->qmax = 48;
    c->max_qdiff = 6;
    return c;
}

// The result only borrows the frame's memory, descriptor and handle, so the frame must outlive it.
// A size of 0 means the whole buffer; an empty one has to be made by setting buf_size afterwards.
DataBuffer_t buffer_of(CIonFrame& f, size_t size = 0) {
    return DataBuffer_t{f.data(), f.ion().fd, &f.ion().handle, size ? size : f.size()};
}

class Codec : public testing::Test {
protected:
    // take_log drops lines left from earlier, and the debug file is written because rkenc_init
    // refuses to open without it. Its numbers are shown as bit rate, mode and qb.
    void SetUp() override {
        av_log_set_callback(log_callback);
        take_log();
        m_Root.write(RkEncCodec::kDebugConfig, "1000000 1 26\n");
        mpp_enc_trace_clear();
    }
    void TearDown() override { av_log_set_callback(av_log_default_callback); }

    TestRoot m_Root;
    RkEncCodec m_Codec;
};
}  // namespace

TEST(RkEncCodecRecord, NamesTypeCapabilitiesAndFormatsInOrder) {
    EXPECT_STREQ(RkEncCodec::kName, "h264_mpp");
    EXPECT_STREQ(RkEncCodec::kLongName, "h264_mpp hw encoder");
    EXPECT_EQ(RkEncCodec::kType, AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(RkEncCodec::kId, AV_CODEC_ID_H264);
    EXPECT_EQ(RkEncCodec::kCapabilities, 0x20);
    struct Case {
        AVPixelFormat av;
        MppFrameFormat mpp;
        size_t bytes;   // of a 64 x 48 frame
    };
    // The rows stand in the order of kPixFmts. A 64 x 48 frame has 3072 pixels, so 4:2:0 formats
    // take 3072 * 3 / 2 = 4608 bytes, 4:2:2 and 16-bit RGB 6144, 24-bit RGB 9216 and 32-bit RGB
    // 12288.
    const Case cases[] = {
        {AV_PIX_FMT_YUV420P, MPP_FMT_YUV420P, 4608},      {AV_PIX_FMT_NV12, MPP_FMT_YUV420SP, 4608},
        {AV_PIX_FMT_NV21, MPP_FMT_YUV420SP_VU, 4608},     {AV_PIX_FMT_YUV422P, MPP_FMT_YUV422P, 6144},
        {AV_PIX_FMT_NV16, MPP_FMT_YUV422SP, 6144},        {AV_PIX_FMT_YVYU422, MPP_FMT_YUV422_YUYV, 6144},
        {AV_PIX_FMT_UYVY422, MPP_FMT_YUV422_UYVY, 6144},  {AV_PIX_FMT_RGB565LE, MPP_FMT_RGB565, 6144},
        {AV_PIX_FMT_BGR565LE, MPP_FMT_BGR565, 6144},      {AV_PIX_FMT_RGB24, MPP_FMT_RGB888, 9216},
        {AV_PIX_FMT_BGR24, MPP_FMT_BGR888, 9216},         {AV_PIX_FMT_BGRA, MPP_FMT_ARGB8888, 12288},
        {AV_PIX_FMT_RGBA, MPP_FMT_ABGR8888, 12288},
    };
    size_t i = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(RkEncCodec::kPixFmts[i++], c.av) << av_get_pix_fmt_name(c.av);
        EXPECT_EQ(RkEncCodec::MapFormat(c.av), c.mpp) << av_get_pix_fmt_name(c.av);
        EXPECT_EQ(RkEncCodec::FrameBytes(c.av, 64, 48), c.bytes) << av_get_pix_fmt_name(c.av);
    }
    EXPECT_EQ(RkEncCodec::kPixFmts[i], AV_PIX_FMT_NONE);
    EXPECT_EQ(RkEncCodec::MapFormat(AV_PIX_FMT_GRAY8), MPP_FMT_BUTT);
    EXPECT_EQ(RkEncCodec::FrameBytes(AV_PIX_FMT_GRAY8, 64, 48), 0u);
}

TEST_F(Codec, OpensOnlyForH264OnADeviceSetUpForDebugging) {
    Context c = context(64, 48);
    c->codec_id = AV_CODEC_ID_MJPEG;
    EXPECT_EQ(m_Codec.rkenc_init(c.get()), -1);
    EXPECT_EQ(take_log(), "unspport codec " + std::to_string(int(AV_CODEC_ID_MJPEG)) + "\n");
    c->codec_id = AV_CODEC_ID_H264;

    const int contexts = mpp_context_live_count();
    unlink(m_Root.path(RkEncCodec::kDebugConfig).c_str());
    EXPECT_EQ(m_Codec.rkenc_init(c.get()), -1);
    EXPECT_EQ(take_log(), "ffmpeg debug mode, /tmp/ffmpeg_debug_config is not exist!\n");
    EXPECT_EQ(mpp_context_live_count(), contexts);
    EXPECT_EQ(m_Codec.Context().ctx, nullptr);

    // The file's three numbers are shown and nothing more; other content opens as well.
    struct Case {
        const char* content;
        const char* shown;
    };
    const std::string long_number(5000, '9');
    // A file that does not give three usable numbers shows zeros for all three; the 12 in "12 x"
    // is not kept either.
    const Case cases[] = {
        {"4000000 0 30\n", "debug_bit_rate:4000000, debug_rc_mode:0, debug_qb: 30\n"},
        {"", "debug_bit_rate:0, debug_rc_mode:0, debug_qb: 0\n"},
        {"12 x", "debug_bit_rate:0, debug_rc_mode:0, debug_qb: 0\n"},
        {long_number.c_str(), "debug_bit_rate:0, debug_rc_mode:0, debug_qb: 0\n"},
    };
    // No rkenc_deinit runs between the passes, so the live count staying at contexts + 1 shows
    // that each init releases the coder of the one before.
    for (const Case& k : cases) {
        m_Root.write(RkEncCodec::kDebugConfig, k.content);
        ASSERT_EQ(m_Codec.rkenc_init(c.get()), 0) << k.content;
        EXPECT_EQ(take_log(), k.shown);
        EXPECT_EQ(m_Codec.Context().video_type, MPP_VIDEO_CodingAVC);
        EXPECT_EQ(nal_types(c->extradata, size_t(c->extradata_size)), (std::vector<int>{7, 8}));
        EXPECT_EQ(mpp_context_live_count(), contexts + 1);
    }
    EXPECT_EQ(m_Codec.rkenc_deinit(c.get()), 0);
    EXPECT_EQ(mpp_context_live_count(), contexts);
}

TEST_F(Codec, TheCoderIsToldTheContextsRatesAndCodecSettings) {
    struct Case {
        int mode;
        int64_t bps;
        AVRational tb;
        int profile;
        int ret;
        int target, max, min, fps, want_profile, entropy;
    };
    // Mode 0 allows half the target either way: 1500000 and 500000. Mode 1 allows a sixteenth:
    // 1000000 * 17 / 16 = 1062500 and 1000000 * 15 / 16 = 937500. The frame rate is the time
    // base's den / num, so 61 / 2 gives 30, 100000 is capped at 65535 and 0 is raised to 1.
    // Profiles 0 and unknown become 100, and entropy mode 1 goes with profile 100 alone.
    const Case cases[] = {
        {0, 1000000, {1, 30}, 100, 0, 1000000, 1500000, 500000, 30, 100, 1},
        {1, 1000000, {1, 25}, 66, 0, 1000000, 1062500, 937500, 25, 66, 0},
        // Integer divisions, rounding toward zero.
        {1, 1000001, {2, 61}, 77, 0, 1000001, 1062501, 937500, 30, 77, 0},
        {0, 1000001, {1, 100000}, 0, 0, 1000001, 1500001, 500000, 65535, 100, 1},
        {1, 1000000, {1, 0}, FF_PROFILE_UNKNOWN, 0, 1000000, 1062500, 937500, 1, 100, 1},
        // A mode the coder was never tried with: no rates, and this coder refuses it.
        {2, 1000000, {1, 30}, 100, -1, 0, 0, 0, 30, -1, -1},
    };
    // Different from the 26 in the debug file, so the qp_init check below shows which of the two
    // reaches the coder.
    m_Codec.SetInitQp(33);
    for (const Case& k : cases) {
        Context c = context(320, 180, AV_PIX_FMT_NV12, k.mode, k.bps);
        c->time_base = k.tb;
        c->profile = k.profile;
        mpp_enc_trace_clear();
        const int contexts = mpp_context_live_count();
        EXPECT_EQ(m_Codec.rkenc_init(c.get()) == 0 ? 0 : -1, k.ret) << k.mode << " " << k.bps;
        const std::string log = take_log();
        const MppEncTrace t = mpp_enc_trace_last();
        ASSERT_EQ(t.prep_count, 1);
        EXPECT_EQ(t.prep.change, 5u);
        EXPECT_EQ(t.prep.width, 320);
        EXPECT_EQ(t.prep.height, 180);
        // The strides equal the picture size: 180 is no multiple of 16 and must not be rounded up
        // to 192.
        EXPECT_EQ(t.prep.hor_stride, 320);
        EXPECT_EQ(t.prep.ver_stride, 180);
        EXPECT_EQ(t.prep.format, MPP_FMT_YUV420SP);
        ASSERT_EQ(t.rc_count, 1);
        EXPECT_EQ(uint32_t(t.rc.change), 0xFFFFFFFFu);
        EXPECT_EQ(t.rc.rc_mode, k.mode);
        EXPECT_EQ(t.rc.quality, 2);
        EXPECT_EQ(t.rc.bps_target, k.target) << k.bps;
        EXPECT_EQ(t.rc.bps_max, k.max) << k.bps;
        EXPECT_EQ(t.rc.bps_min, k.min) << k.bps;
        EXPECT_EQ(t.rc.fps_in_num, k.fps);
        EXPECT_EQ(t.rc.fps_out_num, k.fps);
        EXPECT_EQ(t.rc.fps_in_denorm, 1);
        EXPECT_EQ(t.rc.fps_out_flex, 0);
        EXPECT_EQ(t.rc.gop, 30);
        // The pass for the refused mode ends here, so its -1 columns are never compared, and
        // rkenc_init has already destroyed the coder, which is why rkenc_deinit is skipped.
        if (k.ret != 0) {
            EXPECT_NE(log.find("right now rc_mode=2 is untested\n"), std::string::npos) << log;
            EXPECT_NE(log.find("mpi control enc set rc cfg failed ret"), std::string::npos) << log;
            EXPECT_EQ(mpp_context_live_count(), contexts) << "the coder is destroyed";
            continue;
        }
        ASSERT_EQ(t.codec_count, 1);
        EXPECT_EQ(t.codec.coding, MPP_VIDEO_CodingAVC);
        EXPECT_EQ(t.codec.h264.change, 0x10006u);
        EXPECT_EQ(t.codec.h264.profile, k.want_profile);
        EXPECT_EQ(t.codec.h264.level, 40);
        EXPECT_EQ(t.codec.h264.entropy_coding_mode, k.entropy);
        EXPECT_EQ(t.codec.h264.cabac_init_idc, 0);
        // The QP limits are given under constant bit rate only.
        const bool cbr = k.mode == 1;
        EXPECT_EQ(t.codec.h264.qp_init, cbr ? 33 : 0);
        EXPECT_EQ(t.codec.h264.qp_max, cbr ? 48 : 0);
        EXPECT_EQ(t.codec.h264.qp_min, cbr ? 18 : 0);
        EXPECT_EQ(t.codec.h264.qp_max_step, cbr ? 6 : 0);
        m_Codec.rkenc_deinit(c.get());
    }
}

TEST_F(Codec, EveryListedFormatReachesTheCoderAndOthersAreRefused) {
    for (size_t i = 0; RkEncCodec::kPixFmts[i] != AV_PIX_FMT_NONE; ++i) {
        const AVPixelFormat fmt = RkEncCodec::kPixFmts[i];
        Context c = context(64, 48, fmt);
        ASSERT_EQ(m_Codec.rkenc_init(c.get()), 0) << av_get_pix_fmt_name(fmt);
        EXPECT_EQ(mpp_enc_trace_last().prep.format, RkEncCodec::MapFormat(fmt)) << av_get_pix_fmt_name(fmt);
        m_Codec.rkenc_deinit(c.get());
    }
    take_log();
    const int contexts = mpp_context_live_count();
    Context c = context(64, 48, AV_PIX_FMT_GRAY8);
    EXPECT_EQ(m_Codec.rkenc_init(c.get()), -1);
    // The debug values come first, so the format is refused only after the debug gate has passed.
    // The format number and the next message run together because no line break is logged between
    // them.
    EXPECT_EQ(take_log(), "debug_bit_rate:1000000, debug_rc_mode:1, debug_qb: 26\nunsupport compress format " +
                              std::to_string(int(AV_PIX_FMT_GRAY8)) + "error input pixel format!\n");
    EXPECT_EQ(mpp_context_live_count(), contexts);
    EXPECT_EQ(m_Codec.Context().ctx, nullptr);
}

// Frames of a size that is no multiple of 16, each in a buffer of exactly its size: the
// coder reads them by their real strides, and the packets point into the caller's
// bitstream buffer.
TEST_F(Codec, FramesBecomeAStreamWithoutCopies) {
    const int w = 320, h = 180;
    Context c = context(w, h);
    ASSERT_EQ(m_Codec.rkenc_init(c.get()), 0);
    CIonFrame src(w, h), bits(w, h);
    // The pixels travel in these buffers; the AVFrame gives only format, size and time. The source
    // is declared as exactly 320 * 180 * 3 / 2 = 86400 bytes, so a coder padding the height to 192
    // would find it too short.
    RkEncBuffers bufs = {buffer_of(src, size_t(w) * h * 3 / 2), buffer_of(bits), {}};
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_NV12;
    frame->width = w;
    frame->height = h;
    AVPacket* pkt = av_packet_alloc();
    // The packets hold slices only, so the parameter sets from the extradata have to open the
    // stream or it cannot be decoded.
    std::vector<uint8_t> stream(c->extradata, c->extradata + c->extradata_size);
    const int buffers = mpp_buffer_live_count(), packets = mpp_packet_live_count();
    for (int i = 0; i < 10; ++i) {
        fill_moving_nv12(src.data(), w, h, i);
        uint8_t* uv = src.data() + size_t(w) * h;
        for (size_t k = 0; k < size_t(w) * h / 2; k += 2) {
            uv[k] = 60;
            uv[k + 1] = 200;
        }
        frame->pts = 1000 + 3 * i;
        int got = 0;
        uint32_t user_flags = 0;
        ASSERT_EQ(m_Codec.rkenc_encode_frame(c.get(), pkt, frame, &bufs, &got, &user_flags), 0) << i;
        ASSERT_EQ(got, 1);
        EXPECT_EQ(pkt->data, bits.data()) << "the encoded bytes stay where the coder put them";
        // No reference count: the packet does not own its bytes, and the next encode writes into
        // the same buffer, so they are copied into stream below in the same pass.
        EXPECT_EQ(pkt->buf, nullptr);
        EXPECT_EQ(pkt->pts, 1000 + 3 * i);
        EXPECT_EQ(pkt->dts, 1000 + 3 * i);
        EXPECT_EQ(pkt->flags, i == 0 ? AV_PKT_FLAG_KEY : 0) << i;
        EXPECT_EQ(user_flags, AV_PKT_FLAG_ONE_NAL);
        EXPECT_EQ(nal_types(pkt->data, size_t(pkt->size)), std::vector<int>{i == 0 ? 5 : 1});
        stream.insert(stream.end(), pkt->data, pkt->data + pkt->size);
        EXPECT_EQ(mpp_buffer_live_count(), buffers);
        EXPECT_EQ(mpp_packet_live_count(), packets);
    }
    // A null frame asks for leftover output. None is held back, so got must be reset to 0, and the
    // flags pointer may be null.
    int got = 1;
    EXPECT_EQ(m_Codec.rkenc_encode_frame(c.get(), pkt, nullptr, &bufs, &got, nullptr), 0);
    EXPECT_EQ(got, 0);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    CTempFile file(".h264");
    file.Write(stream);
    EXPECT_EQ(run_text("ffprobe -v error -count_frames -show_entries stream=codec_name,width,height,nb_read_frames "
                       "-of csv=p=0 " + file.path()),
              "h264,320,180,10\n");
    std::vector<uint8_t> pic = decode_nv12(file.path(), w, h, 1);
    ASSERT_FALSE(pic.empty());
    // Row 45 of the 90 chroma rows, byte 160: the U of the pair in the middle of the picture, with
    // its V one byte on. The tolerance of 6 allows for lossy coding.
    EXPECT_NEAR(pic[size_t(w) * h + size_t(w) * 45 + 160], 60, 6);
    EXPECT_NEAR(pic[size_t(w) * h + size_t(w) * 45 + 161], 200, 6);
}

TEST_F(Codec, AShortFrameFailsAndGivesEveryImportBack) {
    Context c = context(64, 48);
    ASSERT_EQ(m_Codec.rkenc_init(c.get()), 0);
    CIonFrame src(64, 48), bits(64, 48);
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_NV12;
    AVPacket* pkt = av_packet_alloc();
    const int buffers = mpp_buffer_live_count();
    take_log();
    struct Case {
        RkEncBuffers bufs;
        AVPixelFormat fmt;
        const char* log;
    };
    // A 64 x 48 NV12 frame needs 4608 bytes, so the first case is one byte short. The second has
    // enough bytes but a format without a known size. In the third the input is fine and the
    // bitstream buffer has no memory or descriptor to import.
    const Case cases[] = {
        {{buffer_of(src, 64 * 48 * 3 / 2 - 1), buffer_of(bits), {}}, AV_PIX_FMT_NV12, "input frame data size wrong\n"},
        {{buffer_of(src), buffer_of(bits), {}}, AV_PIX_FMT_GRAY8, nullptr},
        {{buffer_of(src), {nullptr, -1, nullptr, 0}, {}}, AV_PIX_FMT_NV12, "str_buf import buffer failed\n"},
    };
    for (const Case& k : cases) {
        frame->format = k.fmt;
        // Starts at 1 so that the 0 below proves the failing call wrote it.
        int got = 1;
        EXPECT_LT(m_Codec.rkenc_encode_frame(c.get(), pkt, frame, &k.bufs, &got, nullptr), 0);
        EXPECT_EQ(got, 0);
        const std::string log = take_log();
        if (k.log) {
            EXPECT_EQ(log, k.log);
        } else {
            EXPECT_EQ(log, "unsupport compress format " + std::to_string(int(k.fmt)) +
                               "\ninput frame data size wrong\n");
        }
        EXPECT_EQ(mpp_buffer_live_count(), buffers);
    }
    // The coder is not left holding a task: the next frame encodes.
    frame->format = AV_PIX_FMT_NV12;
    RkEncBuffers good = {buffer_of(src), buffer_of(bits), {}};
    int got = 0;
    EXPECT_EQ(m_Codec.rkenc_encode_frame(c.get(), pkt, frame, &good, &got, nullptr), 0);
    EXPECT_EQ(got, 1);
    av_packet_free(&pkt);
    av_frame_free(&frame);
}

TEST_F(Codec, OneStampImportServesOneFrame) {
    const int w = 320, h = 192;
    Context c = context(w, h);
    ASSERT_EQ(m_Codec.rkenc_init(c.get()), 0);
    // Index 1 is opaque white, everything else transparent.
    MppEncOSDPlt palette = {};
    // From the low byte up: luma 235, both chroma values at the neutral 128, opacity 255. The
    // operands are unsigned because 255 << 24 does not fit a signed int.
    palette.buf[1] = 235u | 128u << 8 | 128u << 16 | 255u << 24;
    ASSERT_EQ(m_Codec.rkenc_control(c.get(), MPP_ENC_SET_OSD_PLT_CFG, &palette), 0);
    CIonFrame osd(w, 16, 1, 1);
    memset(osd.data(), 1, osd.size());
    DataBuffer_t db = buffer_of(osd);
    MppEncOSDData data = {};
    data.buf = &db;
    data.num_region = 1;
    // The region is counted in 16-pixel blocks: 20 by 1 covers 320 x 16 pixels, the whole top
    // strip and exactly the index picture's size.
    data.region[0] = MppEncOSDRegion{1, 0, 0, 0, 20, 1, 0};
    DataBuffer_t empty = db;
    empty.buf_size = 0;
    MppEncOSDData none = data;
    none.buf = &empty;

    take_log();
    // The empty stamp comes first and must not occupy the pending place, or the next call could
    // not return 0. Repeating the good one returns 1, because no frame has used it up yet.
    EXPECT_EQ(m_Codec.rkenc_control(c.get(), MPP_ENC_SET_OSD_DATA_CFG, &none), 1);
    EXPECT_EQ(m_Codec.rkenc_control(c.get(), MPP_ENC_SET_OSD_DATA_CFG, &data), 0);
    EXPECT_EQ(m_Codec.rkenc_control(c.get(), MPP_ENC_SET_OSD_DATA_CFG, &data), 1);
    EXPECT_EQ(m_Codec.rkenc_control(c.get(), MPP_ENC_SET_RC_CFG, nullptr), MPP_ERR_NULL_PTR);
    const std::string log = take_log();
    const std::string refused = "rkenc_control osd data buf size is zero\n"
                                "rkenc_control osd data buf should be free after last frame encoding\n";
    // Only the fixed start is compared whole; the line after it contains a context pointer that
    // changes from run to run, so it is searched in parts.
    EXPECT_EQ(log.substr(0, refused.size()), refused);
    EXPECT_NE(log.find("mpp control ctx "), std::string::npos);
    EXPECT_NE(log.find(" cmd 0x00320005 param (nil) failed\n"), std::string::npos) << log;

    CIonFrame src(w, h), bits(w, h);
    RkEncBuffers bufs = {buffer_of(src), buffer_of(bits), {}};
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_NV12;
    AVPacket* pkt = av_packet_alloc();
    std::vector<uint8_t> stream(c->extradata, c->extradata + c->extradata_size);
    for (int i = 0; i < 2; ++i) {
        memset(src.data(), 16, size_t(w) * h);
        memset(src.data() + size_t(w) * h, 128, size_t(w) * h / 2);
        int got = 0;
        ASSERT_EQ(m_Codec.rkenc_encode_frame(c.get(), pkt, frame, &bufs, &got, nullptr), 0);
        stream.insert(stream.end(), pkt->data, pkt->data + pkt->size);
    }
    EXPECT_EQ(src.data()[0], 16) << "the stamp goes into the coder's copy, never the caller's frame";
    // Taken again after the frame it served.
    EXPECT_EQ(m_Codec.rkenc_control(c.get(), MPP_ENC_SET_OSD_DATA_CFG, &data), 0);
    m_Codec.rkenc_deinit(c.get());
    av_packet_free(&pkt);
    av_frame_free(&frame);
    CTempFile file(".h264");
    file.Write(stream);
    std::vector<uint8_t> pics = decode_nv12(file.path(), w, h, 2);
    // Two NV12 pictures of 320 * 192 * 3 / 2 = 92160 bytes each; the second starts at that offset
    // below.
    ASSERT_EQ(pics.size(), size_t(w) * h * 3);
    EXPECT_GT(mean_luma(pics.data(), w, 0, 0, 320, 16), 200) << "the first frame carries the stamp";
    EXPECT_LT(mean_luma(pics.data() + size_t(w) * h * 3 / 2, w, 0, 0, 320, 16), 60) << "the second does not";
}
