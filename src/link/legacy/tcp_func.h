#pragma once
// The older text protocol for a phone: a request is a text that begins with "CMD_" and a
// command name; cmd_resolve finds the command in its table and calls its handler with the
// connection's descriptor and the text at the command, and the handler answers with plain
// texts written to the same descriptor (one write each, no framing). Several commands
// without arguments may follow one another in one text; a command that reads text after
// its name (Wi-Fi, lists, delete, settings, mode change, GPS, live camera) is the last of
// its text, so that nothing inside an argument is ever run as a command.
//
// The layer keeps no transport: a caller hands it a connected stream socket and the
// request texts read from it, one text per call, zero-terminated. Handlers may wait up to
// 10 s (the program's clock) for each answer of a list the phone acknowledges. Every call
// of cmd_resolve is serialised with the others and with the live-stream state by one lock.
// A phone's text reaches a path only as one file name inside the card manager's folders,
// and a device only as the id of a camera that exists.

// 0 when the last command of the text was handled, -1 when none was found or a command is
// not in the table (those before it were handled).
int cmd_resolve(int fd, const char* cmdstr);

// Handlers (descriptor and text at the command): results 0 or -1, which the dispatcher
// does not use.
int tcp_func_get_ssid_pw(int fd, const char* cmdstr);
int tcp_func_set_ssid_pw(int fd, const char* cmdstr);
int tcp_func_get_file_list(int fd, const char* cmdstr);
int tcp_func_delete_file(int fd, const char* cmdstr);
int tcp_func_appear_ssid(int fd, const char* cmdstr);
int tcp_func_get_photo_quality(int fd, const char* cmdstr);
int tcp_func_get_setting_photo_quality(int fd, const char* cmdstr);
int tcp_func_get_front_camera_apesplution(int fd, const char* cmdstr);
int tcp_func_get_back_camera_apesplution(int fd, const char* cmdstr);
int tcp_func_get_front_setting_apesplution(int fd, const char* cmdstr);
int tcp_func_get_back_setting_apesplution(int fd, const char* cmdstr);
int tcp_func_get_format_status(int fd, const char* cmdstr);
int tcp_func_set_on_off_recording(int fd, const char* cmdstr);
int tcp_func_get_on_off_recording(int fd, const char* cmdstr);
int tcp_func_start_rtsp_live(int fd, const char* cmdstr);
int tcp_func_start_ts_live(int fd, const char* cmdstr);
int tcp_func_stop_live(int fd, const char* cmdstr);
int tcp_func_camera_switch(int fd, const char* cmdstr);
int tcp_func_take_photo(int fd, const char* cmdstr);
int tcp_func_ota_updata(int fd, const char* cmdstr);
int tcp_func_upload_file(int fd, const char* cmdstr);
int tcp_func_get_mode(int fd, const char* cmdstr);
int tcp_func_change_mode(int fd, const char* cmdstr);
int tcp_func_get_gps_list(int fd, const char* cmdstr);
int tcp_func_test_alive(int fd, const char* cmdstr);
int tcp_func_get_video_list(int fd, const char* cmdstr);
int tcp_func_set_live_video(int fd, const char* cmdstr);
int tcp_func_get_live_video(int fd, const char* cmdstr);

// Sends one list item and waits for the phone's answer: 0 when it accepts it (an answer not
// less than "CMD_NEXTFILE" in byte order), -1 otherwise.
int tcp_send_file_name(int fd, const char* text);
// Sends the video files of one folder, each acknowledged; FORM is the index of the
// manager's folder type. 0, or -1 when the folder or a file cannot be read.
int tcp_pack_file_list(int fd, const char* folder, int form);
// Appends the description of one file to buff (of size bytes; a description that does
// not fit is left out): 0, or -1 when the file cannot be examined or the text would not fit.
int tcp_pack_file_for_path(const char* type, const char* path, int form, int filetype, char* buff, int size);

struct file_node;
// Sends the run of GPS track files around node: back while the previous file lies within
// window seconds of the current one, then forward sending every file within window of the
// last one sent. 0, or -1 when an item was not accepted.
int traversal_fit_handle(int fd, file_node* node, int window);

// 1 while a live stream runs, else 0.
int get_live_client_num();
// The camera of the live stream (a /dev/video id).
int tcp_func_get_live_deviceid();
void tcp_func_set_live_deviceid(int id);
// A fresh process's live-stream state. Tests only.
void tcp_func_live_reset();
