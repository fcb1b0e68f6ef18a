#pragma once
// The recorder's procedural API facade, between the tasks and pages above and the camera
// pipeline, the player and the parameter store below. It holds the one upward event
// channel (api_send_msg of framework/api/api.h hands every event to the callback the main
// task installs here), the life cycle of the camera pipeline and of the facade itself,
// reboot and power-off, the UI mode state machine, the shell runner, the callbacks of the
// lower layers, and the setters that save one setting, apply it and announce it.
//
// Events reach the callback synchronously on the sender's thread (camera, player, task and
// sensor threads), so the callback must only post task messages. api_change_mode is
// serialised by a lock of its own; the other functions rely on the camera API's lock.

#include "framework/api/api.h"
#include "framework/parameter/parameter.h"

#include <cstdint>

// ---- Event channel.
// The record handed to the callback, built on the sender's stack for the call.
struct public_message {
    uint32_t id;     // a msg_id
    uint32_t type;   // a target_type
};
using vexmora_callback_fn = void (*)(public_message* msg, intptr_t p2, intptr_t p3);

// Sets up the USB gadget unless /tmp/RV_USB_STATE_MASK_DEBUG exists, initialises the camera
// API's lock and installs the callback (and the release that api_poweroff_deinit runs after
// closing the channel: the pipeline, the player, the camera lock, the Wi-Fi service).
void api_poweron_init(vexmora_callback_fn cb);
// Closes the channel: later events go nowhere.
void release_vexmora_callback();

// ---- Camera pipeline.
// Opens the cameras for recording (mode other than 1) or photos (1).
void api_video_init(int mode);
// Stops the live stream, the pre-event cache, parking motion detection and recording,
// closes the cameras (nonzero black blackens the preview) and sends MSG_VIDEO_STOP last.
void api_video_deinit(unsigned black);
// Starts recording when the pipeline is ready: its result, -1 when it is not ready, 0 at
// once while another start runs.
int api_forced_start_rec();
int api_start_rec();
void api_forced_stop_rec();   // only while recording
void api_stop_rec();
void api_forced_stop_rec_nosync();
int api_video_get_record_state();   // 0 no pipeline, 1 ready, 2 recording
// Closes and opens the pipeline again in its record mode, recording again if it was.
void api_video_reinit_ext(unsigned black);
void api_video_reinit();
// The same, with the flip setting changed while the cameras are closed.
void api_video_reinit_flip(unsigned flip);

// ---- UI modes.
enum {
    MODE_NONE = -1,
    MODE_RECORDING = 0,
    MODE_PHOTO = 1,
    MODE_EXPLORER = 2,
    MODE_PREVIEW = 3,
    MODE_PLAY = 4,
    MODE_USBDIALOG = 5,
    MODE_USBCONNECTION = 6,
    MODE_SUSPEND = 7,
    MODE_CHARGING = 8,
    MODE_PHOTO_BURST = 9,
    MODE_TIME_BURST = 10,
    MODE_MAX = 11,
};
int api_get_mode();
// Moves the pipeline from the current mode to mode and reports MSG_MODE_CHANGE_NOTIFY
// (old, new); the current mode itself does nothing. A suspend writes "mem" to the power
// state with the screen off and returns once the system is awake again.
void api_change_mode(int mode);
// Optional hooks of the preview mode; none is registered in this system.
void api_reg_ui_preview_callback(void (*enter)(), void (*exit)());
void api_ui_preview_enter();
void api_ui_preview_exit();

// ---- Power.
// Releases the facade and reboots, or powers off: the run ends there.
void api_power_reboot();
void api_power_shutdown();
// Stops recording, restores the default settings and reboots.
void api_recovery();
// 0 when /mnt/sdcard/Firmware.img exists, else 1.
int api_check_firmware();

// ---- Shell runner. Commands go through the board's runner (no shell, no child); the
// result is the command's wait status, 1 for a null command.
int runapp(char* cmd);
int system_fd_closexec(const char* command);
// Runs the command and reads its output: 1 when it printed anything, else -1.
int runapp_result(char* cmd);

// ---- Callbacks of the lower layers (cmd, two arguments), each sending its event with
// TYPE_BROADCAST. None is registered with its source in this system.
void record_event_callback(int cmd, void* msg0, void* msg1);
void hdmi_event_callback(int cmd, void* msg0, void* msg1);
void cvbsout_event_callback(int cmd, void* msg0, void* msg1);
void camere_event_callback(int cmd, void* msg0, void* msg1);
void videoplay_event_callback(int cmd, void* msg0, void* msg1);
void sd_event_callback(int cmd, void* msg0, void* msg1);
// The file manager's events: MSG_FS_NOTIFY carries a heap copy of a non-null path (the
// receiver frees it) and the code; FILE_OVERLONG switches to the next file instead.
void fsfile_event_callbak(int cmd, void* msg0, void* msg1);

// Moves the dynamic bit-rate level (9, 7, 5, 3) by speed steps towards 3; at 3 already it
// reports a slow card through the file callback.
void api_set_video_bitrate_speed(int speed);

// ---- Settings: each saves its value, applies it and sends its event last (p2 the value).
void api_set_video_idc(int i);
void api_set_video_flip(int i);
void api_set_video_autooff_screen(int i);
void api_mic_onoff(int state);
void api_set_white_balance(int level);   // applied to the cameras only while they are open
void api_set_exposure_compensation(int level);
void api_set_lcd_backlight(int level);
void api_set_lcd_pip(int on);
void api_set_language(int lang);
void api_3dnr_onoff(int on);
void api_video_autorecode_onoff(int on);
void api_set_video_freq(int freq);
void api_set_key_tone(int volume);   // the speaker first
void api_set_car_mode_onoff(int on);
void api_set_video_dvs_onoff(int on);
void api_set_abmode(int mode);
void api_set_system_time(int year, int month, int day, int hour, int minute, int second);
int api_video_set_time_lenght(int time);
void api_set_video_quaity(unsigned level);   // the current level does nothing at all
void api_set_video_time_lapse(int interval);
int api_set_photo_burst_num(int n);
void api_set_photo_resolution(photo_param* param);
// A row of the camera's size table; an id outside the table saves nothing.
void api_set_front_rec_resolution(int id);
void api_set_back_rec_resolution(int id);
void api_set_cif_rec_resolution(int id);
void api_video_mark_onoff(int on, unsigned mark);
void api_change_licence_plate_config(int on, unsigned mark);
void api_video_licence_plate(int on, unsigned mark);
// "OFF" removes the plate from the stamp; any other text (up to 24 bytes) is stored.
void api_set_video_license_plate(const char* text);
// 2 PAL, 3 NTSC on a connected composite output; 0 switches that output off.
void api_set_video_cvbsout(int i);
int api_set_video_dvs_calibration();
void api_take_photo(int n);
void api_dvs_onoff(int on);
// Levels 0 to 3: the key tone at 0, 20, 60 or 100; other levels change nothing.
void api_set_key_volume(int level);
int api_set_dvs(int op);
void api_set_video_frontcamera_resolution(video_param* p);
int api_set_photo_resolutions(photo_param* p);   // -1 for a null table

// ---- Getters.
const char* api_get_firmware_version();
int api_get_photo_burst_num();
int api_get_dvs();
video_param* api_get_video_frontcamera_resolution();
int api_get_photo_resolution_max();
const photo_param* api_get_photo_resolutions();
int api_get_front_resolution(video_param* rows, int count);
int api_get_back_resolution(video_param* rows, int count);
int api_get_cif_resolution(video_param* rows, int count);
// The key-tone volume as a level: 0 for 0, 1 for 20, 2 for 60, 3 for anything else.
int api_get_key_level();
int api_get_sd_mount_state();   // 0

// ---- Entry points that do nothing in this system.
void api_standby_run();
void api_set_sd_mount_state(int state);
void api_uvc_init();
void api_deinit_uvc();
void api_init_uac();
void api_deinit_uac();
void api_change_usb_mode(int mode);
void api_motion_detection_onoff(int on);
void api_motion_detection_start();
void api_motion_detection_stop();
void api_set_collision_level(int level);
void api_leavecarrec_onoff(int on);
void api_sdcard_format();
void api_watchdog_keep_alive();
