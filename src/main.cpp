// The recorder's process: checks the sandbox root, starts the framework and the recorder
// control, and runs until it is asked to stop. SIGINT and SIGTERM stop recording and end it
// with status 0, as the windowing kit's own handlers do once it runs; SIGPIPE is ignored
// (sockets also send with MSG_NOSIGNAL).

#include "board/files.h"
#include "board/power.h"
#include "board/root.h"
#include "camera/camera_pipeline_hooks.h"
#include "framework/api/api.h"
#include "framework/board/board_services.h"
#include "framework/base/MsgQueue.h"
#include "framework/card/iqfile.h"
#include "framework/card/sdcard.h"
#include "framework/helper/Debug.h"
#include "framework/settings/NandConfig.h"
#include "framework/settings/SettingsLoad.h"
#include "framework/settings/SysParam.h"
#include "framework/system/Logger.h"
#include "framework/system/Signal.h"
#include "framework/system/Watchdog.h"
#include "fsmanage/fs_manage.h"
#include "link/link_hooks_install.h"
#include "recorder/device/Sound.h"
#include "recorder/tasks/MainTask.h"
#include "recorder/tasks/TaskCommands.h"

#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {
constexpr const char* kPath = "vexmora/main";
constexpr int kTaskKeys[] = {10000, 10010, 10020, 10030};
constexpr const char* kIgnition = "/sys/bus/platform/drivers/vexmora/vexmora.21/acc";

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
// The GUI's queue, read as the GUI task will: unread, it fills after some fifty notifications
// and then blocks every task that posts to it.
void read_gui_queue() {
    CMsgQueue queue(TASK_KEY_GUI);
    for (;;) {
        CMessage msg;
        if (!queue.Read(&msg)) continue;
        printf("gui: command 0x%x id %ld p2 %ld p3 %ld\n", static_cast<unsigned>(msg.GetCommand()),
               static_cast<long>(msg.GetParameter(0)), static_cast<long>(msg.GetParameter(2)),
               static_cast<long>(msg.GetParameter(3)));
        fflush(stdout);
    }
}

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

// The recorder control's part, until the start-up builds Main and the desktop (which then
// replace all of this): the prompt thread, the ignition as the board reports it, the main
// task, which from here on alone starts, switches and stops recording, and a reader of the
// GUI's queue.
void start_recorder_control() {
    camera_pipeline_hooks_install();
    CSound::get()->Start(0, 0);
    char acc[16] = "1";
    if (sysfs_read(kIgnition, acc, sizeof acc) == 0) getSysStatus()->systemACC = atoi(acc) != 0;
    // Never destroyed: the process ends under its threads, as on the board.
    CMainTask* main_task = new CMainTask(TASK_KEY_MAIN);
    main_task->Start(0, 0);
    std::thread(read_gui_queue).detach();
}

// A stop signal: every open file gets its index and trailer, the manager lets the card go.
void stop_recording() {
    api_poweroff_deinit();
    fs_manage_deinit(0);
}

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
    // The phone link: the cameras' phone-preview encoders and the recorder control's
    // oKarnCore_* entries (the uevent notifier starts the link when Wi-Fi is on).
    link_hooks_install();
    start_recorder_control();
    DBG_INFO(kPath, "started");

    int sig = 0;
    sigwait(&stop, &sig);
    DBG_INFO(kPath, "signal %d: stopping", sig);
    stop_recording();
    board_run_exit_hooks();
    fflush(nullptr);
    // The watchdog, the event log and the rest keep running to the end, as on the board:
    // leave without running static destructors under their feet.
    _exit(0);
}
