#include "media/encoder/ff_audio_encoder.h"

#include "framework/parameter/parameter.h"
#include "media/programming_error.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

namespace {
// The board's build registers only FDK under this name; the host's FFmpeg has its own
// encoder instead.
const char* const kPreferredAac = "libfdk_aac";
const char* const kFallbackAac = "aac";

void print_encode_error(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof(text));
    std::printf("Error encoding audio frame: %s\n", text);
}
}  // namespace

AVFrame* alloc_audio_frame(AVSampleFormat fmt, const AVChannelLayout* layout, int rate, int nb_samples) {
    AVFrame* frame = av_frame_alloc();
    if (!frame) {
        std::printf("Error allocating an audio frame\n");
        return nullptr;
    }
    frame->format = fmt;
    frame->sample_rate = rate;
    frame->nb_samples = nb_samples;
    if (av_channel_layout_copy(&frame->ch_layout, layout) < 0 ||
        (nb_samples > 0 && av_frame_get_buffer(frame, 0) < 0)) {
        std::printf("Error allocating an audio buffer\n");
        av_frame_free(&frame);
        return nullptr;
    }
    return frame;
}

FFAudioEncoder::FFAudioEncoder() : FFBaseEncoder(AV_CODEC_ID_NONE) {}

FFAudioEncoder::~FFAudioEncoder() {
    av_frame_free(&audio_frame_);
    av_frame_free(&audio_in_frame_);
    swr_free(&swr_ctx_);
}

int FFAudioEncoder::InitConfig(MediaConfig& cfg) {
    AudioConfig& ac = cfg.audio_config;
    const AVSampleFormat in_fmt = FFContext::ConvertToAVSampleFmt(SampleFormat(ac.fmt));
    const char* choice = parameter_get_audio_enc_format();
    if (choice && std::strcmp(choice, "aac") == 0) {
        ff_ctx_.SetCodecName(avcodec_find_encoder_by_name(kPreferredAac) ? kPreferredAac : kFallbackAac);
    } else if (choice && (std::strcmp(choice, "pcm") == 0 || std::strcmp(choice, "raw") == 0)) {
        if (in_fmt != AV_SAMPLE_FMT_S16) {
            std::printf("TODO: in sample fmt: %d\n", int(in_fmt));
            return -1;
        }
        ff_ctx_.SetCodecId(AV_CODEC_ID_PCM_S16LE);
    } else {
        // Any other setting selects no codec at all, even one FFmpeg happens to have.
        std::printf("Could not find encoder for '%s'\n", choice ? choice : "");
        return -1;
    }
    if (in_fmt == AV_SAMPLE_FMT_NONE || ac.nb_samples <= 0) return -1;
    if (FFBaseEncoder::InitConfig(ac) != 0) return -1;

    AVCodecContext* c = ff_ctx_.GetAVCodecContext();
    int out_samples = c->frame_size;
    if (out_samples <= 0 || (c->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
        out_samples = ac.nb_samples;
    audio_in_frame_ = alloc_audio_frame(in_fmt, &c->ch_layout, c->sample_rate, ac.nb_samples);
    if (!audio_in_frame_) return -1;
    if (c->sample_fmt != in_fmt || out_samples != ac.nb_samples) {
        std::printf("audio sample_fmt: %d, nb_samples: %d, channels: %d\n", int(c->sample_fmt), ac.nb_samples,
                    c->ch_layout.nb_channels);
        audio_frame_ = alloc_audio_frame(c->sample_fmt, &c->ch_layout, c->sample_rate, out_samples);
        if (!audio_frame_) return -1;
        // Only the sample format (and the frame length) change; rate and channels never do.
        if (swr_alloc_set_opts2(&swr_ctx_, &c->ch_layout, c->sample_fmt, c->sample_rate, &c->ch_layout, in_fmt,
                                c->sample_rate, 0, nullptr) < 0 ||
            !swr_ctx_) {
            std::printf("Could not allocate resampler context\n");
            return -1;
        }
        if (swr_init(swr_ctx_) < 0) {
            std::printf("Failed to initialize the resampling context\n");
            return -1;
        }
    }
    return BaseEncoder::InitConfig(cfg);
}

void FFAudioEncoder::GetAudioBuffer(void** data, int* nb_samples, int* channels, AVSampleFormat* fmt) {
    MEDIA_REQUIRE(audio_in_frame_);
    *data = audio_in_frame_->data[0];
    *nb_samples = audio_in_frame_->nb_samples;
    *channels = audio_in_frame_->ch_layout.nb_channels;
    *fmt = AVSampleFormat(audio_in_frame_->format);
}

int FFAudioEncoder::ReceivePacket(AVPacket* out) {
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return -1;
    int err = avcodec_receive_packet(ff_ctx_.GetAVCodecContext(), pkt);
    if (err == 0) {
        av_packet_unref(out);
        av_packet_move_ref(out, pkt);
    } else if (err != AVERROR(EAGAIN) && err != AVERROR_EOF) {
        print_encode_error(err);
    }
    av_packet_free(&pkt);
    return err;
}

int FFAudioEncoder::EncodeAudioFrame(AVPacket* out) {
    MEDIA_REQUIRE(out && audio_in_frame_);
    AVCodecContext* c = ff_ctx_.GetAVCodecContext();
    AVFrame* frame = audio_in_frame_;
    if (swr_ctx_) {
        const int64_t want = av_rescale_rnd(swr_get_delay(swr_ctx_, c->sample_rate) + audio_in_frame_->nb_samples,
                                            c->sample_rate, c->sample_rate, AV_ROUND_UP);
        MEDIA_REQUIRE(want == audio_frame_->nb_samples);
        if (av_frame_make_writable(audio_frame_) < 0) {
            std::printf("Error av_frame_make_writable\n");
            return -1;
        }
        if (swr_convert(swr_ctx_, audio_frame_->data, audio_frame_->nb_samples,
                        const_cast<const uint8_t**>(audio_in_frame_->data), audio_in_frame_->nb_samples) < 0) {
            std::printf("Error while converting\n");
            return -1;
        }
        audio_frame_->pts = av_rescale_q(samples_count_, AVRational{1, c->sample_rate}, c->time_base);
        samples_count_ += audio_frame_->nb_samples;
        frame = audio_frame_;
    }
    int err = avcodec_send_frame(c, frame);
    if (err < 0) {
        print_encode_error(err);
        return 0;
    }
    ReceivePacket(out);
    return 0;
}

void FFAudioEncoder::EncodeFlushAudioData(AVPacket* out, bool& finish) {
    AVCodecContext* c = ff_ctx_.GetAVCodecContext();
    if (!c) {
        finish = true;
        return;
    }
    if (!flushing_) {
        flushing_ = true;
        int err = avcodec_send_frame(c, nullptr);
        if (err < 0 && err != AVERROR_EOF) {
            print_encode_error(err);
            finish = true;
            return;
        }
    }
    AVPacket pkt;
    std::memset(&pkt, 0, sizeof(pkt));
    if (ReceivePacket(&pkt) != 0) {
        finish = true;
        return;
    }
    MEDIA_REQUIRE(pkt.pts == pkt.dts);
    av_packet_unref(out);
    av_packet_move_ref(out, &pkt);
    finish = false;
}
