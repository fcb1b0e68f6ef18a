/*
 * Filters out frames that need no overlay and draws on the rest in place, on the caller's thread.
 */
#include "camera/units/transparent.h"

#include "camera/units/show_video_mark.h"
#include "camera/video_record.h"
#include "framework/parameter/parameter.h"

TRANSPARENT::TRANSPARENT(Video* video) : StreamPUBase("TRANSPARENT", false, true), video(video) {}

// No stop() is needed as in the threaded units: the unit has no thread that could still be in
// processFrame.
TRANSPARENT::~TRANSPARENT() = default;

bool TRANSPARENT::processFrame(std::shared_ptr<BufferBase> in, std::shared_ptr<BufferBase>) {
    if (!in || !video || video->type != VIDEO_TYPE_ISP || !parameter_get_debug_effect_watermark())
        return true;
    const HAL_Buffer_MetaData* meta = in->getMetaData();
    if (!meta || !meta->metedata_drv) return true;
    show_video_mark(static_cast<int>(in->getWidth()), static_cast<int>(in->getHeight()),
                    in->getVirtAddr(), meta, nullptr, nullptr);
    return true;
}
