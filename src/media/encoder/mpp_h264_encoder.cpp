// Sets up an MPP H.264 coder and pushes one frame at a time through it, waiting for each result.
// InitConfig must succeed first: it sends the picture layout, rate control, codec settings and OSD
// palette, and copies the stream headers. EncodeOneFrame lets CheckConfigChange apply pending
// requests, imports the caller's buffers, queues a task on the input port and takes the finished
// one from the output port. These steps share one context record: its packet and frame belong to
// the frame in progress, while its OSD buffer is filled beforehand by EncodeControl and used up by
// the next frame.
#define MODULE_TAG "mpp_h264_encoder"

#include "media/encoder/mpp_h264_encoder.h"

#include "media/cvr_ffmpeg_shared.h"
#include "media/encoder/mpp_osd_import.h"
#include "media/programming_error.h"
#include "media/watermark/watermark_palette.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// These formats keep two bytes per pixel in a single plane, so a row in bytes is twice the width.
bool packed_422(int fmt) { return fmt == PIX_FMT_YVYU422 || fmt == PIX_FMT_UYVY422; }
}  // namespace

MPPH264Encoder::MPPH264Encoder() { std::snprintf(codec_name_, sizeof(codec_name_), "h264_mpp"); }

// An OSD buffer is still held here only if one was set and no frame was encoded after it. The
// pointer handed out by GetExtraData dies with this object.
MPPH264Encoder::~MPPH264Encoder() {
    if (mpp_enc_ctx_.osd_data) mpp_buffer_put(mpp_enc_ctx_.osd_data);
    if (mpp_enc_ctx_.ctx) mpp_destroy(mpp_enc_ctx_.ctx);
    std::free(extra_data_);
}

// The limits depend on rc->rc_mode, so the caller must fill that field first. VBR allows half to
// one and a half times the target, CBR 15/16 to 17/16: 1600000 in CBR gives 1500000 to 1700000.
// Other modes fail. The record is written only after the checks have passed.
int MPPH264Encoder::CalcMppBps(MppEncRcCfg_t* rc, int bps) {
    if (bps > kMppMaxBitRate) {
        std::fprintf(stderr, "bps <%d> too large\n", bps);
        return -1;
    }
    long long max, min;
    switch (rc->rc_mode) {
        case MPP_ENC_RC_MODE_VBR:
            max = (long long)bps * 3 / 2;
            min = bps / 2;
            break;
        case MPP_ENC_RC_MODE_CBR:
            max = (long long)bps * 17 / 16;
            min = (long long)bps * 15 / 16;
            break;
        default:
            std::fprintf(stderr, "right now rc_mode=%d is untested\n", rc->rc_mode);
            return -1;
    }
    rc->bps_target = bps;
    // The limits are clamped: 80000000 in VBR works out to a maximum of 120000000 and gets
    // 98000000, while 3000 works out to a minimum of 1500 and gets 2000.
    rc->bps_max = int(std::min<long long>(max, kMppMaxBitRate));
    rc->bps_min = int(std::max<long long>(min, 2000));
    return 0;
}

// Once mpp_create has succeeded, a later failure leaves the context in place for the destructor. A
// second call is then refused as configured twice, so a retry needs a new object.
int MPPH264Encoder::InitConfig(MediaConfig& cfg) {
    VideoConfig& v = cfg.video_config;
    // Only the coder gets the clamped rate, the configuration keeps the caller's value. A rate of
    // 0 is sent as 1.
    const int fps = std::clamp(v.frame_rate, 1, 65535);
    RkMppEncContext& c = mpp_enc_ctx_;
    if (c.ctx) {
        std::fprintf(stderr, "encoder configured twice\n");
        return -1;
    }
    if (mpp_create(&c.ctx, &c.mpi) != MPP_OK) {
        std::fprintf(stderr, "mpp_create failed\n");
        return -1;
    }
    // Makes the input port blocking. It is sent before mpp_init, while the context is not yet
    // initialised.
    int block = 1;
    if (c.mpi->control(c.ctx, MPP_SET_INPUT_BLOCK, &block) != MPP_OK) {
        std::fprintf(stderr, "mpp control %d failed\n", int(MPP_SET_INPUT_BLOCK));
        return -1;
    }
    if (mpp_init(c.ctx, MPP_CTX_ENC, MPP_VIDEO_CodingAVC) != MPP_OK) {
        std::fprintf(stderr, "mpp_init failed\n");
        return -1;
    }
    // Checked before the cast, so the conversion sees only values from 0 to PIX_FMT_NB - 1.
    if (v.fmt < 0 || v.fmt >= PIX_FMT_NB) {
        std::fprintf(stderr, "unsupport compress format %d\n", v.fmt);
        return -1;
    }
    const MppFrameFormat fmt = ConvertToMppPixFmt(PixelFormat(v.fmt));

    MppEncPrepCfg prep = {};
    prep.change = MPP_ENC_PREP_CFG_CHANGE_INPUT | MPP_ENC_PREP_CFG_CHANGE_FORMAT;
    prep.width = v.width;
    prep.height = v.height;
    // The stride counts bytes, not pixels: a packed 4:2:2 picture 1280 wide gets 2560.
    // EncodeOneFrame works out the stride again for each frame, so the two must be changed
    // together.
    prep.hor_stride = (fmt == MPP_FMT_YUV422_YUYV || fmt == MPP_FMT_YUV422_UYVY) ? v.width * 2 : v.width;
    prep.ver_stride = v.height;
    prep.format = fmt;
    mpp_log("encode width %d height %d\n", prep.width, prep.height);
    if (c.mpi->control(c.ctx, MPP_ENC_SET_PREP_CFG, &prep) != MPP_OK) {
        std::fprintf(stderr, "mpi control enc set prep cfg failed\n");
        return -1;
    }
    int prealloc = 1;
    if (c.mpi->control(c.ctx, MPP_ENC_PRE_ALLOC_BUFF, &prealloc) != MPP_OK) {
        std::fprintf(stderr, "mpi control pre alloc buff failed\n");
        return -1;
    }

    MppEncRcCfg_t rc = {};
    rc.change = MPP_ENC_RC_CFG_CHANGE_ALL;
    rc.rc_mode = v.rc_mode;
    rc.quality = v.quality;
    if (CalcMppBps(&rc, v.bit_rate) != 0) return -1;
    // Equal, fixed input and output rates ask for no frame rate conversion. CheckConfigChange may
    // later change the output rate alone.
    rc.fps_in_flex = 0;
    rc.fps_in_num = fps;
    rc.fps_in_denorm = 1;
    rc.fps_out_flex = 0;
    rc.fps_out_num = fps;
    rc.fps_out_denorm = 1;
    rc.gop = v.gop_size;
    rc.skip_cnt = 0;
    mpp_log("encode bps %d fps %d gop %d\n", rc.bps_target, rc.fps_in_num, rc.gop);
    if (c.mpi->control(c.ctx, MPP_ENC_SET_RC_CFG, &rc) != MPP_OK) {
        std::fprintf(stderr, "mpi control enc set rc cfg failed\n");
        return -1;
    }

    MppEncCodecCfg codec = {};
    codec.coding = MPP_VIDEO_CodingAVC;
    codec.h264.change = MPP_ENC_H264_CFG_CHANGE_PROFILE | MPP_ENC_H264_CFG_CHANGE_ENTROPY |
                        MPP_ENC_H264_CFG_CHANGE_QP_LIMIT;
    // Baseline (66) and Main (77) are kept, and any other value, 0 or 88 for example, becomes High
    // (100). CABAC is turned on for High alone: Baseline does not allow it, and Main is coded with
    // CAVLC here.
    codec.h264.profile = (v.profile == 66 || v.profile == 77) ? v.profile : 100;
    codec.h264.level = v.level;
    codec.h264.entropy_coding_mode = codec.h264.profile == 100 ? 1 : 0;
    codec.h264.cabac_init_idc = 0;
    codec.h264.qp_init = v.qp_init;
    codec.h264.qp_max = v.qp_max;
    codec.h264.qp_min = v.qp_min;
    codec.h264.qp_max_step = v.qp_step;
    mpp_log("encode profile %d level %d init_qp %d\n", codec.h264.profile, codec.h264.level,
            codec.h264.qp_init);
    if (c.mpi->control(c.ctx, MPP_ENC_SET_CODEC_CFG, &codec) != MPP_OK) {
        std::fprintf(stderr, "mpi control enc set codec cfg failed\n");
        return -1;
    }

    // Sent from 50000000 upwards; at 49999999 no QP range command goes out.
    if (v.bit_rate > 49999999) {
        int qp_scale = 2;
        int ret = c.mpi->control(c.ctx, MPP_ENC_SET_QP_RANGE, &qp_scale);
        if (ret != MPP_OK) {
            mpp_err("mpi control enc set qp scale failed ret %d\n", ret);
            return -1;
        }
        mpp_log("qp_scale:%d\n", qp_scale);
    }

    if (c.mpi->control(c.ctx, MPP_ENC_GET_EXTRA_INFO, &c.packet) != MPP_OK) {
        std::fprintf(stderr, "mpi control enc get extra info failed\n");
        return -1;
    }
    // The bytes are copied because the packet stays the coder's. The pointer is cleared on both
    // paths below, or ReleaseFrameState would later deinitialise it as if it were a frame's output
    // packet.
    if (c.packet) {
        const void* pos = mpp_packet_get_pos(c.packet);
        const size_t len = mpp_packet_get_length(c.packet);
        std::free(extra_data_);
        // malloc(0) may return null, so an empty packet asks for one byte and null can only mean
        // that memory ran out.
        extra_data_ = static_cast<uint8_t*>(std::malloc(len ? len : 1));
        if (!extra_data_) {
            std::fprintf(stderr, "extradata malloc failed\n");
            c.packet = nullptr;
            return -1;
        }
        std::memcpy(extra_data_, pos, len);
        extra_data_size_ = len;
        c.packet = nullptr;   // the coder's own packet
    }

    MppEncOSDPlt palette;
    // Copies as many bytes as the coder's palette holds, so the table must be at least that large.
    std::memcpy(palette.buf, yuv444_palette_table.data(), sizeof(palette.buf));
    if (EncodeControl(MPP_ENC_SET_OSD_PLT_CFG, &palette) != 0) {
        std::fprintf(stderr, "encode_control error, cmd 0x%08x", unsigned(MPP_ENC_SET_OSD_PLT_CFG));
        return -1;
    }
    return BaseEncoder::InitConfig(cfg);
}

// OSD data takes its own route: the imported buffer stays in c.osd_data until EncodeOneFrame
// releases it, so the command must come before the frame it is meant for. Other commands go to the
// coder with param as given. Without a context the result is -1.
int MPPH264Encoder::EncodeControl(int cmd, void* param) {
    RkMppEncContext& c = mpp_enc_ctx_;
    if (!c.ctx) return -1;
    if (cmd == MPP_ENC_SET_OSD_DATA_CFG) {
        int ret = 0;
        // The outcome only selects the message. The return value is what the import wrote to ret,
        // or 0 if it wrote nothing.
        switch (mpp_osd_data_import(c.ctx, c.mpi, &c.osd_data, static_cast<const MppEncOSDData*>(param), &ret)) {
            case MppOsdImport::kSent: break;
            case MppOsdImport::kSizeZero: std::printf("rkenc_control osd data buf size is zero\n"); break;
            case MppOsdImport::kStillHeld:
                std::printf("rkenc_control osd data buf should be free after last frame encode.\n");
                break;
            case MppOsdImport::kImportFailed: std::printf("rkenc_control osd_data buf import buffer failed\n"); break;
            case MppOsdImport::kControlFailed:
                std::fprintf(stderr, "mpp control ctx %p cmd 0x%08x param %p failed\n", c.ctx, unsigned(cmd), param);
                break;
        }
        return ret;
    }
    int ret = c.mpi->control(c.ctx, MpiCmd(cmd), param);
    if (ret != MPP_OK)
        std::fprintf(stderr, "mpp control ctx %p cmd 0x%08x param %p failed\n", c.ctx,
                     unsigned(cmd), param);
    return ret;
}

// Handles frame rate, bit rate and IDR in that order, before the frame is fed. A refused value is
// logged and the call goes on, but a command the coder rejects returns -1, which ends that frame's
// encoding and leaves the later requests unexamined in this call. The stored configuration is
// updated only after the coder has accepted the value.
int MPPH264Encoder::CheckConfigChange() {
    VideoConfig& v = GetVideoConfig();
    if (DyncConfigTestAndSet(kFrameRateChange)) {
        const int rate = new_frame_rate_.load();
        if (rate <= 0 || rate >= 120) {
            // A request the coder cannot take is refused; the stream goes on as it was.
            std::fprintf(stderr, "frame rate change to %d refused, kept %d\n", rate, v.frame_rate);
        } else {
            MppEncRcCfg_t rc = {};
            // The change mask tells the coder which fields to take, so the zeroed rest of the
            // record, input rate included, is not applied.
            rc.change = MPP_ENC_RC_CFG_CHANGE_FPS_OUT;
            rc.fps_out_flex = 0;
            rc.fps_out_num = rate;
            rc.fps_out_denorm = 1;
            if (EncodeControl(MPP_ENC_SET_RC_CFG, &rc) != 0) {
                std::fprintf(stderr,
                             "encode_control MPP_ENC_SET_RC_CFG(MPP_ENC_RC_CFG_CHANGE_FPS_OUT) error!\n");
                return -1;
            }
            v.frame_rate = rate;
        }
    }
    if (DyncConfigTestAndSet(kBitRateChange)) {
        const int bps = new_bit_rate_.load();
        // Accepts 1 to 59999999, a tighter limit than at set-up: a stream configured at 80000000
        // can be lowered but not raised back.
        if (bps <= 0 || bps >= kMppMaxBitRateChange) {
            std::fprintf(stderr, "bit rate change to %d refused, kept %d\n", bps, v.bit_rate);
        } else {
            MppEncRcCfg_t rc = {};
            rc.change = MPP_ENC_RC_CFG_CHANGE_BPS;
            rc.quality = v.quality;
            // Must be filled before CalcMppBps, which picks its ratios by this mode.
            rc.rc_mode = v.rc_mode;
            if (CalcMppBps(&rc, bps) != 0 || EncodeControl(MPP_ENC_SET_RC_CFG, &rc) != 0) {
                std::fprintf(stderr,
                             "encode_control MPP_ENC_SET_RC_CFG(MPP_ENC_RC_CFG_CHANGE_BPS) error!\n");
                return -1;
            }
            v.bit_rate = bps;
        }
    }
    if (DyncConfigTestAndSet(kForceIdrFrame)) {
        if (EncodeControl(MPP_ENC_SET_IDR_FRAME, nullptr) != 0) {
            std::fprintf(stderr, "encode_control MPP_ENC_SET_IDR_FRAME error!\n");
            return -1;
        }
    }
    return 0;
}

// The caller chooses size: the bytes one frame needs for the picture, the whole buffer for the
// other two. A successful import is matched by the mpp_buffer_put in ReleaseFrameState.
int MPPH264Encoder::ImportBuffer(const Buffer& b, size_t size, MppBuffer* out) {
    MppBufferInfo info = {};
    info.type = MPP_BUFFER_TYPE_ION;
    info.size = size;
    info.ptr = b.GetVirAddr();
    info.fd = b.GetFd();
    return mpp_buffer_import(out, &info);
}

// Null handles are skipped, so it also serves a frame that was only partly set up. The context's
// packet and frame return to null, ready for the next frame.
void MPPH264Encoder::ReleaseFrameState(MppBuffer& pic, MppBuffer& str, MppBuffer& mv) {
    RkMppEncContext& c = mpp_enc_ctx_;
    for (MppBuffer* b : {&pic, &str, &mv})
        if (*b) {
            mpp_buffer_put(*b);
            *b = nullptr;
        }
    if (c.packet) mpp_packet_deinit(&c.packet);
    c.packet = nullptr;
    if (c.frame) mpp_frame_deinit(&c.frame);
    c.frame = nullptr;
}

int MPPH264Encoder::EncodeOneFrame(Buffer* src, Buffer* dst, Buffer* mv) {
    // Returns before the guard below exists, so a waiting OSD and pending changes are kept for the
    // next real frame.
    if (!src) return 0;
    RkMppEncContext& c = mpp_enc_ctx_;
    // The OSD set for this frame applies to this frame only, whatever happens to it.
    struct OsdRelease {
        RkMppEncContext& c;
        ~OsdRelease() {
            if (c.osd_data) mpp_buffer_put(c.osd_data);
            c.osd_data = nullptr;
        }
    } osd_release{c};
    if (!c.ctx) return -1;
    if (CheckConfigChange() != 0) return -1;

    const VideoConfig& v = GetVideoConfig();
    // The coder reads the frame by its real strides: camera and ION frames are packed,
    // stride = width and chroma right after width x height luma bytes.
    const int hor = packed_422(v.fmt) ? v.width * 2 : v.width;
    const int ver = v.height;
    MppBuffer pic = nullptr, str = nullptr, mvb = nullptr;
    if (mpp_frame_init(&c.frame) != MPP_OK) return -1;
    mpp_frame_set_width(c.frame, uint32_t(v.width));
    mpp_frame_set_height(c.frame, uint32_t(v.height));
    mpp_frame_set_hor_stride(c.frame, uint32_t(hor));
    mpp_frame_set_ver_stride(c.frame, uint32_t(ver));
    mpp_frame_set_fmt(c.frame, ConvertToMppPixFmt(PixelFormat(v.fmt)));

    // The import tells the coder that the buffer holds this many bytes, so a smaller source is
    // refused before the coder could read past its end.
    const int need = CalPixelSize(v.width, v.height, PixelFormat(v.fmt));
    if (need == 0 || src->Size() < size_t(need)) {
        std::fprintf(stderr, "input src data size wrong, info.size: %u, buf_size: %u\n",
                     unsigned(need), unsigned(src->Size()));
        ReleaseFrameState(pic, str, mvb);
        return -1;
    }
    // A failed import leaves the loop with this -1; from the first poll on, ret carries the
    // coder's own code.
    int ret = -1;
    MppTask task = nullptr;
    MppPacket out = nullptr;
    do {
        if (ImportBuffer(*src, size_t(need), &pic) != MPP_OK) {
            std::fprintf(stderr, "pic_buf import buffer failed\n");
            break;
        }
        mpp_frame_set_buffer(c.frame, pic);
        // Without a usable dst, c.packet stays null, and a packet supplied by the coder is
        // released at the end of the loop.
        if (dst && dst->Size() != 0) {
            if (ImportBuffer(*dst, dst->Size(), &str) != MPP_OK) {
                std::fprintf(stderr, "str_buf import buffer failed\n");
                break;
            }
            mpp_packet_init_with_buffer(&c.packet, str);
        }
        if (mv && mv->Size() != 0 && ImportBuffer(*mv, mv->Size(), &mvb) != MPP_OK) {
            std::fprintf(stderr, "mv_buf import buffer failed\n");
            break;
        }
        if ((ret = c.mpi->poll(c.ctx, MPP_PORT_INPUT, MPP_POLL_BLOCK)) != MPP_OK) {
            mpp_err("input poll ret %d\n", ret);
            break;
        }
        ret = c.mpi->dequeue(c.ctx, MPP_PORT_INPUT, &task);
        if (ret != MPP_OK || !task) {
            std::fprintf(stderr, "mpp task input dequeue failed\n");
            ret = -1;
            break;
        }
        mpp_task_meta_set_frame(task, KEY_INPUT_FRAME, c.frame);
        mpp_task_meta_set_packet(task, KEY_OUTPUT_PACKET, c.packet);
        mpp_task_meta_set_buffer(task, KEY_MOTION_INFO, mvb);
        if ((ret = c.mpi->enqueue(c.ctx, MPP_PORT_INPUT, task)) != MPP_OK) {
            std::fprintf(stderr, "mpp task input enqueue failed\n");
            break;
        }
        if ((ret = c.mpi->poll(c.ctx, MPP_PORT_OUTPUT, MPP_POLL_BLOCK)) != MPP_OK) {
            mpp_err("output poll ret %d\n", ret);
            break;
        }
        // Cleared so that the input task cannot pass the check after the output dequeue.
        task = nullptr;
        ret = c.mpi->dequeue(c.ctx, MPP_PORT_OUTPUT, &task);
        if (ret != MPP_OK || !task) {
            std::fprintf(stderr, "ret %d mpp task output dequeue failed\n", ret);
            ret = ret ? ret : -1;
            break;
        }
        mpp_task_meta_get_packet(task, KEY_OUTPUT_PACKET, &out);
        // The task has to go back to its port so that the coder can use it for later frames.
        if ((ret = c.mpi->enqueue(c.ctx, MPP_PORT_OUTPUT, task)) != MPP_OK) {
            std::fprintf(stderr, "mpp task output enqueue failed\n");
            // c.packet is left to ReleaseFrameState; deinitialising it here as well would release
            // it twice.
            if (out && out != c.packet) mpp_packet_deinit(&out);
            break;
        }
        // Length and flag are copied into dst now, before ReleaseFrameState gives up the packet.
        if (c.packet) {
            MEDIA_REQUIRE(out == c.packet);
            dst->SetValidDataSize(int(mpp_packet_get_length(out)));
            dst->SetUserFlag(mpp_packet_get_flag(out));
        }
        // The motion buffer gets the access unit's flag. No length is read back for it, so its
        // full size counts as valid.
        if (mvb) {
            MEDIA_REQUIRE(out);
            mv->SetUserFlag(mpp_packet_get_flag(out));
            mv->SetValidDataSize(int(mv->Size()));
        }
        if (out && out != c.packet) mpp_packet_deinit(&out);
        ret = 0;
    } while (false);
    ReleaseFrameState(pic, str, mvb);
    return ret;
}
