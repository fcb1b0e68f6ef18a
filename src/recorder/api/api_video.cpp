// The facade's camera pipeline: opening and closing the cameras for recording or photos,
// starting and stopping the recording files, and the UI mode state machine that moves the
// pipeline between recording, photo, preview, player and suspend.

#include "recorder/api/api_facade.h"

#include "fb/rkfb.h"
#include "recorder/api/pipeline_calls.h"
#include "recorder/device/MDProcess.h"
#include "recorder/recorder_hooks.h"

#include <atomic>
#include <mutex>

namespace {
constexpr int kStateNone = 0;
constexpr int kStateReady = 1;
constexpr int kStateRecording = 2;
constexpr int kRecordModePhoto = 0;
constexpr int kRecordModeVideo = 1;
// The one argument that makes api_video_init open for photos; anything else opens for video. The
// mode handlers pass MODE_PHOTO straight in, so it has to equal this value.
constexpr int kPhotoMode = 1;
constexpr int kPhotoFps = 30;
constexpr int kCacheSeconds = 5;
constexpr int kWifiOn = 1;
char kSuspendCommand[] = "echo mem > /sys/power/state";

// Atomic because api_get_mode reads it without the mode lock.
std::atomic<int> g_CurMode{MODE_NONE};
// Keeps a second start from overlapping the first: set and tested in one step.
std::atomic<bool> g_Running{false};
// Serialises api_change_mode. It lives for the whole process, so a mode change that comes
// before the facade's power-on or after its power-off still finds a valid lock.
std::mutex g_ModeMutex;
// The one size the cameras get in photo mode; the camera threads may read it after
// video_record_init returns.
video_param g_PhotoRequest;

// Null until registered, and then the preview hooks do nothing.
std::atomic<void (*)()> g_PreviewEnter{nullptr};
std::atomic<void (*)()> g_PreviewExit{nullptr};

// The screen stays off while the system sleeps; runapp returns when it wakes.
void suspend_now() {
    rk_fb_screen_off();
    runapp(kSuspendCommand);
    rk_fb_screen_on();
}

enum class Event { Local, Broadcast };

// What a handler reports back to api_change_mode: how to send the change message, and whether the
// system still has to be put to sleep after it.
struct Transition {
    Event event;
    bool deferred_suspend;
};

bool is_camera_mode(int mode) { return mode == MODE_RECORDING || mode == MODE_PHOTO; }
bool is_usb_or_charging(int mode) { return mode == MODE_USBDIALOG || mode == MODE_CHARGING; }

// From a mode with the cameras closed, only recording and photo need work.
Transition from_idle(int mode) {
    if (!is_camera_mode(mode)) return {Event::Broadcast, false};
    api_video_init(mode);
    return {Event::Local, false};
}

// Each way out closes the cameras before anything else takes over; the black argument is 0 only
// when they reopen at once.
Transition from_camera(int old, int mode) {
    if (is_usb_or_charging(mode)) {
        api_video_deinit(1);
        return {Event::Broadcast, false};
    }
    if (mode == MODE_PREVIEW) {
        api_video_deinit(1);
        api_ui_preview_enter();
        return {Event::Broadcast, false};
    }
    if (is_camera_mode(mode)) {
        api_video_deinit(0);
        api_video_init(mode);
        return {Event::Local, false};
    }
    // Sleeps inside the handler: Wi-Fi and cameras go down first, suspend_now returns on wake, and
    // the cameras reopen in the mode they had. Wi-Fi comes back only if its setting is on.
    if (mode == MODE_SUSPEND) {
        wifi_management_stop();
        api_video_deinit(1);
        video_record_deinit(1);
        suspend_now();
        api_video_init(old == MODE_PHOTO ? kPhotoMode : 0);
        if (parameter_get_wifi_en() == kWifiOn) wifi_management_start();
        return {Event::Local, false};
    }
    return {Event::Broadcast, false};
}

Transition from_preview(int mode) {
    if (is_usb_or_charging(mode)) {
        api_ui_preview_exit();
        return {Event::Broadcast, false};
    }
    if (is_camera_mode(mode)) {
        api_ui_preview_exit();
        api_video_init(mode);
        return {Event::Local, false};
    }
    // Preview is left and entered again around the sleep, so its hooks run in pairs.
    if (mode == MODE_SUSPEND) {
        api_ui_preview_exit();
        suspend_now();
        api_ui_preview_enter();
    }
    return {Event::Broadcast, false};
}

// Going back to preview stops only the player. The preview exit hook runs for the targets that
// leave preview as well, which means preview counts as entered during playback.
Transition from_play(int mode) {
    if (is_usb_or_charging(mode)) {
        videoplay_deinit();
        api_ui_preview_exit();
    } else if (mode == MODE_PREVIEW) {
        videoplay_deinit();
    } else if (mode == MODE_SUSPEND) {
        videoplay_deinit();
        api_ui_preview_exit();
        // Only the screen goes off here; the sleep itself waits until api_change_mode has sent its
        // message and released the lock.
        rk_fb_screen_off();
        return {Event::Broadcast, true};
    }
    return {Event::Broadcast, false};
}

Transition change(int old, int mode) {
    switch (old) {
    case MODE_NONE:
    case MODE_USBDIALOG:
    case MODE_USBCONNECTION:
    case MODE_CHARGING:
        return from_idle(mode);
    case MODE_RECORDING:
    case MODE_PHOTO:
        return from_camera(old, mode);
    case MODE_PREVIEW:
        return from_preview(mode);
    case MODE_PLAY:
        return from_play(mode);
    default:
        return {Event::Broadcast, false};
    }
}
}  // namespace

// Opens the cameras with sizes read from the store, so new sizes must be saved before the call. It
// also sets the current mode itself.
void api_video_init(int mode) {
    video_param* front = parameter_get_video_frontcamera_reso();
    video_param* back = parameter_get_video_backcamera_reso();
    video_param* cif = parameter_get_video_cifcamera_reso();
    const photo_param* photo = parameter_get_photo_param();
    video_record_setaudio(parameter_get_video_audio());
    if (mode == kPhotoMode) {
        g_CurMode.store(MODE_PHOTO);
        video_record_set_record_mode(kRecordModePhoto);
        // Cleared first, so that apart from size and frame rate no field keeps a value from an
        // earlier request.
        g_PhotoRequest = video_param{};
        g_PhotoRequest.width = static_cast<uint16_t>(photo->width);
        g_PhotoRequest.height = static_cast<uint16_t>(photo->height);
        g_PhotoRequest.fps = kPhotoFps;
        video_record_init(&g_PhotoRequest, &g_PhotoRequest, &g_PhotoRequest);
    } else {
        g_CurMode.store(MODE_RECORDING);
        video_record_set_record_mode(kRecordModeVideo);
        video_record_init(front, back, cif);
    }
    // A non-zero collision level keeps a five-second cache running; api_video_deinit stops it.
    if (parameter_get_collision_level()) video_record_start_cache(kCacheSeconds);
}

// The users of the stream are stopped before the recording, and the recording before the cameras.
// The stop message goes out last, when all of it is closed.
void api_video_deinit(unsigned black) {
    video_record_stop_ts_transfer(1);
    video_record_stop_cache();
    DetachMDProcess();
    api_forced_stop_rec();
    video_record_deinit(black);
    api_send_msg(MSG_VIDEO_STOP, TYPE_BROADCAST, 0, 0);
}

int api_forced_start_rec() {
    // exchange returns the previous value: the first caller sees false and goes on, while a second
    // one meanwhile sees true and returns 0 without starting anything.
    if (g_Running.exchange(true)) return 0;
    const int rc = video_record_get_state() == kStateReady ? video_record_startrec() : -1;
    g_Running.store(false);
    return rc;
}

int api_start_rec() { return api_forced_start_rec(); }

void api_forced_stop_rec() {
    if (video_record_get_state() == kStateRecording) video_record_stoprec();
}

void api_stop_rec() { api_forced_stop_rec(); }

void api_forced_stop_rec_nosync() {
    if (video_record_get_state() == kStateRecording) video_record_stoprec_nosync();
}

int api_video_get_record_state() { return video_record_get_state(); }

namespace {
// Closes the pipeline and opens it again in its record mode; between the two, with the
// cameras closed, runs between(arg).
void reinit(unsigned black, void (*between)(unsigned), unsigned arg) {
    // Read before api_video_deinit stops the recording; otherwise the restart at the end could not
    // know that one was running.
    const int state = video_record_get_state();
    if (state == kStateNone) return;
    if (video_record_get_record_mode() == kRecordModePhoto) {
        api_video_deinit(black);
        if (between) between(arg);
        api_video_init(kPhotoMode);
        return;
    }
    api_video_deinit(black);
    if (between) between(arg);
    api_video_init(0);
    if (state == kStateRecording) api_forced_start_rec();
}

void set_flip(unsigned flip) { api_set_video_flip(static_cast<int>(flip)); }
}  // namespace

void api_video_reinit_ext(unsigned black) { reinit(black, nullptr, 0); }

void api_video_reinit() { api_video_reinit_ext(0); }

void api_video_reinit_flip(unsigned flip) { reinit(0, set_flip, flip); }

int api_get_mode() { return g_CurMode.load(); }

// Handlers and preview hooks run with the lock held, and the mutex is not recursive, so none of
// them may call this function again on the same thread.
void api_change_mode(int mode) {
    std::unique_lock<std::mutex> lock(g_ModeMutex);
    const int old = g_CurMode.load();
    if (mode == old) return;
    const Transition t = change(old, mode);
    api_send_msg(MSG_MODE_CHANGE_NOTIFY, t.event == Event::Local ? TYPE_LOCAL : TYPE_BROADCAST, old, mode);
    // MODE_SUSPEND is never stored: after waking, the earlier mode still holds. Coming from play
    // it becomes preview, because the player has been closed.
    if (mode != MODE_SUSPEND) g_CurMode.store(mode);
    else if (old == MODE_PLAY) g_CurMode.store(MODE_PREVIEW);
    // Released before the deferred sleep, so the lock is not held while the system is suspended.
    lock.unlock();
    if (t.deferred_suspend) {
        runapp(kSuspendCommand);
        rk_fb_screen_on();
    }
}

void api_reg_ui_preview_callback(void (*enter)(), void (*exit)()) {
    g_PreviewEnter.store(enter);
    g_PreviewExit.store(exit);
}

void api_ui_preview_enter() {
    if (auto fn = g_PreviewEnter.load()) fn();
}

void api_ui_preview_exit() {
    if (auto fn = g_PreviewExit.load()) fn();
}
