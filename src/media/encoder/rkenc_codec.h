#pragma once
// The program's H.264 encoder codec ("h264_mpp") over the hardware coder, with an encoder
// codec's contract, since this FFmpeg cannot take a codec from outside: rkenc_init on a
// codec context that describes the stream (size, pixel format, time base, bit rate,
// rate-control mode in compression_level, GOP, profile, level, QP limits), then one
// rkenc_encode_frame per frame, rkenc_control for coder commands between frames, and
// rkenc_deinit. Nothing in the program opens it: the recorder encodes with MPPH264Encoder.
// It only opens while the debug file "/tmp/ffmpeg_debug_config" exists.
// Frames are encoded without copying: the caller hands the frame's buffer, the bitstream
// buffer and an optional motion buffer with each frame, and the packet it gets points at the
// encoded bytes inside its own bitstream buffer (valid until the caller reuses that buffer;
// the packet holds no reference). Messages go to FFmpeg's log at error level. One thread
// uses the object.

#include "media/cvr_ffmpeg_shared.h"
#include "media/encoder/mpp_h264_encoder.h"

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

// The buffers of one frame, each as address, DMA descriptor and size.
struct RkEncBuffers {
    DataBuffer_t input;       // the frame's pixels
    DataBuffer_t bitstream;   // receives the encoded bytes
    DataBuffer_t motion;      // receives the per-block motion records; buf_size 0 for none
};

class RkEncCodec {
public:
    static constexpr const char* kName = "h264_mpp";
    static constexpr const char* kLongName = "h264_mpp hw encoder";
    static constexpr AVMediaType kType = AVMEDIA_TYPE_VIDEO;
    static constexpr AVCodecID kId = AV_CODEC_ID_H264;
    static constexpr int kCapabilities = AV_CODEC_CAP_DELAY;   // may be called without a frame
    static constexpr const char* kDebugConfig = "/tmp/ffmpeg_debug_config";
    // The accepted pixel formats in the codec's order, ended by AV_PIX_FMT_NONE.
    static const AVPixelFormat kPixFmts[];

    RkEncCodec();
    ~RkEncCodec();
    RkEncCodec(const RkEncCodec&) = delete;
    RkEncCodec& operator=(const RkEncCodec&) = delete;

    // The initial QP under constant bit rate (this FFmpeg's codec context has no field for
    // it). Takes effect at the next rkenc_init.
    void SetInitQp(int qp) { init_qp_ = qp; }

    // H.264 only ("unspport codec %d\n", -1); then rkenc_prepare's result.
    int rkenc_init(AVCodecContext* avctx);
    // Creates and configures the coder and makes its SPS/PPS the context's extradata. 0, or
    // a negative error with no coder left.
    int rkenc_prepare(AVCodecContext* avctx);
    // Without a frame: 0 and no packet. Otherwise 0 with *got_packet 1, pkt's pts and dts the
    // frame's, its key flag the coder's, and AV_PKT_FLAG_ONE_NAL in *user_flags (never in
    // pkt->flags); or a negative error without a packet.
    int rkenc_encode_frame(AVCodecContext* avctx, AVPacket* pkt, const AVFrame* frame, const RkEncBuffers* bufs,
                           int* got_packet, uint32_t* user_flags);
    // A coder command; MPP_ENC_SET_OSD_DATA_CFG imports the stamp's buffer for the next frame
    // only. The coder's result (1 for an OSD record that cannot be taken).
    int rkenc_control(AVCodecContext* avctx, int cmd, void* param);
    int rkenc_deinit(AVCodecContext* avctx);

    const RkMppEncContext& Context() const { return ctx_; }

    // The coder's format for an accepted one, MPP_FMT_BUTT otherwise.
    static MppFrameFormat MapFormat(int av_fmt);
    // Bytes a w x h frame of an accepted format holds, 0 otherwise.
    static size_t FrameBytes(int av_fmt, int w, int h);

private:
    struct LogContext {
        const AVClass* av_class;   // FFmpeg's log names the codec from it
    };

    int Configure(AVCodecContext* avctx, MppFrameFormat fmt);
    int TakeExtraData(AVCodecContext* avctx);
    int Exchange(MppBuffer mv);
    void ReleaseFrame(MppBuffer* pic, MppBuffer* str, MppBuffer* mv);
    void Destroy();

    LogContext log_;
    RkMppEncContext ctx_;
    int init_qp_ = 26;
};
