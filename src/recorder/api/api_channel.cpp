// The facade's event channel: the main task's callback behind the framework's
// api_send_msg, its release at power-off, and the callbacks through which the lower
// layers report.

#include "recorder/api/api_facade.h"

#include "board/files.h"
#include "recorder/api/pipeline_calls.h"
#include "recorder/recorder_hooks.h"

#include "fsmanage/fs_storage.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr const char* kUsbDebugMarker = "/tmp/RV_USB_STATE_MASK_DEBUG";
constexpr const char* kCard = "/mnt/sdcard";
constexpr int kRecording = 2;

// Written by the main task's creation and by the power-off paths, read by every sender.
std::atomic<vexmora_callback_fn> g_Callback{nullptr};

void forward(int id, int type, intptr_t p2, intptr_t p3) {
    vexmora_callback_fn cb = g_Callback.load();
    if (!cb) return;
    public_message msg{static_cast<uint32_t>(id), static_cast<uint32_t>(type)};
    cb(&msg, p2, p3);
}

// What api_poweroff_deinit runs once the channel is closed, so that the events of these
// steps (the pipeline's MSG_VIDEO_STOP among them) go nowhere.
void release_facade() {
    g_Callback.store(nullptr);
    api_video_deinit(1);
    videoplay_deinit();
    api_deinit_uvc();
    api_deinit_uac();
    video_record_destroy_lock();
    wifi_management_stop();
}

void send(int id, intptr_t p2, intptr_t p3) { api_send_msg(id, TYPE_BROADCAST, p2, p3); }

intptr_t arg(void* p) { return reinterpret_cast<intptr_t>(p); }

// Flushes what was written to the card (the sandbox's, not the host's every disk).
void sync_card() {
    int fd = board_open(kCard, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    syncfs(fd);
    close(fd);
}

// The receiver frees what it gets: a copy of the manager's path, which is valid only during
// the call. Without a receiver nothing is copied.
void notify_file(int code, void* path) {
    if (!g_Callback.load()) return;
    char* copy = path ? strdup(static_cast<const char*>(path)) : nullptr;
    if (path && !copy) return;
    send(MSG_FS_NOTIFY, arg(copy), code);
}
}  // namespace

void api_poweron_init(vexmora_callback_fn cb) {
    if (board_access(kUsbDebugMarker, F_OK) != 0) android_usb_init();
    video_record_init_lock();
    g_Callback.store(cb);
    api_set_poweroff_deinit(release_facade);
    api_set_msg_callback(forward);
}

void release_vexmora_callback() {
    g_Callback.store(nullptr);
    api_set_msg_callback(nullptr);
}

void record_event_callback(int cmd, void* msg0, void* msg1) {
    if (cmd == 0) {
        if (arg(msg0) >= 0) send(MSG_VIDEO_UPDATETIME, arg(msg0), 0);
        else send(MSG_VIDEO_REC_RESPONSE, 0, arg(msg0));
    } else if (cmd == 1) {
        send(MSG_VIDEO_PHOTO_END, arg(msg0), arg(msg1));
    }
}

void hdmi_event_callback(int, void* msg0, void* msg1) { send(MSG_HDMI_EVENT, arg(msg0), arg(msg1)); }

void cvbsout_event_callback(int, void* msg0, void* msg1) { send(MSG_CVBSOUT_EVENT, arg(msg0), arg(msg1)); }

void camere_event_callback(int, void* msg0, void* msg1) { send(MSG_CAMERE_EVENT, arg(msg0), arg(msg1)); }

void videoplay_event_callback(int cmd, void* msg0, void* msg1) {
    printf("%s cmd = %d, msg0 = %d, msg1 = %d\n", __func__, cmd, static_cast<int>(arg(msg0)),
           static_cast<int>(arg(msg1)));
    if (cmd == 0) send(MSG_VIDEOPLAY_EXIT, arg(msg0), arg(msg1));
    else if (cmd == 1) send(MSG_VIDEOPLAY_UPDATETIME, arg(msg0), arg(msg1));
}

void sd_event_callback(int, void*, void*) {}

void fsfile_event_callbak(int cmd, void* msg0, void* msg1) {
    switch (cmd) {
    case FILE_END:
        if (video_record_get_state() != kRecording) sync_card();
        notify_file(cmd, msg0);
        break;
    case FILE_NEW:
    case FILE_DEL:
    case FILE_FULL:
    case CARD_BAD:
    case CARD_SLOW:
    case FS_BAD:
    case FS_NOSPC:
        notify_file(cmd, msg0);
        break;
    case FILE_OVERLONG:
        video_record_switch_next_recfile(static_cast<char*>(msg0));
        break;
    case SPEED_ADJ:
        send(MSG_FS_SPEED, arg(msg1), cmd);
        break;
    default:
        break;
    }
}

void api_set_video_bitrate_speed(int speed) {
    static constexpr int kLevels[] = {9, 7, 5, 3};
    constexpr int kSlowest = 3;
    if (speed <= 0) return;
    const int level = get_dyna_bitrate_level();
    int index = -1;
    for (int i = 0; i <= kSlowest; ++i)
        if (kLevels[i] == level) index = i;
    if (index < 0) return;
    // speed is positive: the sum is bounded before it could overflow.
    const int next = speed >= kSlowest - index ? kSlowest : index + speed;
    if (next == index) {
        if (index == kSlowest) fsfile_event_callbak(CARD_SLOW, nullptr, nullptr);
        return;
    }
    printf("api_set_video_bitrate_speed speed = %d, cur_bitrate = %d\n", speed, kLevels[next]);
    set_dyna_bitrate_level(kLevels[next]);
    video_record_reset_bitrate();
}
