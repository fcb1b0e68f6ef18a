// The older command layer's dispatcher and its command table.

#include "link/legacy/setting_func.h"
#include "link/legacy/tcp_func.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {
constexpr const char* kPath = "vexmora/wifi/cmd_resolve";
constexpr const char* kPasswordMarker = "PASSWD:";

// These four wrap the setting functions in the table's common signature; the get forms drop the
// text because they need no argument.
int setting_row(int fd, const char* text) { return setting_cmd_resolve(fd, text); }
int setting_get_row(int fd, const char*) { return setting_get_cmd_resolve(fd); }
int debug_row(int fd, const char* text) { return debug_setting_cmd_resolve(fd, text); }
int debug_get_row(int fd, const char*) { return debug_setting_get_cmd_resolve(fd); }

struct type_cmd_func {
    int (*func)(int fd, const char* cmdstr);
    const char* cmd;
    bool last;   // reads text after its name: nothing after it is taken as a command
};

// find_row compares by prefix and takes the first hit. No name here is the start of another, so
// the present order is free; a new name that extends an existing one must stand before it.
const type_cmd_func cmd_tab[] = {
    {tcp_func_get_ssid_pw, "CMD_GETWIFI", false},
    {tcp_func_set_ssid_pw, "CMD_SETWIFI", true},
    {tcp_func_get_file_list, "CMD_GETFCAMFILE", true},
    {tcp_func_delete_file, "CMD_DELFCAMFILE", true},
    {tcp_func_appear_ssid, "CMD_APPEARSSID", true},
    {setting_row, "CMD_ARGSETTING", true},
    {setting_get_row, "CMD_GET_ARGSETTING", false},
    {tcp_func_get_photo_quality, "CMD_GET_PHOTO_QUALITY", false},
    {tcp_func_get_setting_photo_quality, "CMD_GET_SETTING_PHOTO_QUALITY", false},
    {tcp_func_get_front_camera_apesplution, "CMD_GET_FRONT_CAMERARESPLUTION", false},
    {tcp_func_get_back_camera_apesplution, "CMD_GET_BACK_CAMERARESPLUTION", false},
    {tcp_func_get_front_setting_apesplution, "CMD_GET_FRONT_SETTING_RESPLUTION", false},
    {tcp_func_get_back_setting_apesplution, "CMD_GET_BACK_SETTING_RESPLUTION", false},
    {tcp_func_get_format_status, "CMD_GET_FORMAT_STATUS", false},
    {tcp_func_set_on_off_recording, "CMD_Control_Recording", true},
    {tcp_func_get_on_off_recording, "CMD_GET_Control_Recording", false},
    {tcp_func_start_rtsp_live, "CMD_RTSP_TRANS_START", false},
    {tcp_func_start_ts_live, "CMD_RTP_TS_TRANS_START", false},
    {tcp_func_stop_live, "CMD_LIVE_STOP", false},
    {tcp_func_camera_switch, "CMD_CAMERA_CHANGE", false},
    {debug_row, "CMD_DEBUG_ARGSETTING", true},
    {debug_get_row, "CMD_GET_DEBUG_ARGSETTING", false},
    {tcp_func_take_photo, "CMD_Control_Photograph", false},
    {tcp_func_ota_updata, "CMD_OTA_Update", false},
    {tcp_func_upload_file, "CMD_OTA_Upload_File", false},
    {tcp_func_get_mode, "CMD_GET_MODE", false},
    {tcp_func_change_mode, "CMD_CHANGE_MODE", true},
    {tcp_func_get_gps_list, "CMD_GET_GPS_LIST", true},
    {tcp_func_test_alive, "CMD_HEART", false},
    {tcp_func_get_video_list, "CMD_GET_VIDEO_LIST", false},
    {tcp_func_set_live_video, "CMD_SET_LIVE_VIDEO", true},
    {tcp_func_get_live_video, "CMD_GET_LIVE_VIDEO", false},
};
static_assert(sizeof cmd_tab / sizeof cmd_tab[0] == 32, "the command table has 32 rows");

// One lock for all callers. std::mutex is not recursive, so a handler must not call cmd_resolve on
// the same thread.
std::mutex& layer_lock() {
    static std::mutex m;
    return m;
}

// The request as the console shows it: nothing after a password marker.
std::string shown(const char* cmdstr) {
    // cmdstr must not be null. The cut falls 7 characters past the start of the first marker, so
    // the marker itself stays; text without one is kept whole.
    std::string text = cmdstr;
    size_t at = text.find(kPasswordMarker);
    if (at != std::string::npos) text.resize(at + strlen(kPasswordMarker));
    return text;
}

const type_cmd_func* find_row(const char* at) {
    for (const type_cmd_func& row : cmd_tab)
        if (strncmp(at, row.cmd, strlen(row.cmd)) == 0) return &row;
    return nullptr;
}
}  // namespace

// Runs the commands chained in one text, in order. CMD_HEARTCMD_GET_MODE calls
// tcp_func_test_alive, finds the second name, calls tcp_func_get_mode and returns 0. A result of 0
// says only that the names were recognised, since handler results are dropped; -1 can follow
// commands that have already run.
int cmd_resolve(int fd, const char* cmdstr) {
    if (!cmdstr) return -1;
    printf("%s::%d::%s] cmdstr = %s\n", kPath, __LINE__, __func__, shown(cmdstr).c_str());
    const char* at = strstr(cmdstr, "CMD_");
    if (!at) return -1;
    // Held for the whole chain, so commands of another request cannot run in between.
    std::lock_guard<std::mutex> lock(layer_lock());
    for (;;) {
        const type_cmd_func* row = find_row(at);
        if (!row) return -1;
        if (row->func) row->func(fd, at);
        // The rest is this command's argument and may itself contain CMD_, for example in a file
        // name.
        if (row->last) return 0;
        // The search starts past the name just matched; from at itself it would find the same
        // command again without end.
        const char* next = strstr(at + strlen(row->cmd), "CMD_");
        if (!next) return 0;
        printf("handle continuous cmd: %s\n", shown(next).c_str());
        at = next;
    }
}
