#pragma once
// The FFmpeg description of one encoder's output stream (codec, codec parameters, time
// base, global-header flag), which the muxers read to create their streams and copy codec
// parameters and extradata. It owns a private format context holding the stream, and the
// codec context beside it: this FFmpeg has no codec context inside the stream, so callers
// set extradata on GetAVCodecContext() and call SyncStreamParameters() afterwards.
// Built by one thread, then only read.

#include "media/media_config.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

struct VideoConfig;
struct AudioConfig;

class FFContext {
public:
    FFContext() = default;
    virtual ~FFContext();
    FFContext(const FFContext&) = delete;
    FFContext& operator=(const FFContext&) = delete;

    // Finds the encoder and creates the format context and its stream. With open false a
    // missing encoder is accepted. 0 or -1 after a message. Once per context.
    int Init(bool open);
    // A stream described (and with open true, an encoder opened) from cfg. 0 or -1.
    int InitConfig(VideoConfig& cfg, bool open);
    // Opens the audio encoder from cfg; writes the channel count back into it. 0 or -1.
    int InitConfig(AudioConfig& cfg);
    // Copies the codec context's parameters into the stream's (after a caller changed the
    // codec context, e.g. its extradata). 0 or -1.
    int SyncStreamParameters();

    const char* GetCodecName() const;
    AVFormatContext* GetAVFmtContext() const { return av_fmt_ctx_; }
    const AVCodec* GetAVCodec() const { return av_codec_; }
    AVStream* GetAVStream() const { return av_stream_; }
    AVCodecContext* GetAVCodecContext() const { return av_codec_ctx_; }
    void SetCodecName(const char* name) { codec_name_ = name; }
    void SetCodecId(AVCodecID id) { codec_id_ = id; }

    // The argument must be 0..13 (a programming error otherwise).
    static AVPixelFormat ConvertToAVPixFmt(const PixelFormat& fmt);
    static AVSampleFormat ConvertToAVSampleFmt(const SampleFormat& fmt);

    // Wraps an encoder's output buffer: with copy false pkt points into the buffer (valid
    // while the buffer is), with copy true it owns a copy. 0 or -1.
    static int PackEncodedDataToAVPacket(const class Buffer& buf, AVPacket& pkt, bool copy);

private:
    AVFormatContext* av_fmt_ctx_ = nullptr;
    const AVCodec* av_codec_ = nullptr;
    AVStream* av_stream_ = nullptr;
    AVCodecContext* av_codec_ctx_ = nullptr;
    AVCodecID codec_id_ = AV_CODEC_ID_NONE;
    const char* codec_name_ = nullptr;
};
