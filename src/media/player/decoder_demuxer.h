#pragma once
// A small synchronous reader of one media file: opens it (see media_input.h), opens a
// decoder for its best video stream (H.264: the program's hardware decoder) and its best
// audio stream, then reads and decodes one packet per call. Audio or video can be
// disabled: their packets are read and dropped. Video pictures go into the caller's
// decoded-picture handle without copying. No thread of its own: one thread at a time uses
// an object, and releases every picture handle before destroying it.

#include "media/decoder/mpp_decoder.h"
#include "media/player/decoded_buffer.h"

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

struct media_info {
    int width;                 // -1 without video
    int height;
    int pixel_fmt;             // NV12 without video
    int video_bit_rate;
    int stream_frame_rate;     // whole frames per second of the stream (FFmpeg's guess)
    int video_encoder_level;
    int video_gop_size;
    int video_profile;         // not filled
    int audio_bit_rate;
    int audio_sample_rate;
    uint64_t channel_layout;   // the decoder's, or the default one for its channel count
    int nb_channels;
    int input_nb_samples;      // not filled
    int input_sample_fmt;      // not filled
    int out_nb_samples;        // the audio decoder's frame size
    int out_sample_fmt;
};

class DecoderDemuxer {
public:
    // disable_flag bits.
    static constexpr unsigned kAudioDisabled = 1;
    static constexpr unsigned kVideoDisabled = 2;

    DecoderDemuxer();
    ~DecoderDemuxer();
    DecoderDemuxer(const DecoderDemuxer&) = delete;
    DecoderDemuxer& operator=(const DecoderDemuxer&) = delete;

    // 0, or a negative FFmpeg error: AVERROR(EINVAL) when the file has neither a video nor
    // an audio stream it can decode. The video decoder is opened even when flag disables
    // video. After a failure the object is only destroyed.
    int init(const char* src_filepath, unsigned flag);
    // Reads one packet and decodes it into out_frame: the decode result (bytes taken or a
    // negative error), 0 when the packet was dropped. *isVideo tells the packet's kind.
    // With image_buf a video picture is handed out in it (release it with
    // vpu_image_release). At the end of the file the decoders are drained; the object is
    // finished once a drain gives nothing.
    int read_and_decode_one_frame(image_handle image_buf, AVFrame* out_frame, int* got_frame, int* isVideo);
    // Back to the start, decoders flushed. avformat_seek_file's result.
    int rewind();
    // The decoder's strides once its first picture has been met; -1 without video.
    int get_video_coded_width() const;
    int get_video_coded_height() const;
    // Microseconds rounded to hundredths (+5,000); 0 when unknown or not open.
    int64_t get_duration() const;
    void set_audio_disable() { disable_flag |= kAudioDisabled; }

    bool is_finished() const { return finished; }
    const media_info& get_info() const { return info; }

private:
    int open_codec_context(int* stream_idx, AVCodecContext** dec_ctx, AVMediaType type);
    int decode_packet(AVPacket* pkt, AVFrame* frame, int* got_frame, image_handle image_buf);
    int decode_audio(AVPacket* pkt, AVFrame* frame, int* got_frame);
    int take_pending_audio(AVFrame* frame, int* got_frame);
    void fix_channel_layout(AVFrame* frame) const;
    void fill_info();
    void close();

    AVFormatContext* fmt_ctx = nullptr;
    media_info info;
    int video_stream_idx = -1;
    AVStream* video_stream = nullptr;
    AVCodecContext* video_dec_ctx = nullptr;   // describes the stream for video_decoder
    MppDecoder video_decoder;
    int video_frame_count = 0;
    int audio_stream_idx = -1;
    AVStream* audio_stream = nullptr;
    AVCodecContext* audio_dec_ctx = nullptr;
    int audio_frame_count = 0;
    uint32_t disable_flag = 0;
    bool finished = false;
    bool audio_pending = false;   // the audio decoder may hold more frames of its last packet
    AVPacket* pkt_ = nullptr;
};

// The C interface of the stand-alone first-picture function. The handle is the object.
int decode_init_context(void** ctx, const char* filepath);   // the object is stored even when init fails
void decode_deinit_context(void** ctx);
// Decodes up to the first video picture into image_buf. 0, or -1 (no context, no picture).
int decode_one_video_frame(void* ctx, image_handle image_buf, int* width, int* height, int* coded_width,
                           int* coded_height, AVPixelFormat* pix_fmt);
int64_t decode_get_duration(void* ctx);
