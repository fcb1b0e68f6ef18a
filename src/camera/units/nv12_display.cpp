#include "camera/units/nv12_display.h"

#include "camera/display.h"
#include "camera/units/unit_name.h"
#include "camera/vpu/vpu_decode.h"
#include "rga/rga.h"

NV12_Display::NV12_Display(Video* v) : StreamPUBase("NV12_Display", true, true), video(v) {
    mName = camera_unit_name(mStr, "NV12_Display", v->deviceid);
}

// The unit's thread may still be in processFrame until it is stopped.
NV12_Display::~NV12_Display() { stop(); }

bool NV12_Display::processFrame(std::shared_ptr<BufferBase> in, std::shared_ptr<BufferBase> out) {
    if (!video->pthread_run || !in || !out) return true;
    const int w = static_cast<int>(in->getWidth()), h = static_cast<int>(in->getHeight());
    int fmt = RK_FORMAT_YCbCr_420_SP, vir_w = w, vir_h = h;
    if (vpu_decode* dec = video->jpeg_dec.decode) {
        // A decoder's picture lies at its 16-aligned strides, 4:2:2 or 4:2:0.
        if (dec->pkt_size < 1) return false;
        if (dec->fmt == MPP_FMT_YUV422SP) fmt = RK_FORMAT_YCbCr_422_SP;
        vir_w = (w + 15) & ~15;
        vir_h = (h + 15) & ~15;
    }
    display_the_window(video->disp_position, in->getFd(), w, h, fmt, vir_w, vir_h);
    return true;
}
