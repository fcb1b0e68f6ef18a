#pragma once
// The recorder parameter store: one 500-byte record (the live `parameter`) with the
// recording, camera and access-point parameters, read and changed through small accessors.
// A setter stores its value (cut to the field's width) and mirrors the whole record into
// SysParam in memory; the card file is written only by saveSysConfigFile. The record is
// embedded in the settings file, so its layout is a file format. Any thread may call these.

#include "framework/parameter/playback_volume.h"

#include <cstddef>
#include <cstdint>

struct video_param {
    uint16_t width;
    uint16_t height;
    uint16_t fps;
    uint8_t pad[2];
    int32_t brightness;
    int32_t contrast;
    int32_t hue;
    int32_t saturation;
};
static_assert(sizeof(video_param) == 24, "video_param is stored");

struct photo_param {
    int32_t width;
    int32_t height;
    uint32_t max_num;
};
static_assert(sizeof(photo_param) == 12, "photo_param is stored");

// The three *_resos_ptr slots are 4 bytes of the stored image and always hold 0 there: the
// table references themselves live outside the record (a 64-bit address does not fit, and a
// reference read back from a card must never be followed). bool fields are bytes, since a
// card may hold any value in them.
struct sys_param {
    char pararater_version[12];
    char firmware_version[30];
    char WIFI_SSID[33];
    char WIFI_PASS[65];
    char STA_WIFI_SSID[33];
    char STA_WIFI_PASS[65];
    char wifi_mode;
    char wifi_en;
    uint8_t vcam_resolution;
    char ccam_resolution;
    uint8_t pad242[2];
    int32_t recodetime;
    int32_t timelapse_recodetime;
    uint8_t abmode;
    char wb;
    char ex;
    char movedete;
    char timemark;
    char voicerec;
    uint8_t video_de;
    char video_mark;
    char licence_plate_mark;
    uint8_t video_audioenable;
    char video_autorec;
    char video_lan;
    char video_fre;
    char video_3dnr;
    char video_adas;
    char video_adas_direction;
    char video_adas_alert_distance;
    char video_backlt;
    char video_pip;
    char video_usb;
    char video_frontcamera;
    char video_backcamera;
    char video_cifcamera;
    char vcam_resolution_photo;
    char Debug_reboot;
    char Debug_recovery;
    uint8_t pad278[2];
    video_param cif_reso;
    video_param back_reso;
    video_param front_reso;
    uint32_t back_resos_ptr;
    uint32_t front_resos_ptr;
    int32_t cif_resos_max;
    int32_t back_resos_max;
    int32_t front_resos_max;
    int16_t cif_inputid;
    char colli_level;
    char video_parkingmonitor;
    int16_t screenoff_time;
    uint8_t pad378[2];
    uint32_t bit_rate_per_pixel;
    char video_idc;
    char hot_share;
    uint16_t time_lapse_interval;
    uint8_t gyro_xl, gyro_xh, gyro_yl, gyro_yh, gyro_zl, gyro_zh, temp_l, temp_h;
    char license_plate[8][3];
    char license_plate_flag;
    char video_flip;
    uint8_t pad422[2];
    int32_t reboot_cnt;
    int32_t tv_sec;
    char rec_file_format[8];
    char rec_audio_enc_format[8];
    char carmode;
    char dvs_enabled;
    uint8_t pad450[2];
    ::photo_param photo_param;
    uint32_t photo_resos_ptr;
    int32_t photo_resos_max;
    int32_t photo_burst_num;
    uint32_t isp_max_width;
    uint32_t isp_max_height;
    char gps_mark;
    uint8_t pad485[3];
    int32_t gps_watermark;
    int32_t cam_num;
    uint8_t key_tone_vol;
    uint8_t photo_burst;
    uint8_t video_lapse;
    uint8_t video_daytime;
};
static_assert(sizeof(sys_param) == 500, "sys_param is stored in the settings file");
static_assert(offsetof(sys_param, WIFI_SSID) == 42 && offsetof(sys_param, WIFI_PASS) == 75 &&
              offsetof(sys_param, STA_WIFI_SSID) == 140 && offsetof(sys_param, STA_WIFI_PASS) == 173 &&
              offsetof(sys_param, wifi_mode) == 238 && offsetof(sys_param, ccam_resolution) == 241,
              "sys_param: names");
static_assert(offsetof(sys_param, recodetime) == 244 && offsetof(sys_param, timelapse_recodetime) == 248 &&
              offsetof(sys_param, abmode) == 252 && offsetof(sys_param, video_de) == 258 &&
              offsetof(sys_param, video_audioenable) == 261 && offsetof(sys_param, video_backlt) == 269 &&
              offsetof(sys_param, Debug_recovery) == 277, "sys_param: switches");
static_assert(offsetof(sys_param, cif_reso) == 280 && offsetof(sys_param, back_reso) == 304 &&
              offsetof(sys_param, front_reso) == 328 && offsetof(sys_param, back_resos_ptr) == 352 &&
              offsetof(sys_param, front_resos_ptr) == 356 && offsetof(sys_param, cif_resos_max) == 360 &&
              offsetof(sys_param, front_resos_max) == 368 && offsetof(sys_param, cif_inputid) == 372 &&
              offsetof(sys_param, colli_level) == 374 && offsetof(sys_param, screenoff_time) == 376,
              "sys_param: cameras");
static_assert(offsetof(sys_param, bit_rate_per_pixel) == 380 && offsetof(sys_param, video_idc) == 384 &&
              offsetof(sys_param, time_lapse_interval) == 386 && offsetof(sys_param, gyro_xl) == 388 &&
              offsetof(sys_param, temp_h) == 395 && offsetof(sys_param, license_plate) == 396 &&
              offsetof(sys_param, license_plate_flag) == 420 && offsetof(sys_param, video_flip) == 421 &&
              offsetof(sys_param, reboot_cnt) == 424 && offsetof(sys_param, tv_sec) == 428 &&
              offsetof(sys_param, rec_file_format) == 432 && offsetof(sys_param, rec_audio_enc_format) == 440 &&
              offsetof(sys_param, carmode) == 448 && offsetof(sys_param, dvs_enabled) == 449,
              "sys_param: encoder and marks");
static_assert(offsetof(sys_param, photo_param) == 452 && offsetof(sys_param, photo_resos_ptr) == 464 &&
              offsetof(sys_param, photo_resos_max) == 468 && offsetof(sys_param, photo_burst_num) == 472 &&
              offsetof(sys_param, isp_max_width) == 476 && offsetof(sys_param, isp_max_height) == 480 &&
              offsetof(sys_param, gps_mark) == 484 && offsetof(sys_param, gps_watermark) == 488 &&
              offsetof(sys_param, cam_num) == 492 && offsetof(sys_param, key_tone_vol) == 496 &&
              offsetof(sys_param, photo_burst) == 497 && offsetof(sys_param, video_lapse) == 498 &&
              offsetof(sys_param, video_daytime) == 499, "sys_param: photos and tail");

// ---- Start-up and recovery (the start-up load itself is settings/SettingsLoad.h).
int parameter_recover();   // defaults, with the access-point name from wifiAp.cfg; 0
int parameter_init();      // prints that it is never called; 0
sys_param* get_parameter();
int parameter_save();      // mirrors the record into SysParam; 0

// Clears the slot bytes of the three table references in a record image.
void parameter_clear_table_slots(sys_param* p);

// ---- One setter (returns 0) and one getter per scalar field.
#define PARAMETER_SCALAR_FIELDS(X)                                                                    \
    X(wifi_mode, parameter_sav_wifi_mode, parameter_get_wifi_mode)                                    \
    X(wifi_en, parameter_save_wifi_en, parameter_get_wifi_en)                                         \
    X(vcam_resolution, parameter_save_vcamresolution, parameter_get_vcamresolution)                   \
    X(ccam_resolution, parameter_save_ccamresolution, parameter_get_ccamresolution)                   \
    X(recodetime, parameter_save_recodetime, parameter_get_recodetime)                                \
    X(timelapse_recodetime, parameter_save_timelapse_recodetime, parameter_get_timelapse_recodetime)  \
    X(abmode, parameter_save_abmode, parameter_get_abmode)                                            \
    X(wb, parameter_save_wb, parameter_get_wb)                                                        \
    X(ex, parameter_save_ex, parameter_get_ex)                                                        \
    X(movedete, parameter_save_movedete, parameter_get_movedete)                                      \
    X(timemark, parameter_save_timemark, parameter_get_timemark)                                      \
    X(voicerec, parameter_save_voicerec, parameter_get_voicerec)                                      \
    X(video_de, parameter_save_video_de, parameter_get_video_de)                                      \
    X(video_mark, parameter_save_video_mark, parameter_get_video_mark)                                \
    X(video_audioenable, parameter_save_video_audio, parameter_get_video_audio)                       \
    X(video_autorec, parameter_save_video_autorec, parameter_get_video_autorec)                       \
    X(video_lan, parameter_save_video_lan, parameter_get_video_lan)                                   \
    X(video_fre, parameter_save_video_fre, parameter_get_video_fre)                                   \
    X(video_3dnr, parameter_save_video_3dnr, parameter_get_video_3dnr)                                \
    X(video_adas, parameter_save_video_adas, parameter_get_video_adas)                                \
    X(video_adas_alert_distance, parameter_save_video_adas_alert_distance,                            \
      parameter_get_video_adas_alert_distance)                                                        \
    X(video_backlt, parameter_save_video_backlt, parameter_get_video_backlt)                          \
    X(video_pip, parameter_save_video_pip, parameter_get_video_pip)                                   \
    X(video_usb, parameter_save_video_usb, parameter_get_video_usb)                                   \
    X(video_frontcamera, parameter_save_video_fontcamera, parameter_get_video_fontcamera)             \
    X(video_backcamera, parameter_save_video_backcamera, parameter_get_video_backcamera)              \
    X(video_cifcamera, parameter_save_video_cifcamera, parameter_get_video_cifcamera)                 \
    X(Debug_reboot, parameter_save_debug_reboot, parameter_get_debug_reboot)                          \
    X(Debug_recovery, parameter_save_debug_recovery, parameter_get_debug_recovery)                    \
    X(cif_inputid, parameter_save_cif_inputid, parameter_get_cif_inputid)                             \
    X(colli_level, parameter_save_collision_level, parameter_get_collision_level)                     \
    X(video_parkingmonitor, parameter_save_parkingmonitor, parameter_get_parkingmonitor)              \
    X(screenoff_time, parameter_save_screenoff_time, parameter_get_screenoff_time)                    \
    X(video_idc, parameter_save_video_idc, parameter_get_video_idc)                                   \
    X(hot_share, parameter_save_hot_share, parameter_get_hot_share)                                   \
    X(time_lapse_interval, parameter_save_time_lapse_interval, parameter_get_time_lapse_interval)     \
    X(license_plate_flag, parameter_save_licence_plate_flag, parameter_get_licence_plate_flag)        \
    X(video_flip, parameter_save_video_flip, parameter_get_video_flip)                                \
    X(carmode, parameter_save_video_carmode, parameter_get_video_carmode)                             \
    X(dvs_enabled, parameter_save_dvs_enabled, parameter_get_dvs_enabled)                             \
    X(photo_burst_num, parameter_save_photo_burst_num, parameter_get_photo_burst_num)                 \
    X(gps_mark, parameter_save_gps_mark, parameter_get_gps_mark)                                      \
    X(gps_watermark, parameter_save_gps_watermark, parameter_get_gps_watermark)                       \
    X(cam_num, parameter_save_cam_num, parameter_get_cam_num)                                         \
    X(key_tone_vol, parameter_save_key_tone_volume, parameter_get_key_tone_volume)                    \
    X(photo_burst, parameter_save_photo_burst_state, parameter_get_photo_burst_state)                 \
    X(video_lapse, parameter_save_video_lapse_state, parameter_get_video_lapse_state)                 \
    X(cif_resos_max, parameter_save_cif_cam_resolutions_max, parameter_get_cif_cam_resolutions_max)   \
    X(back_resos_max, parameter_save_back_cam_resolutions_max, parameter_get_back_cam_resolutions_max) \
    X(front_resos_max, parameter_save_front_cam_resolutions_max,                                      \
      parameter_get_front_cam_resolutions_max)                                                        \
    X(photo_resos_max, parameter_save_photo_resolutions_max, parameter_get_photo_resolutions_max)

#define PARAMETER_DECLARE_SCALAR(field, setter, getter) \
    int setter(int value);                              \
    int getter();
PARAMETER_SCALAR_FIELDS(PARAMETER_DECLARE_SCALAR)
#undef PARAMETER_DECLARE_SCALAR

// Stores without mirroring the record into SysParam.
int parameter_save_video_adas_direction(int value);
int parameter_get_video_adas_direction();

// ---- Other accessors.
const char* parameter_get_firmware_version();
const char* parameter_get_param_version();
const char* parameter_get_storage_format();
const char* parameter_get_audio_enc_format();

// size carries the width in its low 16 bits and the height in its high 16 bits.
int parameter_save_video_frontcamera_all(unsigned sel, unsigned size, unsigned fps, int brightness,
                                         int contrast, int hue, int saturation);
int parameter_save_video_cifcamera_all(unsigned sel, unsigned size, unsigned fps, int brightness,
                                       int contrast, int hue, int saturation);
int parameter_save_video_backcamera_all(unsigned sel, unsigned size, unsigned fps, int brightness,
                                        int contrast, int hue, int saturation);
int parameter_save_video_frontcamera_reso(const video_param* reso);
int parameter_save_video_cifcamera_reso(const video_param* reso);
int parameter_save_video_backcamera_reso(const video_param* reso);
video_param* parameter_get_video_frontcamera_reso();
video_param* parameter_get_video_cifcamera_reso();
video_param* parameter_get_video_backcamera_reso();

int parameter_save_photo_param(const photo_param* param);
photo_param* parameter_get_photo_param();
// Row of the photo table matching photo_param's size, -1 when none or the table is empty.
int parameter_get_photo_num();

// Table references: a null table changes nothing. The built-in tables are the defaults.
int parameter_save_back_cam_resolutions(const video_param* table);
int parameter_save_front_cam_resolutions(const video_param* table);
int parameter_save_photo_resolutions(const photo_param* table);
const video_param* parameter_get_back_cam_resolutions();
const video_param* parameter_get_front_cam_resolutions();
const photo_param* parameter_get_photo_resolutions();
const video_param* get_back_video_resolutions();    // 2 rows
const video_param* get_front_video_resolutions();   // 2 rows
const photo_param* get_photo_resolutions();          // 4 rows

int parameter_save_isp_max_resolution(unsigned width, unsigned height);
int parameter_get_isp_max_resolution(unsigned* width, unsigned* height);

// The eight bytes gyro_xl .. temp_h.
int parameter_save_gyro_calibration_data(const unsigned char* data);
int parameter_save_gyro_calibration_data(const char* data);
int parameter_get_gyro_calibration_data(unsigned char* data);
int parameter_get_gyro_calibration_data(char* data);

// n entries of 3 bytes, at most 8.
int parameter_save_licence_plate(const char* plate, int n);
char* parameter_get_licence_plate();

int parameter_save_bit_rate_per_pixel(unsigned level);   // also the dynamic bit-rate level
unsigned parameter_get_bit_rate_per_pixel();
void set_dyna_bitrate_level(int level);
int get_dyna_bitrate_level();
unsigned get_dyna_bit_rate_per_pixel();   // the smaller of the two, compared unsigned

// Mirrors the record only when the value changes.
int parameter_set_video_daytime(unsigned day);
int parameter_get_video_daytime();

// Process-wide debug flags outside the record, 0 at start, never stored.
int parameter_save_debug_standby(unsigned flag);
int parameter_save_debug_modechange(unsigned flag);
int parameter_save_debug_video(unsigned flag);
int parameter_save_debug_beg_end_video(unsigned flag);
int parameter_save_debug_photo(unsigned flag);
int parameter_save_debug_temp(unsigned flag);
int parameter_save_debug_effect_watermark(unsigned flag);
int parameter_get_debug_standby();
int parameter_get_debug_modechange();
int parameter_get_debug_video();
int parameter_get_debug_beg_end_video();
int parameter_get_debug_photo();
int parameter_get_debug_temp();
int parameter_get_debug_effect_watermark();
int parameter_get_debug_auto_delete();   // always 1

// Level 0..4 gives the volume 0, 20, 40, 60 or 80, set on the speaker and stored as the
// key-tone volume. Any other level is refused (-1) and changes nothing; 0 otherwise.
int parameter_volume_control(int level);

int parameter_save_reboot_cnt();
int parameter_get_reboot_cnt();
// Reads the record kept in vendor item 5 and prints it (never the passphrases).
int parameter_read_test();

// Size in bytes of a device file, -1 when it cannot be opened.
long getFileSize(const char* path);
long parameter_get_fileSize(char* path);

// ---- Access point and station (parameter_wifi.cpp).
// The access-point name suffix file /mnt/sdcard/Configs/wifiAp.cfg: 20 bytes, the suffix as
// a terminated string. 1, or 0 when the file cannot be opened.
int parameter_write_wifiConfigFile(const char* suffix);
int parameter_read_wifiConfigFile(char* suffix);   // at most 19 characters and the terminator

// Passphrases must be 8 to 63 printable ASCII characters or 64 hex digits, and a station
// name at most 32 bytes without control characters: anything else is refused with -1 and
// changes nothing, since these values end up in the access point's configuration file.
int parameter_savewifipass(const char* pass);
int parameter_sav_staewifiinfo(const char* ssid, const char* pass);
int parameter_getwifiinfo(char* ssid, char* pass);      // 33 and 65 bytes
int parameter_getwifistainfo(char* ssid, char* pass);   // 33 and 65 bytes
int getWlanMacAddress(char* mac);                       // 14 bytes; 1, or 0

// The access-point name suffix (upper-case hex): the one in wifiAp.cfg, or a new random one,
// written there when a card is mounted (the folder is made first) and kept for the rest of
// the run when none is. A file whose content is not such a suffix gets a new one. 0.
int parameter_ap_suffix(char* out, size_t size);

// The default access-point passphrase into out (at least 65 bytes): the device's own
// /vexmora/etc/ap_passphrase when it holds a valid one, else the build's
// VEXMORA_AP_PASSPHRASE ("802917364" unless the build sets another). 0.
int parameter_default_wifi_pass(char* out, size_t size);

// Source of the random access-point suffix; null restores the system's getrandom.
void parameter_set_random_source(unsigned (*source)());
