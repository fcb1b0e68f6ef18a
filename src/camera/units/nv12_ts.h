#pragma once
// The phone-preview unit of a camera graph: feeds each frame to the scaled phone encoder,
// and to the camera's live-stream encoder while a live stream runs.
// It shares its input and runs its own thread; it keeps the camera's record and never owns
// it.

#include "camera/video_record.h"
#include "camhal/StreamPUBase.h"

class NV12_TS : public StreamPUBase {
public:
    explicit NV12_TS(Video* video);
    ~NV12_TS() override;

    // Feeds the phone-preview encoder while a phone watches and the live-stream encoder while
    // a stream runs; always true.
    bool processFrame(std::shared_ptr<BufferBase> in, std::shared_ptr<BufferBase> out) override;

    char mStr[16];
    Video* video;
};
