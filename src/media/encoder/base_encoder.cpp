#include "media/encoder/base_encoder.h"

#include <cstdio>
#include <cstring>

BaseEncoder::BaseEncoder() {
    std::memset(codec_name_, 0, sizeof(codec_name_));
    std::memset(&config_, 0, sizeof(config_));
}

int BaseEncoder::InitConfig(MediaConfig& cfg) {
    config_ = cfg;
    return 0;
}

void* BaseEncoder::GetHelpContext() { return help_ctx_; }

void BaseEncoder::SetHelpContext(void* ctx) { help_ctx_ = ctx; }

int BaseEncoder::CalPixelSize(int w, int h, PixelFormat fmt) {
    // 64-bit products, so that a nonsense size gives 0 instead of an overflow.
    const long long pixels = (long long)w * h;
    long long size = 0;
    if (fmt >= PIX_FMT_YUV420P && fmt <= PIX_FMT_NV21)
        size = pixels * 3 / 2;
    else if (fmt >= PIX_FMT_YUV422P && fmt <= PIX_FMT_BGR565LE)
        size = pixels * 2;
    else if (fmt == PIX_FMT_RGB24 || fmt == PIX_FMT_BGR24)
        size = pixels * 3;
    else if (fmt == PIX_FMT_RGB32 || fmt == PIX_FMT_BGR32)
        size = pixels * 4;
    else {
        std::fprintf(stderr, "unsupport compress format %d\n", int(fmt));
        return 0;
    }
    return (w <= 0 || h <= 0 || size > 0x7FFFFFFF) ? 0 : int(size);
}

int BaseEncoder::CalAlignPixelSize(int w, int h, PixelFormat fmt) {
    return CalPixelSize((w + 15) & ~15, (h + 15) & ~15, fmt);
}
