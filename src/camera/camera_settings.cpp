/*
 * Turns user-level camera settings into HAL values and applies them to the open cameras, and also
 * moves preview positions and answers queries about the list. A list-wide call takes the list
 * lock, walks the records or picks the first of a kind, and reaches the HAL device through
 * device_of, which gives null for a camera without one. The per-camera setters take no lock
 * themselves, so list-wide calls can use them while holding it. Mirror, stabilisation and noise
 * values are only kept in shared variables here; no device is touched for them.
 */
#include "camera/camera_settings.h"

#include "board/files.h"
#include "camera/camera_list.h"
#include "camera/display.h"
#include "camera/uvc.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kNoiseFile = "/mnt/sdcard/dsp_cfg_noise";
// Nine decimal digits give at most 999999999, which fits a 32-bit unsigned int.
constexpr int kNoiseChars = 9;

std::atomic<bool> is_dvs_on{false};
std::atomic<int> nv12_raw_cnt{0};

CamHwItf* device_of(Video* video) { return video && video->hal ? video->hal->dev.get() : nullptr; }

// Takes no lock: the caller must hold notelock, and the returned record may be used only while it
// stays held.
Video* first_of_type(int type) {
    for (Video* v = video_list; v; v = v->next)
        if (v->type == type) return v;
    return nullptr;
}

// The HAL value of a 0..255 setting on a scale of -range..range, truncated toward zero.
int map_scaled(int value, double range) { return static_cast<int>((value - 127) / 127.0 * range); }

using getter_fn = int (CamHwItf::*)(int&);
using setter_fn = int (CamHwItf::*)(int);

// Contrast, hue and saturation of one camera: the current value, then the mapped one.
void set_picture_control(Video* video, int mapped, const char* label, const char* op, getter_fn get,
                         setter_fn set) {
    CamHwItf* dev = device_of(video);
    if (!dev) return;
    // The current value is read for the log alone; it stays 0 if the getter writes nothing, and
    // the mapped value is set either way.
    int current = 0;
    (dev->*get)(current);
    printf("%s: %d\n", label, current);
    if ((dev->*set)(mapped) != 0)
        printf("video%d %s failed!\n", video->deviceid, op);
    else
        printf("video%d set %s:%d success!\n", video->deviceid, op, mapped);
}

// Gives a value on the 0 to 255 scale, which video_set_brightness then maps: level 0 gives 141 and
// ends as 11, level 1 gives 127 and 0, level 2 gives 160 and 25, level 3 gives 168 and 32. Other
// levels count as level 1.
int front_brightness_input(int level) {
    switch (level) {
        case 0: return 141;
        case 1: return 127;
        case 2: return 160;
        case 3: return 168;
        default: return 127;
    }
}

// The noise level of a line of the noise file: digits only, up to the line's end.
bool parse_noise(char* text, unsigned int* out) {
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = '\0';
    // An empty line has to be refused here: the digit loop would pass it, having nothing to check.
    if (n == 0) return false;
    // strtoul by itself accepts leading blanks and a sign, and would turn "-1" into a huge value;
    // demanding digits throughout rules that out.
    for (size_t i = 0; i < n; ++i)
        if (!isdigit(static_cast<unsigned char>(text[i]))) return false;
    // strtoul sets errno on overflow but does not clear it on success, so a stale value would look
    // like a failure.
    errno = 0;
    char* end = nullptr;
    const unsigned long v = strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || v > UINT_MAX) return false;
    *out = static_cast<unsigned int>(v);
    return true;
}

}  // namespace

// ---- Per camera

int video_map_picture_control(int value) { return map_scaled(value, 100.0); }

// 0 gives -90 and 127 gives 0; 255 gives 128 / 127 * 90 = 90.7, which truncation brings back to
// 90.
int video_map_hue(int value) { return map_scaled(value, 90.0); }

// The caller keeps the record alive, normally by holding the list lock. video must not be null:
// device_of would accept it, but the messages read its deviceid.
int video_set_white_balance(Video* video, int level) {
    static const HAL_WB_MODE kModes[] = {HAL_WB_AUTO, HAL_WB_DAYLIGHT, HAL_WB_FLUORESCENT, HAL_WB_CLOUDY_DAYLIGHT,
                                         HAL_WB_INCANDESCENT};
    // The level indexes kModes directly, so the range check must come first; level 2, for example,
    // selects HAL_WB_FLUORESCENT.
    if (level < 0 || level > 4) {
        printf("video%d set white balance input error!\n", video->deviceid);
        return -1;
    }
    CamHwItf* dev = device_of(video);
    if (!dev || dev->setWhiteBalance(kModes[level]) != 0) {
        printf("video%d set white balance failed!\n", video->deviceid);
        return -1;
    }
    printf("video%d set white balance sucess!\n", video->deviceid);
    return 0;
}

int video_set_exposure_compensation(Video* video, int level) {
    // Level 2 is the neutral one with bias 0; levels 0 and 1 lower the exposure and level 3 raises
    // it.
    static const int kBias[] = {-200, -100, 0, 100};
    if (level < 0 || level > 3) {
        printf("video%d set AeBias input error!\n", video->deviceid);
        return -1;
    }
    CamHwItf* dev = device_of(video);
    if (!dev || dev->setAeBias(kBias[level]) != 0) {
        printf("video%d set AeBias failed!\n", video->deviceid);
        return -1;
    }
    printf("video%d set AeBias success!\n", video->deviceid);
    return 0;
}

int video_set_power_line_frequency(Video* video, int freq) {
    // Checked here as well as in the list-wide call, because this setter can be called directly;
    // without it any value but 1 would select 60 Hz.
    if (freq != 1 && freq != 2) {
        printf("%s error paramerter:%d!\n", "video_set_power_line_frequency", freq);
        return -1;
    }
    CamHwItf* dev = device_of(video);
    if (!dev || dev->setAntiBandMode(freq == 1 ? HAL_AE_FLK_50 : HAL_AE_FLK_60) != 0) {
        printf("video%d set power line frequency failed!\n", video->deviceid);
        return -1;
    }
    return 0;
}

int video_set_brightness(Video* video, int value) {
    CamHwItf* dev = device_of(video);
    if (!dev) return -1;
    int current = 0;
    dev->getBrightness(current);
    printf("brightness: %d\n", current);
    // 0 becomes -100, 127 becomes 0, and 255 becomes 100 after truncating 100.8.
    const int mapped = video_map_picture_control(value);
    if (dev->setBrightness(mapped) != 0) {
        printf("video%d setBrightness failed!\n", video->deviceid);
        return -1;
    }
    printf("video%d setBrightness:%d success!\n", video->deviceid, mapped);
    return 0;
}

int video_set_isp_brightness(int level) {
    CameraListReadLock lock;
    Video* first = video_list;
    // Only the head of the list is looked at. An empty list or a head of another type counts as
    // nothing to do and returns 0, not as a failure.
    if (!first || first->type != VIDEO_TYPE_ISP) return 0;
    return video_set_brightness(first, front_brightness_input(level)) != 0 ? 1 : 0;
}

// ---- Every camera

int video_record_set_white_balance(int level) {
    CameraListReadLock lock;
    // The result of each camera is dropped, so one that refuses does not stop the rest; a bad
    // level is reported once per camera and the call still returns 0.
    for (Video* v = video_list; v; v = v->next) video_set_white_balance(v, level);
    return 0;
}

int video_record_set_exposure_compensation(int level) {
    CameraListReadLock lock;
    for (Video* v = video_list; v; v = v->next) video_set_exposure_compensation(v, level);
    return 0;
}

int video_record_set_brightness(int value) {
    CameraListReadLock lock;
    for (Video* v = video_list; v; v = v->next) video_set_brightness(v, value);
    return 0;
}

int video_record_set_power_line_frequency(int freq) {
    // A bad frequency is refused once, before the lock is taken, instead of being reported by
    // every camera.
    if (freq != 1 && freq != 2) {
        printf("%s parameter wrong\n", "video_record_set_power_line_frequency");
        return -1;
    }
    CameraListReadLock lock;
    for (Video* v = video_list; v; v = v->next) video_set_power_line_frequency(v, freq);
    return 0;
}

int video_record_set_contrast(int value) {
    CameraListReadLock lock;
    for (Video* v = video_list; v; v = v->next)
        set_picture_control(v, video_map_picture_control(value), "contrast", "setContrast", &CamHwItf::getContrast,
                            &CamHwItf::setContrast);
    return 0;
}

int video_record_set_hue(int value) {
    CameraListReadLock lock;
    for (Video* v = video_list; v; v = v->next)
        set_picture_control(v, video_map_hue(value), "hue", "setHue", &CamHwItf::getHue, &CamHwItf::setHue);
    return 0;
}

int video_record_set_saturation(int value) {
    CameraListReadLock lock;
    for (Video* v = video_list; v; v = v->next)
        set_picture_control(v, video_map_picture_control(value), "saturation", "setSaturation",
                            &CamHwItf::getSaturation, &CamHwItf::setSaturation);
    return 0;
}

int video_record_set_exposure_mode(int mode, double gain) {
    CameraListReadLock lock;
    for (Video* v = video_list; v; v = v->next) {
        // A camera without a HAL device is skipped. The gain matters in mode 1 only; an unknown
        // mode is logged for each camera and changes nothing.
        CamHwItf* dev = device_of(v);
        if (!dev) continue;
        if (mode == 0) {
            dev->setAeMode(0);
        } else if (mode == 1) {
            dev->setAeMode(1);
            dev->setManualGain(gain);
        } else {
            printf("video%d set aeMode input error!\n", v->deviceid);
        }
    }
    return 0;
}

void video_record_set_fps(int fps) {
    CameraListReadLock lock;
    // The two numbers form the frame interval: 25 is passed as 1/25 s, while 60 is passed as 2/60
    // s, which is 30 frames a second.
    for (Video* v = video_list; v; v = v->next)
        if (v->type == VIDEO_TYPE_ISP) video_set_fps(v, fps <= 30 ? 1 : 2, fps);
}

int video_record_set_night_mode(unsigned int on) {
    CameraListReadLock lock;
    if (CamHwItf* dev = device_of(first_of_type(VIDEO_TYPE_ISP))) dev->setNightMode(on != 0);
    return 0;
}

// The level is ignored: whatever the caller passes, the same fixed gain and level are set.
int video_record_set_night_brightness(int) {
    CameraListReadLock lock;
    if (CamHwItf* dev = device_of(first_of_type(VIDEO_TYPE_ISP))) {
        dev->setNightBrightnessGain(12.0f);
        dev->setNightBrightnessLevel(0.3f);
    }
    return 0;
}

int video_record_set_sharpness(int level) {
    // The defaults are those of level 1, so an unknown level falls back to them after the message.
    // Level 0 sends mode 0 and sharpen 0, level 2 sends mode 1 and sharpen 2; denoise is 1
    // throughout.
    int mode = 1, sharpen = 0;
    switch (level) {
        case 0: mode = 0; break;
        case 1: break;
        case 2: sharpen = 2; break;
        default: printf("set sharpness fail [%d] set normal\n", level); break;
    }
    const int denoise = 1;
    CameraListReadLock lock;
    if (CamHwItf* dev = device_of(first_of_type(VIDEO_TYPE_ISP))) dev->setFilterLevel(mode, denoise, sharpen);
    printf("filtermode[%d], denoise[%d] sharpen [%d]\n", mode, denoise, sharpen);
    return 0;
}

int video_record_set_focus_mode(int mode) {
    // Modes from 7 up are dropped silently before the cast to the HAL enum, with the same result 0
    // as success.
    if (mode >= 7) return 0;
    CameraListReadLock lock;
    if (CamHwItf* dev = device_of(first_of_type(VIDEO_TYPE_ISP))) dev->setFocusMode(static_cast<HAL_AF_MODE>(mode));
    return 0;
}

void video_record_set_cif_mirror(unsigned int mirror) { set_cif_mirror = mirror != 0; }

int video_record_get_cif_mirror() { return set_cif_mirror ? 1 : 0; }

void video_dvs_enable(int on) { is_dvs_on = on != 0; }

int video_dvs_is_enable() { return is_dvs_on ? 1 : 0; }

void video_record_get_user_noise() {
    FILE* f = board_fopen(kNoiseFile, "rb");
    if (!f) {
        printf("%s not exist!\n", kNoiseFile);
        return;
    }
    // fgets stores at most nine characters plus the terminator. On a failed read or parse
    // user_noise keeps its earlier value.
    char text[kNoiseChars + 1] = {};
    const bool read = fgets(text, sizeof text, f) != nullptr;
    fclose(f);
    unsigned int level = 0;
    // The file is the user's: anything but a decimal number leaves the level as it was.
    if (!read || !parse_noise(text, &level)) {
        printf("%s: no noise level in it\n", kNoiseFile);
        return;
    }
    user_noise = level;
    printf("user_noise = %u\n", level);
}

// The atomic increment yields the new value itself, so concurrent callers print different numbers.
void video_record_inc_nv12_raw_cnt() { printf("nv12_raw_cnt = %d\n", ++nv12_raw_cnt); }

void video_record_fps_count() {
    CameraListReadLock lock;
    for (Video* v = video_list; v; v = v->next) {
        // The difference counts the frames since the previous call, so it is a rate per second
        // only when the calls come one second apart: totals of 60 and then 90 give 30.
        v->fps = v->fps_total - v->fps_last;
        v->fps_last = v->fps_total;
    }
}

// ---- Preview switching

void video_record_display_switch() {
    CameraListWriteLock lock;
    Video* shown = nullptr;
    for (Video* v = video_list; v; v = v->next) {
        if (v->disp_position < 0) continue;
        // Swapping neighbours along the list rotates the positions. With cameras A, B, C at 0, 1,
        // 2, the first swap gives 1, 0, 2 and the second 1, 2, 0. Cameras with a negative position
        // are not displayed and are passed over.
        if (shown) display_switch_pos(&shown->disp_position, &v->disp_position);
        shown = v;
    }
}

void video_record_display_switch_to_front(int type) {
    CameraListWriteLock lock;
    Video* camera = nullptr;
    for (Video* v = video_list; v && !camera; v = v->next)
        if (v->type == type && v->disp_position >= 0) camera = v;
    // Nothing to do when no displayed camera has this type or the chosen one is already in front.
    // If no camera holds position 0, the loop below ends without a change.
    if (!camera || camera->disp_position == 0) return;
    for (Video* v = video_list; v; v = v->next) {
        if (v->disp_position != 0) continue;
        display_switch_pos(&camera->disp_position, &v->disp_position);
        return;
    }
}

void vexmora_video_record_display_show(int type, int show) {
    CameraListWriteLock lock;
    Video* camera = first_of_type(type);
    if (!camera || camera->disp_position < 0) return;
    // The camera keeps its position while hidden, so a later show enables the same window. Asking
    // for the state it already has does nothing.
    const int pos = camera->disp_position;
    const bool enabled = vexmora_display_get_position(pos) != 0;
    if (show) {
        if (!enabled) vexmora_display_set_position(pos, 1);
    } else if (enabled) {
        vexmora_display_set_position(pos, 0);
        shield_the_window(pos, 0);
    }
}

// ---- Queries

namespace {
// Zero count rows, then the camera's offered rows, never more than the caller's.
int copy_resolutions(const Video* camera, video_param* rows, int count) {
    // Rejecting a count of 0 or less also protects the memset, where a negative count would
    // convert to an enormous size.
    if (!rows || count <= 0) return 0;
    memset(rows, 0, sizeof(video_param) * static_cast<size_t>(count));
    if (!camera) return 0;
    // A record offers two rows: a count of 5 fills rows 0 and 1 and leaves rows 2 to 4 zero.
    const int n = count < 2 ? count : 2;
    for (int i = 0; i < n; ++i) rows[i] = camera->video_param[i];
    return 0;
}
}  // namespace

int video_record_get_front_resolution(video_param* rows, int count) {
    CameraListReadLock lock;
    return copy_resolutions(first_of_type(VIDEO_TYPE_ISP), rows, count);
}

int video_record_get_cif_resolution(video_param* rows, int count) {
    CameraListReadLock lock;
    return copy_resolutions(first_of_type(VIDEO_TYPE_CIF), rows, count);
}

// Passing no camera gives zeroed rows only; the list is not read, so no lock is needed.
int video_record_get_back_resolution(video_param* rows, int count) { return copy_resolutions(nullptr, rows, count); }

int video_record_get_deviceid_by_type(int* id, int type, int index) {
    CameraListReadLock lock;
    int seen = 0;
    for (Video* v = video_list; v; v = v->next) {
        if (v->type != type || (v->type == VIDEO_TYPE_USB && v->usb_type == USB_TYPE_H264)) continue;
        // seen counts the matches already passed: index 0 returns the first match, index 1 skips
        // it and returns the second. When none is left, *id stays untouched and the result is -1.
        if (seen++ != index) continue;
        if (id) *id = v->deviceid;
        return v->deviceid;
    }
    return -1;
}

int camera_video_cif_device_id() {
    CameraListReadLock lock;
    const Video* cif = first_of_type(VIDEO_TYPE_CIF);
    return cif ? cif->deviceid : -1;
}

int camera_video_channels() {
    CameraListReadLock lock;
    int n = 0;
    for (Video* v = video_list; v; v = v->next)
        if (v->type == VIDEO_TYPE_ISP || v->type == VIDEO_TYPE_CIF ||
            (v->type == VIDEO_TYPE_USB && v->usb_type == USB_TYPE_H264))
            ++n;
    return n;
}

int video_is_exist(int type) {
    CameraListReadLock lock;
    return first_of_type(type) ? 1 : 0;
}

int video_record_is_adas_init_ok(int type) {
    CameraListReadLock lock;
    for (Video* v = video_list; v; v = v->next)
        if (v->type == type && v->disp_position == 0 && v->adas_init_ok) return 1;
    return 0;
}

// ---- USB camera extension units

void vexmora_video_uvc_control(unsigned int ctrl, int option, unsigned char* data) {
    CameraListReadLock lock;
    // Most controls take a single byte, so an option of 300 arrives as 44; the threshold below
    // uses the full option instead.
    const auto byte = static_cast<uint8_t>(option);
    for (Video* v = video_list; v; v = v->next) {
        if (v->type != VIDEO_TYPE_USB || v->usb_type != USB_TYPE_MJPEG) continue;
        switch (ctrl) {
            case VEXMORA_UVC_LED: XU_GPIO_Ctrl_Set(v, byte, byte); break;
            case VEXMORA_UVC_LED_BLINK: XU_IMG_Set_Led_Blinking(v, byte); break;
            case VEXMORA_UVC_LED_BLINK_INTERVAL: XU_IMG_Set_Led_Blinking_Interval(v, byte); break;
            case VEXMORA_UVC_FLIP: XU_IMG_Set_Flip(v, byte); break;
            case VEXMORA_UVC_MIRROR: XU_IMG_Set_Mirror(v, byte); break;
            case VEXMORA_UVC_MDSET: XU_MD_Set_Mode(v, byte); break;
            case VEXMORA_UVC_MDSET_THRESHOLD: XU_MD_Set_Threshold(v, static_cast<unsigned int>(option)); break;
            case VEXMORA_UVC_MDSET_MASK:
                // The mask and result controls need the caller's buffer and are skipped when it is
                // null. Each matching camera is given the same pointer.
                if (data) XU_MD_Set_Mask(v, data);
                break;
            case VEXMORA_UVC_MDRESULT:
                if (data) XU_MD_Get_RESULT(v, data);
                break;
            default: break;
        }
    }
}
