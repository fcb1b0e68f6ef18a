#pragma once
// The debug-overlay unit behind noise reduction: it passes every frame on as it is, unless
// the effect-watermark debug flag is on and the camera is the ISP camera; then it draws the
// image processor's tuning values into the frame itself, before any unit behind it sees
// it. It has no thread (it runs on the thread that delivers) and is the only unit below
// its source, since it writes into the shared frame.

#include "camhal/StreamPUBase.h"

struct Video;

class TRANSPARENT : public StreamPUBase {
public:
    explicit TRANSPARENT(Video* video);
    ~TRANSPARENT() override;

    // true for every frame; a frame without metadata or driver record is left untouched.
    bool processFrame(std::shared_ptr<BufferBase> in, std::shared_ptr<BufferBase> out) override;

private:
    Video* video;
};
