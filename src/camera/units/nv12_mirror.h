#pragma once
// The mirror of the rear picture (the rear-mirror setting): the scaler writes each frame
// mirrored left to right into one of the unit's own buffers, which go on to the display,
// recorder and phone-preview units behind it. Without a scaler every frame fails; while
// the camera is ending, or without a buffer, frames pass without work.

#include "camhal/StreamPUBase.h"

struct Video;

class NV12_MIRROR : public StreamPUBase {
public:
    explicit NV12_MIRROR(Video* video);
    ~NV12_MIRROR() override;

    // false without a scaler or when the mirror failed (nothing stale goes on).
    bool processFrame(std::shared_ptr<BufferBase> in, std::shared_ptr<BufferBase> out) override;

    Video* video;
    int rga_fd;
    char mStr[16];
};
