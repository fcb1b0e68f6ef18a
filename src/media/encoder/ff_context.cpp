#include "media/encoder/ff_context.h"

#include "media/encoder/buffer.h"
#include "media/programming_error.h"

#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

namespace {
std::string error_text(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof(text));
    return text;
}

const AVPixelFormat kAvFormats[PIX_FMT_NB] = {
    AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12,    AV_PIX_FMT_NV21,     AV_PIX_FMT_YUV422P,
    AV_PIX_FMT_NV16,
    // FFmpeg has no 4:2:2 semi-planar format with V first; the stream only describes
    // the hardware encoder's input, so the U-first form stands in for it.
    AV_PIX_FMT_NV16,
    AV_PIX_FMT_YVYU422, AV_PIX_FMT_UYVY422, AV_PIX_FMT_RGB565LE, AV_PIX_FMT_BGR565LE,
    AV_PIX_FMT_RGB24,   AV_PIX_FMT_BGR24,   AV_PIX_FMT_BGRA,     AV_PIX_FMT_RGBA,
};
}  // namespace

FFContext::~FFContext() {
    if (av_codec_ctx_) avcodec_free_context(&av_codec_ctx_);
    av_codec_ = nullptr;
    av_stream_ = nullptr;
    if (av_fmt_ctx_) avformat_free_context(av_fmt_ctx_);
    av_fmt_ctx_ = nullptr;
}

const char* FFContext::GetCodecName() const {
    if (codec_id_ != AV_CODEC_ID_NONE) return avcodec_get_name(codec_id_);
    return codec_name_ ? codec_name_ : "";
}

int FFContext::Init(bool open) {
    MEDIA_REQUIRE(!av_codec_ && !av_fmt_ctx_ && !av_stream_);
    if (codec_id_ != AV_CODEC_ID_NONE)
        av_codec_ = avcodec_find_encoder(codec_id_);
    else if (codec_name_)
        av_codec_ = avcodec_find_encoder_by_name(codec_name_);
    if (!av_codec_ && open) {
        std::printf("Could not find encoder for '%s'\n", GetCodecName());
        return -1;
    }
    av_fmt_ctx_ = avformat_alloc_context();
    if (!av_fmt_ctx_) {
        std::printf("alloc avfmtctx failed for '%s'\n", GetCodecName());
        return -1;
    }
    av_stream_ = avformat_new_stream(av_fmt_ctx_, av_codec_);
    if (!av_stream_) {
        std::printf("alloc stream failed for '%s'\n", GetCodecName());
        return -1;
    }
    av_codec_ctx_ = avcodec_alloc_context3(av_codec_);
    if (!av_codec_ctx_) {
        std::printf("alloc stream failed for '%s'\n", GetCodecName());
        return -1;
    }
    return 0;
}

int FFContext::SyncStreamParameters() {
    if (!av_stream_ || !av_codec_ctx_) return -1;
    if (avcodec_parameters_from_context(av_stream_->codecpar, av_codec_ctx_) < 0) return -1;
    av_stream_->time_base = av_codec_ctx_->time_base;
    return 0;
}

int FFContext::InitConfig(VideoConfig& cfg, bool open) {
    if (Init(open) != 0) {
        std::printf("ff context init failed!\n");
        return -1;
    }
    MEDIA_REQUIRE(cfg.frame_rate > 0);
    MEDIA_REQUIRE(av_codec_ctx_);
    MEDIA_REQUIRE(cfg.bit_rate != 0);
    MEDIA_REQUIRE(cfg.gop_size >= 0);
    MEDIA_REQUIRE(cfg.fmt >= 0 && cfg.fmt < PIX_FMT_NB);
    AVCodecContext* c = av_codec_ctx_;
    if (av_codec_) c->codec_id = av_codec_->id;
    else if (codec_id_ != AV_CODEC_ID_NONE) c->codec_id = codec_id_;
    c->codec_type = AVMEDIA_TYPE_VIDEO;
    c->bit_rate = cfg.bit_rate;
    c->width = cfg.width;
    c->height = cfg.height;
    c->gop_size = cfg.gop_size;
    c->level = cfg.level;
    c->profile = cfg.profile;
    c->pix_fmt = ConvertToAVPixFmt(PixelFormat(cfg.fmt));
    c->global_quality = cfg.quality;
    // This FFmpeg keeps no initial quantiser in the codec context; qp_init stays with the
    // hardware encoder's own settings.
    c->qmin = cfg.qp_min;
    c->qmax = cfg.qp_max;
    c->max_qdiff = cfg.qp_step;
    c->compression_level = cfg.rc_mode;
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    c->time_base = AVRational{1, cfg.frame_rate};
    av_stream_->time_base = c->time_base;
    if (open) {
        int err = avcodec_open2(c, av_codec_, nullptr);
        if (err < 0) {
            std::printf("Could not open video codec: %s\n", error_text(err).c_str());
            return -1;
        }
    }
    return SyncStreamParameters();
}

int FFContext::InitConfig(AudioConfig& cfg) {
    if (Init(true) != 0) {
        std::printf("ff context init failed!\n");
        return -1;
    }
    AVCodecContext* c = av_codec_ctx_;
    c->sample_fmt = av_codec_->sample_fmts ? av_codec_->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    c->bit_rate = cfg.bit_rate;
    c->sample_rate = cfg.sample_rate;
    if (const int* rates = av_codec_->supported_samplerates) {
        bool found = false;
        for (; *rates; ++rates) found = found || *rates == cfg.sample_rate;
        if (!found) {
            std::printf("uncorrect config for audio sample_rate: %d\n", cfg.sample_rate);
            return -1;
        }
    }
    AVChannelLayout layout = {};
    if (av_channel_layout_from_mask(&layout, cfg.channel_layout) < 0) {
        std::printf("uncorrect config for audio channel layout\n");
        return -1;
    }
    if (const AVChannelLayout* layouts = av_codec_->ch_layouts) {
        bool found = false;
        for (; layouts->nb_channels; ++layouts)
            found = found || av_channel_layout_compare(layouts, &layout) == 0;
        if (!found) {
            std::printf("uncorrect config for audio channel layout\n");
            av_channel_layout_uninit(&layout);
            return -1;
        }
    }
    av_channel_layout_copy(&c->ch_layout, &layout);
    av_channel_layout_uninit(&layout);
    cfg.nb_channels = c->ch_layout.nb_channels;
    c->time_base = AVRational{1, cfg.sample_rate};
    av_stream_->time_base = c->time_base;
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int err = avcodec_open2(c, av_codec_, nullptr);
    if (err < 0) {
        std::printf("Could not open audio codec: %s\n", error_text(err).c_str());
        return -1;
    }
    return SyncStreamParameters();
}

AVPixelFormat FFContext::ConvertToAVPixFmt(const PixelFormat& fmt) {
    MEDIA_REQUIRE(fmt >= 0 && fmt < PIX_FMT_NB);
    return kAvFormats[fmt];
}

AVSampleFormat FFContext::ConvertToAVSampleFmt(const SampleFormat& fmt) {
    switch (fmt) {
        case SAMPLE_FMT_U8: return AV_SAMPLE_FMT_U8;
        case SAMPLE_FMT_S16: return AV_SAMPLE_FMT_S16;
        case SAMPLE_FMT_S32: return AV_SAMPLE_FMT_S32;
        default:
            std::printf("unsupport for sample fmt: %d\n", int(fmt));
            return AV_SAMPLE_FMT_NONE;
    }
}

int FFContext::PackEncodedDataToAVPacket(const Buffer& buf, AVPacket& pkt, bool copy) {
    AVPacket wrap;
    std::memset(&wrap, 0, sizeof(wrap));
    wrap.pts = wrap.dts = AV_NOPTS_VALUE;
    wrap.pos = -1;
    wrap.time_base = AVRational{0, 1};
    wrap.data = static_cast<uint8_t*>(buf.GetVirAddr());
    wrap.size = buf.GetValidDataSize();
    if (!copy) {
        pkt = wrap;
        return 0;
    }
    AVPacket owned;
    std::memset(&owned, 0, sizeof(owned));
    if (av_packet_ref(&owned, &wrap) < 0) {
        std::printf("in %s, av_copy_packet failed!\n", "PackEncodedDataToAVPacket");
        return -1;
    }
    pkt = owned;
    return 0;
}
