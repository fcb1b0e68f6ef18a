#pragma once
// The H.264 unit of a USB camera that sends H.264: passes the camera's access units to
// its recorder with the sequence and picture parameter sets it collected. It shares its
// input and runs its own thread; it keeps the camera's record and never owns it.

#include "camera/video_record.h"
#include "camhal/StreamPUBase.h"

#include <cstddef>
#include <cstdint>

class H264_Encode : public StreamPUBase {
public:
    explicit H264_Encode(Video* video);
    ~H264_Encode() override;

    // Collects the parameter sets until the first IDR picture and hands the access unit to
    // the recorder once any of them was seen; false when the recorder refused it or the
    // collection ran out of memory (the camera then ends).
    bool processFrame(std::shared_ptr<BufferBase> in, std::shared_ptr<BufferBase> out) override;

    Video* video;
    char mStr[16];
    uint8_t* spspps = nullptr;   // the collected parameter sets, each with its start code (owned)
    size_t spspps_size = 0;
    // Bit 1: a sequence parameter set was collected, bit 2: a picture parameter set, bit 4:
    // an IDR picture was seen.
    uint8_t got_frame_type = 0;

private:
    bool collect_parameter_sets(const uint8_t* data, size_t size);
    bool append_parameter_set(const uint8_t* nal, size_t size);
};
