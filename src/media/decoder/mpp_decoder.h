#pragma once
// The program's H.264 decoder ("h264_mpp") over the hardware decoder, with a decoder
// codec's contract, since this FFmpeg cannot take a codec from outside: Init on a codec
// context that describes the stream (codec id, extradata, packet time base), then one
// DecodeFrame per packet, which takes the whole packet and gives at most one picture (an
// empty packet drains: it gives a held picture or an error, never success without a
// picture); Flush after a seek; Deinit. Without copying, DecodeFrame fills the caller's
// handle with the decoder's buffer; the picture is the decoder's until the handle's
// free_func runs, which any thread may do while this one decodes. Every handle is released
// before Deinit. One thread uses the object.

#include "media/player/decoded_buffer.h"
#include "mpp/mpp_api.h"

#include <cstdint>
#include <deque>

extern "C" {
#include <libavcodec/avcodec.h>
}

struct RkMppDecContext {
    MppCodingType video_type;
    MppCtx ctx;
    MppApi* mpi;
    MppPacket packet;   // in flight
    MppFrame frame;     // just received
};

// Releases the decoder frame behind a filled handle (the handle record stays the caller's).
void free_mem_from_mpp(const void* ctx, DataBuffer_VPU_t* handle);

class MppDecoder {
public:
    static constexpr const char* kName = "h264_mpp";
    static constexpr const char* kLongName = "h264_mpp hw decoder";
    // Longest wait for a decoded picture.
    static constexpr int64_t kOutputTimeoutMs = 80;

    MppDecoder();
    ~MppDecoder();
    MppDecoder(const MppDecoder&) = delete;
    MppDecoder& operator=(const MppDecoder&) = delete;

    // Accepts H.264 (and Motion JPEG where the hardware decodes it) and sets the context's
    // pixel format to NV12. 0, or -1 with no decoder context left.
    int Init(AVCodecContext* avctx);
    // pkt's size when the packet was taken (with or without a picture), or a negative error:
    // AVERROR_UNKNOWN when no picture came in time ("empty frame"), AVERROR_EOF at the
    // decoder's end of stream. An information change sets the context's coded size to the
    // decoder's strides and gives no picture. With handle, the picture is handed out in it;
    // without, its planes are copied into frame's data[0] and data[1] (NV12 lines of
    // linesize[0] and linesize[1] bytes) when frame has them. frame->format must be NV12.
    int DecodeFrame(AVFrame* frame, int* got_frame, const AVPacket* pkt, image_handle handle);
    void Flush();
    int Deinit();
    bool IsOpen() const { return m_Dec.ctx != nullptr; }

private:
    struct PacketProps {
        int64_t key_us;
        int64_t pts, dts, pos, duration;
    };

    int SendPacket(const AVPacket* pkt);
    int ReceivePicture(AVFrame* frame, int* got_frame, int consumed, bool draining, image_handle handle);
    void FillProps(AVFrame* frame, int64_t mpp_pts);
    void CopyPlanes(AVFrame* frame, MppFrame picture);
    void ReleaseFrame();
    int64_t ToMicroseconds(int64_t ts) const;

    struct LogContext {
        const AVClass* av_class;   // FFmpeg's log names the decoder from it
    };

    LogContext m_Log;
    AVCodecContext* m_Avctx = nullptr;
    RkMppDecContext m_Dec = {};
    std::deque<PacketProps> m_Props;   // of packets sent and not yet seen as pictures
};
