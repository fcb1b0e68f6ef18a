#pragma once
// The FFmpeg half of a software encoder: one FFContext, chosen by codec name or id, whose
// stream the muxers read. Combined with BaseEncoder by the encoders built on FFmpeg.

#include "media/encoder/ff_context.h"

class FFBaseEncoder {
public:
    explicit FFBaseEncoder(const char* name) { ff_ctx_.SetCodecName(name); }
    explicit FFBaseEncoder(AVCodecID id) { ff_ctx_.SetCodecId(id); }

    FFContext* GetHelpContext() { return &ff_ctx_; }
    AVCodecContext* GetAVCodecContext() { return ff_ctx_.GetAVCodecContext(); }
    int InitConfig(AudioConfig& cfg) { return ff_ctx_.InitConfig(cfg); }
    int InitConfig(VideoConfig& cfg) { return ff_ctx_.InitConfig(cfg, true); }

protected:
    FFContext ff_ctx_;
};
