// The older command layer's settings by name: the row tables, the value parsers that turn
// words into the recorder's setters, the debug flags and the reply with every setting.

#include "link/legacy/setting_func.h"

#include "board/clock.h"
#include "camera/camera_settings.h"
#include "link/legacy/legacy_calls.h"
#include "link/legacy/photo_rows.h"
#include "link/legacy/tcp_send.h"
#include "recorder/api/api_facade.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {
constexpr const char* kPath = "vexmora/wifi/setting_func";
constexpr size_t kSettingPrefix = 15;   // "CMD_ARGSETTING" and the separator
constexpr size_t kDebugPrefix = 21;     // "CMD_DEBUG_ARGSETTING" and the separator
// Limit of the settings reply; the text is cut to one character less.
constexpr size_t kReplySize = 1024;
constexpr int kKeyToneMax = 100;
constexpr int kCameraRows = 2;
constexpr int kPlatePieces = 8;
constexpr int kPlatePieceSize = 3;

struct Word {
    const char* word;
    int value;
};

// The value of an exact word of the table: true with *out set.
template <size_t N>
bool word_value(const Word (&words)[N], const char* value, int* out) {
    for (const Word& w : words)
        if (strcmp(value, w.word) == 0) {
            *out = w.value;
            return true;
        }
    // *out is left as it was, so callers must test the result first.
    return false;
}

// The word for a value of the table, "" when the value is not listed.
template <size_t N>
const char* value_word(const Word (&words)[N], int value) {
    for (const Word& w : words)
        if (w.value == value) return w.word;
    // An empty word, not null, because add() appends it as a C string.
    return "";
}

const Word kOnOff[] = {{"ON", 1}, {"OFF", 0}};
const Word kLowerOnOff[] = {{"on", 1}, {"off", 0}};
const Word kAbMode[] = {{"Front", 0}, {"Rear", 1}, {"Double", 2}};
// Words accepted in a command. The reply uses kCollisionWords instead, so a level set with LOW is
// reported as L.
const Word kCollisionSet[] = {{"CLOSE", 0}, {"LOW", 1}, {"MID", 2}, {"HIGH", 3}};
const Word kQualitySet[] = {{"LOW", 5}, {"MID", 7}, {"HIGH", 9}};
const Word kTimeLapseSet[] = {{"OFF", 0}, {"1", 1}, {"5", 5}, {"10", 10}, {"30", 30}, {"60", 60}};
const Word kBurstSet[] = {{"OFF", 0}, {"3", 3}, {"4", 4}, {"5", 5}};
// -1 is also what the reply tests for: it shows OFF for -1 and ON for any other time.
const Word kAutoOffSet[] = {{"OFF", -1}, {"ON", 15}};

const Word kLengthWords[] = {{"1min", 60}, {"3min", 180}, {"5min", 300}, {"infinity", -1}};
const Word kWhiteBalanceWords[] = {{"auto", 0}, {"Daylight", 1}, {"fluocrescence", 2}, {"cloudysky", 3}, {"tungsten", 4}};
// The stored value is the shown step plus 3, so 0 is kept as 3 and 1 as 4.
const Word kExposureWords[] = {{"-3", 0}, {"-2", 1}, {"-1", 2}, {"0", 3}, {"1", 4}};
const Word kLanguageWords[] = {{"English", 0}, {"Chinese", 1}};
const Word kFrequencyWords[] = {{"50HZ", 1}, {"60HZ", 2}};
const Word kBrightWords[] = {{"low", 150}, {"middle", 200}, {"high", 250}};
const Word kQualityWords[] = {{"HIGH", 9}, {"MID", 7}, {"LOW", 5}};
const Word kCollisionWords[] = {{"CLOSE", 0}, {"L", 1}, {"M", 2}, {"H", 3}};

// A parser over an exact word table: the setter gets the word's value, another word is
// refused (-1) or ignored (0).
template <size_t N, typename Setter>
int set_by_word(const Word (&words)[N], const char* value, Setter set, int unknown) {
    int v;
    // The setter runs only for a listed word. Whatever it returns is lost, so 0 means that the
    // word was accepted, not that the setter succeeded.
    if (!word_value(words, value, &v)) return unknown;
    set(v);
    return 0;
}

// ---- Row handlers.

using row_fn = int (*)(int fd, const char* value);

struct type_cmd_func {
    row_fn func;
    const char* cmd;
};

// Gives a name a row that reports 0 and does nothing. CVBS and Format use it, so a Format request
// through the table does not touch the card.
int nothing(int, const char*) { return 0; }
// The parser is a template argument, so each instance is a plain function of type row_fn that a
// constant table can hold; the descriptor is dropped.
template <int (*Parser)(const char*)>
int row(int, const char* value) {
    return Parser(value);
}
int front_camera_row(int, const char* value) { return setting_func_cammp_ui(0, value); }
int back_camera_row(int, const char* value) { return setting_func_cammp_ui(1, value); }

// The search takes the first row whose name occurs anywhere in the request, so order matters.
// PhotoQuality must stay ahead of Quality, because Quality also occurs inside it; swapped, a photo
// size request would reach the video quality parser.
const type_cmd_func cmd_setting_tab[] = {
    {front_camera_row, "Front_camera"},
    {back_camera_row, "Back_camera"},
    {row<setting_func_video_length_ui>, "Videolength"},
    {row<setting_func_car_ui>, "RecordMode"},
    {row<setting_func_idc_ui>, "IDC"},
    {row<setting_func_flip_ui>, "FLIP"},
    {nothing, "CVBS"},
    {row<setting_func_autooff_screen_ui>, "AutoOffScreen"},
    {row<setting_func_collision_ui>, "Collision"},
    {row<setting_func_photo_quaity_ui>, "PhotoQuality"},
    {row<setting_func_quaity_ui>, "Quality"},
    {row<setting_func_licence_plate_ui>, "LicencePlate"},
    {row<setting_func_time_lapse_ui>, "TimeLapse"},
    {row<setting_func_photo_burst_ui>, "Burst"},
    {row<setting_func_3dnr_ui>, "3DNR"},
    {row<setting_func_adas_ui>, "ADAS"},
    {row<setting_func_white_balance_ui>, "WhiteBalance"},
    {row<setting_func_exposure_ui>, "Exposure"},
    {row<setting_func_motion_detection_ui>, "MotionDetection"},
    {row<setting_func_data_stamp_ui>, "DataStamp"},
    {row<setting_func_record_audio_ui>, "RecordAudio"},
    {row<setting_func_autorecord_ui>, "BootRecord"},
    {row<setting_func_language_ui>, "Language"},
    {row<setting_func_frequency_ui>, "Frequency"},
    {row<setting_func_backlight_lcd_ui>, "Bright"},
    {row<setting_func_pip_lcd_ui>, "PIP"},
    {row<setting_func_dvs_ui>, "DVS"},
    {row<setting_func_key_tone_ui>, "KeyTone"},
    {row<setting_func_calibration_ui>, "Calibration"},
    {row<setting_func_USBMODE_ui>, "USBMODE"},
    {nothing, "Format"},
    {row<setting_func_setdata_ui>, "DateSet"},
    {[](int, const char*) { return setting_func_recovery_ui(); }, "Recovery"},
};
static_assert(sizeof cmd_setting_tab / sizeof cmd_setting_tab[0] == 33, "the settings table has 33 rows");

struct type_cmd_debug {
    int (*func)(const char* value);
    const char* cmd;
};

// These handlers take no descriptor, unlike the settings rows. No name here occurs inside another;
// a new one that contains an older name must stand before it.
const type_cmd_debug cmd_debug_setting_tab[] = {
    {setting_func_reboot_ui, "debug_reboot"},
    {setting_func_recover_ui, "debug_recovery"},
    {setting_func_standby_ui, "debug_standby"},
    {setting_func_modechange_ui, "debug_mode_change"},
    {setting_func_video_ui, "debug_video"},
    {setting_func_begin_end_video_ui, "debug_beg_end_video"},
    {setting_func_photo_ui, "debug_photo"},
    {setting_func_temp_ui, "debug_temp_control"},
};

// Stores 1 for on and 0 for off. Another word stores nothing, and the result is 0 in each case, so
// callers cannot tell the two apart or see a failed store.
int debug_flag(const char* value, int (*store)(unsigned)) {
    int v;
    if (word_value(kLowerOnOff, value, &v)) store(static_cast<unsigned>(v));
    return 0;
}

// ---- Settings reply.

void add(std::string* out, const char* label, const char* word) {
    *out += label;
    *out += word;
}

// Joins eight pieces that lie 3 bytes apart, so the stored plate must span 24 bytes: piece 2
// starts at byte 6 and piece 7 at byte 21. Flag off gives OFF; flag on with no plate gives an
// empty text.
std::string licence_plate_text() {
    if (!parameter_get_licence_plate_flag()) return "OFF";
    const char* plate = parameter_get_licence_plate();
    std::string text;
    if (!plate) return text;
    for (int i = 0; i < kPlatePieces; ++i) {
        const char* piece = plate + i * kPlatePieceSize;
        // strnlen stops at two characters, so a piece without a terminator cannot run into the
        // next.
        text.append(piece, strnlen(piece, kPlatePieceSize - 1));
    }
    return text;
}

std::string local_time_text() {
    const time_t now = board_time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0: 125 and 0 print as 2025-01.
    snprintf(text, sizeof text, "Time:%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

// Builds the reply by reading each setting from the parameter store. Label and word follow one
// another with no separator, as in Videolength:1minRecordMode:Front3DNR:OFF, so the receiver has
// to find the labels, and changing their spelling changes what it can read. A value missing from
// its word table leaves a bare label.
std::string settings_text() {
    std::string t = "CMD_ACK_GET_ARGSETTING";
    add(&t, "Videolength:", value_word(kLengthWords, parameter_get_recodetime()));
    add(&t, "RecordMode:", value_word(kAbMode, parameter_get_abmode()));
    // 3DNR shows ON for any non-zero value, whereas ADAS, IDC and FLIP show ON only for 1.
    add(&t, "3DNR:", parameter_get_video_3dnr() == 0 ? "OFF" : "ON");
    add(&t, "ADAS:", parameter_get_video_adas() == 1 ? "ON" : "OFF");
    add(&t, "WhiteBalance:", value_word(kWhiteBalanceWords, parameter_get_wb()));
    add(&t, "Exposure:", value_word(kExposureWords, parameter_get_ex()));
    add(&t, "MotionDetection:", value_word(kOnOff, parameter_get_video_de()));
    add(&t, "DataStamp:", value_word(kOnOff, parameter_get_video_mark()));
    add(&t, "RecordAudio:", value_word(kOnOff, parameter_get_video_audio()));
    add(&t, "BootRecord:", value_word(kOnOff, parameter_get_video_autorec()));
    add(&t, "Language:", value_word(kLanguageWords, parameter_get_video_lan()));
    add(&t, "Frequency:", value_word(kFrequencyWords, parameter_get_video_fre()));
    add(&t, "Bright:", value_word(kBrightWords, parameter_get_video_backlt()));
    add(&t, "IDC:", parameter_get_video_idc() == 1 ? "ON" : "OFF");
    add(&t, "FLIP:", parameter_get_video_flip() == 1 ? "ON" : "OFF");
    add(&t, "TIME_LAPSE:", value_word(kTimeLapseSet, parameter_get_time_lapse_interval()));
    add(&t, "AUTOOFF_SCREEN:", parameter_get_screenoff_time() == -1 ? "OFF" : "ON");
    add(&t, "QUAITY:", value_word(kQualityWords, static_cast<int>(parameter_get_bit_rate_per_pixel())));
    add(&t, "Collision:", value_word(kCollisionWords, parameter_get_collision_level()));
    add(&t, "LICENCE_PLATE:", licence_plate_text().c_str());
    add(&t, "PIP:", value_word(kOnOff, parameter_get_video_pip()));
    add(&t, "DVS:", value_word(kOnOff, parameter_get_dvs_enabled()));
    t += "KeyTone:" + std::to_string(parameter_get_key_tone_volume());
    t += local_time_text();
    const char* version = parameter_get_firmware_version();
    add(&t, "Version:", version ? version : "");
    // Cuts to 1023 characters. The version stands last and is what a long reply loses first.
    if (t.size() > kReplySize - 1) t.resize(kReplySize - 1);
    return t;
}

video_param frontcamera_menu[kCameraRows];
video_param backcamera_menu[kCameraRows];
HWND hwnd_for_menu_command = HWND_INVALID;

int camera_rows(int camera) {
    const int rows = camera == 0 ? parameter_get_front_cam_resolutions_max() : parameter_get_back_cam_resolutions_max();
    // A negative count becomes 0, which puts every row number out of range for
    // setting_func_cammp_ui.
    return rows < 0 ? 0 : rows;
}
}  // namespace

// ---- Dispatch.

int setting_cmd_resolve(int fd, const char* cmdstr) {
    if (!cmdstr) return -1;
    for (const type_cmd_func& r : cmd_setting_tab) {
        if (!strstr(cmdstr, r.cmd)) continue;
        // The offset counts the 15-character prefix and the name, 15 + 7 = 22 for Quality, so the
        // name must follow the prefix directly even though strstr would find it anywhere.
        const char* value = tcp_arg_after(cmdstr, kSettingPrefix + strlen(r.cmd));
        printf("%s::%d::%s] setting buffer = %s / arg  = %s\n", kPath, __LINE__, __func__, cmdstr, value);
        return r.func(fd, value);
    }
    return -1;
}

int setting_get_cmd_resolve(int fd) {
    const std::string text = settings_text();
    printf("cmd = %s\n", text.c_str());
    if (!tcp_reply(fd, text.data(), text.size())) printf("write fail <%d>!\r\n", errno);
    return 0;
}

// Same search as for the settings, with a 21-character prefix: for debug_photo the offset is 21 +
// 11 = 32. Nothing is sent back from here, so the descriptor is unused.
int debug_setting_cmd_resolve(int, const char* cmdstr) {
    if (!cmdstr) return -1;
    for (const type_cmd_debug& r : cmd_debug_setting_tab) {
        if (!strstr(cmdstr, r.cmd)) continue;
        const char* value = tcp_arg_after(cmdstr, kDebugPrefix + strlen(r.cmd));
        printf("debug_setting buffer = %s\n %s = %s\n", cmdstr, r.cmd, value);
        return r.func(value);
    }
    return -1;
}

// Reports success without sending a reply.
int debug_setting_get_cmd_resolve(int) { return 0; }

// ---- Value parsers.

int setting_func_cammp_ui(int camera, const char* value) {
    const char* prefix = camera == 0 ? "front" : "back";
    const size_t len = strlen(prefix);
    int n = 0;
    if (strncmp(value, prefix, len) != 0 || !tcp_parse_number(value + len, &n)) return -1;
    // Only a row the camera's size table has reaches the setter, which reopens the cameras.
    if (n < 1 || n > camera_rows(camera)) return -1;
    printf("menu_commnd:%d\n", n - 1);
    if (camera == 0) legacy().api_set_front_rec_resolution(n - 1);
    else legacy().api_set_back_rec_resolution(n - 1);
    return 0;
}

// An unlisted word gives -1 here, but 0 from IDC, FLIP, AutoOffScreen, TimeLapse and Burst, so for
// those a misspelt word looks like success.
int setting_func_car_ui(const char* value) {
    return set_by_word(kAbMode, value, [](int v) { legacy().api_set_abmode(v); }, -1);
}
int setting_func_idc_ui(const char* value) {
    return set_by_word(kOnOff, value, [](int v) { legacy().api_set_video_idc(v); }, 0);
}
int setting_func_flip_ui(const char* value) {
    return set_by_word(kOnOff, value, [](int v) { legacy().api_video_reinit_flip(static_cast<unsigned>(v)); }, 0);
}
int setting_func_autooff_screen_ui(const char* value) {
    return set_by_word(kAutoOffSet, value, [](int v) { legacy().api_set_video_autooff_screen(v); }, 0);
}
int setting_func_collision_ui(const char* value) {
    return set_by_word(kCollisionSet, value, [](int v) { legacy().api_set_collision_level(v); }, -1);
}
int setting_func_quaity_ui(const char* value) {
    return set_by_word(kQualitySet, value, [](int v) { legacy().api_set_video_quaity(static_cast<unsigned>(v)); }, -1);
}
int setting_func_time_lapse_ui(const char* value) {
    return set_by_word(kTimeLapseSet, value, [](int v) { legacy().api_set_video_time_lapse(v); }, 0);
}
int setting_func_photo_burst_ui(const char* value) {
    return set_by_word(kBurstSet, value, [](int v) { legacy().api_set_photo_burst_num(v); }, 0);
}
int setting_func_3dnr_ui(const char* value) {
    return set_by_word(kOnOff, value, [](int v) { legacy().api_3dnr_onoff(v); }, -1);
}
int setting_func_record_audio_ui(const char* value) {
    return set_by_word(kOnOff, value, [](int v) { legacy().api_mic_onoff(v); }, -1);
}
int setting_func_pip_lcd_ui(const char* value) {
    return set_by_word(kOnOff, value, [](int v) { legacy().api_set_lcd_pip(v); }, -1);
}
int setting_func_dvs_ui(const char* value) {
    return set_by_word(kOnOff, value, [](int v) { legacy().api_set_video_dvs_onoff(v); }, -1);
}

// Takes a row number from 1: 2 selects rows.table[1]. The table test comes first and the count
// bounds the index, so an empty or missing table gives -1.
int setting_func_photo_quaity_ui(const char* value) {
    int n = 0;
    const PhotoRows rows = photo_rows();
    if (!rows.table || !tcp_parse_number(value, &n) || n < 1 || n > rows.count) return -1;
    // A copy, since the setter takes a pointer to non-const and the table is const.
    photo_param chosen = rows.table[n - 1];
    printf("with= %d , high= %d\n", chosen.width, chosen.height);
    legacy().api_set_photo_resolution(&chosen);
    return 0;
}

// Text that does not parse counts as 0, which is in range and reaches the setter. 100 is the
// highest volume passed on; 101 or -1 is dropped, still with result 0.
int setting_func_key_tone_ui(const char* value) {
    int volume = 0;
    if (!tcp_parse_number(value, &volume)) volume = 0;
    // The key tone is the speaker's volume: a number outside it changes nothing.
    if (volume >= 0 && volume <= kKeyToneMax) legacy().api_set_key_tone(volume);
    return 0;
}

int setting_func_calibration_ui(const char*) { return legacy().api_set_video_dvs_calibration(); }

// msc selects mode 0 and adb mode 1. The result is 1 when a mode was asked for and 0 for another
// word, unlike the parsers that use 0 for success.
int setting_func_USBMODE_ui(const char* value) {
    if (strcmp(value, "msc") == 0) {
        printf("SET usb mode msc\n");
        legacy().api_change_usb_mode(0);
        return 1;
    }
    if (strcmp(value, "adb") == 0) {
        printf("SET usb mode adb\n");
        legacy().api_change_usb_mode(1);
        return 1;
    }
    return 0;
}

int setting_func_parking_monitor_ui(const char* value) {
    return set_by_word(kLowerOnOff, value, [](int v) { legacy().api_leavecarrec_onoff(v); }, -1);
}

// These accept a value and change nothing. A setting name whose row leads to one of them returns 0
// instead of the -1 of an unknown name.
int setting_func_video_length_ui(const char*) { return 0; }
int setting_func_licence_plate_ui(const char*) { return 0; }
int setting_func_adas_ui(const char*) { return 0; }
int setting_func_white_balance_ui(const char*) { return 0; }
int setting_func_exposure_ui(const char*) { return 0; }
int setting_func_motion_detection_ui(const char*) { return 0; }
int setting_func_data_stamp_ui(const char*) { return 0; }
int setting_func_autorecord_ui(const char*) { return 0; }
int setting_func_language_ui(const char*) { return 0; }
int setting_func_frequency_ui(const char*) { return 0; }
int setting_func_backlight_lcd_ui(const char*) { return 0; }
int setting_func_setdata_ui(const char*) { return 0; }
int setting_func_recovery_ui() { return 0; }
int setting_func_rec_ui(const char*) { return 0; }

// Passes the caller's param on without comparing it with the size table, which the PhotoQuality
// parser does.
int setting_func_phtomp_ui(photo_param* param) {
    legacy().api_set_photo_resolution(param);
    return 0;
}

// Calls the card format directly, with no question in between. The table's Format row does not
// lead here.
int setting_func_format_ui() {
    legacy().api_sdcard_format();
    return 0;
}

// ---- Debug flags.

int setting_func_reboot_ui(const char* value) {
    // The lambda converts the type: this store function takes an int, and debug_flag needs one
    // that takes unsigned. Those from standby on already fit.
    return debug_flag(value, [](unsigned v) { return parameter_save_debug_reboot(static_cast<int>(v)); });
}
int setting_func_recover_ui(const char* value) {
    return debug_flag(value, [](unsigned v) { return parameter_save_debug_recovery(static_cast<int>(v)); });
}
int setting_func_standby_ui(const char* value) { return debug_flag(value, parameter_save_debug_standby); }
int setting_func_modechange_ui(const char* value) { return debug_flag(value, parameter_save_debug_modechange); }
int setting_func_video_ui(const char* value) { return debug_flag(value, parameter_save_debug_video); }
int setting_func_begin_end_video_ui(const char* value) { return debug_flag(value, parameter_save_debug_beg_end_video); }
int setting_func_photo_ui(const char* value) { return debug_flag(value, parameter_save_debug_photo); }
int setting_func_temp_ui(const char* value) { return debug_flag(value, parameter_save_debug_temp); }

// Direct access to the same stored flags, for callers that hold a number instead of a word. The
// value is passed on unchecked, so keeping to 0 and 1 is up to the caller.
int get_reboot_parameter() { return parameter_get_debug_reboot(); }
int save_reboot_parameter(int flag) { return parameter_save_debug_reboot(flag); }
int get_recover_parameter() { return parameter_get_debug_recovery(); }
int save_recover_parameter(int flag) { return parameter_save_debug_recovery(flag); }
int get_standby_parameter() { return parameter_get_debug_standby(); }
int save_standby_parameter(int flag) { return parameter_save_debug_standby(static_cast<unsigned>(flag)); }
int get_mode_change_parameter() { return parameter_get_debug_modechange(); }
int save_mode_change_parameter(int flag) { return parameter_save_debug_modechange(static_cast<unsigned>(flag)); }
int get_video_parameter() { return parameter_get_debug_video(); }
int save_video_parameter(int flag) { return parameter_save_debug_video(static_cast<unsigned>(flag)); }
int get_beg_end_video_parameter() { return parameter_get_debug_beg_end_video(); }
int save_beg_end_video_parameter(int flag) { return parameter_save_debug_beg_end_video(static_cast<unsigned>(flag)); }
int get_photo_parameter() { return parameter_get_debug_photo(); }
int save_photo_parameter(int flag) { return parameter_save_debug_photo(static_cast<unsigned>(flag)); }
int get_temp_parameter() { return parameter_get_debug_temp(); }
int save_temp_parameter(int flag) { return parameter_save_debug_temp(static_cast<unsigned>(flag)); }
int get_video_bitrate_parameter() { return static_cast<int>(parameter_get_bit_rate_per_pixel()); }
int save_video_bitrate_parameter(int level) { return parameter_save_bit_rate_per_pixel(static_cast<unsigned>(level)); }

// ---- Functions nothing calls.

void get_main_window_hwnd(HWND hwnd) { hwnd_for_menu_command = hwnd; }
int getfontcameranum() { return kCameraRows; }
int getbackcameranum() { return kCameraRows; }

// Reloads the array on each call and returns a pointer into it, so the next call may change what
// an earlier pointer shows. An n outside 0 to 1 gives null before any reload.
video_param* getfontcamera(int n) {
    if (n < 0 || n >= kCameraRows) return nullptr;
    video_record_get_front_resolution(frontcamera_menu, kCameraRows);
    return &frontcamera_menu[n];
}

video_param* getbackcamera(int n) {
    if (n < 0 || n >= kCameraRows) return nullptr;
    video_record_get_back_resolution(backcamera_menu, kCameraRows);
    return &backcamera_menu[n];
}

// Asks the facade directly, so a table installed with legacy_calls_install does not affect it,
// while get_src_state below goes through that table.
int get_format_status() { return api_get_sd_mount_state(); }
int get_src_state() { return legacy().api_video_get_record_state(); }
