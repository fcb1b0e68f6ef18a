#pragma once
// The YUYV unit of a USB camera that sends YUYV: converts each frame into an NV12 buffer
// of its own and passes that on. It runs its own thread (named "YUYV_NV12" for every
// camera) and does not share its input; it keeps the camera's record and never owns it.
// Buffers pass on as they come until the conversion is written.

#include "camera/video_record.h"
#include "camhal/StreamPUBase.h"

class YUYV_NV12_Stream : public StreamPUBase {
public:
    explicit YUYV_NV12_Stream(Video* video);
    ~YUYV_NV12_Stream() override;

    Video* video;
};
