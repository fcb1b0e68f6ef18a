#pragma once
// The base of the video encoders: run-time change requests (frame rate, bit rate, a forced
// intra frame) that any thread may post and the encoding thread takes at its next frame.

#include "media/encoder/base_encoder.h"
#include "media/encoder/buffer.h"

#include <atomic>
#include <cstdint>

enum DyncConfFlag : uint32_t {
    kFrameRateChange = 1,
    kBitRateChange = 2,
    kForceIdrFrame = 4,
};

class BaseVideoEncoder : public BaseEncoder {
public:
    BaseVideoEncoder() = default;
    ~BaseVideoEncoder() override = default;

    // Encodes one frame; the base does nothing and succeeds.
    virtual int EncodeOneFrame(Buffer* src, Buffer* dst, Buffer* mv);

    VideoConfig& GetVideoConfig() { return config_.video_config; }
    void SetNewFrameRate(int rate) {
        new_frame_rate_.store(rate);
        dync_config_flag_.fetch_or(kFrameRateChange);
    }
    void SetNewBitRate(int rate) {
        new_bit_rate_.store(rate);
        dync_config_flag_.fetch_or(kBitRateChange);
    }
    void SetForceIdrFrame() { dync_config_flag_.fetch_or(kForceIdrFrame); }
    // True when the change was pending; the flag is cleared either way.
    bool DyncConfigTestAndSet(DyncConfFlag flag) {
        return (dync_config_flag_.fetch_and(~uint32_t(flag)) & flag) != 0;
    }

protected:
    std::atomic<int> new_frame_rate_{0};
    std::atomic<int> new_bit_rate_{0};
    std::atomic<uint32_t> dync_config_flag_{0};
};
