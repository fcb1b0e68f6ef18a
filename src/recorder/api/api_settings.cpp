// The facade's settings: each setter saves one recorder setting through the parameter
// store, applies it to the running pipeline or the board, and announces it last with
// TYPE_BROADCAST, the new value in p2 and 0 in p3. The getters read the store and the
// camera API's size tables.

#include "recorder/api/api_facade.h"

#include "board/clock.h"
#include "board/files.h"
#include "board/shell.h"
#include "fb/rkfb.h"
#include "framework/clock/rtc.h"
#include "recorder/api/pipeline_calls.h"
#include "recorder/device/gyrosensor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {
// The state values that video_record_get_state returns. None means the cameras are closed, so
// setters store a value without applying it; Ready means open but not recording.
constexpr int kStateNone = 0;
constexpr int kStateReady = 1;
constexpr int kStateRecording = 2;
constexpr int kRecordModePhoto = 0;
constexpr int kRecordModeVideo = 1;
constexpr int kBuiltInSizeRows = 2;   // rows of the built-in front and back size tables
constexpr int kCifRows = 4;
constexpr unsigned kLicencePlateMark = 2;
constexpr int kPlateEntries = 8;
// Eight entries of three bytes make 24, the size of the buffer handed to
// parameter_save_licence_plate.
constexpr int kPlateBytes = kPlateEntries * 3;
constexpr int kCalibrationWaitMs = 2000;
constexpr size_t kCommandSize = 128;
constexpr const char* kTvConnect = "/sys/class/display/TV/connect";
// Its address travels in a message, so it needs static storage: a local array would be gone once
// the setter returned.
const char kPlateSender[] = "APK";

// The CIF camera's offered sizes, read before one of them is saved.
video_param g_CifCamera[kCifRows];

// Numbers and pointers share the intptr_t slots. A pointer goes as a bare address, so what it
// points at must stay valid for as long as a receiver may read it.
void announce(int id, intptr_t p2, intptr_t p3 = 0) { api_send_msg(id, TYPE_BROADCAST, p2, p3); }

// Stops recording for a change that needs the recorders closed; Resume starts it again.
class RecordingPause {
public:
    // The state is sampled before the stop, because afterwards it would no longer tell whether a
    // recording was running.
    RecordingPause() : m_Was(video_record_get_state() == kStateRecording) {
        if (m_Was) api_forced_stop_rec();
    }
    // Not done by a destructor: each user calls it after its changes are stored and before it
    // announces them. A return between construction and this call would leave the recording
    // stopped, so the setters make their early returns before they construct the pause.
    void Resume() {
        if (m_Was) api_forced_start_rec();
    }

private:
    bool m_Was;
};

// A new camera size takes effect when the video pipeline opens again.
void reopen_for_new_size() {
    // Photo mode is left alone because these sizes are for video, and a closed pipeline has
    // nothing to reopen. api_video_reinit also restarts a recording that was running.
    if (video_record_get_state() != kStateNone && video_record_get_record_mode() == kRecordModeVideo)
        api_video_reinit();
}

// Rows of a size table: the count the store gives, bounded by the built-in table's own size
// when that is the table in use, so that a count read from a card never reads past it.
int table_rows(const video_param* table, const video_param* built_in, int stored) {
    // The address tells which table is in use. With the built-in one a stored count of 4 gives 2
    // and a count of 1 stays 1; a zero or negative count lets no id through the callers' range
    // test.
    if (table == built_in) return std::min(stored, kBuiltInSizeRows);
    return stored;
}

// Width fills the low 16 bits and height the high 16: 1280 x 720 becomes 0x02D00500.
unsigned packed_size(const video_param& row) {
    return static_cast<unsigned>(row.width) | static_cast<unsigned>(row.height) << 16;
}

// The row's values go to the store together with its id, so the saved size and its picture
// settings come from the same table row.
void save_front_row(int id, const video_param& row) {
    printf("parameter_save_video_frontcamera_all:%d %d %d %d\n", id, row.width, row.height, row.fps);
    parameter_save_video_frontcamera_all(static_cast<unsigned>(id), packed_size(row), row.fps, row.brightness,
                                         row.contrast, row.hue, row.saturation);
    // Only these two sizes have a vcamresolution value, 0 and 1; any other row leaves the stored
    // one as it was.
    if (row.width == 1280 && row.height == 720) {
        printf("parameter_save_vcamresolution(0)\n");
        parameter_save_vcamresolution(0);
    } else if (row.width == 1920 && row.height == 1080) {
        printf("parameter_save_vcamresolution(1)\n");
        parameter_save_vcamresolution(1);
    }
}

// Neither pauses the recording nor announces the change; both are up to the caller.
void update_licence_plate(int on, unsigned mark) {
    video_record_update_osd_num_region(on, mark);
    parameter_save_licence_plate_flag(on);
}

// Only the first character counts, so a line end after the 1 does no harm. A failed or empty read
// counts as not connected.
bool tv_connected() {
    char value[8] = {};
    return board_read_file(kTvConnect, value, sizeof value) > 0 && value[0] == '1';
}

// The command is passed as an argument to "%s", so a percent sign in it would not be taken as a
// format. The outcome is only printed, and the caller goes on either way.
void run_printed(const char* cmd) {
    if (board_system_fmt(kCommandSize, "%s", cmd) == 0) printf("%s success\n", cmd);
    else printf("%s failed\n", cmd);
}
}  // namespace

void api_set_video_idc(int i) {
    parameter_save_video_idc(i);
    announce(MSG_VIDEO_IDC, i);
}

// Also run by api_video_reinit_flip through its set_flip helper, there with the cameras closed
// between two openings.
void api_set_video_flip(int i) {
    parameter_save_video_flip(i);
    rk_fb_set_flip(i);
    announce(MSG_VIDEO_FLIP, i);
}

void api_set_video_autooff_screen(int i) {
    parameter_save_screenoff_time(i);
    announce(MSG_VIDEO_AUTOOFF_SCREEN, i);
}

void api_mic_onoff(int state) {
    parameter_save_video_audio(state);
    video_record_setaudio(state);
    announce(MSG_VIDEO_MIC_ONOFF, state);
}

// With the cameras closed the level is only stored and announced; the live call is made for an
// open pipeline, recording or not.
void api_set_white_balance(int level) {
    parameter_save_wb(level);
    if (video_record_get_state() != kStateNone) video_record_set_white_balance(level);
    announce(MSG_SET_WHITE_BALANCE, level);
}

void api_set_exposure_compensation(int level) {
    parameter_save_ex(level);
    if (video_record_get_state() != kStateNone) video_record_set_exposure_compensation(level);
    announce(MSG_SET_EXPOSURE, level);
}

void api_set_lcd_backlight(int level) {
    parameter_save_video_backlt(level);
    rk_fb_set_lcd_backlight(level);
    announce(MSG_SET_BACKLIGHT, level);
}

// Store and message only: nothing here touches the pipeline, so a visible effect depends on
// whoever receives the message or reads the store. The language, 3dnr, auto-record and car mode
// setters work the same way.
void api_set_lcd_pip(int on) {
    parameter_save_video_pip(on);
    announce(MSG_SET_PIP, on);
}

void api_set_language(int lang) {
    parameter_save_video_lan(lang);
    announce(MSG_SET_LANGUAGE, lang);
}

void api_3dnr_onoff(int on) {
    parameter_save_video_3dnr(on);
    announce(MSG_SET_3DNR, on);
}

void api_video_autorecode_onoff(int on) {
    parameter_save_video_autorec(on);
    announce(MSG_VIDEO_AUTO_RECODE, on);
}

void api_set_video_freq(int freq) {
    parameter_save_video_fre(freq);
    video_record_set_power_line_frequency(freq);
    announce(MSG_SET_FREQ, freq);
}

// Takes the volume itself, not a level; api_set_key_volume maps its levels to volumes and then
// comes here.
void api_set_key_tone(int volume) {
    set_playback_volume(volume);
    parameter_save_key_tone_volume(volume);
    announce(MSG_SET_KEY_TONE, volume);
}

void api_set_car_mode_onoff(int on) {
    parameter_save_video_carmode(on);
    announce(MSG_SET_CAR_MODE_ONOFF, on);
}

void api_set_video_dvs_onoff(int on) {
    parameter_save_dvs_enabled(on);
    video_dvs_enable(on);
    announce(MSG_SET_VIDEO_DVS_ONOFF, on);
}

// The mode is stored before the cameras close and reopen, with 1 as the black argument for
// closing. If the pipeline is closed the reopening does nothing, and the mode is just stored and
// announced.
void api_set_abmode(int mode) {
    parameter_save_abmode(mode);
    api_video_reinit_ext(1);
    announce(MSG_VIDEO_SET_ABMODE, mode);
}

// Takes calendar values and converts them to struct tm's own bases: year 2024 and month 3 become
// tm_year 124 and tm_mon 2. The message carries no time, only the fact of the change.
void api_set_system_time(int year, int month, int day, int hour, int minute, int second) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // A negative value tells the C library that daylight saving is unknown, so that it is not
    // taken as off.
    t.tm_isdst = -1;
    setDateTime(&t);
    announce(MSG_SET_SYS_TIME, 0);
}

// The storage callback runs after the new length is saved and before recording resumes, so files
// started by Resume come after both steps.
int api_video_set_time_lenght(int time) {
    RecordingPause pause;
    parameter_save_recodetime(time);
    storage_setting_event_callback(0, 0, 0);
    pause.Resume();
    announce(MSG_VIDEO_TIME_LENGTH, time);
    return 0;
}

void api_set_video_quaity(unsigned level) {
    // An unchanged level returns before the pause, so choosing the same quality again does not
    // interrupt a running recording.
    if (level == parameter_get_bit_rate_per_pixel()) return;
    RecordingPause pause;
    parameter_save_bit_rate_per_pixel(level);
    // Comes after the save and while the recorder is stopped, so the new level is already in the
    // store when the bitrate is reset.
    video_record_reset_bitrate();
    storage_setting_event_callback(0, 0, 0);
    pause.Resume();
    announce(MSG_VIDEO_QUAITY, level);
}

// An interval of 0 means normal recording and any other value turns time lapse on. The state flag
// and the interval are stored separately and must be kept in step.
void api_set_video_time_lapse(int interval) {
    if (interval != 0) {
        // The flag is checked before the interval is compared, so it is on even when the stored
        // interval already matches and the function returns without pausing or announcing.
        if (!parameter_get_video_lapse_state()) parameter_save_video_lapse_state(1);
        if (interval == parameter_get_time_lapse_interval()) return;
    }
    RecordingPause pause;
    if (interval != 0) {
        parameter_save_time_lapse_interval(interval);
    } else {
        if (parameter_get_video_lapse_state()) parameter_save_video_lapse_state(0);
        if (parameter_get_time_lapse_interval() != 0) parameter_save_time_lapse_interval(0);
    }
    // Read back from the store, so one call serves both branches: the new interval, or 0 for
    // normal recording.
    video_record_set_timelapseint(static_cast<unsigned>(parameter_get_time_lapse_interval()));
    pause.Resume();
    if (interval != 0) announce(MSG_MODE_CHANGE_TIME_LAPSE_NOTIFY, interval);
    else announce(MSG_MODE_CHANGE_VIDEO_NORMAL_NOTIFY, 0);
}

// A count of 0 switches burst off but keeps the stored number; any other count switches it on and
// writes the number only if it differs.
int api_set_photo_burst_num(int n) {
    if (n != 0) {
        parameter_save_photo_burst_state(1);
        if (parameter_get_photo_burst_num() != n) parameter_save_photo_burst_num(n);
        announce(MSG_MODE_CHANGE_PHOTO_BURST_NOTIFY, n);
    } else {
        parameter_save_photo_burst_state(0);
        announce(MSG_MODE_CHANGE_PHOTO_NORMAL_NOTIFY, 0);
    }
    return 0;
}

void api_set_photo_resolution(photo_param* param) {
    if (!param) return;
    parameter_save_photo_param(param);
    // Reopens only an idle photo pipeline. The save has to come first, since api_video_init reads
    // the photo size from the store.
    if (video_record_get_record_mode() == kRecordModePhoto && video_record_get_state() == kStateReady) {
        api_video_deinit(0);
        api_video_init(1);
    }
    // Sends the caller's own pointer, not a copy, so the structure must outlive the receivers' use
    // of it.
    announce(MSG_SET_PHOTO_RESOLUTION, reinterpret_cast<intptr_t>(param));
}

// The table may be the built-in one or one the store supplies, so its row count is worked out
// before id is used as an index. Without a table the call ends with nothing saved or announced.
void api_set_front_rec_resolution(int id) {
    const video_param* table = parameter_get_front_cam_resolutions();
    if (!table) return;
    const int rows = table_rows(table, get_front_video_resolutions(), parameter_get_front_cam_resolutions_max());
    if (id >= 0 && id < rows) save_front_row(id, table[id]);
    reopen_for_new_size();
    announce(MSG_VIDEO_FRONT_REC_RESOLUTION, id);
}

// Works like the front camera's setter, but saves no vcamresolution value.
void api_set_back_rec_resolution(int id) {
    const video_param* table = parameter_get_back_cam_resolutions();
    if (!table) return;
    const int rows = table_rows(table, get_back_video_resolutions(), parameter_get_back_cam_resolutions_max());
    if (id >= 0 && id < rows) {
        const video_param& row = table[id];
        parameter_save_video_backcamera_all(static_cast<unsigned>(id), packed_size(row), row.fps, row.brightness,
                                            row.contrast, row.hue, row.saturation);
    }
    reopen_for_new_size();
    announce(MSG_VIDEO_BACK_REC_RESOLUTION, id);
}

void api_set_cif_rec_resolution(int id) {
    // Refilled on each call, so the saved row comes from what the camera API offers now and not
    // from an earlier query.
    api_get_cif_resolution(g_CifCamera, kCifRows);
    if (id >= 0 && id < kCifRows) {
        const video_param& row = g_CifCamera[id];
        parameter_save_video_cifcamera_all(static_cast<unsigned>(id), packed_size(row), row.fps, row.brightness,
                                           row.contrast, row.hue, row.saturation);
    }
    reopen_for_new_size();
    announce(MSG_VIDEO_CIF_REC_RESOLUTION, id);
}

// The overlay region changes while recording is stopped, and an unchanged flag returns early so
// that the recording is not cut for nothing.
void api_video_mark_onoff(int on, unsigned mark) {
    if (on == parameter_get_video_mark()) return;
    RecordingPause pause;
    video_record_update_osd_num_region(on, mark);
    parameter_save_video_mark(on);
    pause.Resume();
    announce(MSG_VIDEO_MARK_ONOFF, on);
}

// Switches the plate overlay without pausing the recording; api_video_licence_plate makes the same
// change with a pause. Neither sends a message.
void api_change_licence_plate_config(int on, unsigned mark) {
    if (on != parameter_get_licence_plate_flag()) update_licence_plate(on, mark);
}

void api_video_licence_plate(int on, unsigned mark) {
    if (on == parameter_get_licence_plate_flag()) return;
    RecordingPause pause;
    update_licence_plate(on, mark);
    pause.Resume();
}

// The text "OFF" switches the overlay off and leaves the stored plate alone. Any other text
// replaces the plate but does not change the on/off flag.
void api_set_video_license_plate(const char* text) {
    if (!text) return;
    if (strcmp(text, "OFF") == 0) {
        api_video_licence_plate(0, kLicencePlateMark);
    } else {
        // The store takes all 24 bytes: a shorter text is padded, never read past its end.
        char plate[kPlateBytes] = {};
        // The copy stops at the text's end or at 24 bytes: "AB" gives two bytes and 22 zeros,
        // while a 30-character text keeps its first 24 with no terminator.
        memcpy(plate, text, strnlen(text, sizeof plate));
        parameter_save_licence_plate(plate, kPlateEntries);
    }
    announce(MSG_SET_LICENSE_PLATE, reinterpret_cast<intptr_t>(text), reinterpret_cast<intptr_t>(kPlateSender));
}

// 2 selects 576i at 50, 3 selects 480i at 60, and 0 turns the output off. Without a connected TV
// no command runs, but the choice is still announced.
void api_set_video_cvbsout(int i) {
    const bool connected = tv_connected();
    if (i == 2 || i == 3) {
        if (connected) {
            run_printed("echo 1 > /sys/class/display/TV/enable");
            run_printed(i == 2 ? "echo 720x576i-50 > /sys/class/display/TV/mode"
                               : "echo 720x480i-60 > /sys/class/display/TV/mode");
            rk_fb_set_out_device(i);
        }
    } else if (i == 0 && connected) {
        run_printed("echo 0 > /sys/class/display/TV/enable");
    }
    announce(MSG_VIDEO_CVBSOUT, i);
}

// Blocks the caller for two seconds plus the calibration. The first message goes out before the
// wait, so receivers can react before the sensor is read; the result is both announced and
// returned.
int api_set_video_dvs_calibration() {
    announce(MSG_SET_VIDEO_DVS_CALIB, 0);
    board_sleep_ms(kCalibrationWaitMs);
    const int result = gyrosensor_calibration(1);
    announce(MSG_ACK_VIDEO_DVS_CALIB, result);
    return result;
}

void api_take_photo(int n) { announce(MSG_TAKE_PHOTO_START, n); }

void api_dvs_onoff(int on) { announce(MSG_VIDEO_DVS_ONOFF, on); }

// Levels 0 to 3 map to volumes, for example level 2 to 60; any other level is ignored without a
// message.
void api_set_key_volume(int level) {
    static constexpr int kVolumes[] = {0, 20, 60, 100};
    if (level >= 0 && level < 4) api_set_key_tone(kVolumes[level]);
}

// Only stores the value; api_set_video_dvs_onoff also applies and announces it.
int api_set_dvs(int op) { return parameter_save_dvs_enabled(op); }

void api_set_video_frontcamera_resolution(video_param* p) {
    if (p) parameter_save_video_frontcamera_reso(p);
}

int api_set_photo_resolutions(photo_param* p) { return p ? parameter_save_photo_resolutions(p) : -1; }

const char* api_get_firmware_version() { return parameter_get_firmware_version(); }
int api_get_photo_burst_num() { return parameter_get_photo_burst_num(); }
int api_get_dvs() { return parameter_get_dvs_enabled(); }
video_param* api_get_video_frontcamera_resolution() { return parameter_get_video_frontcamera_reso(); }
int api_get_photo_resolution_max() { return parameter_get_photo_resolutions_max(); }
const photo_param* api_get_photo_resolutions() { return parameter_get_photo_resolutions(); }
int api_get_front_resolution(video_param* rows, int count) { return video_record_get_front_resolution(rows, count); }
int api_get_back_resolution(video_param* rows, int count) { return video_record_get_back_resolution(rows, count); }
int api_get_cif_resolution(video_param* rows, int count) { return video_record_get_cif_resolution(rows, count); }

// Reverses the table in api_set_key_volume. A volume outside the table, such as 50 set through
// api_set_key_tone, reads as level 3.
int api_get_key_level() {
    switch (parameter_get_key_tone_volume()) {
    case 0:
        return 0;
    case 20:
        return 1;
    case 60:
        return 2;
    default:
        return 3;
    }
}

int api_get_sd_mount_state() { return 0; }

void api_standby_run() {}
void api_set_sd_mount_state(int) {}
void api_uvc_init() {}
void api_deinit_uvc() {}
void api_init_uac() {}
void api_deinit_uac() {}
void api_change_usb_mode(int) {}
void api_motion_detection_onoff(int) {}
void api_motion_detection_start() {}
void api_motion_detection_stop() {}
void api_set_collision_level(int) {}
void api_leavecarrec_onoff(int) {}
void api_sdcard_format() {}
void api_watchdog_keep_alive() {}
