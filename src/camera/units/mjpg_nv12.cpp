#include "camera/units/mjpg_nv12.h"

#include "camera/frame_sink.h"
#include "camera/units/unit_name.h"

MJPG_NV12::MJPG_NV12(Video* v) : StreamPUBase("MJPG_NV12", true, false), video(v) {
    mName = camera_unit_name(mStr, "MJPG_NV12", v->deviceid);
}

// The unit's thread may still be in processFrame until it is stopped.
MJPG_NV12::~MJPG_NV12() { stop(); }

bool MJPG_NV12::processFrame(std::shared_ptr<BufferBase> in, std::shared_ptr<BufferBase> out) {
    if (!video->pthread_run || !in || !out) return true;
    if (mjpg_decode(video, in->getVirtAddr(), static_cast<unsigned int>(in->getDataSize()), out->getVirtAddr(),
                    out->getFd()) != 0) {
        // An empty output tells the units behind that this frame did not decode.
        if (got_valid_input) out->setDataSize(0);
        return got_valid_input;
    }
    got_valid_input = true;
    out->setDataSize(static_cast<size_t>(video->width) * video->height * 3 / 2);
    return true;
}
