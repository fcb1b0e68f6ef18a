/*
 * Turns a media file into decoded pictures and audio frames, H.264 video through the hardware
 * decoder and audio through FFmpeg. After a successful init, a caller repeats
 * read_and_decode_one_frame until it yields a frame or is_finished turns true; that method reads a
 * packet and decode_packet routes it by stream index. audio_pending carries over between calls, so
 * that the audio decoder is emptied before another packet is read. The functions at the end wrap
 * one object behind a void pointer for callers that want video only.
 */
#include "media/player/decoder_demuxer.h"

#include "media/player/media_input.h"

#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

namespace {
std::string error_text(int err) {
    char text[64] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

// Gives 0 when the channel count has no default layout either. Two channels in unspecified order,
// for example, become stereo, mask 0x3.
uint64_t layout_mask(const AVChannelLayout& l) {
    if (l.order == AV_CHANNEL_ORDER_NATIVE && l.u.mask) return l.u.mask;
    AVChannelLayout def = {};
    av_channel_layout_default(&def, l.nb_channels);
    uint64_t mask = def.order == AV_CHANNEL_ORDER_NATIVE ? def.u.mask : 0;
    av_channel_layout_uninit(&def);
    return mask;
}
}  // namespace

DecoderDemuxer::DecoderDemuxer() {
    std::memset(&info, 0, sizeof info);
    pkt_ = av_packet_alloc();
}

DecoderDemuxer::~DecoderDemuxer() {
    close();
    av_packet_free(&pkt_);
}

// Also runs at the start of init, so it must work on an object that holds nothing. The hardware
// decoder was given video_dec_ctx in Init and is therefore shut down before that context is freed.
// The stream pointers belong to fmt_ctx and become invalid with it.
void DecoderDemuxer::close() {
    video_decoder.Deinit();
    avcodec_free_context(&video_dec_ctx);
    avcodec_free_context(&audio_dec_ctx);
    media_input_close(&fmt_ctx);
    video_stream = audio_stream = nullptr;
    video_stream_idx = audio_stream_idx = -1;
    audio_pending = false;
}

// Writes its two outputs only on success, so after a failure they keep the null and -1 that
// close() left.
int DecoderDemuxer::open_codec_context(int* stream_idx, AVCodecContext** dec_ctx, AVMediaType type) {
    int ret = av_find_best_stream(fmt_ctx, type, -1, -1, nullptr, 0);
    if (ret < 0) return ret;
    AVStream* st = fmt_ctx->streams[ret];
    const char* kind = av_get_media_type_string(type);
    const bool hardware = type == AVMEDIA_TYPE_VIDEO && st->codecpar->codec_id == AV_CODEC_ID_H264;
    // Video is decoded only in hardware; other streams by FFmpeg's own decoders.
    const AVCodec* dec = nullptr;
    if (!hardware) {
        dec = type == AVMEDIA_TYPE_VIDEO ? nullptr : avcodec_find_decoder(st->codecpar->codec_id);
        if (!dec) {
            fprintf(stderr, "Failed to find %s codec, codec_id: %d\n", kind, int(st->codecpar->codec_id));
            return AVERROR(EINVAL);
        }
    }
    // For H.264, dec is null here and the context merely carries the stream's parameters to the
    // hardware decoder.
    AVCodecContext* ctx = avcodec_alloc_context3(dec);
    if (!ctx) return AVERROR(ENOMEM);
    int err = avcodec_parameters_to_context(ctx, st->codecpar);
    ctx->pkt_timebase = st->time_base;
    if (err >= 0) err = hardware ? video_decoder.Init(ctx) : avcodec_open2(ctx, dec, nullptr);
    if (err < 0) {
        fprintf(stderr, "Failed to open %s codec\n", kind);
        avcodec_free_context(&ctx);
        return err;
    }
    *dec_ctx = ctx;
    *stream_idx = ret;
    return 0;
}

void DecoderDemuxer::fill_info() {
    if (video_dec_ctx) {
        info.pixel_fmt = video_dec_ctx->pix_fmt;
        info.width = video_dec_ctx->width;
        info.height = video_dec_ctx->height;
        info.video_bit_rate = int(video_dec_ctx->bit_rate);
        // The codec context's time base says nothing of the frame rate in this FFmpeg.
        const AVRational r = av_guess_frame_rate(fmt_ctx, video_stream, nullptr);
        // Integer division drops the fraction: 30000/1001 is reported as 29. An unknown rate comes
        // out as 0.
        info.stream_frame_rate = r.den > 0 ? r.num / r.den : 0;
        info.video_encoder_level = video_dec_ctx->level;
        info.video_gop_size = video_dec_ctx->gop_size;
    }
    if (audio_dec_ctx) {
        info.audio_bit_rate = int(audio_dec_ctx->bit_rate);
        info.channel_layout = layout_mask(audio_dec_ctx->ch_layout);
        info.audio_sample_rate = audio_dec_ctx->sample_rate;
        info.nb_channels = audio_dec_ctx->ch_layout.nb_channels;
        info.out_nb_samples = audio_dec_ctx->frame_size;
        info.out_sample_fmt = audio_dec_ctx->sample_fmt;
    }
}

// Can be called again on an open object. After a failure, whatever was already opened stays until
// the next init, close() or the destructor. Width and height stay -1 when there is no usable
// video.
int DecoderDemuxer::init(const char* src_filepath, unsigned flag) {
    close();
    std::memset(&info, 0, sizeof info);
    info.width = info.height = -1;
    info.pixel_fmt = AV_PIX_FMT_NV12;
    finished = false;
    int ret = media_input_open(&fmt_ctx, src_filepath);
    if (ret < 0) {
        fprintf(stderr, "Could not open source file %s\n", src_filepath);
        return ret;
    }
    if ((ret = avformat_find_stream_info(fmt_ctx, nullptr)) < 0) {
        fprintf(stderr, "Could not find stream information\n");
        return ret;
    }
    // Either stream may fail to open: a file whose video is not H.264 can still be used for its
    // audio. Only the loss of both is an error.
    if (open_codec_context(&video_stream_idx, &video_dec_ctx, AVMEDIA_TYPE_VIDEO) >= 0)
        video_stream = fmt_ctx->streams[video_stream_idx];
    if (open_codec_context(&audio_stream_idx, &audio_dec_ctx, AVMEDIA_TYPE_AUDIO) >= 0)
        audio_stream = fmt_ctx->streams[audio_stream_idx];
    if (!video_stream && !audio_stream) {
        fprintf(stderr, "Could not find audio or video stream in the input, aborting\n");
        return AVERROR(EINVAL);
    }
    fill_info();
    disable_flag = flag;
    return 0;
}

// Gives a frame with unspecified channel order a definite layout. The stream's mask is used only
// if it has as many bits as the frame has channels: mask 0x3 suits two channels, while a
// one-channel frame gets the default layout.
void DecoderDemuxer::fix_channel_layout(AVFrame* frame) const {
    if (frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) return;
    // Kept first, because the uninit below clears the count.
    const int channels = frame->ch_layout.nb_channels;
    av_channel_layout_uninit(&frame->ch_layout);
    if (av_popcount64(info.channel_layout) == channels)
        av_channel_layout_from_mask(&frame->ch_layout, info.channel_layout);
    else
        av_channel_layout_default(&frame->ch_layout, channels);
}

// Leaves audio_pending set after a frame, since the same packet may hold more, and clears it once
// the decoder has nothing to give or fails.
int DecoderDemuxer::take_pending_audio(AVFrame* frame, int* got_frame) {
    int ret = avcodec_receive_frame(audio_dec_ctx, frame);
    if (ret == 0) {
        fix_channel_layout(frame);
        *got_frame = 1;
        return 0;
    }
    audio_pending = false;
    // After a drain the decoder takes packets again only once flushed (a rewind follows).
    if (ret == AVERROR_EOF) avcodec_flush_buffers(audio_dec_ctx);
    return ret;
}

int DecoderDemuxer::decode_audio(AVPacket* pkt, AVFrame* frame, int* got_frame) {
    const bool drain = !pkt->data || pkt->size <= 0;
    int ret = avcodec_send_packet(audio_dec_ctx, drain ? nullptr : pkt);
    // AVERROR_EOF means the decoder is already draining, so its remaining frames can still be
    // fetched.
    if (ret < 0 && ret != AVERROR_EOF) {
        fprintf(stderr, "Error decoding audio frame (%s)\n", error_text(ret).c_str());
        return ret;
    }
    audio_pending = true;
    ret = take_pending_audio(frame, got_frame);
    if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
        fprintf(stderr, "Error decoding audio frame (%s)\n", error_text(ret).c_str());
        return ret;
    }
    // The decoder takes a packet whole, even if no frame came out yet, so all its bytes count as
    // used.
    return drain ? 0 : pkt->size;
}

// Returns the bytes used or a negative error. Packets of streams without an open decoder count as
// fully used, so the caller moves past them.
int DecoderDemuxer::decode_packet(AVPacket* pkt, AVFrame* frame, int* got_frame, image_handle image_buf) {
    *got_frame = 0;
    if (pkt->stream_index == video_stream_idx && video_decoder.IsOpen()) {
        int ret = video_decoder.DecodeFrame(frame, got_frame, pkt, image_buf);
        if (ret < 0) {
            fprintf(stderr, "Error decoding video frame (%s)\n", error_text(ret).c_str());
            return ret;
        }
        return pkt->size;
    }
    if (pkt->stream_index == audio_stream_idx && audio_dec_ctx) return decode_audio(pkt, frame, got_frame);
    return pkt->size;
}

int DecoderDemuxer::read_and_decode_one_frame(image_handle image_buf, AVFrame* out_frame, int* got_frame,
                                              int* isVideo) {
    *got_frame = 0;
    if (!fmt_ctx) return AVERROR(EINVAL);
    // A packet that held several audio frames gives them one per call.
    if (audio_pending && !(disable_flag & kAudioDisabled)) {
        if (take_pending_audio(out_frame, got_frame) == 0) {
            *isVideo = 0;
            return 0;
        }
    }
    // A failed read leaves an empty packet of stream 0: the end of the file is then taken
    // for stream 0 (a drain of its decoder).
    const int read = av_read_frame(fmt_ctx, pkt_);
    if (pkt_->stream_index == video_stream_idx) {
        *isVideo = 1;
        // Releases the picture of an earlier call, as callers may reuse the frame.
        av_frame_unref(out_frame);
        if (image_buf) {
            // The pixels go to image_buf, so the frame is given its geometry here. Equal line
            // sizes suit a two-plane format such as NV12: at width 1920, luma and interleaved
            // chroma rows both take 1920 bytes.
            out_frame->format = video_dec_ctx->pix_fmt;
            out_frame->width = info.width;
            out_frame->height = info.height;
            out_frame->linesize[0] = out_frame->linesize[1] = info.width;
            out_frame->linesize[2] = 0;
        }
        // Nothing is decoded for a disabled kind, so a failed read finishes the file at once,
        // without a drain.
        if (disable_flag & kVideoDisabled) {
            av_packet_unref(pkt_);
            if (read < 0) finished = true;
            return 0;
        }
    } else {
        *isVideo = 0;
        if (disable_flag & kAudioDisabled) {
            av_packet_unref(pkt_);
            if (read < 0) finished = true;
            return 0;
        }
    }
    if (read >= 0) {
        int ret = 0;
        uint8_t* data = pkt_->data;
        int size = pkt_->size;
        do {
            ret = decode_packet(pkt_, out_frame, got_frame, image_buf);
            // Stops on an error, and on an empty packet, which would never advance. Otherwise
            // decode_packet reports the full size: a 4096-byte packet drops to 0 after one pass.
            if (ret <= 0) break;
            pkt_->data += ret;
            pkt_->size -= ret;
        } while (pkt_->size > 0);
        pkt_->data = data;
        pkt_->size = size;
        av_packet_unref(pkt_);
        finished = false;
        return ret;
    }
    int ret = decode_packet(pkt_, out_frame, got_frame, image_buf);
    // The file is finished only when a drain yields nothing. If the decoder still holds three
    // pictures and gives one per call, three calls return them and the fourth sets finished. A
    // drain that fails without a frame finishes too, which ends the callers' loops.
    finished = !*got_frame;
    return ret;
}

int DecoderDemuxer::rewind() {
    if (!fmt_ctx) return AVERROR(EINVAL);
    // Stream -1 makes the target count in microseconds, and the open range accepts whatever seek
    // point lies nearest to 0. If the seek fails, decoders and flags are left as they were.
    int ret = avformat_seek_file(fmt_ctx, -1, INT64_MIN, 0, INT64_MAX, 0);
    if (ret >= 0) {
        finished = false;
        // Nothing decoded before the seek comes out after it.
        if (audio_dec_ctx) avcodec_flush_buffers(audio_dec_ctx);
        audio_pending = false;
        video_decoder.Flush();
    }
    return ret;
}

int DecoderDemuxer::get_video_coded_width() const { return video_dec_ctx ? video_dec_ctx->coded_width : -1; }

int DecoderDemuxer::get_video_coded_height() const { return video_dec_ctx ? video_dec_ctx->coded_height : -1; }

// In microseconds, with 5000 added: a 10 s file gives 10005000. Nothing open or an unknown length
// gives 0.
int64_t DecoderDemuxer::get_duration() const {
    if (!fmt_ctx || fmt_ctx->duration == AV_NOPTS_VALUE) return 0;
    return fmt_ctx->duration + 5000;
}

// *ctx is set even when init fails, so the caller must pass it to decode_deinit_context in either
// case.
int decode_init_context(void** ctx, const char* filepath) {
    auto* dd = new DecoderDemuxer;
    *ctx = dd;
    return dd->init(filepath, 0);
}

void decode_deinit_context(void** ctx) {
    delete static_cast<DecoderDemuxer*>(*ctx);
    *ctx = nullptr;
}

// Needs a context whose init succeeded. Returns 0 with the sizes filled in, or -1 at the end of
// the file, leaving the outputs untouched. Audio stays disabled on the context afterwards.
int decode_one_video_frame(void* ctx, image_handle image_buf, int* width, int* height, int* coded_width,
                           int* coded_height, AVPixelFormat* pix_fmt) {
    auto* dd = static_cast<DecoderDemuxer*>(ctx);
    if (!dd) return -1;
    AVFrame* frame = av_frame_alloc();
    if (!frame) {
        fprintf(stderr, "no memory! %s : %d\n", __func__, __LINE__);
        return -1;
    }
    dd->set_audio_disable();
    int got = 0, is_video = 0;
    do {
        // The return value is ignored on purpose of continuing: a packet that fails to decode is
        // passed over and the next one is tried.
        dd->read_and_decode_one_frame(image_buf, frame, &got, &is_video);
    } while (!got && !dd->is_finished());
    int ret = -1;
    if (got && is_video) {
        *width = frame->width;
        *height = frame->height;
        *coded_width = dd->get_video_coded_width();
        *coded_height = dd->get_video_coded_height();
        *pix_fmt = static_cast<AVPixelFormat>(dd->get_info().pixel_fmt);
        ret = 0;
    }
    // Only the frame record goes; a picture placed in image_buf stays there until the caller
    // releases it.
    av_frame_free(&frame);
    return ret;
}

int64_t decode_get_duration(void* ctx) {
    return ctx ? static_cast<DecoderDemuxer*>(ctx)->get_duration() : 0;
}
