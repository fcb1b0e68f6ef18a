/*
 * Translates between the engine's pixel formats and the coder's through one table, read by index
 * in one direction and searched in the other.
 */
#include "media/media_config.h"

#include "media/programming_error.h"

#include <cstdio>

namespace {
// The position is the PixelFormat value, so the order must follow that enum: PIX_FMT_NV12 is 1 and
// finds MPP_FMT_YUV420SP.
const MppFrameFormat kMppFormats[PIX_FMT_NB] = {
    MPP_FMT_YUV420P,     MPP_FMT_YUV420SP,    MPP_FMT_YUV420SP_VU, MPP_FMT_YUV422P,
    MPP_FMT_YUV422SP,    MPP_FMT_YUV422SP_VU, MPP_FMT_YUV422_YUYV, MPP_FMT_YUV422_UYVY,
    MPP_FMT_RGB565,      MPP_FMT_BGR565,      MPP_FMT_RGB888,      MPP_FMT_BGR888,
    MPP_FMT_ARGB8888,    MPP_FMT_ABGR8888,
};
}  // namespace

MppFrameFormat ConvertToMppPixFmt(const PixelFormat& fmt) {
    MEDIA_REQUIRE(fmt >= 0 && fmt < PIX_FMT_NB);
    return kMppFormats[fmt];
}

PixelFormat ConvertToPixFmt(const MppFrameFormat& fmt) {
    for (int i = 0; i < PIX_FMT_NB; ++i)
        if (kMppFormats[i] == fmt) return PixelFormat(i);
    std::printf("unsupport for pixel fmt: %d\n", int(fmt));
    return PIX_FMT_NONE;
}
