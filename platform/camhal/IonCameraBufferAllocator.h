#pragma once
// The camera allocator over ION memory. Both sides of a picture are rounded up to 16, as
// the decoders and the hardware blocks need: NV12 takes 3/2 bytes a pixel, the 4:2:2 and
// packed formats 2.

#include "camhal/CameraBufferAllocator.h"

class IonCameraBufferAllocator : public CameraBufferAllocator {
public:
    IonCameraBufferAllocator() = default;
    std::shared_ptr<BufferBase> alloc(const frm_info_t& fmt,
                                      std::weak_ptr<ICameraBufferOwener> owner) override;
    // Bytes a buffer of the format takes; 0 for an empty size.
    static size_t bufferSize(const frm_info_t& fmt);
};
