/*
 * Works out the bytes a picture needs and creates an ION buffer of that size, returning null if
 * any step fails.
 */
#include "camhal/IonCameraBufferAllocator.h"

#include "camhal/CameraBuffer.h"
#include "camhal/camhal_host.h"

namespace {
// Widened before adding, so that a value near the unsigned limit does not wrap. 1080 becomes 1088;
// 1920 stays.
size_t align16(unsigned int v) { return (static_cast<size_t>(v) + 15) & ~static_cast<size_t>(15); }
}  // namespace

size_t IonCameraBufferAllocator::bufferSize(const frm_info_t& fmt) {
    if (fmt.frmSize.width == 0 || fmt.frmSize.height == 0) return 0;
    // For 1920x1080 this is 1920 * 1088 = 2088960, so NV12 takes 3133440 bytes.
    size_t pixels = align16(fmt.frmSize.width) * align16(fmt.frmSize.height);
    switch (fmt.frmFmt) {
    case HAL_FRMAE_FMT_NV12:
    case HAL_FRMAE_FMT_NV21:
    case HAL_FRMAE_FMT_YVU420: return pixels * 3 / 2;
    case HAL_FRMAE_FMT_RGB32: return pixels * 4;
    // Compressed formats land here too and get two bytes a pixel.
    default: return pixels * 2;
    }
}

std::shared_ptr<BufferBase> IonCameraBufferAllocator::alloc(const frm_info_t& fmt,
                                                            std::weak_ptr<ICameraBufferOwener> owner) {
    size_t size = bufferSize(fmt);
    if (size == 0 || camhal_host_take_fault(CAMHAL_FAIL_ALLOC)) return nullptr;
    auto buf = std::make_shared<IonCameraBuffer>(std::move(owner), fmt.frmSize.width,
                                                 fmt.frmSize.height, fmt.frmFmt, size);
    // Returning null drops the only reference, which destroys the failed buffer and lowers the
    // live count again.
    if (!buf->valid()) return nullptr;
    return buf;
}
