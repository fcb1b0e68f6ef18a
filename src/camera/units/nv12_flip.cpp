#include "camera/units/nv12_flip.h"

#include "camera/video_record.h"
#include "rga/rga.h"

NV12_FLIP::NV12_FLIP(Video* video)
    : StreamPUBase("NV12_FLIP", true, false), video(video), rga_fd(rk_rga_open()) {}

NV12_FLIP::~NV12_FLIP() {
    // The unit's thread must be done with the scaler before it closes.
    stop();
    if (rga_fd >= 0) rk_rga_close(rga_fd);
}

bool NV12_FLIP::processFrame(std::shared_ptr<BufferBase> in, std::shared_ptr<BufferBase> out) {
    if (rga_fd < 0) return false;
    if (!video || !video->pthread_run || !in || !out) return true;
    // A post-processing result has no ION handle: the scaler takes descriptors.
    const int sw = static_cast<int>(in->getWidth()), sh = static_cast<int>(in->getHeight());
    if (rk_rga_ionfd_to_ionfd_rotate(rga_fd, in->getFd(), sw, sh, RK_FORMAT_YCbCr_420_SP, sw, sh,
                                     out->getFd(), static_cast<int>(out->getWidth()),
                                     static_cast<int>(out->getHeight()), RK_FORMAT_YCbCr_420_SP,
                                     180) != 0)
        return false;
    out->setDataSize(static_cast<size_t>(video->width) * video->height * 3 / 2);
    return true;
}
