#pragma once
// The photo unit of a camera graph: while a shot is armed it counts the frames it is given,
// marks the shot taken once the count reaches the pictures asked for, and hands each frame
// to the photo path (camera/video_photo.h). It shares its input, only reads it, and runs
// its own thread; it keeps the camera's record and never owns it.

#include "camera/video_record.h"
#include "camhal/StreamPUBase.h"

class NV12_MJPG : public StreamPUBase {
public:
    explicit NV12_MJPG(Video* video);
    ~NV12_MJPG() override;

    bool processFrame(std::shared_ptr<BufferBase> inBuf, std::shared_ptr<BufferBase> outBuf) override;

    Video* video;
    char mStr[16];
};
