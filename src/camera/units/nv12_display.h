#pragma once
// The display unit of a camera graph: puts each frame into the camera's live-preview
// position. It shares its input and runs its own thread; it keeps the camera's record and
// never owns it.

#include "camera/video_record.h"
#include "camhal/StreamPUBase.h"

class NV12_Display : public StreamPUBase {
public:
    explicit NV12_Display(Video* video);
    ~NV12_Display() override;

    // Hands the frame to the preview composer for the camera's position; true, false only
    // for an MJPEG camera's frame that did not decode.
    bool processFrame(std::shared_ptr<BufferBase> in, std::shared_ptr<BufferBase> out) override;

    Video* video;
    char mStr[16];
    int rga_fd = -1;       // not used
    int vexmora_fd = -1;   // not used
};
