// Encodes pictures to H.264 with libx264 through libavcodec, giving one slice packet for each
// frame. Control stores settings and raises m_Reopen where the open context can't follow them; the
// next Encode or GetExtraInfo then builds a new context. Encode binds the frame, makes a private
// NV12 copy when the format or an overlay needs one, fills the motion buffer if given, and sends
// the picture and collects its packet in the same call. Parameter sets are not in those packets;
// GetExtraInfo returns them. Nothing here locks, so calls on one coder must not overlap.
#define MODULE_TAG "mpp_h264e"

#include "mpp/h264_coder.h"

#include "mpp/mpp_buffer.h"
#include "mpp/mpp_frame.h"
#include "mpp/mpp_packet.h"
#include "mpp/mpp_records.h"

#include <algorithm>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}


namespace {
constexpr int kDefaultGop = 250;
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// Does nothing because the memory belongs to the caller or to m_Private. Passing null instead
// would make libavutil free the picture with its default callback.
void keep_caller_memory(void*, uint8_t*) {}

// Numbers other than 66 and 77 count as High, and Open picks its entropy coder and transform
// options by the same rule.
const char* profile_name(int profile) {
    switch (profile) {
        case 66: return "baseline";
        case 77: return "main";
        default: return "high";
    }
}

std::string av_error(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof(text));
    return text;
}

// Start of the first slice NAL unit (type 1 or 5) in an Annex B buffer, its length in
// *len (start code not included), or null when there is none.
const uint8_t* find_slice(const uint8_t* p, size_t size, size_t* len, int* type) {
    // Example: in 00 00 00 01 65 AA 00 00 00 01 41 the first match is at i = 1, so the unit starts
    // at offset 4 with type 0x65 & 0x1F = 5. The next match is at i = 7; the zero before it is
    // dropped, so the unit ends at 6 and *len is 2.
    size_t i = 0;
    const uint8_t* nal = nullptr;
    while (i + 3 <= size) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            const uint8_t* start = p + i + 3;
            if (nal) {
                // The previous unit ends here, less the zero byte of a 4-byte start code.
                const uint8_t* end = p + i;
                if (end > nal && end[-1] == 0) --end;
                *len = size_t(end - nal);
                return nal;
            }
            // A start code at the very end of the buffer has no header byte to read. Units of
            // other types, such as parameter sets (7 and 8), leave nal null and the search goes
            // on.
            if (start < p + size) {
                const int t = start[0] & 0x1F;
                if (t == 1 || t == 5) {
                    nal = start;
                    *type = t;
                }
            }
            i += 3;
        } else {
            ++i;
        }
    }
    // No start code follows the slice, so it runs to the end of the buffer.
    if (nal) *len = size_t(p + size - nal);
    return nal;
}
}  // namespace

CH264Coder::CH264Coder() {
    // Starting values for a caller that sets only some groups: 30 frames a second, 2 Mbit/s, High
    // profile with CABAC. No picture size is given here; it has to come through SetPrep before
    // Open can succeed.
    m_Prep.format = MPP_FMT_YUV420SP;
    m_Rc.fps_in_num = m_Rc.fps_out_num = 30;
    m_Rc.fps_in_denorm = m_Rc.fps_out_denorm = 1;
    m_Rc.gop = 30;
    m_Rc.bps_target = 2000000;
    m_Rc.bps_max = 3000000;
    m_Rc.bps_min = 1000000;
    m_Codec.profile = 100;
    m_Codec.level = 40;
    m_Codec.entropy_coding_mode = 1;
    m_Frame = av_frame_alloc();
    m_Pkt = av_packet_alloc();
}

CH264Coder::~CH264Coder() {
    Close();
    av_frame_free(&m_Frame);
    av_packet_free(&m_Pkt);
    if (m_ExtraPacket) mpp_packet_deinit(&m_ExtraPacket);
}

MPP_RET CH264Coder::Control(MpiCmd cmd, MppParam param) {
    switch (cmd) {
        case MPP_ENC_SET_PREP_CFG: return SetPrep(static_cast<const MppEncPrepCfg*>(param));
        case MPP_ENC_SET_RC_CFG: return SetRc(static_cast<const MppEncRcCfg*>(param));
        case MPP_ENC_SET_CODEC_CFG: return SetCodec(static_cast<const MppEncCodecCfg*>(param));
        // The request stands until Encode marks a picture with it, so an Encode that fails while
        // opening or binding does not use it up.
        case MPP_ENC_SET_IDR_FRAME: m_ForceIdr = true; return MPP_OK;
        case MPP_ENC_SET_OSD_PLT_CFG:
            if (!param) return MPP_ERR_NULL_PTR;
            m_Osd.SetPalette(static_cast<const MppEncOSDPlt*>(param)->buf);
            return MPP_OK;
        case MPP_ENC_SET_OSD_DATA_CFG: return m_Osd.SetData(static_cast<const MppEncOSDData*>(param));
        case MPP_ENC_GET_EXTRA_INFO: return GetExtraInfo(static_cast<MppPacket*>(param));
        // These are accepted but store nothing. QP limits that reach the encoder come with
        // MPP_ENC_SET_CODEC_CFG.
        case MPP_ENC_PRE_ALLOC_BUFF:
        case MPP_ENC_SET_QP_RANGE:
        case MPP_SET_INPUT_BLOCK:
        case MPP_SET_OUTPUT_BLOCK:
        case MPP_SET_OUTPUT_BLOCK_TIMEOUT: return MPP_OK;
        default:
            mpp_err("unsupported encoder command 0x%08x\n", unsigned(cmd));
            return MPP_ERR_VALUE;
    }
}

MPP_RET CH264Coder::SetPrep(const MppEncPrepCfg* cfg) {
    if (!cfg) return MPP_ERR_NULL_PTR;
    if (cfg->change & MPP_ENC_PREP_CFG_CHANGE_INPUT) {
        // NV12 halves the chroma in both directions, so odd sizes are refused, before any field
        // has been stored.
        if (cfg->width <= 0 || cfg->height <= 0 || (cfg->width & 1) || (cfg->height & 1)) {
            mpp_err("invalid input size %dx%d\n", cfg->width, cfg->height);
            return MPP_ERR_VALUE;
        }
        if (cfg->width != m_Prep.width || cfg->height != m_Prep.height) m_Reopen = true;
        m_Prep.width = cfg->width;
        m_Prep.height = cfg->height;
        m_Prep.hor_stride = cfg->hor_stride;
        m_Prep.ver_stride = cfg->ver_stride;
    }
    // A new format needs no reopen: the context takes NV12 whatever the input is, and the format
    // is passed to Bind with each frame.
    if (cfg->change & MPP_ENC_PREP_CFG_CHANGE_FORMAT) m_Prep.format = cfg->format;
    // Rotation, noise reduction and sharpening are the hardware's pre-processing; the
    // host encodes the picture as it comes.
    if (cfg->change & MPP_ENC_PREP_CFG_CHANGE_ROTATION) m_Prep.rotation = cfg->rotation;
    if (cfg->change & MPP_ENC_PREP_CFG_CHANGE_DENOISE) m_Prep.denoise = cfg->denoise;
    if (cfg->change & MPP_ENC_PREP_CFG_CHANGE_SHARPEN) m_Prep.sharpen = cfg->sharpen;
    return MPP_OK;
}

MPP_RET CH264Coder::SetRc(const MppEncRcCfg* cfg) {
    if (!cfg) return MPP_ERR_NULL_PTR;
    const uint32_t change = uint32_t(cfg->change);
    // Changes are gathered in a copy, so a refused call leaves the current settings whole.
    MppEncRcCfg next = m_Rc;
    if (change & MPP_ENC_RC_CFG_CHANGE_RC_MODE) next.rc_mode = cfg->rc_mode;
    if (change & MPP_ENC_RC_CFG_CHANGE_QUALITY) next.quality = cfg->quality;
    if (change & MPP_ENC_RC_CFG_CHANGE_BPS) {
        next.bps_target = cfg->bps_target;
        next.bps_max = cfg->bps_max;
        next.bps_min = cfg->bps_min;
    }
    if (change & MPP_ENC_RC_CFG_CHANGE_FPS_IN) {
        next.fps_in_flex = cfg->fps_in_flex;
        next.fps_in_num = cfg->fps_in_num;
        next.fps_in_denorm = cfg->fps_in_denorm;
    }
    if (change & MPP_ENC_RC_CFG_CHANGE_FPS_OUT) {
        next.fps_out_flex = cfg->fps_out_flex;
        next.fps_out_num = cfg->fps_out_num;
        next.fps_out_denorm = cfg->fps_out_denorm;
    }
    if (change & MPP_ENC_RC_CFG_CHANGE_GOP) next.gop = cfg->gop;
    if (change & MPP_ENC_RC_CFG_CHANGE_SKIP_CNT) next.skip_cnt = cfg->skip_cnt;
    if (next.rc_mode != MPP_ENC_RC_MODE_VBR && next.rc_mode != MPP_ENC_RC_MODE_CBR) {
        mpp_err("unsupported rate-control mode %d\n", next.rc_mode);
        return MPP_ERR_VALUE;
    }
    // The three rates are checked together after merging. With a maximum of 3000000, a target of
    // 4000000 is refused; a maximum equal to the target passes.
    if (next.bps_target <= 0 || next.bps_max < next.bps_target || next.bps_min > next.bps_target) {
        mpp_err("invalid bit rates target %d max %d min %d\n", next.bps_target, next.bps_max,
                next.bps_min);
        return MPP_ERR_VALUE;
    }
    if (next.fps_out_num <= 0 || next.fps_out_denorm <= 0) {
        mpp_err("invalid output frame rate %d/%d\n", next.fps_out_num, next.fps_out_denorm);
        return MPP_ERR_VALUE;
    }
    // libx264's own reconfiguration does not move the rate of a running encoder in any
    // useful time, so every change reopens it: the change holds from the next frame, which
    // starts a new GOP with an IDR.
    if (std::memcmp(&next, &m_Rc, sizeof(next)) != 0) m_Reopen = true;
    m_Rc = next;
    return MPP_OK;
}

// Unlike SetRc this reopens the encoder on every accepted call, even when the values are the same,
// so the next frame starts a new GOP. The QP values are stored as given and clamped in Open.
MPP_RET CH264Coder::SetCodec(const MppEncCodecCfg* cfg) {
    if (!cfg) return MPP_ERR_NULL_PTR;
    if (cfg->coding != MPP_VIDEO_CodingAVC) {
        mpp_err("codec settings for coding %d on an H.264 encoder\n", int(cfg->coding));
        return MPP_ERR_VALUE;
    }
    const MppEncH264Cfg& h = cfg->h264;
    if (h.change & MPP_ENC_H264_CFG_CHANGE_PROFILE) {
        m_Codec.profile = h.profile;
        m_Codec.level = h.level;
    }
    if (h.change & MPP_ENC_H264_CFG_CHANGE_ENTROPY) {
        m_Codec.entropy_coding_mode = h.entropy_coding_mode;
        m_Codec.cabac_init_idc = h.cabac_init_idc;
    }
    if (h.change & MPP_ENC_H264_CFG_CHANGE_QP_LIMIT) {
        m_Codec.qp_init = h.qp_init;
        m_Codec.qp_max = h.qp_max;
        m_Codec.qp_min = h.qp_min;
        m_Codec.qp_max_step = h.qp_max_step;
    }
    m_Reopen = true;
    return MPP_OK;
}

// Builds a context from the stored settings. Any old context must be closed first, because m_Ctx
// is overwritten. m_Reopen is cleared only on success, so after a failure the next Encode tries
// again.
MPP_RET CH264Coder::Open() {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        mpp_err("no libx264 encoder in this libavcodec\n");
        return MPP_ERR_INIT;
    }
    if (m_Prep.width <= 0 || m_Prep.height <= 0) {
        mpp_err("encoder opened before its input size was set\n");
        return MPP_ERR_INIT;
    }
    m_Ctx = avcodec_alloc_context3(codec);
    if (!m_Ctx) return MPP_ERR_MALLOC;
    m_Ctx->width = m_Prep.width;
    m_Ctx->height = m_Prep.height;
    m_Ctx->pix_fmt = AV_PIX_FMT_NV12;
    // The time base is the inverse of the frame rate, so at 30/1 one tick is 1/30 s and pts can
    // simply count frames.
    m_Ctx->time_base = AVRational{m_Rc.fps_out_denorm, m_Rc.fps_out_num};
    m_Ctx->framerate = AVRational{m_Rc.fps_out_num, m_Rc.fps_out_denorm};
    // To libavcodec a gop_size of 0 means key frames only, so 0 or less is replaced by the
    // default.
    m_Ctx->gop_size = m_Rc.gop > 0 ? m_Rc.gop : kDefaultGop;
    // B-frames or frame threads would hold pictures back, and Encode, which asks for the packet
    // right after sending the frame, would get none.
    m_Ctx->max_b_frames = 0;
    m_Ctx->thread_count = 1;
    // Puts the parameter sets into extradata, where GetExtraInfo reads them, instead of in front
    // of key frames.
    m_Ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (m_Codec.level > 0) m_Ctx->level = m_Codec.level;
    const bool cqp = m_Rc.quality == MPP_ENC_RC_QUALITY_CQP;
    if (!cqp) {
        m_Ctx->bit_rate = m_Rc.bps_target;
        m_Ctx->rc_max_rate = m_Rc.bps_max;
        // The buffer is in bits and sets how far the rate may swing. With a target of 2000000 and
        // a maximum of 3000000, CBR gets 2000000 and VBR 3000000.
        m_Ctx->rc_buffer_size =
            m_Rc.rc_mode == MPP_ENC_RC_MODE_CBR ? m_Rc.bps_target : m_Rc.bps_max;
    }
    // H.264 QPs for 8-bit video run from 0 to 51. Limits of 10 and 60 become 10 and 51; limits of
    // 40 and 30 are ignored, as is a maximum of 0 or less, and libavcodec's defaults stay.
    const int qmin = std::clamp(m_Codec.qp_min, 0, 51), qmax = std::clamp(m_Codec.qp_max, 0, 51);
    if (m_Codec.qp_max > 0 && qmin <= qmax) {
        m_Ctx->qmin = qmin;
        m_Ctx->qmax = qmax;
    }
    if (m_Codec.qp_max_step > 0) m_Ctx->max_qdiff = std::min(m_Codec.qp_max_step, 51);

    // One slice per frame, no look-ahead and no scene cuts, so that each frame gives one
    // packet at once and key frames come only at the GOP and on request.
    std::string params = "sliced-threads=0:slices=1:scenecut=0:repeat-headers=0:aud=0";
    const int profile = m_Codec.profile;
    // Profiles 66 and 77 get CAVLC whatever entropy_coding_mode says; only the others follow it.
    const bool cabac = profile == 100 || (profile != 66 && profile != 77) ?
                           m_Codec.entropy_coding_mode != 0 : false;
    // The ultrafast preset turns off the tools that set Main and High apart, and x264 signals the
    // lowest profile covering the tools in use. One tool is therefore switched back on for each of
    // them.
    if (profile == 77) params += ":weightp=1";   // Main signalled even with CAVLC
    if (profile != 66 && profile != 77) params += ":8x8dct=1";
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "preset", "ultrafast", 0);
    av_dict_set(&opts, "tune", "zerolatency", 0);
    av_dict_set(&opts, "profile", profile_name(profile), 0);
    av_dict_set(&opts, "coder", cabac ? "cabac" : "cavlc", 0);
    av_dict_set(&opts, "forced-idr", "1", 0);
    av_dict_set(&opts, "x264-params", params.c_str(), 0);
    // Constant QP replaces the bit rates, which were left unset above. A qp_init of 60 becomes 51.
    if (cqp) av_dict_set_int(&opts, "qp", std::clamp(m_Codec.qp_init, 0, 51), 0);
    int err = avcodec_open2(m_Ctx, codec, &opts);
    // avcodec_open2 leaves the entries it did not use in opts, so the dictionary is freed whether
    // or not the open worked.
    av_dict_free(&opts);
    if (err < 0) {
        mpp_err("libx264 open failed: %s\n", av_error(err).c_str());
        avcodec_free_context(&m_Ctx);
        return MPP_ERR_INIT;
    }
    m_Reopen = false;
    // Packet timestamps start again at 0 with each new context.
    m_Pts = 0;
    return MPP_OK;
}

void CH264Coder::Close() {
    // avcodec_free_context also sets m_Ctx to null, which is what Encode and GetExtraInfo test.
    if (m_Ctx) avcodec_free_context(&m_Ctx);
}

// Opens the encoder if needed, so the parameter sets can be had before the first frame and match
// the latest settings. The packet stays the coder's: the next successful call or the destructor
// deinits it, so the caller must neither keep nor deinit it.
MPP_RET CH264Coder::GetExtraInfo(MppPacket* out) {
    if (!out) return MPP_ERR_NULL_PTR;
    *out = nullptr;
    if (!m_Ctx || m_Reopen) {
        Close();
        if (MPP_RET ret = Open(); ret != MPP_OK) return ret;
    }
    if (!m_Ctx->extradata || m_Ctx->extradata_size <= 0) return MPP_NOK;
    if (m_ExtraPacket) mpp_packet_deinit(&m_ExtraPacket);
    m_ExtraPacket = mpp_packet_new_copy(m_Ctx->extradata, size_t(m_Ctx->extradata_size),
                                        MPP_PACKET_FLAG_EXTRA_DATA);
    if (!m_ExtraPacket) return MPP_ERR_MALLOC;
    *out = m_ExtraPacket;
    return MPP_OK;
}

// Drops the context, the motion state and any overlay. The settings and a waiting IDR request
// remain for the next Encode.
MPP_RET CH264Coder::Reset() {
    Close();
    m_Reopen = true;
    m_Motion.Reset();
    m_Osd.Release();
    return MPP_OK;
}

MPP_RET CH264Coder::Encode(MppFrame frame, MppPacket* packet, MppBuffer motion) {
    MPP_RET ret = MPP_OK;
    if (!m_Ctx || m_Reopen) {
        Close();
        ret = Open();
    }
    if (ret == MPP_OK) ret = m_Input.Bind(frame, m_Prep.width, m_Prep.height, m_Prep.format);
    // The overlay is released on the failure paths too, so that one meant for this picture does
    // not turn up on the next.
    if (ret != MPP_OK) {
        m_Osd.Release();
        return ret;
    }
    const int w = m_Prep.width, h = m_Prep.height;
    const uint8_t* luma = m_Input.Luma();
    const uint8_t* chroma = m_Input.Chroma();
    int stride = m_Input.HorStride();
    if (!m_Input.IsNV12() || m_Osd.Pending()) {
        // Never draw into the caller's frame: it is the camera's buffer, shared with others.
        if ((ret = m_Input.ToNV12(m_Private)) != MPP_OK) {
            m_Osd.Release();
            return ret;
        }
        m_Osd.Blend(m_Private.data(), w, h);
        // The private copy is packed without padding: at 640x480 the chroma starts at byte 307200
        // and the stride is 640.
        luma = m_Private.data();
        chroma = luma + size_t(w) * h;
        stride = w;
    }
    m_Osd.Release();
    // Runs on the luma that will be encoded, so a blended overlay counts as picture content in the
    // motion data.
    if (void* mv = mpp_buffer_get_ptr(motion))
        m_Motion.Compute(luma, stride, w, h, static_cast<uint8_t*>(mv), mpp_buffer_get_size(motion));

    av_frame_unref(m_Frame);
    m_Frame->format = AV_PIX_FMT_NV12;
    m_Frame->width = w;
    m_Frame->height = h;
    m_Frame->data[0] = const_cast<uint8_t*>(luma);
    m_Frame->data[1] = const_cast<uint8_t*>(chroma);
    // The interleaved chroma row of NV12 has as many bytes as a luma row, so both planes share one
    // stride.
    m_Frame->linesize[0] = m_Frame->linesize[1] = stride;
    // A reference without a free, so that libavcodec takes the picture as it is instead of
    // copying it; the encoder has copied it by the time the packet comes out.
    m_Frame->buf[0] = av_buffer_create(m_Frame->data[0], size_t(stride) * h, keep_caller_memory,
                                       nullptr, AV_BUFFER_FLAG_READONLY);
    if (!m_Frame->buf[0]) return MPP_ERR_MALLOC;
    m_Frame->pts = m_Pts++;
    m_Frame->pict_type = m_ForceIdr ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    m_ForceIdr = false;
    int err = avcodec_send_frame(m_Ctx, m_Frame);
    // libavcodec holds its own reference by now, so ours is dropped before the result is looked
    // at.
    av_frame_unref(m_Frame);
    if (err < 0) {
        mpp_err("frame not taken by libx264: %s\n", av_error(err).c_str());
        return MPP_NOK;
    }
    err = avcodec_receive_packet(m_Ctx, m_Pkt);
    if (err < 0) {
        mpp_err("no packet for the frame: %s\n", av_error(err).c_str());
        return MPP_NOK;
    }
    ret = EmitNal(m_Pkt, packet);
    // EmitNal has copied the bytes, so the packet can be emptied for the next frame.
    av_packet_unref(m_Pkt);
    return ret;
}

// Passes on only the first slice unit, behind a 4-byte start code; other units in the packet are
// left out. A slice of 1000 bytes gives 1004. Type 5 is an IDR slice and sets the intra flag.
MPP_RET CH264Coder::EmitNal(const AVPacket* pkt, MppPacket* packet) {
    size_t len = 0;
    int type = 0;
    const uint8_t* nal = find_slice(pkt->data, size_t(pkt->size), &len, &type);
    if (!nal || len == 0) {
        mpp_err("encoded frame without a slice\n");
        return MPP_NOK;
    }
    const size_t total = sizeof(kStartCode) + len;
    const uint32_t flag = type == 5 ? MPP_PACKET_FLAG_INTRA : 0;
    if (!*packet) {
        std::string bytes(reinterpret_cast<const char*>(kStartCode), sizeof(kStartCode));
        bytes.append(reinterpret_cast<const char*>(nal), len);
        *packet = mpp_packet_new_copy(bytes.data(), bytes.size(), flag);
        if (!*packet) return MPP_ERR_MALLOC;
        mpp_packet_set_pts(*packet, pkt->pts);
        return MPP_OK;
    }
    MppPacketRecord* out = mpp_packet_record(*packet);
    // Checked before anything is written, so a packet that is too small keeps its old contents.
    if (!out->data || total > out->size) {
        mpp_err("access unit of %zu bytes does not fit the output buffer of %zu\n", total,
                out->size);
        return MPP_ERR_VALUE;
    }
    std::memcpy(out->data, kStartCode, sizeof(kStartCode));
    std::memcpy(out->data + sizeof(kStartCode), nal, len);
    out->pos = out->data;
    out->length = total;
    // The caller may reuse a packet that last held a key frame, so the intra bit is cleared before
    // being set afresh; the other flags are kept.
    out->flag = (out->flag & ~uint32_t(MPP_PACKET_FLAG_INTRA)) | flag;
    out->pts = pkt->pts;
    return MPP_OK;
}
