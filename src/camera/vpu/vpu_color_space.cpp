/*
 * Maps MPP frame formats to FFmpeg pixel formats through a fixed switch that keeps no state.
 */
#include "camera/vpu/vpu_color_space.h"

#include "mpp/mpp_types.h"

#include <cstdio>

extern "C" {
#include <libavutil/pixfmt.h>
}

int vpu_color_space2ffmpeg(int mpp_fmt) {
    switch (mpp_fmt) {
        case MPP_FMT_YUV420SP: return AV_PIX_FMT_NV12;
        case MPP_FMT_YUV420P: return AV_PIX_FMT_YUV420P;
        case MPP_FMT_YUV422_YUYV: return AV_PIX_FMT_YUYV422;
        case MPP_FMT_YUV422_UYVY: return AV_PIX_FMT_UYVY422;
        // The 16-bit RGB formats name the little-endian variants outright, so the result does not
        // depend on the host's byte order.
        case MPP_FMT_RGB565: return AV_PIX_FMT_RGB565LE;
        case MPP_FMT_BGR565: return AV_PIX_FMT_BGR565LE;
        case MPP_FMT_RGB555: return AV_PIX_FMT_RGB555LE;
        case MPP_FMT_BGR555: return AV_PIX_FMT_BGR555LE;
        case MPP_FMT_RGB444: return AV_PIX_FMT_RGB444LE;
        case MPP_FMT_BGR444: return AV_PIX_FMT_BGR444LE;
        case MPP_FMT_RGB888: return AV_PIX_FMT_RGB24;
        case MPP_FMT_BGR888: return AV_PIX_FMT_BGR24;
        // MPP_FMT_YUV422SP, which the JPEG decoder can report, has no entry and ends here.
        default:
            fprintf(stderr, "unsupport mpp format to ffmpeg: %d", mpp_fmt);
            return -1;
    }
}
