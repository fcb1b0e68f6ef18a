#pragma once
// The MJPEG unit of a USB camera that sends MJPEG: decodes each picture into a buffer of
// its own (room for 4:2:2 at 16-aligned strides) and passes that on. It runs its own
// thread and does not share its input; it keeps the camera's record and never owns it.

#include "camera/video_record.h"
#include "camhal/StreamPUBase.h"

class MJPG_NV12 : public StreamPUBase {
public:
    explicit MJPG_NV12(Video* video);
    ~MJPG_NV12() override;

    // Decodes the picture into out; a picture that does not decode leaves out empty (data
    // size 0) once a good one was seen, and is false before that.
    bool processFrame(std::shared_ptr<BufferBase> in, std::shared_ptr<BufferBase> out) override;

    Video* video;
    bool got_valid_input = false;   // a picture has been decoded
    char mStr[16];
};
