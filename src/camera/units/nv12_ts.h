#pragma once
// The phone-preview unit of a camera graph: feeds each frame to the scaled phone encoder.
// It shares its input and runs its own thread; it keeps the camera's record and never owns
// it. Frames pass on unchanged until the encoder's hand-over is written.

#include "camera/video_record.h"
#include "camhal/StreamPUBase.h"

class NV12_TS : public StreamPUBase {
public:
    explicit NV12_TS(Video* video);
    ~NV12_TS() override;

    char mStr[16];
    Video* video;
};
