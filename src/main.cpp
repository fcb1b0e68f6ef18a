// The recorder's process: checks the sandbox root, starts the framework and the camera
// pipeline, records until it is asked to stop. SIGINT and SIGTERM end it with status 0 once
// the open file is closed, as the windowing kit's own handlers do once it runs; SIGPIPE is
// ignored (sockets also send with MSG_NOSIGNAL).

#include "board/files.h"
#include "board/power.h"
#include "board/clock.h"
#include "board/root.h"
#include "camera/camera_list.h"
#include "camera/camera_pipeline_hooks.h"
#include "camera/record_control.h"
#include "framework/base/MsgQueue.h"
#include "framework/board/board_services.h"
#include "framework/card/iqfile.h"
#include "framework/card/sdcard.h"
#include "framework/clock/clock.h"
#include "framework/helper/Debug.h"
#include "framework/parameter/parameter.h"
#include "framework/settings/Environment.h"
#include "framework/settings/NandConfig.h"
#include "framework/settings/SettingsLoad.h"
#include "framework/settings/SysParam.h"
#include "framework/system/Logger.h"
#include "framework/system/Signal.h"
#include "framework/system/Watchdog.h"
#include "fsmanage/fs_manage.h"
#include "media/storage/storage.h"
#include "media/watermark/load_resources.h"
#include "media/watermark/watermark_text.h"

#include <condition_variable>
#include <csignal>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
constexpr const char* kPath = "vexmora/main";
constexpr int kTaskKeys[] = {10000, 10010, 10020, 10030};

// ALSA must read only the sound fixture's configuration, never the host's.
int point_alsa_at_fixture() {
    std::string conf = board_path("/etc/asound.conf");
    if (conf.empty() || board_access("/etc/asound.conf", R_OK) != 0) {
        fprintf(stderr, "vexmora: %s/etc/asound.conf is missing; run scripts/prepare-root.sh\n",
                board_root());
        return -1;
    }
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    return 0;
}

// Messages left in a task queue by an earlier run carry pointers of a dead process.
void empty_task_queues() {
    for (int key : kTaskKeys) {
        CMsgQueue queue(key);
        int n = queue.Drain();
        if (n > 0) DBG_INFO(kPath, "dropped %d stale messages of queue %d", n, key);
    }
}

void remove_task_queues() {
    for (int key : kTaskKeys) CMsgQueue::RemoveKey(key);
}

// The stop signals are taken by sigwait on the main thread; every other thread inherits
// the blocked mask, so none of them is interrupted by them.
int block_stop_signals(sigset_t* set) {
    sigemptyset(set);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGTERM);
    signal(SIGPIPE, SIG_IGN);
    return pthread_sigmask(SIG_BLOCK, set, nullptr) == 0 ? 0 : -1;
}
}  // namespace

// The framework's part of start-up: the watchdog first, then the card, the settings (file
// on the card, then the NAND record, which wins) and the event log.
void start_framework() {
    CWatchdog::get()->Start(0, 0);
    resetSysStatus();
    MountSdcard();
    parameter_init_vexmora();
    check_sdcard_ratio();
    IQfileCall();
    logger::get();
    logger::On();
}

// ---- Until the recorder's tasks exist, the program starts and stops the camera pipeline
// itself, in the order the tasks will: start_pipeline, stop_pipeline and the stamp thread
// go when the main, device and encoder-control tasks arrive (api_poweron_init,
// api_video_init(0), api_start_rec and the encoder-control task's watermark thread).
namespace {

// The stamp's text line, rendered at every second of the clock into the recorded video, as
// the encoder-control task's watermark thread will.
class StampThread {
public:
    int Start() {
        m_Stop = false;
        if (pthread_create(&m_Thread, nullptr, run, this) != 0) return -1;
        m_Started = true;
        return 0;
    }
    void Stop() {
        if (!m_Started) return;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Stop = true;
        }
        m_Cond.notify_all();
        pthread_join(m_Thread, nullptr);
        m_Started = false;
    }

private:
    static void* run(void* arg) {
        prctl(PR_SET_NAME, "OnWmarkTimer", 0, 0, 0);
        static_cast<StampThread*>(arg)->loop();
        return nullptr;
    }
    void loop() {
        while (wait_next_second()) {
            if (video_record_get_state() == 0) continue;
            uint32_t codes[128];
            const uint32_t n = genWatermarkString(codes);
            video_record_update_time(codes, n);
        }
    }
    // Until the wall clock's next whole second; false once asked to stop.
    bool wait_next_second() {
        struct timeval now;
        board_gettimeofday(&now);
        const int64_t ms = 1000 - now.tv_usec / 1000;
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Cond.wait_until(lock, board_deadline_ms(ms), [this] { return m_Stop; });
        return !m_Stop;
    }

    pthread_t m_Thread{};
    bool m_Started = false;
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    bool m_Stop = false;
};

StampThread g_Stamp;
bool g_CardReady = false;

// The main task's creation: the clock, the camera list's lock, the preview layout.
void create_main_task() {
    checkSysClock();
    video_record_init_lock();
    set_display_cvr_window();
}

// The device task's: the storage folders on the card and the clock checked against it.
bool start_storage() {
    vexmora_storage_init();
    if (fs_manage_init(0, 0) != 0) {
        DBG_ERROR(kPath, "no card mounted: the cameras run, nothing is recorded");
        return false;
    }
    storage_check_timestamp();
    return true;
}

// The encoder-control task's: the stamp's logos and font map.
void create_encoder_control() {
    if (load_resources() != 0) DBG_ERROR(kPath, "stamp logos missing: recording without them");
    initWatermarkCharCode();
}

// What api_video_init(0) does: the audio setting, record mode, the stored camera requests.
void open_cameras() {
    video_record_setaudio(parameter_get_video_audio());
    video_record_set_record_mode(1);
    video_record_init(parameter_get_video_frontcamera_reso(), parameter_get_video_backcamera_reso(),
                      parameter_get_video_cifcamera_reso());
}

void start_pipeline() {
    create_main_task();
    g_CardReady = start_storage();
    create_encoder_control();
    Environment::SetOper(SS_OPER_DRIVE);
    open_cameras();
    if (g_CardReady && video_record_startrec() != 0) DBG_ERROR(kPath, "recording did not start");
    if (g_Stamp.Start() != 0) DBG_ERROR(kPath, "no stamp thread: the stamp's time stands still");
}

// Every open file gets its index before the program goes.
void stop_pipeline() {
    g_Stamp.Stop();
    if (video_record_get_state() == 2) video_record_stoprec();
    video_record_deinit(1);
    if (g_CardReady) fs_manage_deinit(0);
}

}  // namespace

int main() {
    // Local time is TZ's; without one the device runs on UTC (and never reads the host's
    // /etc/localtime).
    setenv("TZ", "UTC0", 0);
    tzset();
    if (board_root_init() != 0) return 2;
    install_signal_handler();
    if (point_alsa_at_fixture() != 0) return 2;
    sigset_t stop;
    if (block_stop_signals(&stop) != 0) return 2;
    board_at_exit(remove_task_queues);

    empty_task_queues();
    DBG_INFO(kPath, "MODEL: %s", "TELQ");
    DBG_INFO(kPath, "VERSION: %02d.%02d.%02d", 3, 5, 3);
    start_framework();
    camera_pipeline_hooks_install();
    start_pipeline();
    DBG_INFO(kPath, "started");

    int sig = 0;
    sigwait(&stop, &sig);
    DBG_INFO(kPath, "signal %d: stopping", sig);
    stop_pipeline();
    board_run_exit_hooks();
    fflush(nullptr);
    // The watchdog, the event log and the rest keep running to the end, as on the board:
    // leave without running static destructors under their feet.
    _exit(0);
}
