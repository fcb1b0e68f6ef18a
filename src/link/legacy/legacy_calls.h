#pragma once
// The recorder's operations that the older Wi-Fi service and the older phone command layer
// call: the Wlan service, the cameras' live stream and preview, the facade's modes, reboot,
// events and setters, the settings file and the card manager's removal. They are reached
// through this one table so that tests can put recorders in their place; by default each
// member is the recorder's own function. Install before the layer runs.

#include "framework/parameter/parameter.h"

#include <cstdint>

struct legacy_calls {
    int (*WlanServiceSetPower)(const char* power);
    int (*WlanServiceSetMode)(const char* mode, const char* ssid, const char* password);

    int (*video_record_get_deviceid_by_type)(int* id, int type, int index);
    void (*video_record_start_ts_transfer)(char* url, int device_id);
    void (*video_record_stop_ts_transfer)(unsigned sync);
    void (*video_record_display_switch)();
    void (*video_record_set_timelapseint)(unsigned val);

    int (*api_get_mode)();
    void (*api_change_mode)(int mode);
    void (*api_power_reboot)();
    void (*api_send_msg)(int id, int type, intptr_t p1, intptr_t p2);
    int (*api_video_get_record_state)();
    int (*saveSysConfigFile)();
    int (*fs_storage_remove)(const char* path);

    void (*api_set_front_rec_resolution)(int id);
    void (*api_set_back_rec_resolution)(int id);
    void (*api_set_abmode)(int mode);
    void (*api_set_video_idc)(int on);
    void (*api_video_reinit_flip)(unsigned flip);
    void (*api_set_video_autooff_screen)(int minutes);
    void (*api_set_collision_level)(int level);
    void (*api_set_photo_resolution)(photo_param* param);
    void (*api_set_video_quaity)(unsigned level);
    void (*api_set_video_time_lapse)(int interval);
    int (*api_set_photo_burst_num)(int n);
    void (*api_3dnr_onoff)(int on);
    void (*api_mic_onoff)(int state);
    void (*api_set_lcd_pip)(int on);
    void (*api_set_video_dvs_onoff)(int on);
    void (*api_set_key_tone)(int volume);
    int (*api_set_video_dvs_calibration)();
    void (*api_change_usb_mode)(int mode);
    void (*api_leavecarrec_onoff)(int on);
    void (*api_sdcard_format)();
};

// The table in use.
const legacy_calls& legacy();

// Installs the non-null members of calls; null puts every default back.
void legacy_calls_install(const legacy_calls* calls);
