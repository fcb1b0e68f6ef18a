#pragma once
// Picture settings of the open cameras through the HAL (white balance, exposure,
// anti-flicker, brightness, contrast, hue, saturation, frame rate, night and sharpness
// controls), preview switching between the cameras' live-preview positions and queries
// about the open cameras, and the USB camera's extension-unit controls. Nothing here stores
// a setting. The list-wide operations hold the
// camera list's lock (for writing where preview positions move) and go on past a camera
// that refuses; their result is 0 unless the input itself is refused.
// Callers: any thread; the per-camera setters also the camera openings, under the list's
// write lock.

#include "camera/video_record.h"
#include "framework/parameter/parameter.h"

// ---- Per camera (messages carry the camera's id)

// White-balance index 0 to 4. 0 or -1.
int video_set_white_balance(Video* video, int level);
// Exposure-bias index 0 to 3. 0 or -1.
int video_set_exposure_compensation(Video* video, int level);
// 1 (50 Hz) or 2 (60 Hz). 0 or -1.
int video_set_power_line_frequency(Video* video, int freq);
// Brightness 0 to 255. 0 or -1.
int video_set_brightness(Video* video, int value);
// The front brightness level 0 to 3 on the first camera when it is the ISP camera; 1 when
// that failed, else 0.
int video_set_isp_brightness(int level);

// The HAL values of the settings (exposed for the tests of the maps).
int video_map_picture_control(int value);   // 0..255 to -100..100
int video_map_hue(int value);               // 0..255 to -90..90

// ---- Every camera

int video_record_set_white_balance(int level);
int video_record_set_exposure_compensation(int level);
int video_record_set_brightness(int value);
int video_record_set_power_line_frequency(int freq);
int video_record_set_contrast(int value);
int video_record_set_hue(int value);
int video_record_set_saturation(int value);
// Mode 0 automatic, 1 manual with gain. 0.
int video_record_set_exposure_mode(int mode, double gain);
// Every ISP camera: fps/1 up to 30, fps/2 above.
void video_record_set_fps(int fps);
int video_record_set_night_mode(unsigned int on);
int video_record_set_night_brightness(int level);
int video_record_set_sharpness(int level);
int video_record_set_focus_mode(int mode);
void video_record_set_cif_mirror(unsigned int mirror);
int video_record_get_cif_mirror();
void video_dvs_enable(int on);
int video_dvs_is_enable();
// Reads the user's noise level from "/mnt/sdcard/dsp_cfg_noise" into user_noise.
void video_record_get_user_noise();
void video_record_inc_nv12_raw_cnt();
void video_record_fps_count();

// ---- Preview switching (the list's write lock)

// Every displayed camera takes the position of the next displayed one, the last the first's.
void video_record_display_switch();
// The first camera of the kind with a position swaps it with the holder of position 0.
void video_record_display_switch_to_front(int type);
// Shows (show non-zero) or hides, without blanking, the first camera of the kind.
void vexmora_video_record_display_show(int type, int show);

// ---- Queries

// Zero count rows, then copy at most count offered rows of the ISP (CIF) camera. 0.
int video_record_get_front_resolution(video_param* rows, int count);
int video_record_get_cif_resolution(video_param* rows, int count);
int video_record_get_back_resolution(video_param* rows, int count);
// The device id of the index-th camera of the kind (USB H.264 streams not counted), -1.
int video_record_get_deviceid_by_type(int* id, int type, int index);
// The id of the rear camera, or -1; the framework's video_record_get_cif_device_id.
int camera_video_cif_device_id();
// Recorded channels: ISP and CIF cameras and USB H.264 streams; the framework's
// video_get_channels.
int camera_video_channels();
int video_is_exist(int type);
int video_record_is_adas_init_ok(int type);

// ---- USB camera extension units

enum vexmora_video_uvc_control_code {
    VEXMORA_UVC_LED = 0,
    VEXMORA_UVC_LED_BLINK = 1,
    VEXMORA_UVC_LED_BLINK_INTERVAL = 2,
    VEXMORA_UVC_FLIP = 3,
    VEXMORA_UVC_MIRROR = 4,
    VEXMORA_UVC_COLOR = 5,
    VEXMORA_UVC_MDSET = 6,
    VEXMORA_UVC_MDSET_THRESHOLD = 7,
    VEXMORA_UVC_MDSET_MASK = 8,
    VEXMORA_UVC_MDRESULT = 9,
};
// One control on every USB camera with an MJPEG stream (none opens in this system); code 5
// and unknown codes do nothing.
void vexmora_video_uvc_control(unsigned int ctrl, int option, unsigned char* data);
