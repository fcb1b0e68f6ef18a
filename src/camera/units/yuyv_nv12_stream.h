#pragma once
// The YUYV unit of a USB camera that sends YUYV: converts each frame into an NV12 buffer
// of its own and passes that on. It runs its own thread (named "YUYV_NV12" for every
// camera) and does not share its input; it keeps the camera's record and never owns it.

#include "camera/video_record.h"
#include "camhal/StreamPUBase.h"

class YUYV_NV12_Stream : public StreamPUBase {
public:
    explicit YUYV_NV12_Stream(Video* video);
    ~YUYV_NV12_Stream() override;

    // Converts the frame into out; a failed conversion ends the camera.
    bool processFrame(std::shared_ptr<BufferBase> in, std::shared_ptr<BufferBase> out) override;

    Video* video;
};
