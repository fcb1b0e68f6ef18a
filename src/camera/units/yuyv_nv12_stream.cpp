/*
 * Converts YUYV frames to NV12 through the buffers' mapped addresses, and ends the camera when a
 * conversion fails.
 */
#include "camera/units/yuyv_nv12_stream.h"

#include "camera/frame_sink.h"
#include "framework/parameter/parameter.h"

YUYV_NV12_Stream::YUYV_NV12_Stream(Video* v) : StreamPUBase("YUYV_NV12", true, false), video(v) {}

// The unit's thread may still be in processFrame until it is stopped.
YUYV_NV12_Stream::~YUYV_NV12_Stream() { stop(); }

bool YUYV_NV12_Stream::processFrame(std::shared_ptr<BufferBase> in, std::shared_ptr<BufferBase> out) {
    if (!video->pthread_run || !in || !out) return true;
    const int w = static_cast<int>(in->getWidth()), h = static_cast<int>(in->getHeight());
    if (convert_yuyv(w, h, in->getVirtAddr(), out->getVirtAddr(), parameter_get_video_mark()) != 0) {
        video_record_signal(video);
        return false;
    }
    // NV12 holds one and a half bytes per pixel, so 640 x 480 gives 460800; the cast widens the
    // product before it is formed.
    out->setDataSize(static_cast<size_t>(w) * h * 3 / 2);
    return true;
}
