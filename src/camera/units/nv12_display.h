#pragma once
// The display unit of a camera graph: puts each frame into the camera's live-preview
// position. It shares its input and runs its own thread; it keeps the camera's record and
// never owns it. Frames pass on unchanged until the preview composer's hand-over is written.

#include "camera/video_record.h"
#include "camhal/StreamPUBase.h"

class NV12_Display : public StreamPUBase {
public:
    explicit NV12_Display(Video* video);
    ~NV12_Display() override;

    Video* video;
    char mStr[16];
    int rga_fd = -1;       // not used
    int vexmora_fd = -1;   // not used
};
