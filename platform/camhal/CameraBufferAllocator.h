#pragma once
// Hands out the frame buffers of paths and converting units. One allocator per camera is
// shared by its paths and units; each buffer names the owner it returns to.

#include "camhal/BufferBase.h"

#include <memory>

class CameraBufferAllocator {
public:
    virtual ~CameraBufferAllocator() = default;
    // A buffer for one picture of the format; null when memory is short or the format has no
    // size.
    virtual std::shared_ptr<BufferBase> alloc(const frm_info_t& fmt,
                                              std::weak_ptr<ICameraBufferOwener> owner) = 0;
};
