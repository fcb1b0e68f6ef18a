#include "camera/video_record.h"

#include "fb/rkfb.h"
#include "framework/sdkif/sdkif.h"

#include <cstdio>

std::atomic<unsigned int> user_noise{0};

void video_record_signal(Video* video) {
    pthread_mutex_lock(&video->record_mutex);
    video->pthread_run = 0;
    pthread_cond_signal(&video->record_cond);
    pthread_mutex_unlock(&video->record_mutex);
}

std::atomic<bool> is_record_mode{true};
std::atomic<HAL_COLORSPACE> color_space{HAL_COLORSPACE_SMPTE170M};

void video_record_set_record_mode(int mode) {
    is_record_mode = mode != 0;
    color_space = mode ? HAL_COLORSPACE_SMPTE170M : HAL_COLORSPACE_JPEG;
    rk_fb_set_yuv_range(mode ? 0 : 3);
    printf("is_record_mode = %d, color_space = %d\n", is_record_mode ? 1 : 0, int(color_space.load()));
}

int video_record_get_record_mode() { return is_record_mode ? 1 : 0; }

// The stored picture settings are applied here once the camera settings exist.
int video_init_setting(Video*) { return 0; }

int video_set_fps(Video* video, int numerator, int denominator) {
    // The sensors run these two rates only as halves of 59 and 55.
    if (denominator == 29) {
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
    video->fps_d = int(video->frmFmt.fps);
    switch (video->frmFmt.frmFmt) {
        case HAL_FRMAE_FMT_YUYV: video->usb_type = USB_TYPE_YUYV; break;
        case HAL_FRMAE_FMT_MJPEG: video->usb_type = USB_TYPE_MJPEG; break;
        case HAL_FRMAE_FMT_H264: video->usb_type = USB_TYPE_H264; break;
        default: break;
    }
    return 0;
}

// Until the camera list exists there is no other node of the device to look at.
void video_h264_save(Video*) {}

int video_record_h264_have_added() { return 0; }

// The photo-end event for the whole list comes with the list.
void video_record_takephoto_end(Video* video) { video->photo.state = PHOTO_END; }

void video_record_getfilename(char* str, unsigned int size, const char* path, int, const char* filetype) {
    sdkif_video_record_getfilename(str, size, path, filetype);
}
