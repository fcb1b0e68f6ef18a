#pragma once
// The 180-degree turn of the front picture (the flip setting), done by the scaler from the
// frame into one of the unit's own buffers. Without a scaler every frame fails; while the
// camera is ending, or without a buffer, frames pass without work.

#include "camhal/StreamPUBase.h"

struct Video;

class NV12_FLIP : public StreamPUBase {
public:
    explicit NV12_FLIP(Video* video);
    ~NV12_FLIP() override;

    // false when the scaler is missing or the turn failed (nothing stale goes on).
    bool processFrame(std::shared_ptr<BufferBase> in, std::shared_ptr<BufferBase> out) override;

private:
    Video* video;
    int rga_fd;
};
