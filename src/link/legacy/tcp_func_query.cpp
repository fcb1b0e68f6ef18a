// The older command layer's heartbeat, recorder mode, recording state, photo sizes and
// camera sizes, and the rows that do nothing.

#include "framework/api/api_types.h"
#include "framework/parameter/parameter.h"
#include "link/legacy/legacy_calls.h"
#include "link/legacy/photo_rows.h"
#include "link/legacy/setting_func.h"
#include "link/legacy/tcp_func.h"
#include "link/legacy/tcp_send.h"
#include "recorder/api/api_facade.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
// The one record state answered as busy; any other value is reported as idle.
constexpr int kRecording = 2;

// A reply that carries its terminator.
void reply_with_zero(int fd, const char* text) {
    // The + 1 puts the zero byte on the wire: the BUSY reply is 34 characters and goes out as 35
    // bytes, where tcp_reply_text would send 34.
    if (!tcp_reply(fd, text, strlen(text) + 1)) printf("write fail!\r\n");
}

// Builds the whole reply for a mode. Recording and photo add their sub-mode after "&": with the
// lapse state set and an interval of 5, MODE_RECORDING gives "CMD_CB_GET_MODE:LAPSE&5".
std::string mode_reply(int mode) {
    switch (mode) {
    case MODE_RECORDING:
        if (parameter_get_video_lapse_state())
            return "CMD_CB_GET_MODE:LAPSE&" + std::to_string(parameter_get_time_lapse_interval());
        return "CMD_CB_GET_MODE:RECORDING&OFF";
    case MODE_PHOTO:
        if (parameter_get_photo_burst_state())
            return "CMD_CB_GET_MODE:BURST&" + std::to_string(parameter_get_photo_burst_num());
        return "CMD_CB_GET_MODE:PHOTO&OFF";
    case MODE_EXPLORER: return "CMD_CB_GET_MODE:EXPLORER";
    case MODE_PREVIEW: return "CMD_CB_GET_MODE:PREVIEW";
    case MODE_PLAY: return "CMD_CB_GET_MODE:PLAY";
    case MODE_USBDIALOG: return "CMD_CB_GET_MODE:USBDIALOG";
    case MODE_USBCONNECTION: return "CMD_CB_GET_MODE:USBCONNECTION";
    case MODE_SUSPEND: return "CMD_CB_GET_MODE:SUSPEND";
    // The empty string marks a mode without a reply; tcp_func_get_mode turns it into -1 and sends
    // nothing.
    default: return std::string();
    }
}
}  // namespace

int tcp_func_test_alive(int fd, const char*) {
    tcp_reply_text(fd, "CMD_ALIVE");
    return 0;
}

int tcp_func_get_mode(int fd, const char*) {
    const std::string reply = mode_reply(legacy().api_get_mode());
    if (reply.empty()) return -1;
    tcp_reply_text(fd, reply.c_str());
    return 0;
}

// The target starts after the first 16 characters of the request. A shorter request yields "",
// which matches neither name, so nothing changes and the result is still 0. The phone gets no
// reply in any case.
int tcp_func_change_mode(int, const char* cmdstr) {
    const char* target = tcp_arg_after(cmdstr, 16);
    printf("mode change = %s\n", target);
    if (strcmp(target, "RECORDING") == 0) {
        if (parameter_get_video_lapse_state()) parameter_save_video_lapse_state(0);
        // The interval is kept in two places, the parameter store and the recorder, so both are
        // set to 0 together.
        if (parameter_get_time_lapse_interval() != 0) {
            parameter_save_time_lapse_interval(0);
            legacy().video_record_set_timelapseint(0);
        }
        // The notice and the mode call come after the stored lapse values are reset, so a reader
        // of the parameters already finds the normal mode.
        legacy().api_send_msg(MSG_MODE_CHANGE_VIDEO_NORMAL_NOTIFY, TYPE_LOCAL, 0, 0);
        legacy().api_change_mode(MODE_RECORDING);
    } else if (strcmp(target, "PHOTO") == 0) {
        // Burst is cleared before the notice for the same reason as the lapse state above.
        if (parameter_get_photo_burst_state()) parameter_save_photo_burst_state(0);
        legacy().api_send_msg(MSG_MODE_CHANGE_PHOTO_NORMAL_NOTIFY, TYPE_LOCAL, 0, 0);
        legacy().api_change_mode(MODE_PHOTO);
    }
    return 0;
}

int tcp_func_get_on_off_recording(int fd, const char*) {
    printf("CMD_GET_Control_Recording\n");
    reply_with_zero(fd, legacy().api_video_get_record_state() == kRecording ? "CMD_ACK_GET_Control_Recording_BUSY"
                                                                             : "CMD_ACK_GET_Control_Recording_IDLE");
    return 0;
}

// The argument starts after 22 characters. Only a result of 1 from setting_func_rec_ui is
// answered; with any other result the phone hears nothing from here.
int tcp_func_set_on_off_recording(int fd, const char* cmdstr) {
    if (setting_func_rec_ui(tcp_arg_after(cmdstr, 22)) == 1) tcp_reply_text(fd, "CMD_CB_NoSDCard");
    return 0;
}

// Lists the sizes as "width*height:", each closed by its own colon. Rows of 1920 by 1080 and 0 by
// 0 give "CMD_ACK_GET_PHOTO_QUALITY:1920*1080:", since a row with a zero side is skipped. Without
// a table there is no reply, only -1.
int tcp_func_get_photo_quality(int fd, const char*) {
    PhotoRows rows = photo_rows();
    if (!rows.table) return -1;
    std::string reply = "CMD_ACK_GET_PHOTO_QUALITY:";
    for (int i = 0; i < rows.count; ++i)
        if (rows.table[i].width && rows.table[i].height)
            reply += std::to_string(rows.table[i].width) + "*" + std::to_string(rows.table[i].height) + ":";
    printf("quality= %s\n", reply.c_str());
    tcp_reply_text(fd, reply.c_str());
    return 0;
}

int tcp_func_get_setting_photo_quality(int fd, const char*) {
    // The stored choice counts from 0 and the reply from 1, so a stored 0 is sent as
    // "CMD_CB_Photo_Quality:1".
    const std::string reply = "CMD_CB_Photo_Quality:" + std::to_string(parameter_get_photo_num() + 1);
    if (!tcp_reply(fd, reply.data(), reply.size())) printf("write fail! <%d> \r\n", errno);
    return 0;
}

int tcp_func_get_front_camera_apesplution(int fd, const char*) {
    tcp_reply_text(fd, "CMD_ACK_FRONT_CAMERARESPLUTION:NOT SUPPORTED");
    return 0;
}

int tcp_func_get_back_camera_apesplution(int fd, const char*) {
    tcp_reply_text(fd, "CMD_ACK_BACK_CAMERARESPLUTION:NOT SUPPORTED");
    return 0;
}

int tcp_func_get_front_setting_apesplution(int fd, const char*) {
    // Shifted by one like the photo quality: a stored 1 is sent as "front2".
    const std::string reply = "CMD_CB_FrontCamera:front" + std::to_string(parameter_get_video_fontcamera() + 1);
    tcp_reply_text(fd, reply.c_str());
    return 0;
}

int tcp_func_get_back_setting_apesplution(int fd, const char*) {
    const std::string reply = "CMD_CB_BackCamera:back" + std::to_string(parameter_get_video_backcamera() + 1);
    tcp_reply_text(fd, reply.c_str());
    return 0;
}

// These four send no reply and do not look at the request; the upload alone returns -1.
int tcp_func_get_format_status(int, const char*) { return 0; }
int tcp_func_take_photo(int, const char*) { return 0; }
int tcp_func_ota_updata(int, const char*) { return 0; }
int tcp_func_upload_file(int, const char*) { return -1; }
