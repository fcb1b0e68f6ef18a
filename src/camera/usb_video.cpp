/*
 * Brings a USB camera up and takes it down again. usb_video_init opens the device and settles the
 * format, usb_video_path builds the graph of units that suits the camera's type, usb_video_start
 * lets the main path run, and usb_video_deinit takes it all apart. They must run in that order,
 * because each relies on what the one before left in the Video record and its hal: the device,
 * then the main path, then the attached units.
 */
#include "camera/usb_video.h"

#include "camera/hal_pu.h"
#include "camera/units/h264_encode.h"
#include "camera/units/mjpg_nv12.h"
#include "camera/units/nv12_display.h"
#include "camera/units/nv12_encode.h"
#include "camera/units/nv12_mjpg.h"
#include "camera/units/nv12_ts.h"
#include "camera/units/yuyv_nv12_stream.h"
#include "camhal/CamUSBDevHwItf.h"
#include "camhal/IonCameraBufferAllocator.h"

#include <cstdio>
#include <new>

namespace {
constexpr unsigned int kPathBuffers = 4;
constexpr unsigned int kYuyvBuffers = 4;
constexpr unsigned int kMjpegBuffers = 3;

// The format of a converter's output: the camera's size and rate in fmt.
frm_info_s unit_format(const Video* video, RK_FRMAE_FORMAT fmt) {
    // Size and rate come from different fields of the camera's record, and both must be filled
    // before a path is built.
    frm_info_s f{};
    f.frmSize = {unsigned(video->width), unsigned(video->height)};
    f.frmFmt = fmt;
    f.colorSpace = color_space;
    f.fps = video->frmFmt.fps;
    return f;
}

bool prepare_main_path(Video* video) {
    if (!video->hal->mpath->prepare(video->frmFmt, kPathBuffers, nullptr, false, 0)) {
        printf("mp prepare faild!\n");
        return false;
    }
    return true;
}

// The decoder hangs below the main path, and display and phone preview hang below the decoder. A
// failure returns at once and leaves the units added so far attached; usb_video_deinit detaches
// them.
int usb_video_path_mjpeg(Video* video) {
    struct hal* h = video->hal;
    printf("video%d path MJPEG w: %d h: %d\n", video->deviceid, video->width, video->height);
    if (!prepare_main_path(video)) return -1;
    // The decoder writes 4:2:2 at most; the buffers are sized for that.
    frm_info_s fmt = unit_format(video, HAL_FRMAE_FMT_YUV422P);
    h->mjpg_nv12 = std::make_shared<MJPG_NV12>(video);
    if (hal_add_pu(h->mpath, h->mjpg_nv12, fmt, kMjpegBuffers, h->bufAlloc) != 0) return -1;
    h->nv12_disp = std::make_shared<NV12_Display>(video);
    // No buffers and no allocator, because the display unit shares the decoder's output instead of
    // filling buffers of its own.
    if (hal_add_pu(h->mjpg_nv12, h->nv12_disp, fmt, 0, nullptr) != 0) return -1;
    h->nv12_ts = std::make_shared<NV12_TS>(video);
    return hal_add_pu(h->mjpg_nv12, h->nv12_ts, fmt, 0, nullptr);
}

int usb_video_path_h264(Video* video) {
    struct hal* h = video->hal;
    printf("video%d path H264 w: %d h: %d\n", video->deviceid, video->width, video->height);
    if (!prepare_main_path(video)) return -1;
    h->h264_enc = std::make_shared<H264_Encode>(video);
    // The stream goes on in the camera's own format, without a converter, so neither display nor
    // preview is attached here.
    return hal_add_pu(h->mpath, h->h264_enc, video->frmFmt, 0, nullptr);
}

int usb_video_path_yuyv(Video* video) {
    struct hal* h = video->hal;
    printf("video%d path YUYV w: %d h: %d\n", video->deviceid, video->width, video->height);
    if (!prepare_main_path(video)) return -1;
    frm_info_s fmt = unit_format(video, HAL_FRMAE_FMT_NV12);
    h->yuyv_nv12 = std::make_shared<YUYV_NV12_Stream>(video);
    if (hal_add_pu(h->mpath, h->yuyv_nv12, fmt, kYuyvBuffers, h->bufAlloc) != 0) return -1;
    h->nv12_disp = std::make_shared<NV12_Display>(video);
    if (hal_add_pu(h->yuyv_nv12, h->nv12_disp, fmt, 0, nullptr) != 0) return -1;
    if (is_record_mode) {
        h->nv12_enc = std::make_shared<NV12_Encode>(video);
        if (hal_add_pu(h->yuyv_nv12, h->nv12_enc, fmt, 0, nullptr) != 0) return -1;
    }
    h->nv12_mjpg = std::make_shared<NV12_MJPG>(video);
    if (hal_add_pu(h->yuyv_nv12, h->nv12_mjpg, fmt, 0, nullptr) != 0) return -1;
    h->nv12_ts = std::make_shared<NV12_TS>(video);
    return hal_add_pu(h->yuyv_nv12, h->nv12_ts, fmt, 0, nullptr);
}
}  // namespace

int usb_video_init(Video* video, int video_num, unsigned int width, unsigned int height, unsigned int fps) {
    frm_info_s want{};
    want.frmSize = {width, height};
    want.frmFmt = HAL_FRMAE_FMT_MJPEG;
    want.colorSpace = color_space;
    want.fps = fps;
    // With nothrow a failed allocation of the object yields a null pointer, which the test below
    // can catch.
    video->hal->dev = std::shared_ptr<CamHwItf>(new (std::nothrow) CamUSBDevHwItf(nullptr));
    if (!video->hal->dev) {
        printf("no memory!\n");
        return -1;
    }
    if (!video->hal->dev->initHw(video_num)) {
        printf("video%d init fail!\n", video_num);
        return -1;
    }
    if (video_try_format(video, want) != 0) {
        printf("video try format failed!\n");
        return -1;
    }
    if (video->usb_type == USB_TYPE_H264) {
        // The graph for an H264 camera consists of the recording unit alone, so outside record
        // mode it would have nothing to do.
        if (!is_record_mode) return -1;
        video_h264_save(video);
    } else if (video_record_h264_have_added()) {
        video_h264_save(video);
    }
    return video_init_setting(video) == 0 ? 0 : -1;
}

int usb_video_path(Video* video) {
    struct hal* h = video->hal;
    h->mpath = h->dev ? h->dev->getPath(0) : nullptr;
    if (!h->mpath) {
        printf("mpath doesn't exist!\n");
        return -1;
    }
    video_set_fps(video, 1, int(video->frmFmt.fps));
    // Must come before the switch, since the MJPEG and YUYV paths give this allocator to their
    // converters. The H264 path passes none.
    if (video->usb_type != USB_TYPE_H264) h->bufAlloc = std::make_shared<IonCameraBufferAllocator>();
    switch (video->usb_type) {
        case USB_TYPE_MJPEG: return usb_video_path_mjpeg(video);
        case USB_TYPE_H264: return usb_video_path_h264(video);
        case USB_TYPE_YUYV: return usb_video_path_yuyv(video);
        default:
            printf("video%d path NULL\n", video->deviceid);
            return -1;
    }
}

video_param* vexmora_usb_video_quality(Video*) { return parameter_get_video_backcamera_reso(); }

int usb_video_start(Video* video) {
    vexmora_usb_video_quality(video);
    // Started last, when the units are already attached, so that the first frame finds the whole
    // graph.
    if (!video->hal->mpath || !video->hal->mpath->start()) {
        printf("mpath start failed!\n");
        return -1;
    }
    return 0;
}

// Takes the graph down from its ends towards the source: first the units behind the converter,
// then the converter, then the main path and at last the device the path came from. It also copes
// with a camera that has no main path or device.
void usb_video_deinit(Video* video) {
    struct hal* h = video->hal;
    switch (video->usb_type) {
        case USB_TYPE_MJPEG:
            hal_remove_pu(h->mjpg_nv12, h->nv12_ts);
            // Drops the hal's hold on the preview unit at once; if it was the last one, the
            // destructor stops the unit's thread here.
            h->nv12_ts.reset();
            hal_remove_pu(h->mjpg_nv12, h->nv12_disp);
            hal_remove_pu(h->mpath, h->mjpg_nv12);
            break;
        case USB_TYPE_H264: hal_remove_pu(h->mpath, h->h264_enc); break;
        case USB_TYPE_YUYV:
            hal_remove_pu(h->yuyv_nv12, h->nv12_ts);
            h->nv12_ts.reset();
            hal_remove_pu(h->yuyv_nv12, h->nv12_mjpg);
            // The encode unit is created only in record mode, so this pointer can be empty.
            hal_remove_pu(h->yuyv_nv12, h->nv12_enc);
            hal_remove_pu(h->yuyv_nv12, h->nv12_disp);
            hal_remove_pu(h->mpath, h->yuyv_nv12);
            break;
        default: break;
    }
    if (h->mpath) {
        // The path must stop before its buffers go, or it could still be filling them.
        h->mpath->stop();
        h->mpath->releaseBuffers();
    }
    if (h->dev) h->dev->deInitHw();
}
