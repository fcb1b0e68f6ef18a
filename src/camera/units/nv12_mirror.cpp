#include "camera/units/nv12_mirror.h"

#include "camera/units/unit_name.h"
#include "camera/video_record.h"
#include "rga/rga.h"

NV12_MIRROR::NV12_MIRROR(Video* v) : StreamPUBase("NV12_MIRROR", true, false), video(v), rga_fd(rk_rga_open()) {
    mName = camera_unit_name(mStr, "NV12_MIRROR", v->deviceid);
}

NV12_MIRROR::~NV12_MIRROR() {
    // The unit's thread must be done with the scaler before it closes.
    stop();
    if (rga_fd >= 0) rk_rga_close(rga_fd);
}

bool NV12_MIRROR::processFrame(std::shared_ptr<BufferBase> in, std::shared_ptr<BufferBase> out) {
    if (rga_fd < 0) return false;
    if (!video->pthread_run) return true;
    if (!in || !out) return true;
    const int sw = static_cast<int>(in->getWidth()), sh = static_cast<int>(in->getHeight());
    // A mirror that failed leaves the buffer's old picture: it must not go on as this frame.
    if (rk_rga_ionfd_to_ionfd_mirror(rga_fd, in->getFd(), sw, sh, RK_FORMAT_YCbCr_420_SP, sw, sh, out->getFd(),
                                     static_cast<int>(out->getWidth()), static_cast<int>(out->getHeight()),
                                     RK_FORMAT_YCbCr_420_SP) != 0)
        return false;
    out->setDataSize(static_cast<size_t>(video->width) * video->height * 3 / 2);
    return true;
}
