// Encodes single pictures to JPEG through libavcodec's mjpeg encoder. Control stores the settings,
// and Encode opens the encoder when none is open, so the input size must be set before the first
// picture. Each picture goes through CInputFrame into packed NV12, is split into planar 4:2:0,
// encoded, and copied into the output packet within the same call. A null m_Ctx is the sign that
// the encoder has to be opened again.
#define MODULE_TAG "mpp_jpege"

#include "mpp/jpeg_coder.h"

#include "mpp/mpp_packet.h"
#include "mpp/mpp_records.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}


CJpegCoder::CJpegCoder() {
    m_Prep.format = MPP_FMT_YUV420SP;
    m_Frame = av_frame_alloc();
    m_Pkt = av_packet_alloc();
}

CJpegCoder::~CJpegCoder() {
    Close();
    av_frame_free(&m_Frame);
    av_packet_free(&m_Pkt);
}

MPP_RET CJpegCoder::Control(MpiCmd cmd, MppParam param) {
    switch (cmd) {
        case MPP_ENC_SET_PREP_CFG: {
            auto* cfg = static_cast<const MppEncPrepCfg*>(param);
            if (!cfg) return MPP_ERR_NULL_PTR;
            if (cfg->change & MPP_ENC_PREP_CFG_CHANGE_INPUT) {
                // A bad size is refused before anything is stored, so the earlier size and format
                // stay in force and the open encoder is kept.
                if (cfg->width <= 0 || cfg->height <= 0) {
                    mpp_err("invalid input size %dx%d\n", cfg->width, cfg->height);
                    return MPP_ERR_VALUE;
                }
                m_Prep.width = cfg->width;
                m_Prep.height = cfg->height;
                m_Prep.hor_stride = cfg->hor_stride;
                m_Prep.ver_stride = cfg->ver_stride;
            }
            if (cfg->change & MPP_ENC_PREP_CFG_CHANGE_FORMAT) m_Prep.format = cfg->format;
            // Size is fixed when the encoder opens, so closing it makes the next Encode open one
            // with the new settings.
            Close();
            return MPP_OK;
        }
        case MPP_ENC_SET_CODEC_CFG: {
            auto* cfg = static_cast<const MppEncCodecCfg*>(param);
            if (!cfg) return MPP_ERR_NULL_PTR;
            if (cfg->coding != MPP_VIDEO_CodingMJPEG) {
                mpp_err("codec settings for coding %d on a JPEG encoder\n", int(cfg->coding));
                return MPP_ERR_VALUE;
            }
            // No reopening is needed: Encode sets the quality on each frame, so the new value
            // holds from the next picture. Values outside the range are clamped, 15 to 10 for
            // example.
            if (cfg->jpeg.change & MPP_ENC_JPEG_CFG_CHANGE_QP) m_Quant = std::clamp(cfg->jpeg.quant, 0, 10);
            return MPP_OK;
        }
        // Accepted without effect, as Encode finishes its work within the call.
        case MPP_ENC_PRE_ALLOC_BUFF:
        case MPP_SET_INPUT_BLOCK:
        case MPP_SET_OUTPUT_BLOCK:
        case MPP_SET_OUTPUT_BLOCK_TIMEOUT: return MPP_OK;
        default:
            mpp_err("unsupported JPEG encoder command 0x%08x\n", unsigned(cmd));
            return MPP_ERR_VALUE;
    }
}

// quant 0..10 onto mjpeg's quantiser scale 31..2 (lower is finer).
int CJpegCoder::QScale() const { return 31 - (m_Quant * 29) / 10; }

MPP_RET CJpegCoder::Open() {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec) {
        mpp_err("no mjpeg encoder in this libavcodec\n");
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
    m_Ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
    m_Ctx->time_base = AVRational{1, 25};
    m_Ctx->flags |= AV_CODEC_FLAG_QSCALE;
    // libavcodec takes the quantiser in lambda units, hence the factor. The default quant of 8
    // gives 31 - 232 / 10 = 8 with integer division.
    m_Ctx->global_quality = FF_QP2LAMBDA * QScale();
    // With one thread the packet is ready right after its frame is sent; frame threads would hold
    // pictures back, and Encode asks only once.
    m_Ctx->thread_count = 1;
    if (avcodec_open2(m_Ctx, codec, nullptr) < 0) {
        mpp_err("mjpeg open failed\n");
        avcodec_free_context(&m_Ctx);
        return MPP_ERR_INIT;
    }
    m_Pts = 0;
    return MPP_OK;
}

void CJpegCoder::Close() {
    if (m_Ctx) avcodec_free_context(&m_Ctx);
}

// Size, format and quant survive a reset; the next Encode reopens the encoder and m_Pts starts
// again from 0.
MPP_RET CJpegCoder::Reset() {
    Close();
    return MPP_OK;
}

MPP_RET CJpegCoder::Encode(MppFrame frame, MppPacket* packet, MppBuffer) {
    if (!m_Ctx) {
        if (MPP_RET ret = Open(); ret != MPP_OK) return ret;
    }
    if (MPP_RET ret = m_Input.Bind(frame, m_Prep.width, m_Prep.height, m_Prep.format); ret != MPP_OK)
        return ret;
    if (MPP_RET ret = m_Input.ToNV12(m_NV12); ret != MPP_OK) return ret;
    const int w = m_Prep.width, h = m_Prep.height;
    // Unref comes before the fields are filled because it resets them, and av_frame_get_buffer
    // expects a frame that holds no buffers yet.
    av_frame_unref(m_Frame);
    m_Frame->format = AV_PIX_FMT_YUVJ420P;
    m_Frame->width = w;
    m_Frame->height = h;
    if (av_frame_get_buffer(m_Frame, 0) < 0) return MPP_ERR_MALLOC;
    // De-interleave NV12 chroma into the planar form mjpeg takes; no range change, the
    // camera's pictures are full range.
    for (int y = 0; y < h; ++y)
        std::memcpy(m_Frame->data[0] + size_t(y) * m_Frame->linesize[0], m_NV12.data() + size_t(y) * w, w);
    const uint8_t* uv = m_NV12.data() + size_t(w) * h;
    for (int y = 0; y < (h + 1) / 2; ++y) {
        uint8_t* u = m_Frame->data[1] + size_t(y) * m_Frame->linesize[1];
        uint8_t* v = m_Frame->data[2] + size_t(y) * m_Frame->linesize[2];
        const uint8_t* s = uv + size_t(y) * w;
        // Both chroma loops round up. A width of 5 gives three columns, and the last takes U from
        // s[4] and V from s[3].
        for (int x = 0; x < (w + 1) / 2; ++x) {
            u[x] = s[2 * x];
            // An odd width has no V byte of its own for the last column within the row:
            // the one of the pair before stands in (neutral for a width of one).
            v[x] = 2 * x + 1 < w ? s[2 * x + 1] : (x > 0 ? s[2 * x - 1] : 128);
        }
    }
    m_Frame->quality = FF_QP2LAMBDA * QScale();
    m_Frame->pts = m_Pts++;
    int err = avcodec_send_frame(m_Ctx, m_Frame);
    // The encoder keeps its own reference to what it accepted, so the frame can be released
    // whether or not the send succeeded.
    av_frame_unref(m_Frame);
    if (err >= 0) err = avcodec_receive_packet(m_Ctx, m_Pkt);
    if (err < 0) {
        mpp_err("mjpeg gave no picture\n");
        return MPP_NOK;
    }
    MPP_RET ret = MPP_OK;
    if (!*packet) {
        *packet = mpp_packet_new_copy(m_Pkt->data, size_t(m_Pkt->size), MPP_PACKET_FLAG_INTRA);
        if (!*packet) ret = MPP_ERR_MALLOC;
    } else {
        MppPacketRecord* out = mpp_packet_record(*packet);
        // The caller's packet must already have an area, with size as its capacity. A picture that
        // does not fit is refused whole, leaving the area, length and flags untouched.
        if (!out->data || size_t(m_Pkt->size) > out->size) {
            mpp_err("picture of %d bytes does not fit the output buffer of %zu\n", m_Pkt->size,
                    out->size);
            ret = MPP_ERR_VALUE;
        } else {
            std::memcpy(out->data, m_Pkt->data, size_t(m_Pkt->size));
            out->pos = out->data;
            out->length = size_t(m_Pkt->size);
            out->flag |= MPP_PACKET_FLAG_INTRA;
        }
    }
    // Reached on success and on failed output alike, so the encoder's packet is released once its
    // bytes have been copied or refused.
    av_packet_unref(m_Pkt);
    return ret;
}
