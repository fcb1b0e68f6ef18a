#pragma once
// The main path's picture scaled by the scaler into the unit's own buffers (their size is
// the recorded size). Without a scaler the camera is ended at the first frame.

#include "camhal/StreamPUBase.h"

struct Video;

class MP_RGA : public StreamPUBase {
public:
    explicit MP_RGA(Video* video);
    ~MP_RGA() override;

    bool processFrame(std::shared_ptr<BufferBase> in, std::shared_ptr<BufferBase> out) override;

private:
    Video* video;
    int rga_fd;
};
