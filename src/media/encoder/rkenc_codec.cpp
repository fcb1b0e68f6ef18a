// Drives the hardware H.264 coder one frame at a time behind a codec-like interface. Opening
// creates the coder, configures it from the codec context and copies its stream header into that
// context; each frame then imports the caller's buffers, passes through the task ports and comes
// back as a packet pointing into the caller's memory. The steps share one context record, which
// holds the coder, the frame and packet in flight and a pending stamp import. Per-frame parts are
// released when an encode call with a frame ends, while the full teardown serves a failed opening,
// a new opening and the end.
#define MODULE_TAG "rkenc_codec"

#include "media/encoder/rkenc_codec.h"

#include "board/files.h"
#include "media/encoded_packet.h"
#include "media/encoder/mpp_osd_import.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace {
// FFmpeg's log reads a class pointer from the start of the object it is given, and the default
// item name callback returns class_name, so messages carry the codec's name.
AVClass codec_class() {
    AVClass c = {};
    c.class_name = RkEncCodec::kName;
    c.item_name = av_default_item_name;
    c.version = LIBAVUTIL_VERSION_INT;
    return c;
}

const AVClass kCodecClass = codec_class();

struct FormatEntry {
    AVPixelFormat av;
    MppFrameFormat mpp;
    int num, den;   // bytes per pixel
};

// This FFmpeg has no 4:2:2 semi-planar format with V first, so the coder's is not offered.
const FormatEntry kFormats[] = {
    {AV_PIX_FMT_YUV420P, MPP_FMT_YUV420P, 3, 2},     {AV_PIX_FMT_NV12, MPP_FMT_YUV420SP, 3, 2},
    {AV_PIX_FMT_NV21, MPP_FMT_YUV420SP_VU, 3, 2},    {AV_PIX_FMT_YUV422P, MPP_FMT_YUV422P, 2, 1},
    {AV_PIX_FMT_NV16, MPP_FMT_YUV422SP, 2, 1},       {AV_PIX_FMT_YVYU422, MPP_FMT_YUV422_YUYV, 2, 1},
    {AV_PIX_FMT_UYVY422, MPP_FMT_YUV422_UYVY, 2, 1}, {AV_PIX_FMT_RGB565LE, MPP_FMT_RGB565, 2, 1},
    {AV_PIX_FMT_BGR565LE, MPP_FMT_BGR565, 2, 1},     {AV_PIX_FMT_RGB24, MPP_FMT_RGB888, 3, 1},
    {AV_PIX_FMT_BGR24, MPP_FMT_BGR888, 3, 1},        {AV_PIX_FMT_BGRA, MPP_FMT_ARGB8888, 4, 1},
    {AV_PIX_FMT_RGBA, MPP_FMT_ABGR8888, 4, 1},
};

const FormatEntry* find_format(int av_fmt) {
    for (const FormatEntry& f : kFormats)
        if (f.av == av_fmt) return &f;
    return nullptr;
}

// Keeps a scaled bit rate within 32 bits: 2,000,000,000 * 3 / 2 gives 3,000,000,000, which becomes
// 2,147,483,647 instead of wrapping negative.
int32_t saturate(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A failed coder call's result as an error: the coder's own when it is one.
int failure(int ret) { return ret < 0 ? ret : -1; }

// size is separate from d.buf_size so that the input frame can be imported with just its own
// bytes.
int import(const DataBuffer_t& d, size_t size, MppBuffer* out) {
    MppBufferInfo info = {};
    info.type = MPP_BUFFER_TYPE_ION;
    info.size = size;
    info.ptr = d.vir_addr;
    info.fd = d.phy_fd;
    return mpp_buffer_import(out, &info);
}
}  // namespace

// Kept by hand in step with kFormats: a format listed only here would be offered and then refused
// by rkenc_prepare.
const AVPixelFormat RkEncCodec::kPixFmts[] = {
    AV_PIX_FMT_YUV420P,  AV_PIX_FMT_NV12,     AV_PIX_FMT_NV21,  AV_PIX_FMT_YUV422P, AV_PIX_FMT_NV16,
    AV_PIX_FMT_YVYU422,  AV_PIX_FMT_UYVY422,  AV_PIX_FMT_RGB565LE, AV_PIX_FMT_BGR565LE, AV_PIX_FMT_RGB24,
    AV_PIX_FMT_BGR24,    AV_PIX_FMT_BGRA,     AV_PIX_FMT_RGBA,  AV_PIX_FMT_NONE,
};

RkEncCodec::RkEncCodec() : log_{&kCodecClass} {}

RkEncCodec::~RkEncCodec() { Destroy(); }

MppFrameFormat RkEncCodec::MapFormat(int av_fmt) {
    const FormatEntry* f = find_format(av_fmt);
    return f ? f->mpp : MPP_FMT_BUTT;
}

// Multiplies before dividing, as 3 / 2 alone would truncate to 1: NV12 at 1920 x 1080 is 2073600 *
// 3 / 2 = 3110400 bytes. The 0 for an unknown format or size makes rkenc_encode_frame refuse the
// frame.
size_t RkEncCodec::FrameBytes(int av_fmt, int w, int h) {
    const FormatEntry* f = find_format(av_fmt);
    if (!f || w <= 0 || h <= 0) return 0;
    return size_t(w) * size_t(h) * size_t(f->num) / size_t(f->den);
}

// The stamp's import goes back before the coder is destroyed. Replacing the record clears the
// handles, so a repeated call releases nothing twice.
void RkEncCodec::Destroy() {
    if (ctx_.osd_data) mpp_buffer_put(ctx_.osd_data);
    if (ctx_.ctx) mpp_destroy(ctx_.ctx);
    ctx_ = RkMppEncContext();
}

int RkEncCodec::rkenc_init(AVCodecContext* avctx) {
    if (avctx->codec_id != AV_CODEC_ID_H264) {
        av_log(&log_, AV_LOG_ERROR, "unspport codec %d\n", int(avctx->codec_id));
        return -1;
    }
    Destroy();
    // Set after Destroy, which replaces the whole record, and before rkenc_prepare passes it to
    // mpp_init.
    ctx_.video_type = MPP_VIDEO_CodingAVC;
    return rkenc_prepare(avctx);
}

int RkEncCodec::rkenc_prepare(AVCodecContext* avctx) {
    // A debug-only codec: it opens only on a device set up for debugging.
    FILE* debug = board_fopen(kDebugConfig, "r");
    if (!debug) {
        av_log(&log_, AV_LOG_ERROR, "ffmpeg debug mode, /tmp/ffmpeg_debug_config is not exist!\n");
        return -1;
    }
    int debug_bit_rate = 0, debug_rc_mode = 0, debug_qb = 0;
    if (fscanf(debug, "%d %d %d", &debug_bit_rate, &debug_rc_mode, &debug_qb) != 3)
        debug_bit_rate = debug_rc_mode = debug_qb = 0;
    fclose(debug);
    av_log(&log_, AV_LOG_ERROR, "debug_bit_rate:%d, debug_rc_mode:%d, debug_qb: %d\n", debug_bit_rate, debug_rc_mode,
           debug_qb);

    RkMppEncContext& c = ctx_;
    if (c.ctx) Destroy();
    int ret = mpp_create(&c.ctx, &c.mpi);
    if (ret != MPP_OK) {
        av_log(&log_, AV_LOG_ERROR, "mpp_create failed\n");
        // Cleared so that a later Destroy does not pass mpp_destroy a context that was not
        // created.
        c.ctx = nullptr;
        c.mpi = nullptr;
        return failure(ret);
    }
    int block = 1;
    if ((ret = c.mpi->control(c.ctx, MPP_SET_INPUT_BLOCK, &block)) != MPP_OK) {
        av_log(&log_, AV_LOG_ERROR, "mpp control %d failed\n", int(MPP_SET_INPUT_BLOCK));
        Destroy();
        return failure(ret);
    }
    if ((ret = mpp_init(c.ctx, MPP_CTX_ENC, c.video_type)) != MPP_OK) {
        av_log(&log_, AV_LOG_ERROR, "mpp_init failed\n");
        Destroy();
        return failure(ret);
    }
    const MppFrameFormat fmt = MapFormat(avctx->pix_fmt);
    if (fmt == MPP_FMT_BUTT) {
        av_log(&log_, AV_LOG_ERROR, "unsupport compress format %d", int(avctx->pix_fmt));
        av_log(&log_, AV_LOG_ERROR, "error input pixel format!\n");
        Destroy();
        return -1;
    }
    // The stream header is asked for after Configure, since the coder builds it from those
    // settings.
    if ((ret = Configure(avctx, fmt)) != 0 || (ret = TakeExtraData(avctx)) != 0) {
        Destroy();
        return ret;
    }
    return 0;
}

int RkEncCodec::Configure(AVCodecContext* avctx, MppFrameFormat fmt) {
    RkMppEncContext& c = ctx_;
    const int num = avctx->time_base.num;
    // Whole frames per second from the time base: 1/30 gives 30, and 1001/30000 gives 29 as the
    // division truncates. A numerator of 0 or less gives 1, and the clamp keeps a base such as 2/1
    // from giving 0.
    const int fps = std::clamp(num > 0 ? avctx->time_base.den / num : 1, 1, 65535);
    const int64_t bps = avctx->bit_rate;

    MppEncPrepCfg prep = {};
    prep.change = MPP_ENC_PREP_CFG_CHANGE_INPUT | MPP_ENC_PREP_CFG_CHANGE_FORMAT;
    // The size is given to the coder here, while rkenc_encode_frame reads it from avctx for each
    // frame, so it must stay the same between openings.
    prep.width = avctx->width;
    prep.height = avctx->height;
    prep.hor_stride = avctx->width;
    prep.ver_stride = avctx->height;
    prep.format = fmt;
    int ret = c.mpi->control(c.ctx, MPP_ENC_SET_PREP_CFG, &prep);
    if (ret != MPP_OK) {
        av_log(&log_, AV_LOG_ERROR, "mpi control enc set prep cfg failed ret %d\n", ret);
        return failure(ret);
    }

    MppEncRcCfg rc = {};
    rc.change = MPP_ENC_RC_CFG_CHANGE_ALL;
    rc.rc_mode = avctx->compression_level;
    rc.quality = avctx->global_quality;
    if (rc.rc_mode == MPP_ENC_RC_MODE_VBR) {
        // Variable rate may swing between half and one and a half times the target: 4,000,000
        // allows 2,000,000 to 6,000,000.
        rc.bps_target = saturate(bps);
        rc.bps_max = saturate(bps * 3 / 2);
        rc.bps_min = saturate(bps / 2);
    } else if (rc.rc_mode == MPP_ENC_RC_MODE_CBR) {
        // Constant rate stays within a sixteenth of the target: 4,000,000 allows 3,750,000 to
        // 4,250,000.
        rc.bps_target = saturate(bps);
        rc.bps_max = saturate(bps * 17 / 16);
        rc.bps_min = saturate(bps * 15 / 16);
    } else {
        av_log(&log_, AV_LOG_ERROR, "right now rc_mode=%d is untested\n", rc.rc_mode);
    }
    rc.fps_in_flex = 0;
    rc.fps_in_num = fps;
    rc.fps_in_denorm = 1;
    rc.fps_out_flex = 0;
    rc.fps_out_num = fps;
    rc.fps_out_denorm = 1;
    rc.gop = avctx->gop_size;
    rc.skip_cnt = 0;
    if ((ret = c.mpi->control(c.ctx, MPP_ENC_SET_RC_CFG, &rc)) != MPP_OK) {
        av_log(&log_, AV_LOG_ERROR, "mpi control enc set rc cfg failed ret %d\n", ret);
        return failure(ret);
    }

    MppEncCodecCfg codec = {};
    codec.coding = MPP_VIDEO_CodingAVC;
    codec.h264.change =
        MPP_ENC_H264_CFG_CHANGE_PROFILE | MPP_ENC_H264_CFG_CHANGE_ENTROPY | MPP_ENC_H264_CFG_CHANGE_QP_LIMIT;
    // Profiles 66 and 77 pass through; all other values, an unset one included, become 100.
    codec.h264.profile = avctx->profile == 66 || avctx->profile == 77 ? avctx->profile : 100;
    codec.h264.level = avctx->level;
    // Mode 1 is CABAC in H.264; it goes with profile 100 only, and 77 keeps mode 0.
    codec.h264.entropy_coding_mode = codec.h264.profile == 100 ? 1 : 0;
    codec.h264.cabac_init_idc = 0;
    // The initial QP and its limits are taken from the caller under constant bit rate only; in the
    // other modes these four fields stay 0.
    if (rc.rc_mode == MPP_ENC_RC_MODE_CBR) {
        codec.h264.qp_init = init_qp_;
        codec.h264.qp_max = avctx->qmax;
        codec.h264.qp_min = avctx->qmin;
        codec.h264.qp_max_step = avctx->max_qdiff;
    }
    if ((ret = c.mpi->control(c.ctx, MPP_ENC_SET_CODEC_CFG, &codec)) != MPP_OK) {
        av_log(&log_, AV_LOG_ERROR, "mpi control enc set codec cfg failed ret %d\n", ret);
        return failure(ret);
    }
    return 0;
}

int RkEncCodec::TakeExtraData(AVCodecContext* avctx) {
    RkMppEncContext& c = ctx_;
    int ret = c.mpi->control(c.ctx, MPP_ENC_GET_EXTRA_INFO, &c.packet);
    if (ret != MPP_OK) {
        av_log(&log_, AV_LOG_ERROR, "mpi control enc get extra info failed\n");
        c.packet = nullptr;
        return failure(ret);
    }
    // The coder may answer without a header; this step then succeeds and extradata stays as it
    // was.
    if (!c.packet) return 0;
    // The packet stays the coder's: only its bytes are taken.
    const void* pos = mpp_packet_get_pos(c.packet);
    const size_t len = mpp_packet_get_length(c.packet);
    // ReleaseFrame deinitialises whatever this field holds, so the coder's packet must not stay in
    // it.
    c.packet = nullptr;
    // FFmpeg wants extradata from its own allocator, followed by zeroed padding that
    // extradata_size leaves out.
    uint8_t* extra = static_cast<uint8_t*>(av_mallocz(len + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!extra) {
        av_log(&log_, AV_LOG_ERROR, "extradata malloc failed\n");
        return AVERROR(ENOMEM);
    }
    memcpy(extra, pos, len);
    // The old header is freed only now, so a failed allocation leaves the context's extradata
    // intact.
    av_freep(&avctx->extradata);
    avctx->extradata = extra;
    avctx->extradata_size = static_cast<int>(len);
    return 0;
}

int RkEncCodec::rkenc_encode_frame(AVCodecContext* avctx, AVPacket* pkt, const AVFrame* frame,
                                   const RkEncBuffers* bufs, int* got_packet, uint32_t* user_flags) {
    *got_packet = 0;
    // Frames are finished within their own call, so a call without one has nothing to hand out; a
    // pending stamp import stays for the next real frame.
    if (!frame) return 0;
    RkMppEncContext& c = ctx_;
    MppBuffer pic = nullptr, str = nullptr, mv = nullptr;
    if (!c.ctx || !bufs) {
        // Even a call refused this early puts back a pending stamp import, else the next stamp
        // would be answered with kStillHeld.
        ReleaseFrame(&pic, &str, &mv);
        return -1;
    }
    const int w = avctx->width, h = avctx->height;
    const MppFrameFormat fmt = MapFormat(frame->format);
    size_t size = FrameBytes(frame->format, w, h);
    if (fmt == MPP_FMT_BUTT) av_log(&log_, AV_LOG_ERROR, "unsupport compress format %d\n", frame->format);
    // A size of 0 also covers a format the table lacks. A buffer larger than the frame is
    // accepted.
    if (size == 0 || size > bufs->input.buf_size) {
        av_log(&log_, AV_LOG_ERROR, "input frame data size wrong\n");
        ReleaseFrame(&pic, &str, &mv);
        return -1;
    }
    if (mpp_frame_init(&c.frame) != MPP_OK) {
        ReleaseFrame(&pic, &str, &mv);
        return -1;
    }
    // The coder reads the frame by its real strides: lines of the frame's own width, and
    // chroma right after the luma.
    const bool packed = fmt == MPP_FMT_YUV422_YUYV || fmt == MPP_FMT_YUV422_UYVY;
    mpp_frame_set_width(c.frame, uint32_t(w));
    mpp_frame_set_height(c.frame, uint32_t(h));
    // Packed 4:2:2 interleaves luma and chroma in one line at two bytes per pixel, so 1920 pixels
    // take a stride of 3840.
    mpp_frame_set_hor_stride(c.frame, uint32_t(packed ? w * 2 : w));
    mpp_frame_set_ver_stride(c.frame, uint32_t(h));
    mpp_frame_set_fmt(c.frame, fmt);
    if (import(bufs->input, size, &pic) != MPP_OK) {
        av_log(&log_, AV_LOG_ERROR, "pic_buf import buffer failed\n");
        ReleaseFrame(&pic, &str, &mv);
        return -1;
    }
    mpp_frame_set_buffer(c.frame, pic);
    // The bitstream buffer is required, while the motion buffer below may be empty and then stays
    // null.
    if (bufs->bitstream.buf_size == 0 || import(bufs->bitstream, bufs->bitstream.buf_size, &str) != MPP_OK) {
        av_log(&log_, AV_LOG_ERROR, "str_buf import buffer failed\n");
        ReleaseFrame(&pic, &str, &mv);
        return -1;
    }
    mpp_packet_init_with_buffer(&c.packet, str);
    if (bufs->motion.buf_size != 0 && import(bufs->motion, bufs->motion.buf_size, &mv) != MPP_OK) {
        av_log(&log_, AV_LOG_ERROR, "mv_buf import buffer failed\n");
        ReleaseFrame(&pic, &str, &mv);
        return -1;
    }
    int ret = Exchange(mv);
    if (ret == 0 && c.packet && mpp_packet_get_length(c.packet) > 0) {
        // The bytes stay in the caller's bitstream buffer; the packet only points at them.
        av_packet_unref(pkt);
        // Set after av_packet_unref, which clears the packet. With no buffer reference attached, a
        // later unref does not free the caller's memory.
        pkt->data = static_cast<uint8_t*>(mpp_packet_get_pos(c.packet));
        pkt->size = static_cast<int>(mpp_packet_get_length(c.packet));
        // Each frame's packet comes from its own call, so decoding order equals display order and
        // one time serves both.
        pkt->pts = pkt->dts = frame->pts;
        if (mpp_packet_get_flag(c.packet) & MPP_PACKET_FLAG_INTRA) pkt->flags |= AV_PKT_FLAG_KEY;
        if (user_flags) *user_flags |= AV_PKT_FLAG_ONE_NAL;
        *got_packet = 1;
    }
    ReleaseFrame(&pic, &str, &mv);
    return ret;
}

// The frame through the coder's task ports: given at the input port, its packet taken at
// the output port, and the task with its frame taken back at the input port.
int RkEncCodec::Exchange(MppBuffer mv) {
    RkMppEncContext& c = ctx_;
    MppTask task = nullptr;
    int ret = c.mpi->poll(c.ctx, MPP_PORT_INPUT, MPP_POLL_BLOCK);
    if (ret != MPP_OK) {
        av_log(&log_, AV_LOG_ERROR, "mpp input poll failed\n");
        return failure(ret);
    }
    // A successful dequeue without a task is a failure too: failure() turns its 0 into -1.
    if ((ret = c.mpi->dequeue(c.ctx, MPP_PORT_INPUT, &task)) != MPP_OK || !task) {
        av_log(&log_, AV_LOG_ERROR, "mpp task input dequeue failed\n");
        return failure(ret);
    }
    mpp_task_meta_set_frame(task, KEY_INPUT_FRAME, c.frame);
    mpp_task_meta_set_packet(task, KEY_OUTPUT_PACKET, c.packet);
    mpp_task_meta_set_buffer(task, KEY_MOTION_INFO, mv);
    if ((ret = c.mpi->enqueue(c.ctx, MPP_PORT_INPUT, task)) != MPP_OK) {
        av_log(&log_, AV_LOG_ERROR, "mpp task input enqueue failed\n");
        return failure(ret);
    }
    if ((ret = c.mpi->poll(c.ctx, MPP_PORT_OUTPUT, MPP_POLL_BLOCK)) != MPP_OK) {
        av_log(&log_, AV_LOG_ERROR, "ret %d mpp output poll failed\n", ret);
        return failure(ret);
    }
    task = nullptr;
    if ((ret = c.mpi->dequeue(c.ctx, MPP_PORT_OUTPUT, &task)) != MPP_OK || !task) {
        av_log(&log_, AV_LOG_ERROR, "ret %d mpp task output dequeue failed\n", ret);
        return failure(ret);
    }
    MppPacket out = nullptr;
    mpp_task_meta_get_packet(task, KEY_OUTPUT_PACKET, &out);
    if ((ret = c.mpi->enqueue(c.ctx, MPP_PORT_OUTPUT, task)) != MPP_OK) {
        av_log(&log_, AV_LOG_ERROR, "mpp task output enqueue failed\n");
        if (out && out != c.packet) mpp_packet_deinit(&out);
        return failure(ret);
    }
    // The bitstream buffer is the caller's, so the coder fills the packet it was given.
    if (out && out != c.packet) mpp_packet_deinit(&out);
    // The input port hands the task back once the coder is done with the frame; without this wait
    // ReleaseFrame could take buffers still in use.
    if ((ret = c.mpi->poll(c.ctx, MPP_PORT_INPUT, MPP_POLL_BLOCK)) != MPP_OK) {
        av_log(&log_, AV_LOG_ERROR, "ret %d mpp input poll failed\n", ret);
        return failure(ret);
    }
    task = nullptr;
    if ((ret = c.mpi->dequeue(c.ctx, MPP_PORT_INPUT, &task)) != MPP_OK || !task) {
        av_log(&log_, AV_LOG_ERROR, "failed to dequeue from input port ret %d\n", ret);
        return failure(ret);
    }
    // The frame is only read back from the task here; ReleaseFrame deinitialises it through
    // c.frame.
    MppFrame back = nullptr;
    mpp_task_meta_get_frame(task, KEY_INPUT_FRAME, &back);
    // The task returns to the port so that the next frame's first dequeue finds one.
    if ((ret = c.mpi->enqueue(c.ctx, MPP_PORT_INPUT, task)) != MPP_OK) {
        av_log(&log_, AV_LOG_ERROR, "mpp task output enqueue failed\n");
        return failure(ret);
    }
    return 0;
}

// Everything imported for a frame goes back, the stamp's import included, so that one
// stamp import serves one frame.
void RkEncCodec::ReleaseFrame(MppBuffer* pic, MppBuffer* str, MppBuffer* mv) {
    RkMppEncContext& c = ctx_;
    // Null entries are skipped, so any exit of rkenc_encode_frame can call this, however far its
    // imports got.
    for (MppBuffer* b : {pic, str, mv})
        if (*b) {
            mpp_buffer_put(*b);
            *b = nullptr;
        }
    if (c.packet) mpp_packet_deinit(&c.packet);
    c.packet = nullptr;
    if (c.frame) mpp_frame_deinit(&c.frame);
    c.frame = nullptr;
    if (c.osd_data) mpp_buffer_put(c.osd_data);
    c.osd_data = nullptr;
}

int RkEncCodec::rkenc_control(AVCodecContext*, int cmd, void* param) {
    RkMppEncContext& c = ctx_;
    if (!c.ctx) return -1;
    int ret = 0;
    if (cmd != MPP_ENC_SET_OSD_DATA_CFG) {
        ret = c.mpi->control(c.ctx, MpiCmd(cmd), param);
    } else {
        switch (mpp_osd_data_import(c.ctx, c.mpi, &c.osd_data, static_cast<const MppEncOSDData*>(param), &ret)) {
            // A refused command is reported by the common message below; the cases that return
            // have their own.
            case MppOsdImport::kSent:
            case MppOsdImport::kControlFailed: break;
            case MppOsdImport::kSizeZero:
                av_log(&log_, AV_LOG_ERROR, "rkenc_control osd data buf size is zero\n");
                return ret;
            case MppOsdImport::kStillHeld:
                av_log(&log_, AV_LOG_ERROR, "rkenc_control osd data buf should be free after last frame encoding\n");
                return ret;
            case MppOsdImport::kImportFailed:
                av_log(&log_, AV_LOG_ERROR, "rkenc_control osd_data buf import buffer failed\n");
                return ret;
        }
    }
    if (ret != MPP_OK)
        av_log(&log_, AV_LOG_ERROR, "mpp control ctx %p cmd 0x%08x param %p failed\n", c.ctx, unsigned(cmd), param);
    return ret;
}

int RkEncCodec::rkenc_deinit(AVCodecContext*) {
    Destroy();
    return 0;
}
