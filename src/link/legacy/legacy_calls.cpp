/*
 * Holds the single table of function pointers through which the older layer reaches the recorder.
 * It starts as a copy of kDefaults; legacy() hands out a reference to it, and legacy_calls_install
 * overwrites it member by member or resets it when given null. Code that fetches an entry through
 * legacy() at each call therefore sees a later install. Nothing here locks, so an install has to
 * be finished before other threads make calls.
 */
#include "link/legacy/legacy_calls.h"

#include "camera/camera_settings.h"
#include "camera/record_control.h"
#include "framework/api/api.h"
#include "framework/settings/SysConfigFile.h"
#include "framework/wifi/WifiAction.h"
#include "fsmanage/fs_storage.h"
#include "recorder/api/api_facade.h"

namespace {
// Filled by position, so the order must follow the struct. Many neighbours share one type:
// swapping api_set_abmode and api_set_video_idc would still compile and send each call to the
// wrong function. A row left out at the end would become null.
constexpr legacy_calls kDefaults = {
    WlanServiceSetPower,
    WlanServiceSetMode,
    video_record_get_deviceid_by_type,
    video_record_start_ts_transfer,
    video_record_stop_ts_transfer,
    video_record_display_switch,
    video_record_set_timelapseint,
    api_get_mode,
    api_change_mode,
    api_power_reboot,
    api_send_msg,
    api_video_get_record_state,
    saveSysConfigFile,
    fs_storage_remove,
    api_set_front_rec_resolution,
    api_set_back_rec_resolution,
    api_set_abmode,
    api_set_video_idc,
    api_video_reinit_flip,
    api_set_video_autooff_screen,
    api_set_collision_level,
    api_set_photo_resolution,
    api_set_video_quaity,
    api_set_video_time_lapse,
    api_set_photo_burst_num,
    api_3dnr_onoff,
    api_mic_onoff,
    api_set_lcd_pip,
    api_set_video_dvs_onoff,
    api_set_key_tone,
    api_set_video_dvs_calibration,
    api_change_usb_mode,
    api_leavecarrec_onoff,
    api_sdcard_format,
};

// Copied from a constexpr table, so the entries are set before any dynamic initialisation runs.
legacy_calls g_Calls = kDefaults;

// Both arguments must have the same pointer type, so a line below that pairs members of different
// signatures does not compile.
template <typename Fn>
void take(Fn& slot, Fn fn) {
    if (fn) slot = fn;
}
}  // namespace

const legacy_calls& legacy() { return g_Calls; }

// Partial tables add up: installing one with only api_get_mode and then one with only
// api_change_mode leaves both replaced. A table of null members changes nothing; pass null itself
// to restore.
void legacy_calls_install(const legacy_calls* calls) {
    if (!calls) {
        g_Calls = kDefaults;
        return;
    }
    // A member added to the struct needs a line here as well as in kDefaults; without it an
    // installed replacement is ignored.
    take(g_Calls.WlanServiceSetPower, calls->WlanServiceSetPower);
    take(g_Calls.WlanServiceSetMode, calls->WlanServiceSetMode);
    take(g_Calls.video_record_get_deviceid_by_type, calls->video_record_get_deviceid_by_type);
    take(g_Calls.video_record_start_ts_transfer, calls->video_record_start_ts_transfer);
    take(g_Calls.video_record_stop_ts_transfer, calls->video_record_stop_ts_transfer);
    take(g_Calls.video_record_display_switch, calls->video_record_display_switch);
    take(g_Calls.video_record_set_timelapseint, calls->video_record_set_timelapseint);
    take(g_Calls.api_get_mode, calls->api_get_mode);
    take(g_Calls.api_change_mode, calls->api_change_mode);
    take(g_Calls.api_power_reboot, calls->api_power_reboot);
    take(g_Calls.api_send_msg, calls->api_send_msg);
    take(g_Calls.api_video_get_record_state, calls->api_video_get_record_state);
    take(g_Calls.saveSysConfigFile, calls->saveSysConfigFile);
    take(g_Calls.fs_storage_remove, calls->fs_storage_remove);
    take(g_Calls.api_set_front_rec_resolution, calls->api_set_front_rec_resolution);
    take(g_Calls.api_set_back_rec_resolution, calls->api_set_back_rec_resolution);
    take(g_Calls.api_set_abmode, calls->api_set_abmode);
    take(g_Calls.api_set_video_idc, calls->api_set_video_idc);
    take(g_Calls.api_video_reinit_flip, calls->api_video_reinit_flip);
    take(g_Calls.api_set_video_autooff_screen, calls->api_set_video_autooff_screen);
    take(g_Calls.api_set_collision_level, calls->api_set_collision_level);
    take(g_Calls.api_set_photo_resolution, calls->api_set_photo_resolution);
    take(g_Calls.api_set_video_quaity, calls->api_set_video_quaity);
    take(g_Calls.api_set_video_time_lapse, calls->api_set_video_time_lapse);
    take(g_Calls.api_set_photo_burst_num, calls->api_set_photo_burst_num);
    take(g_Calls.api_3dnr_onoff, calls->api_3dnr_onoff);
    take(g_Calls.api_mic_onoff, calls->api_mic_onoff);
    take(g_Calls.api_set_lcd_pip, calls->api_set_lcd_pip);
    take(g_Calls.api_set_video_dvs_onoff, calls->api_set_video_dvs_onoff);
    take(g_Calls.api_set_key_tone, calls->api_set_key_tone);
    take(g_Calls.api_set_video_dvs_calibration, calls->api_set_video_dvs_calibration);
    take(g_Calls.api_change_usb_mode, calls->api_change_usb_mode);
    take(g_Calls.api_leavecarrec_onoff, calls->api_leavecarrec_onoff);
    take(g_Calls.api_sdcard_format, calls->api_sdcard_format);
}
