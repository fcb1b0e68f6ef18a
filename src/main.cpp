// The recorder's process: checks the sandbox root, starts the framework and runs until it
// is asked to stop. SIGINT and SIGTERM end it with status 0, as the windowing kit's own
// handlers do once it runs; SIGPIPE is ignored (sockets also send with MSG_NOSIGNAL).

#include "board/files.h"
#include "board/power.h"
#include "board/root.h"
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

#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <string>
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
    DBG_INFO(kPath, "started");

    int sig = 0;
    sigwait(&stop, &sig);
    DBG_INFO(kPath, "signal %d: stopping", sig);
    board_run_exit_hooks();
    fflush(nullptr);
    // The watchdog, the event log and the rest keep running to the end, as on the board:
    // leave without running static destructors under their feet.
    _exit(0);
}
