/*
 * Replaces the recording pipeline with functions that touch no camera: commands leave a line of
 * text in a shared log, and queries answer from values that the test has set. A test calls reset
 * first, sets up the answers through the stand_in functions, runs the code under test and then
 * compares the log, in whole or just the part added since the last look. A small state number
 * follows init, start, stop and deinit as the real calls would move it. Calls may come from
 * several threads, so everything shared is guarded by one mutex, and a start can be held midway to
 * test what happens meanwhile.
 */
#include "pipeline_stand_in.h"

#include "camera/camera_settings.h"
#include "recorder/api/pipeline_calls.h"
#include "recorder/recorder_hooks.h"

#include <algorithm>
#include <map>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {
// Guards all the variables below. It is not recursive, and add, state and set lock it themselves,
// so none of them may be called while it is held.
std::mutex g_Mutex;
std::condition_variable g_Cond;
std::vector<std::string> g_Log;
// Index of the first log entry that take has not handed out yet; never larger than the size of the
// log.
size_t g_Taken = 0;
// 0 before init and after deinit, 1 after init or a stop, 2 after a start that succeeded.
int g_State = 0;
int g_RecordMode = 1;
int g_StartResult = 0;
bool g_HoldStart = false;
bool g_StartEntered = false;
std::vector<video_param> g_CifRows;
bool g_AnnounceStart = false;
bool g_RearCamera = true;
int g_UpdateTimes = 0;
// Remembers the type given when a processor was attached, because the detach call passes only the
// pointer. The pointer serves as a key and is never followed.
std::map<const void*, int> g_MdTypes;

void add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Log.push_back(entry);
}

// Gives for example "1280x720@30", the form that tests have to expect in the init entry.
std::string size_of(const video_param* p) {
    return std::to_string(p->width) + "x" + std::to_string(p->height) + "@" + std::to_string(p->fps);
}

int state() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_State;
}

void set(int s) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_State = s;
}
}  // namespace

namespace stand_in {

void reset() {
    {
        // The lock ends with this block, ahead of the registrations below, whose callbacks take it
        // again through add.
        std::lock_guard<std::mutex> lock(g_Mutex);
        g_Log.clear();
        // Has to go back to 0 together with the log, or the next take would start beyond the end
        // of the emptied vector.
        g_Taken = 0;
        g_State = 0;
        g_RecordMode = 1;
        g_StartResult = 0;
        // Nobody is woken here, so a start that is still held has to be let go with release_start
        // before a reset.
        g_HoldStart = false;
        g_StartEntered = false;
        g_CifRows.clear();
        g_AnnounceStart = false;
        g_RearCamera = true;
        g_UpdateTimes = 0;
        g_MdTypes.clear();
    }
    // The storage hook is the framework's own; the stand-in is its registered receiver.
    storage_setting_reg_event_callback([](int cmd, int p0, int p1) {
        add("storage " + std::to_string(cmd) + " " + std::to_string(p0) + " " + std::to_string(p1));
    });
    recorder_hooks hooks = {};
    hooks.android_usb_init = [] { add("android_usb_init"); };
    hooks.wifi_management_stop = [] { add("wifi_management_stop"); };
    hooks.wifi_management_start = [] { add("wifi_management_start"); };
    recorder_hooks_install(&hooks);
}

std::vector<std::string> log() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Log;
}

std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    // Copying the new entries and moving the mark happen under one lock, so an entry added by
    // another thread meanwhile is neither lost nor returned twice.
    std::vector<std::string> out(g_Log.begin() + static_cast<long>(g_Taken), g_Log.end());
    g_Taken = g_Log.size();
    return out;
}

void note(const std::string& entry) { add(entry); }
void set_state(int s) { set(s); }

void set_record_mode(int mode) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_RecordMode = mode;
}

void set_start_result(int rc) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_StartResult = rc;
}

void hold_start(bool hold) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_HoldStart = hold;
    // Forgets an earlier start, so that a following wait_start_entered answers for the next one
    // only. The hold therefore has to be set before the code under test starts recording.
    g_StartEntered = false;
}

bool wait_start_entered(int timeout_ms) {
    std::unique_lock<std::mutex> lock(g_Mutex);
    // Returns at once if the start has already been entered, and false if the time runs out first.
    return g_Cond.wait_for(lock, std::chrono::milliseconds(timeout_ms), [] { return g_StartEntered; });
}

void release_start() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_HoldStart = false;
    g_Cond.notify_all();
}

void event_callback(public_message* msg, intptr_t p2, intptr_t p3) {
    add("event " + std::to_string(msg->id) + " " + std::to_string(msg->type) + " " + std::to_string(p2) + " " +
        std::to_string(p3));
}

void set_cif_rows(const std::vector<video_param>& rows) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_CifRows = rows;
}

void set_rear_camera(bool present) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_RearCamera = present;
}

void set_announce_start(bool on) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_AnnounceStart = on;
}

int update_time_count() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_UpdateTimes;
}

}  // namespace stand_in

void video_record_init_lock() { add("init_lock"); }
void video_record_destroy_lock() { add("destroy_lock"); }

void video_record_init(video_param* front, video_param* back, video_param* cif) {
    add("init " + size_of(front) + " " + size_of(back) + " " + size_of(cif));
    set(1);
    // The flag is copied and the lock released before the message is sent, since a receiver that
    // logs through add would otherwise block on the same mutex. The state is already 1 by then.
    bool announce = false;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        announce = g_AnnounceStart;
    }
    if (announce) api_send_msg(MSG_VIDEO_START, TYPE_BROADCAST, 0, 0);
}

void video_record_deinit(unsigned black) {
    add("deinit " + std::to_string(black));
    set(0);
}

int video_record_get_state() { return state(); }

int video_record_get_record_mode() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_RecordMode;
}

void video_record_set_record_mode(int mode) {
    add("record_mode " + std::to_string(mode));
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_RecordMode = mode;
}

// Logs the call, reports that it was entered, then waits while a hold is set. The log entry comes
// before the lock because add takes the mutex itself.
int video_record_startrec() {
    add("startrec");
    std::unique_lock<std::mutex> lock(g_Mutex);
    g_StartEntered = true;
    g_Cond.notify_all();
    // Waiting releases the mutex, so other threads can still log and read the state, which keeps
    // its old value until the start is let go. Without a hold this returns immediately.
    g_Cond.wait(lock, [] { return !g_HoldStart; });
    // A start set to fail returns its code and leaves the state as it was.
    if (g_StartResult == 0) g_State = 2;
    return g_StartResult;
}

void video_record_stoprec() {
    add("stoprec");
    set(1);
}

void video_record_stoprec_nosync() {
    add("stoprec_nosync");
    set(1);
}

void video_record_setaudio(int flag) { add("setaudio " + std::to_string(flag)); }
void video_record_start_cache(int sec) { add("start_cache " + std::to_string(sec)); }
void video_record_stop_cache() { add("stop_cache"); }
void video_record_stop_ts_transfer(unsigned sync) { add("stop_ts_transfer " + std::to_string(sync)); }
void video_record_switch_next_recfile(char* filename) { add(std::string("switch_next_recfile ") + filename); }
void video_record_reset_bitrate() { add("reset_bitrate"); }
void video_record_set_timelapseint(unsigned val) { add("timelapseint " + std::to_string(val)); }

void video_record_update_osd_num_region(int onoff, unsigned mark) {
    add("osd " + std::to_string(onoff) + " " + std::to_string(mark));
}

int video_record_set_white_balance(int level) {
    add("white_balance " + std::to_string(level));
    return 0;
}

int video_record_set_exposure_compensation(int level) {
    add("exposure " + std::to_string(level));
    return 0;
}

int video_record_set_power_line_frequency(int freq) {
    add("power_line " + std::to_string(freq));
    return 0;
}

void video_dvs_enable(int on) { add("dvs " + std::to_string(on)); }

namespace {
int copy_rows(const std::vector<video_param>& from, video_param* rows, int count) {
    // Clears all the rows the caller asked for, so unused ones read as zero. The check keeps a
    // negative count from turning into a huge size.
    if (count > 0) memset(rows, 0, sizeof(video_param) * static_cast<size_t>(count));
    // At most two rows are filled, however many were set: with 3 rows set and a count of 4, two
    // are copied and two stay zero.
    for (int i = 0; i < count && i < static_cast<int>(from.size()) && i < 2; ++i) rows[i] = from[static_cast<size_t>(i)];
    return 0;
}
}  // namespace

// The empty list makes every row zero, so front and back report no sizes and only the CIF rows can
// be set by a test.
int video_record_get_front_resolution(video_param* rows, int count) { return copy_rows({}, rows, count); }
int video_record_get_back_resolution(video_param* rows, int count) { return copy_rows({}, rows, count); }

int video_record_get_cif_resolution(video_param* rows, int count) {
    std::vector<video_param> cif;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        cif = g_CifRows;
    }
    return copy_rows(cif, rows, count);
}

int videoplay_deinit() {
    add("videoplay_deinit");
    return 0;
}


int video_collision_startrec(int type) {
    add("collision_startrec " + std::to_string(type));
    return 0;
}

void video_record_stop_savecache() { add("stop_savecache"); }
void video_record_display_switch_to_front(int type) { add("display_switch_to_front " + std::to_string(type)); }
int video_is_exist(int type) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    // Type 3 is always present, type 4 only while the rear camera is switched on, and any other
    // type is absent.
    return type == 3 || (type == 4 && g_RearCamera) ? 1 : 0;
}
void vexmora_video_record_display_show(int type, int show) {
    add("display_show " + std::to_string(type) + " " + std::to_string(show));
}

void video_record_update_time(unsigned int*, unsigned int) {
    // Counted and not logged, so these calls do not appear among the entries a test compares.
    std::lock_guard<std::mutex> lock(g_Mutex);
    ++g_UpdateTimes;
}

int video_record_takephoto(unsigned int num) {
    add("takephoto " + std::to_string(num));
    return 0;
}

int video_record_attach_user_mdprocessor(VPUMDProcessor*, MDAttributes* attr) {
    // A missing attribute block is logged as -1. The next function reads its attributes directly
    // and needs a valid pointer.
    add("attach_user_md " + std::to_string(attr ? attr->detectPixcelCnt : -1));
    return 0;
}

int vexmora_video_record_attach_mdprocessor(int type, VPUMDProcessor* processor, MDAttributes* a) {
    add("md_attach " + std::to_string(type) + " {" + std::to_string(a->horizontal_area_num) + "," +
        std::to_string(a->vertical_area_num) + "," + std::to_string(a->time_interval) + "," +
        std::to_string(a->buffered_frames) + "," + std::to_string(a->weight) + "," +
        std::to_string(a->detectPixcelCnt) + "}");
    std::lock_guard<std::mutex> lock(g_Mutex);
    // Attaching the same processor again replaces its type.
    g_MdTypes[processor] = type;
    return 0;
}

int video_record_detach_user_mdprocessor(VPUMDProcessor* processor) {
    int type = -1;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        auto it = g_MdTypes.find(processor);
        if (it != g_MdTypes.end()) {
            type = it->second;
            g_MdTypes.erase(it);
        }
    }
    // Runs after the lock has been released, because add takes it again. A processor that was
    // never attached, or is already detached, is logged with -1.
    add("md_detach " + std::to_string(type));
    return 0;
}

void vexmora_video_uvc_control(unsigned ctrl, int option, unsigned char*) {
    add("uvc " + std::to_string(ctrl) + " " + std::to_string(option));
}

void video_record_get_user_noise() { add("user_noise"); }

int videoplay_exit() {
    add("videoplay_exit");
    return 0;
}

int videoplay_exit_vexmora(int action) {
    add("videoplay_exit_vexmora " + std::to_string(action));
    return 0;
}
