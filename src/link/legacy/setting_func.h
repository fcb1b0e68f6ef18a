#pragma once
// The settings half of the older phone command layer: one recorder setting by name
// ("CMD_ARGSETTING<name>:<value>"), one debug flag by name ("CMD_DEBUG_ARGSETTING<name>:
// <on|off>"), and every setting in one reply ("CMD_GET_ARGSETTING"). A row matches when its
// name occurs anywhere in the request; its value starts after "CMD_ARGSETTING" (or
// "CMD_DEBUG_ARGSETTING"), the name and one separator, and a text too short for that has an
// empty value. Value words are compared exactly; a value outside a setter's range is
// refused and never reaches the setter. No reply is written for a setting.

#include "minigui/common.h"
#include "framework/parameter/parameter.h"

// The row handler's result, or -1 when no row matches.
int setting_cmd_resolve(int fd, const char* cmdstr);
// Writes the settings reply (at most 1024 bytes). 0.
int setting_get_cmd_resolve(int fd);
// The parser's result, or -1 when no row matches.
int debug_setting_cmd_resolve(int fd, const char* cmdstr);
int debug_setting_get_cmd_resolve(int fd);   // nothing; 0

// Value parsers: 0 when handled, -1 for a refused value unless said otherwise.
int setting_func_cammp_ui(int camera, const char* value);   // 0 front "front<n>", 1 rear "back<n>"
int setting_func_video_length_ui(const char* value);         // nothing
int setting_func_car_ui(const char* value);                  // Front, Rear, Double
int setting_func_idc_ui(const char* value);                  // OFF, ON; other words 0
int setting_func_flip_ui(const char* value);                 // OFF, ON; other words 0
int setting_func_autooff_screen_ui(const char* value);       // OFF, ON; other words 0
int setting_func_collision_ui(const char* value);            // CLOSE, LOW, MID, HIGH
int setting_func_photo_quaity_ui(const char* value);         // a row number of the photo sizes
int setting_func_quaity_ui(const char* value);               // LOW, MID, HIGH
int setting_func_licence_plate_ui(const char* value);        // nothing
int setting_func_time_lapse_ui(const char* value);           // OFF, 1, 5, 10, 30, 60; other words 0
int setting_func_photo_burst_ui(const char* value);          // OFF, 3, 4, 5; other words 0
int setting_func_3dnr_ui(const char* value);                 // ON, OFF
int setting_func_adas_ui(const char* value);                 // nothing
int setting_func_white_balance_ui(const char* value);        // nothing
int setting_func_exposure_ui(const char* value);             // nothing
int setting_func_motion_detection_ui(const char* value);     // nothing
int setting_func_data_stamp_ui(const char* value);           // nothing
int setting_func_record_audio_ui(const char* value);         // ON, OFF
int setting_func_autorecord_ui(const char* value);           // nothing
int setting_func_language_ui(const char* value);             // nothing
int setting_func_frequency_ui(const char* value);            // nothing
int setting_func_backlight_lcd_ui(const char* value);        // nothing
int setting_func_pip_lcd_ui(const char* value);              // ON, OFF
int setting_func_dvs_ui(const char* value);                  // ON, OFF
int setting_func_key_tone_ui(const char* value);             // 0 to 100 (a word is 0); always 0
int setting_func_calibration_ui(const char* value);          // the calibration's result
int setting_func_USBMODE_ui(const char* value);              // msc, adb: 1; other words 0
int setting_func_setdata_ui(const char* value);              // nothing
int setting_func_recovery_ui();                              // 0
int setting_func_parking_monitor_ui(const char* value);      // on, off
int setting_func_phtomp_ui(photo_param* param);              // 0
int setting_func_format_ui();                                // 0
int setting_func_rec_ui(const char* value);                  // nothing; 0

// Debug flag parsers: "on" 1 and "off" 0 to the flag's store, other words ignored; 0.
int setting_func_reboot_ui(const char* value);
int setting_func_recover_ui(const char* value);
int setting_func_standby_ui(const char* value);
int setting_func_modechange_ui(const char* value);
int setting_func_video_ui(const char* value);
int setting_func_begin_end_video_ui(const char* value);
int setting_func_photo_ui(const char* value);
int setting_func_temp_ui(const char* value);

// Functions of the settings module that nothing calls.
void get_main_window_hwnd(HWND hwnd);
int getfontcameranum();   // 2
int getbackcameranum();   // 2
// The camera's n-th size entry, refreshed from the cameras; null outside 0 .. 1.
video_param* getfontcamera(int n);
video_param* getbackcamera(int n);
int get_format_status();
int get_src_state();   // the recording state: 2 while recording

// Debug flags by wrapper.
int get_reboot_parameter();
int save_reboot_parameter(int flag);
int get_recover_parameter();
int save_recover_parameter(int flag);
int get_standby_parameter();
int save_standby_parameter(int flag);
int get_mode_change_parameter();
int save_mode_change_parameter(int flag);
int get_video_parameter();
int save_video_parameter(int flag);
int get_beg_end_video_parameter();
int save_beg_end_video_parameter(int flag);
int get_photo_parameter();
int save_photo_parameter(int flag);
int get_temp_parameter();
int save_temp_parameter(int flag);
int get_video_bitrate_parameter();
int save_video_bitrate_parameter(int level);
