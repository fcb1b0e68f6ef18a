/*
 * Applies modes, formats, frame rates and picture settings to camera records through their HAL
 * device, and answers questions that need the whole camera list. The record mode and its colour
 * space are process-wide atomics, while the rest lives in each Video. A granted format or rate is
 * copied back into the record, so its fields hold what the device accepted. The list walks rely on
 * the camera list's lock, taken here only when a photo ends.
 */
#include "camera/video_record.h"

#include "camera/camera_list.h"
#include "camera/camera_settings.h"
#include "fb/rkfb.h"
#include "framework/api/api.h"
#include "framework/settings/SysParam.h"
#include "framework/sdkif/sdkif.h"

#include <cstdio>
#include <cstring>

std::atomic<unsigned int> user_noise{0};

void video_record_signal(Video* video) {
    pthread_mutex_lock(&video->record_mutex);
    // The flag changes under the mutex that belongs to record_cond, so a thread that tests it and
    // then waits under the same mutex cannot miss the wake-up.
    video->pthread_run = 0;
    pthread_cond_signal(&video->record_cond);
    pthread_mutex_unlock(&video->record_mutex);
}

std::atomic<bool> is_record_mode{true};
std::atomic<HAL_COLORSPACE> color_space{HAL_COLORSPACE_SMPTE170M};

void video_record_set_record_mode(int mode) {
    // The settings change one after another, not as one step, so a camera running meanwhile could
    // see the new mode with the old colour space.
    is_record_mode = mode != 0;
    color_space = mode ? HAL_COLORSPACE_SMPTE170M : HAL_COLORSPACE_JPEG;
    rk_fb_set_yuv_range(mode ? 0 : 3);
    printf("is_record_mode = %d, color_space = %d\n", is_record_mode ? 1 : 0, int(color_space.load()));
}

int video_record_get_record_mode() { return is_record_mode ? 1 : 0; }

int video_init_setting(Video* video) {
    if (video->type != VIDEO_TYPE_CIF) {
        // Both settings are tried before either result is looked at, so a refused flicker setting
        // does not keep the white balance from being applied.
        const int flicker = video_set_power_line_frequency(video, parameter_get_video_fre());
        const int balance = video_set_white_balance(video, parameter_get_wb());
        return flicker != 0 || balance != 0 ? -1 : 0;
    }
    // The rear camera's picture is brightened by the rear brightness setting.
    const int level = getSysParam()->camRBright;
    // Level 0 gives 115, level 2 gives 155, and any other level the middle value 127.
    video_set_brightness(video, level == 0 ? 115 : level == 2 ? 155 : 127);
    return video_set_white_balance(video, parameter_get_wb());
}

int video_set_fps(Video* video, int numerator, int denominator) {
    // The sensors run these two rates only as halves of 59 and 55.
    if (denominator == 29) {
        // The caller's numerator is replaced too: a request of 1/29 becomes 2/59, is stored as
        // fps_n 2 and fps_d 59, and prints as 29.50.
        numerator = 2;
        denominator = 59;
    } else if (denominator == 27) {
        numerator = 2;
        denominator = 55;
    }
    printf("fps : %d/%d\n", denominator, numerator);
    if (!video->hal || !video->hal->dev) return -1;
    int ret = video->hal->dev->setFps(numerator, denominator);
    if (ret != 0) return ret;
    video->fps_n = numerator;
    video->fps_d = denominator;
    printf("video set fps is %.2f\n", numerator ? double(denominator) / numerator : 0.0);
    return 0;
}

int video_try_format(Video* video, frm_info_s& frmFmt) {
    if (!video->hal || !video->hal->dev) return -1;
    if (video->hal->dev->tryFormat(frmFmt.frmSize.width, frmFmt.frmSize.height, frmFmt.frmFmt, frmFmt.colorSpace,
                                   frmFmt.fps, video->frmFmt) != 0)
        return -1;
    video->width = int(video->frmFmt.frmSize.width);
    video->height = int(video->frmFmt.frmSize.height);
    // Only fps_d is taken from the granted format; fps_n keeps its value until a rate is set.
    video->fps_d = int(video->frmFmt.fps);
    switch (video->frmFmt.frmFmt) {
        case HAL_FRMAE_FMT_YUYV: video->usb_type = USB_TYPE_YUYV; break;
        case HAL_FRMAE_FMT_MJPEG: video->usb_type = USB_TYPE_MJPEG; break;
        case HAL_FRMAE_FMT_H264: video->usb_type = USB_TYPE_H264; break;
        default: break;
    }
    return 0;
}

// The camera list's write lock is held by the USB camera's opening.
void video_h264_save(Video* video) {
    for (Video* v = video_list; v; v = v->next) {
        // All 32 bytes are compared, including those after the text's end, so records match only
        // if their unused bytes agree as well.
        if (memcmp(v->businfo, video->businfo, sizeof v->businfo) != 0) continue;
        if (v->usb_type == USB_TYPE_H264)
            video->save_en = 0;
        else
            v->save_en = 0;
    }
}

int video_record_h264_have_added() {
    // No lock is taken here, so the caller must keep the list from changing during the walk.
    for (Video* v = video_list; v; v = v->next)
        if (v->usb_type == USB_TYPE_H264) return 1;
    return 0;
}

void video_record_takephoto_end(Video* video) {
    // Set before the lock: video_record_deinit waits for PHOTO_END holding it.
    video->photo.state = PHOTO_END;
    bool pending = false;
    {
        CameraListWriteLock lock;
        // Any state but PHOTO_END counts as pending. As each camera sets its own state before
        // scanning, the last one to scan finds none pending and the broadcast is not lost.
        for (Video* v = video_list; v; v = v->next)
            if (v->photo.state != PHOTO_END) pending = true;
    }
    if (!pending) api_send_msg(MSG_VIDEO_PHOTO_END, TYPE_BROADCAST, 0, 1);
}

void video_record_getfilename(char* str, unsigned int size, const char* path, int, const char* filetype) {
    sdkif_video_record_getfilename(str, size, path, filetype);
}
