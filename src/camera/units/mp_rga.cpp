/*
 * Scales an NV12 input frame into the unit's output buffer through one scaler descriptor, opened
 * in the constructor and closed in the destructor. Once the scaler is open, processFrame returns
 * false only for a failed scale; a stopped camera or a missing buffer gives true and leaves the
 * output untouched.
 */
#include "camera/units/mp_rga.h"

#include "camera/video_record.h"
#include "rga/rga.h"

#include <cstdio>

MP_RGA::MP_RGA(Video* video) : StreamPUBase("MP_RGA", true, false), video(video), rga_fd(rk_rga_open()) {
    if (rga_fd < 0) printf("%s open rga fd failed!\n", "MP_RGA");
}

MP_RGA::~MP_RGA() {
    // The unit's thread must be done with the scaler before it closes.
    stop();
    if (rga_fd >= 0) rk_rga_close(rga_fd);
}

bool MP_RGA::processFrame(std::shared_ptr<BufferBase> in, std::shared_ptr<BufferBase> out) {
    if (rga_fd < 0) {
        if (video) video_record_signal(video);
        return false;
    }
    if (!video || !video->pthread_run || !in || !out) return true;
    const int sw = static_cast<int>(in->getWidth()), sh = static_cast<int>(in->getHeight());
    const int dw = static_cast<int>(out->getWidth()), dh = static_cast<int>(out->getHeight());
    if (rk_rga_ionfd_to_ionfd_scal(rga_fd, in->getFd(), sw, sh, RK_FORMAT_YCbCr_420_SP, out->getFd(), dw,
                                   dh, RK_FORMAT_YCbCr_420_SP, 0, 0, dw, dh, sw, sh) != 0) {
        printf("%s: %d fail!\n", "processFrame", 760);
        return false;
    }
    // NV12 takes 12 bits a pixel: 1280 x 720 gives 1382400 bytes. Casting first keeps the product
    // out of int.
    out->setDataSize(static_cast<size_t>(dw) * dh * 3 / 2);
    return true;
}
