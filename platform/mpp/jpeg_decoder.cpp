// Decodes one JPEG picture per call through libavcodec and writes it into the buffer already
// attached to the output frame. Encode checks the task, opens the codec context on first use,
// sends the packet, receives one picture and passes it to Store, which picks the layout, checks
// the room and copies. The AVFrame and AVPacket are reused between calls, while the codec context
// is dropped after a failed decode and opened again by the next call. Picture failures show in the
// frame's errinfo with MPP_OK; null arguments and a failed open come back as return codes.
#define MODULE_TAG "mpp_jpegd"

#include "mpp/jpeg_decoder.h"

#include "mpp/mpp_buffer.h"
#include "mpp/mpp_frame.h"
#include "mpp/mpp_packet.h"
#include "mpp/mpp_records.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace {
// Rounds up to a multiple of 16: 1080 gives 1088, and 1920 stays 1920.
uint32_t align16(uint32_t v) { return (v + 15) & ~15u; }

// Goes row by row because the two strides may differ; only w bytes of a row are written, so the
// padding up to dst_stride keeps its old content.
void copy_plane(uint8_t* dst, size_t dst_stride, const uint8_t* src, int src_stride, int w, int h) {
    for (int y = 0; y < h; ++y) std::memcpy(dst + size_t(y) * dst_stride, src + size_t(y) * src_stride, size_t(w));
}

// Interleaves planar U and V rows into one semi-planar chroma plane.
void interleave(uint8_t* dst, size_t dst_stride, const AVFrame* f, int cw, int ch) {
    // cw and ch count chroma samples, so an output row takes 2 * cw bytes, with U at even offsets
    // and V at odd ones.
    for (int y = 0; y < ch; ++y) {
        const uint8_t* u = f->data[1] + size_t(y) * f->linesize[1];
        const uint8_t* v = f->data[2] + size_t(y) * f->linesize[2];
        uint8_t* d = dst + size_t(y) * dst_stride;
        for (int x = 0; x < cw; ++x) {
            d[2 * x] = u[x];
            d[2 * x + 1] = v[x];
        }
    }
}

void mark_error(MppFrame frame) { mpp_frame_record(frame)->errinfo = 1; }
}  // namespace

CJpegDecoder::CJpegDecoder() {
    m_Frame = av_frame_alloc();
    m_Pkt = av_packet_alloc();
}

CJpegDecoder::~CJpegDecoder() {
    if (m_Ctx) avcodec_free_context(&m_Ctx);
    av_frame_free(&m_Frame);
    av_packet_free(&m_Pkt);
}

MPP_RET CJpegDecoder::Control(MpiCmd cmd, MppParam param) {
    switch (cmd) {
        case MPP_DEC_SET_FRAME_INFO: {
            if (!param) return MPP_ERR_NULL_PTR;
            m_InfoWidth = mpp_frame_get_width(param);
            m_InfoHeight = mpp_frame_get_height(param);
            return MPP_OK;
        }
        case MPP_SET_INPUT_BLOCK:
        case MPP_SET_OUTPUT_BLOCK:
        case MPP_SET_OUTPUT_BLOCK_TIMEOUT: return param ? MPP_OK : MPP_ERR_NULL_PTR;
        default:
            mpp_err("unsupported JPEG decoder command 0x%08x\n", unsigned(cmd));
            return MPP_ERR_VALUE;
    }
}

MPP_RET CJpegDecoder::Open() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    if (!codec) {
        mpp_err("no mjpeg decoder in this libavcodec\n");
        return MPP_ERR_INIT;
    }
    m_Ctx = avcodec_alloc_context3(codec);
    if (!m_Ctx) return MPP_ERR_MALLOC;
    // Frame threading in libavcodec delays output, and Encode expects the picture from one receive
    // right after one send.
    m_Ctx->thread_count = 1;
    // A damaged picture is an error, not a picture patched up from what could be read.
    m_Ctx->err_recognition = AV_EF_EXPLODE | AV_EF_BITSTREAM | AV_EF_BUFFER;
    if (avcodec_open2(m_Ctx, codec, nullptr) < 0) {
        mpp_err("mjpeg decoder open failed\n");
        // Freeing also nulls m_Ctx, so the next Encode tries to open again instead of using a
        // context that never opened.
        avcodec_free_context(&m_Ctx);
        return MPP_ERR_INIT;
    }
    return MPP_OK;
}

bool CJpegDecoder::Store(MppFrame frame) {
    const AVFrame* f = m_Frame;
    const int w = f->width, h = f->height;
    const uint32_t hs = align16(uint32_t(w)), vs = align16(uint32_t(h));
    MppFrameFormat fmt;
    // Halves round up so that an odd last column or row keeps its chroma: a width of 35 gives 18
    // samples, 36 bytes interleaved, which still fits the stride of 48.
    int cw = (w + 1) / 2, ch = (h + 1) / 2;
    size_t chroma_rows;
    switch (f->format) {
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUV420P: fmt = MPP_FMT_YUV420SP; chroma_rows = vs / 2; break;
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUV422P: fmt = MPP_FMT_YUV422SP; ch = h; chroma_rows = vs; break;
        case AV_PIX_FMT_YUVJ444P:
        // Full-width chroma needs 2 * hs bytes for a row of pairs, counted here as twice as many
        // rows of hs bytes.
        case AV_PIX_FMT_YUV444P: fmt = MPP_FMT_YUV444SP; cw = w; ch = h; chroma_rows = size_t(vs) * 2; break;
        case AV_PIX_FMT_GRAY8: fmt = MPP_FMT_YUV400; ch = 0; chroma_rows = 0; break;
        default:
            mpp_err("picture layout %d is not decoded\n", f->format);
            return false;
    }
    MppBuffer buf = mpp_frame_get_buffer(frame);
    // A 1920x1080 4:2:0 picture has hs 1920 and vs 1088: 2088960 luma bytes plus 1920 * 544 =
    // 1044480 chroma bytes, 3133440 in all.
    const size_t need = size_t(hs) * vs + size_t(hs) * chroma_rows;
    const size_t have = mpp_buffer_get_size(buf);
    auto* dst = static_cast<uint8_t*>(mpp_buffer_get_ptr(buf));
    // Tested before the first write, so a refused picture changes neither the buffer nor the
    // frame's size, strides and format.
    if (!dst || need > have) {
        mpp_err("picture %dx%d needs %zu bytes, the output buffer holds %zu\n", w, h, need, have);
        return false;
    }
    copy_plane(dst, hs, f->data[0], f->linesize[0], w, h);
    // Chroma starts after vs rows, not h, to match the ver_stride reported below. A grey picture
    // has ch 0 and no U or V planes to read.
    if (ch > 0) interleave(dst + size_t(hs) * vs, fmt == MPP_FMT_YUV444SP ? size_t(hs) * 2 : hs, f, cw, ch);
    MppFrameRecord* rec = mpp_frame_record(frame);
    rec->width = uint32_t(w);
    rec->height = uint32_t(h);
    rec->hor_stride = hs;
    rec->ver_stride = vs;
    rec->fmt = fmt;
    return true;
}

MPP_RET CJpegDecoder::Encode(MppFrame frame, MppPacket* packet, MppBuffer) {
    if (!frame || !packet || !*packet) {
        mpp_err("decoding task without its packet or frame\n");
        return MPP_ERR_NULL_PTR;
    }
    MppFrameRecord* out = mpp_frame_record(frame);
    // Cleared first, so that a frame used again does not carry the mark of an earlier picture.
    out->errinfo = 0;
    if (!out->buffer) {
        mpp_err("decoding task without an output buffer\n");
        mark_error(frame);
        // MPP_OK keeps the task: on any other result api_enqueue discards it, and the caller could
        // not dequeue the output to find the mark.
        return MPP_OK;
    }
    if (!m_Ctx) {
        if (MPP_RET ret = Open(); ret != MPP_OK) return ret;
    }
    MppPacketRecord* in = mpp_packet_record(*packet);
    // A packet built on a buffer holds the whole buffer.
    const size_t len = in->length ? in->length : in->size;
    // AVPacket holds its size as an int, so the length has to fit before the cast below.
    if (!in->pos || len == 0 || len > size_t(INT32_MAX)) {
        mark_error(frame);
        return MPP_OK;
    }
    av_packet_unref(m_Pkt);
    m_Pkt->data = in->pos;
    m_Pkt->size = int(len);
    av_frame_unref(m_Frame);
    int err = avcodec_send_packet(m_Ctx, m_Pkt);
    if (err >= 0) err = avcodec_receive_frame(m_Ctx, m_Frame);
    // The packet only borrowed the caller's bytes, so the reused AVPacket must not go on pointing
    // at them after the call.
    m_Pkt->data = nullptr;
    m_Pkt->size = 0;
    // libavcodec can return a picture and still flag errors in it, so a successful receive alone
    // is not enough.
    if (err < 0 || m_Frame->decode_error_flags) {
        mpp_err("picture of %zu bytes does not decode\n", len);
        // The decoder keeps no state between pictures worth keeping after a failure.
        avcodec_free_context(&m_Ctx);
        mark_error(frame);
    } else if (!Store(frame)) {
        mark_error(frame);
    }
    av_frame_unref(m_Frame);
    return MPP_OK;
}
