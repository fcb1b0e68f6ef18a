#pragma once
// The encode unit of a camera graph: hands each frame to the camera's recorder. It shares
// its input and runs its own thread; it keeps the camera's record and never owns it.

#include "camera/video_record.h"
#include "camhal/StreamPUBase.h"
#include "media/media_config.h"

class Dpp_Buffer;

class NV12_Encode : public StreamPUBase {
public:
    explicit NV12_Encode(Video* video);
    ~NV12_Encode() override;

    // Sets the recorder's pre-configuration from the frame's day/night factor and sharpness
    // and hands the frame over; false before the first usable frame and when the recorder
    // refused it (the camera then ends).
    bool processFrame(std::shared_ptr<BufferBase> in, std::shared_ptr<BufferBase> out) override;

    Video* video;
    bool got_valid_input = false;          // a frame with valid content has been seen
    PixelFormat input_fmt = PIX_FMT_NV12;  // the pixel format handed to the recorder
    int enc_denoise = 0;                   // the denoise last given to the recorder's encoder
    int enc_rotation = 0;                  // a pending rotation change
    char mStr[16];

private:
    void preconfigure(BufferBase& in, Dpp_Buffer* dpp);
};
