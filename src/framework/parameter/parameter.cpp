/*
 * Keeps the recorder's parameters in one record in memory, g_Param, which getters read directly.
 * Most setters change a field and then pass the whole record to paramToSysConfig through
 * parameter_save. Resolution tables, the dynamic bit-rate level and the debug flags live beside
 * the record as atomics and last only as long as the process. The record itself has no lock here,
 * so callers that change it from several threads must arrange their own order.
 */
#include "framework/parameter/parameter.h"

#include "board/clock.h"
#include "board/files.h"
#include "framework/helper/Debug.h"
#include "framework/settings/SysParam.h"
#include "framework/settings/VendorStorage.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr const char* kPath = "parameter/parameter";

sys_param g_Param;

// The built-in resolution tables (all zero in this system) and the references in use. The
// references never travel through the stored record.
const video_param kBackResos[2] = {};
const video_param kFrontResos[2] = {};
const photo_param kPhotoResos[4] = {};
std::atomic<const video_param*> g_BackResos{kBackResos};
std::atomic<const video_param*> g_FrontResos{kFrontResos};
std::atomic<const photo_param*> g_PhotoResos{kPhotoResos};

// The run-time ceiling for the bit rate. It starts above the default level of 5, so at first the
// saved level decides.
std::atomic<int> g_DynaBitrate{9};

// These switches are not part of the record: they start at 0 in each process and no save stores
// them.
struct DebugFlags {
    std::atomic<unsigned char> standby{0}, mode_change{0}, video{0}, beg_end_video{0}, photo{0}, temp{0},
        effect_watermark{0};
};
DebugFlags g_Debug;

// size packs the height into the upper 16 bits and the width into the lower 16: 0x04380780 is 1920
// by 1080. Unlike the overload below, this one does not clear the structure first, so a field it
// does not set keeps its value.
void setReso(video_param* r, unsigned size, unsigned fps, int brightness, int contrast, int hue,
             int saturation) {
    r->width = static_cast<uint16_t>(size & 0xFFFF);
    r->height = static_cast<uint16_t>(size >> 16);
    r->fps = static_cast<uint16_t>(fps);
    r->brightness = brightness;
    r->contrast = contrast;
    r->hue = hue;
    r->saturation = saturation;
}

void setReso(video_param* r, uint16_t width, uint16_t height, uint16_t fps) {
    memset(r, 0, sizeof *r);
    r->width = width;
    r->height = height;
    r->fps = fps;
}

// Clearing the whole field first leaves no remains of a longer earlier text behind the new one. A
// text that does not fit is cut to size - 1 characters and still terminated.
void copyText(char* field, size_t size, const char* text) {
    memset(field, 0, size);
    snprintf(field, size, "%s", text);
}
}  // namespace

// Hands out the live record, not a copy: a write through the pointer is seen by the getters at
// once, but is passed on for storage only by the next parameter_save.
sys_param* get_parameter() { return &g_Param; }

// The result is a constant 0, so the setters that return it say nothing about whether the storing
// worked.
int parameter_save() {
    paramToSysConfig(&g_Param);
    return 0;
}

// Works on whichever record is given. An address means nothing to another process, so the slots
// hold zero and the tables in use are found through the atomics instead.
void parameter_clear_table_slots(sys_param* p) {
    p->back_resos_ptr = 0;
    p->front_resos_ptr = 0;
    p->photo_resos_ptr = 0;
}

int parameter_init() {
    printf("warning : %s: %d never been call function\n", __func__, __LINE__);
    return 0;
}

// Puts the defaults into memory only; the caller has to save them. A field not set below is 0 from
// the memset. The dynamic bit-rate level and the debug flags keep their current values.
int parameter_recover() {
    sys_param* p = &g_Param;
    memset(p, 0, sizeof *p);
    copyText(p->pararater_version, sizeof p->pararater_version, "1.0.9");
    char suffix[20] = {};
    parameter_ap_suffix(suffix, sizeof suffix);
    // suffix starts out zeroed, so if the call above leaves it untouched the name is just "TELQ_".
    snprintf(p->WIFI_SSID, sizeof p->WIFI_SSID, "TELQ_%s", suffix);
    copyText(p->firmware_version, sizeof p->firmware_version, "SDK-V1.2.0 2018-05-25");
    parameter_default_wifi_pass(p->WIFI_PASS, sizeof p->WIFI_PASS);
    p->vcam_resolution = 1;
    p->recodetime = 60;
    p->timelapse_recodetime = 60;
    p->abmode = 2;
    p->ex = 3;
    p->video_mark = 1;
    p->video_audioenable = 1;
    p->video_autorec = 1;
    p->video_fre = 2;
    p->video_3dnr = 1;
    p->video_adas = 1;
    // Holds the character '2', not the number: the getter returns its code, 50.
    p->video_adas_direction = '2';
    p->video_adas_alert_distance = 6;
    p->video_backlt = static_cast<char>(200);
    p->video_pip = 1;
    p->video_usb = 2;
    p->video_backcamera = 1;
    p->vcam_resolution_photo = 1;
    setReso(&p->cif_reso, 1920, 1080, 30);
    setReso(&p->back_reso, 1280, 720, 30);
    setReso(&p->front_reso, 1920, 1080, 30);
    // Recovery also drops tables installed by the save functions. The row counts set below belong
    // to the built-in tables, 4 for photos and 2 each for back and front.
    g_BackResos = get_back_video_resolutions();
    g_FrontResos = get_front_video_resolutions();
    g_PhotoResos = get_photo_resolutions();
    p->cif_resos_max = 1;
    p->back_resos_max = 2;
    p->front_resos_max = 2;
    p->screenoff_time = -1;
    p->bit_rate_per_pixel = 5;
    copyText(p->rec_file_format, sizeof p->rec_file_format, "mp4");
    copyText(p->rec_audio_enc_format, sizeof p->rec_audio_enc_format, "aac");
    p->photo_param.width = 1920;
    p->photo_param.height = 1080;
    p->photo_param.max_num = 5;
    p->photo_resos_max = 4;
    p->photo_burst_num = 3;
    p->isp_max_width = 1920;
    p->isp_max_height = 1080;
    p->cam_num = 10;
    p->key_tone_vol = 60;
    return 0;
}

// Generates one setter and getter pair per field. The cast narrows the value to the field's own
// type, so 300 put into an unsigned 8-bit field would read back as 44. Every such setter passes
// the whole record on, so a series of calls stores it once per call.
#define PARAMETER_DEFINE_SCALAR(field, setter, getter)                      \
    int setter(int value) {                                                 \
        g_Param.field = static_cast<decltype(g_Param.field)>(value);        \
        return parameter_save();                                            \
    }                                                                       \
    int getter() { return static_cast<int>(g_Param.field); }
// The field list supplies the field, setter and getter names; a scalar added there gets both
// functions without further code here.
PARAMETER_SCALAR_FIELDS(PARAMETER_DEFINE_SCALAR)
#undef PARAMETER_DEFINE_SCALAR

int parameter_save_video_adas_direction(int value) {
    // Changes memory only. The value is passed on when another setter or parameter_save next
    // handles the whole record.
    g_Param.video_adas_direction = static_cast<char>(value);
    return 0;
}

int parameter_get_video_adas_direction() { return g_Param.video_adas_direction; }

// The four text getters return pointers into the live record, so the text changes under the caller
// when parameter_recover runs; copy it to keep it.
const char* parameter_get_firmware_version() { return g_Param.firmware_version; }
const char* parameter_get_param_version() { return g_Param.pararater_version; }
const char* parameter_get_storage_format() { return g_Param.rec_file_format; }
const char* parameter_get_audio_enc_format() { return g_Param.rec_audio_enc_format; }

// Takes the camera selection and its whole picture setting in one call, so the record is saved
// once and not once per value. The size is packed as setReso expects it.
int parameter_save_video_frontcamera_all(unsigned sel, unsigned size, unsigned fps, int brightness,
                                         int contrast, int hue, int saturation) {
    g_Param.video_frontcamera = static_cast<char>(sel);
    setReso(&g_Param.front_reso, size, fps, brightness, contrast, hue, saturation);
    return parameter_save();
}

int parameter_save_video_cifcamera_all(unsigned sel, unsigned size, unsigned fps, int brightness,
                                       int contrast, int hue, int saturation) {
    g_Param.video_cifcamera = static_cast<char>(sel);
    setReso(&g_Param.cif_reso, size, fps, brightness, contrast, hue, saturation);
    return parameter_save();
}

int parameter_save_video_backcamera_all(unsigned sel, unsigned size, unsigned fps, int brightness,
                                        int contrast, int hue, int saturation) {
    g_Param.video_backcamera = static_cast<char>(sel);
    setReso(&g_Param.back_reso, size, fps, brightness, contrast, hue, saturation);
    return parameter_save();
}

// A null pointer changes nothing but still saves the record; the other two cameras and the photo
// setting behave alike.
int parameter_save_video_frontcamera_reso(const video_param* reso) {
    if (reso) memcpy(&g_Param.front_reso, reso, sizeof *reso);
    return parameter_save();
}

int parameter_save_video_cifcamera_reso(const video_param* reso) {
    if (reso) memcpy(&g_Param.cif_reso, reso, sizeof *reso);
    return parameter_save();
}

int parameter_save_video_backcamera_reso(const video_param* reso) {
    if (reso) memcpy(&g_Param.back_reso, reso, sizeof *reso);
    return parameter_save();
}

// The pointers lead into the record itself, so a change made through them needs a parameter_save
// afterwards.
video_param* parameter_get_video_frontcamera_reso() { return &g_Param.front_reso; }
video_param* parameter_get_video_cifcamera_reso() { return &g_Param.cif_reso; }
video_param* parameter_get_video_backcamera_reso() { return &g_Param.back_reso; }

int parameter_save_photo_param(const photo_param* param) {
    if (param) memcpy(&g_Param.photo_param, param, sizeof *param);
    return parameter_save();
}

photo_param* parameter_get_photo_param() { return &g_Param.photo_param; }

// Finds the table row with the current photo width and height and returns its index, the first one
// if rows repeat. The default 1920 by 1080 matches none of the zero rows of the built-in table,
// which gives -1.
int parameter_get_photo_num() {
    const photo_param* table = g_PhotoResos.load();
    // For an installed table this count is the only bound, so the table must have at least
    // photo_resos_max rows.
    int rows = g_Param.photo_resos_max;
    // The built-in table's own size bounds the count, whatever the record says.
    if (table == kPhotoResos) rows = std::min<int>(rows, sizeof kPhotoResos / sizeof kPhotoResos[0]);
    if (!table || rows <= 0) return -1;
    for (int i = 0; i < rows; ++i)
        if (table[i].width == g_Param.photo_param.width && table[i].height == g_Param.photo_param.height)
            return i;
    return -1;
}

// Only the pointer is kept, so the table must stay valid and unchanged in place for as long as it
// is in use. Null is ignored and also answers 0, without a save.
int parameter_save_back_cam_resolutions(const video_param* table) {
    if (!table) return 0;
    g_BackResos = table;
    return parameter_save();
}

int parameter_save_front_cam_resolutions(const video_param* table) {
    if (!table) return 0;
    g_FrontResos = table;
    return parameter_save();
}

// photo_resos_max is not changed here; a table of another length needs that count set as well,
// because parameter_get_photo_num searches by it.
int parameter_save_photo_resolutions(const photo_param* table) {
    if (!table) return 0;
    g_PhotoResos = table;
    return parameter_save();
}

const video_param* parameter_get_back_cam_resolutions() { return g_BackResos.load(); }
const video_param* parameter_get_front_cam_resolutions() { return g_FrontResos.load(); }
const photo_param* parameter_get_photo_resolutions() { return g_PhotoResos.load(); }
const video_param* get_back_video_resolutions() { return kBackResos; }
const video_param* get_front_video_resolutions() { return kFrontResos; }
const photo_param* get_photo_resolutions() { return kPhotoResos; }

int parameter_save_isp_max_resolution(unsigned width, unsigned height) {
    g_Param.isp_max_width = width;
    g_Param.isp_max_height = height;
    return parameter_save();
}

// Either pointer may be null when the caller wants only the other value.
int parameter_get_isp_max_resolution(unsigned* width, unsigned* height) {
    if (width) *width = g_Param.isp_max_width;
    if (height) *height = g_Param.isp_max_height;
    return 0;
}

// data must provide 8 bytes. They are copied as one block starting at gyro_xl, so the record's
// layout from there on has to match the layout of the calibration data.
int parameter_save_gyro_calibration_data(const unsigned char* data) {
    if (data) memcpy(&g_Param.gyro_xl, data, 8);
    return parameter_save();
}

int parameter_save_gyro_calibration_data(const char* data) {
    return parameter_save_gyro_calibration_data(reinterpret_cast<const unsigned char*>(data));
}

int parameter_get_gyro_calibration_data(unsigned char* data) {
    if (data) memcpy(data, &g_Param.gyro_xl, 8);
    return 0;
}

int parameter_get_gyro_calibration_data(char* data) {
    return parameter_get_gyro_calibration_data(reinterpret_cast<unsigned char*>(data));
}

// The plate is stored as up to 8 entries of 3 bytes, and n counts entries, not bytes: n = 7 copies
// 21 bytes and leaves the last entry as it was. The clamp keeps the copy within 24 bytes, and
// plate must hold n times 3 bytes.
int parameter_save_licence_plate(const char* plate, int n) {
    n = std::clamp(n, 0, 8);
    if (plate) memcpy(g_Param.license_plate, plate, static_cast<size_t>(n) * 3);
    return parameter_save();
}

// Returns the entries as one flat run of bytes inside the record. Saving adds no terminator, so
// read it by length.
char* parameter_get_licence_plate() { return &g_Param.license_plate[0][0]; }

// Moves the run-time ceiling along with the saved level, so the new level takes effect even if a
// lower ceiling was set before.
int parameter_save_bit_rate_per_pixel(unsigned level) {
    g_Param.bit_rate_per_pixel = level;
    g_DynaBitrate = static_cast<int>(level);
    return parameter_save();
}

unsigned parameter_get_bit_rate_per_pixel() { return g_Param.bit_rate_per_pixel; }
void set_dyna_bitrate_level(int level) { g_DynaBitrate = level; }
int get_dyna_bitrate_level() { return g_DynaBitrate.load(); }

// The lower of the run-time and the saved level wins: 9 and 5 give 5, 3 and 5 give 3. A negative
// run-time level turns into a very large unsigned number, so the saved level then applies.
unsigned get_dyna_bit_rate_per_pixel() {
    unsigned dyna = static_cast<unsigned>(g_DynaBitrate.load());
    return std::min(dyna, g_Param.bit_rate_per_pixel);
}

// Any non-zero value counts as 1, and an unchanged state returns before the save, so repeated
// reports of the same state cost no storing.
int parameter_set_video_daytime(unsigned day) {
    uint8_t value = day ? 1 : 0;
    if (g_Param.video_daytime == value) return 0;
    g_Param.video_daytime = value;
    return parameter_save();
}

int parameter_get_video_daytime() { return g_Param.video_daytime; }

// Generates the accessors of the debug switches. The setter keeps only the low 8 bits, so 256
// reads back as 0, and nothing is saved.
#define PARAMETER_DEBUG_FLAG(name, member)                             \
    int parameter_save_debug_##name(unsigned flag) {                   \
        g_Debug.member = static_cast<unsigned char>(flag);             \
        return 0;                                                      \
    }                                                                  \
    int parameter_get_debug_##name() { return g_Debug.member.load(); }
PARAMETER_DEBUG_FLAG(standby, standby)
PARAMETER_DEBUG_FLAG(modechange, mode_change)
PARAMETER_DEBUG_FLAG(video, video)
PARAMETER_DEBUG_FLAG(beg_end_video, beg_end_video)
PARAMETER_DEBUG_FLAG(photo, photo)
PARAMETER_DEBUG_FLAG(temp, temp)
PARAMETER_DEBUG_FLAG(effect_watermark, effect_watermark)
#undef PARAMETER_DEBUG_FLAG

int parameter_get_debug_auto_delete() { return 1; }

// Maps a level of 0 to 4 to a volume in steps of 20, so level 3 gives 60, the default key tone
// volume. The range check comes first, so a bad level changes neither the playback nor the key
// tone volume.
int parameter_volume_control(int level) {
    static const int kVolume[5] = {0, 20, 40, 60, 80};
    if (level < 0 || level > 4) {
        DBG_ERROR(kPath, "volume level %d out of range 0..4", level);
        return -1;
    }
    set_playback_volume(kVolume[level]);
    parameter_save_key_tone_volume(kVolume[level]);
    return 0;
}

// Time and counter are changed together and stored by one save, so the stored time belongs to the
// stored count.
int parameter_save_reboot_cnt() {
    g_Param.tv_sec = static_cast<int32_t>(board_time(nullptr));
    ++g_Param.reboot_cnt;
    return parameter_save();
}

// Only prints the two values; the result is 0 and not the count.
int parameter_get_reboot_cnt() {
    printf("parameter.reboot_cnt: %d\n", g_Param.reboot_cnt);
    printf("parameter.tv_sec: %ld\n", static_cast<long>(g_Param.tv_sec));
    return 0;
}

// A failed read prints nothing and also answers 0, so the printed lines are the only sign of
// success. The precisions in the formats limit how much is read from a text field without a
// terminator.
int parameter_read_test() {
    if (parameter_param_read() != 0) return 0;
    const sys_param* p = &g_Param;
    printf("pararater_version: %.12s\n", p->pararater_version);
    printf("firmware_version: %.30s\n", p->firmware_version);
    printf("WIFI_SSID: %.32s\n", p->WIFI_SSID);
    printf("STA_WIFI_SSID: %.32s\n", p->STA_WIFI_SSID);
    printf("wifi_mode: %d wifi_en: %d\n", p->wifi_mode, p->wifi_en);
    printf("recodetime: %d timelapse_recodetime: %d\n", p->recodetime, p->timelapse_recodetime);
    printf("front %ux%u@%u back %ux%u@%u cif %ux%u@%u\n", p->front_reso.width, p->front_reso.height,
           p->front_reso.fps, p->back_reso.width, p->back_reso.height, p->back_reso.fps, p->cif_reso.width,
           p->cif_reso.height, p->cif_reso.fps);
    printf("key_tone_vol: %d\n", p->key_tone_vol);
    return 0;
}

// The size is taken from the opened descriptor, so it belongs to the file that board_open found. A
// null path, a failed open and a failed query all give -1, and an empty file gives 0.
long getFileSize(const char* path) {
    if (!path) return -1;
    int fd = board_open(path, O_RDONLY);
    if (fd < 0) return -1;
    struct stat st;
    long size = fstat(fd, &st) == 0 ? static_cast<long>(st.st_size) : -1;
    close(fd);
    return size;
}

long parameter_get_fileSize(char* path) { return getFileSize(path); }
