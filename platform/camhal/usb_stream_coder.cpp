/*
 * Turns tight NV12 pictures into MJPEG or H.264 with libavcodec. Open builds the encoder context
 * plus one frame and one packet, which Encode reuses for each picture. The encoder is set up to
 * give a packet back for each picture sent, since Encode asks for it right after sending. Open
 * closes what was there before, so a coder can be reopened with another format or size.
 */
#include "camhal/usb_stream_coder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

UsbStreamCoder::~UsbStreamCoder() { Close(); }

bool UsbStreamCoder::Compressed(RK_FRMAE_FORMAT fmt) {
    return fmt == HAL_FRMAE_FMT_MJPEG || fmt == HAL_FRMAE_FMT_H264;
}

// The libav free functions reset the pointers to null, so closing twice does no harm and Encode
// returns 0 afterwards.
void UsbStreamCoder::Close() {
    if (m_Ctx) avcodec_free_context(&m_Ctx);
    av_frame_free(&m_Frame);
    av_packet_free(&m_Pkt);
}

bool UsbStreamCoder::Open(RK_FRMAE_FORMAT fmt, int width, int height, unsigned int fps) {
    Close();
    if (!Compressed(fmt) || width <= 0 || height <= 0) return false;
    const bool jpeg = fmt == HAL_FRMAE_FMT_MJPEG;
    const AVCodec* codec = jpeg ? avcodec_find_encoder(AV_CODEC_ID_MJPEG) : avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        HAL_LOGE("usb camera: no %s encoder", jpeg ? "mjpeg" : "libx264");
        return false;
    }
    m_Ctx = avcodec_alloc_context3(codec);
    m_Frame = av_frame_alloc();
    m_Pkt = av_packet_alloc();
    if (!m_Ctx || !m_Frame || !m_Pkt) {
        Close();
        return false;
    }
    // A rate of 0 or above 120 falls back to 30.
    const int rate = fps > 0 && fps <= 120 ? int(fps) : 30;
    m_Ctx->width = width;
    m_Ctx->height = height;
    // One tick is one frame, which matches m_Pts rising by one per picture.
    m_Ctx->time_base = AVRational{1, rate};
    m_Ctx->framerate = AVRational{rate, 1};
    // Frame threading would hold pictures back and delay the packets.
    m_Ctx->thread_count = 1;
    if (jpeg) {
        m_Ctx->pix_fmt = AV_PIX_FMT_YUVJ422P;
        m_Ctx->flags |= AV_CODEC_FLAG_QSCALE;
        m_Ctx->global_quality = FF_QP2LAMBDA * 4;
    } else {
        // Headers in the stream (no global header), so that x264 repeats them at each IDR.
        m_Ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        // At one key frame per rate pictures, a viewer can join within a second.
        m_Ctx->gop_size = rate;
        // B-frames would make the encoder wait for later pictures.
        m_Ctx->max_b_frames = 0;
        m_Ctx->bit_rate = 2000000;
        // Private options have to be set before avcodec_open2 to take effect.
        av_opt_set(m_Ctx->priv_data, "preset", "ultrafast", 0);
        av_opt_set(m_Ctx->priv_data, "tune", "zerolatency", 0);
    }
    if (avcodec_open2(m_Ctx, codec, nullptr) < 0) {
        HAL_LOGE("usb camera: encoder for %dx%d does not open", width, height);
        Close();
        return false;
    }
    // av_frame_get_buffer sizes the planes from these three fields, so they come first.
    m_Frame->format = m_Ctx->pix_fmt;
    m_Frame->width = width;
    m_Frame->height = height;
    if (av_frame_get_buffer(m_Frame, 0) < 0) {
        Close();
        return false;
    }
    m_Fmt = fmt;
    m_W = width;
    m_H = height;
    m_Pts = 0;
    return true;
}

size_t UsbStreamCoder::Encode(const uint8_t* nv12, uint8_t* out, size_t cap) {
    // The encoder may still hold a reference to the last picture's buffer; this gives the frame
    // its own before it is overwritten.
    if (!m_Ctx || av_frame_make_writable(m_Frame) < 0) return 0;
    const int w = m_W, h = m_H;
    // Copies row by row because linesize may be padded beyond the width.
    for (int y = 0; y < h; ++y) std::memcpy(m_Frame->data[0] + size_t(y) * m_Frame->linesize[0], nv12 + size_t(y) * w, w);
    const uint8_t* uv = nv12 + size_t(w) * h;
    // 4:2:2 repeats each chroma row of the 4:2:0 scene.
    const bool full_rows = m_Fmt == HAL_FRMAE_FMT_MJPEG;
    const int rows = full_rows ? h : h / 2;
    for (int y = 0; y < rows; ++y) {
        // At h = 480, MJPEG fills 480 chroma rows, with rows 0 and 1 both from source row 0, and
        // H.264 fills 240.
        const uint8_t* s = uv + size_t(full_rows ? y / 2 : y) * w;
        uint8_t* u = m_Frame->data[1] + size_t(y) * m_Frame->linesize[1];
        uint8_t* v = m_Frame->data[2] + size_t(y) * m_Frame->linesize[2];
        for (int x = 0; x < w / 2; ++x) {
            u[x] = s[2 * x];
            v[x] = s[2 * x + 1];
        }
    }
    m_Frame->pts = m_Pts++;
    int err = avcodec_send_frame(m_Ctx, m_Frame);
    if (err >= 0) err = avcodec_receive_packet(m_Ctx, m_Pkt);
    if (err < 0) return 0;
    size_t n = size_t(m_Pkt->size);
    // A packet that does not fit is dropped whole rather than cut, and still unreferenced below.
    if (n > cap) n = 0;
    else std::memcpy(out, m_Pkt->data, n);
    av_packet_unref(m_Pkt);
    return n;
}
