#pragma once
// The reference-counted base of every encoder: the configuration of its last successful
// set-up and one opaque help context (the stream description the muxers read, an
// FFContext). Encoders are created with new and released with unref.

#include "media/media_config.h"
#include "media/video_object.h"

class BaseEncoder : public video_object {
public:
    BaseEncoder();
    ~BaseEncoder() override = default;

    // Keeps a copy of cfg; derived encoders call it last, after their own set-up worked.
    virtual int InitConfig(MediaConfig& cfg);
    virtual void* GetHelpContext();
    virtual void SetHelpContext(void* ctx);

    // Bytes of a w x h frame; 0 with a message for a format without a size.
    static int CalPixelSize(int w, int h, PixelFormat fmt);
    // The same with w and h rounded up to 16.
    static int CalAlignPixelSize(int w, int h, PixelFormat fmt);

    const char* GetCodecName() const { return codec_name_; }
    MediaConfig& GetConfig() { return config_; }

protected:
    char codec_name_[16];
    MediaConfig config_;
    void* help_ctx_ = nullptr;
};
