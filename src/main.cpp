// The recorder's process: checks the sandbox root, starts the framework and the recorder
// control, and runs until it is asked to stop. SIGINT and SIGTERM stop recording and end it
// with status 0, as the windowing kit's own handlers do once it runs; SIGPIPE is ignored
// (sockets also send with MSG_NOSIGNAL).

#include "board/files.h"
#include "board/power.h"
#include "board/root.h"
#include "board/shell.h"
#include "board/unique_fd.h"
#include "camera/camera_pipeline_hooks.h"
#include "framework/api/api.h"
#include "framework/board/board_services.h"
#include "framework/base/MsgQueue.h"
#include "framework/card/iqfile.h"
#include "framework/card/sdcard.h"
#include "framework/helper/Debug.h"
#include "framework/parameter/parameter.h"
#include "framework/settings/NandConfig.h"
#include "framework/settings/SettingsLoad.h"
#include "framework/settings/SysConfigFile.h"
#include "framework/settings/SysParam.h"
#include "framework/system/Logger.h"
#include "framework/system/Signal.h"
#include "framework/system/Watchdog.h"
#include "fsmanage/fs_manage.h"
#include "link/link_hooks_install.h"
#include "recorder/device/Sound.h"
#include "recorder/recorder_hooks.h"
#include "recorder/tasks/MainTask.h"
#include "recorder/tasks/TaskCommands.h"
#include "uvcgadget/uvcgadget_host.h"

#include <atomic>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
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

// ---- Until the uevent notifier exists (the vehicle-sensors issue), the program does its part
// for the phone link, as the notifier will: with WifiOn set the link starts with the
// program, and the kernel's wlan0 events on run/uevent are followed. On "add" the stored
// access-point name and passphrase go to the link, the interface is addressed and the access
// point started; on "remove" WifiOn is cleared in both stores and the access point stopped.
// The notifier replaces this block.
namespace {

class WlanEvents {
public:
    int Start() {
        std::string path = board_path("/run/uevent");
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        if (path.empty() || path.size() >= sizeof addr.sun_path) return -1;
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        unlink(addr.sun_path);
        m_Sock.reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!m_Sock.valid() || bind(m_Sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
        m_Run = true;
        m_Thread = std::thread([this] { Loop(); });
        return 0;
    }
    void Stop() {
        if (!m_Thread.joinable()) return;
        m_Run = false;
        m_Thread.join();
    }

private:
    void Loop() {
        prctl(PR_SET_NAME, "WlanEvents", 0, 0, 0);
        while (m_Run) {
            pollfd p = {m_Sock.get(), POLLIN, 0};
            if (poll(&p, 1, 100) != 1) continue;
            char buf[2048];
            ssize_t n = recv(m_Sock.get(), buf, sizeof buf, 0);
            if (n <= 0) continue;
            std::string ev(buf, static_cast<size_t>(n));
            if (ev.find(std::string("\0INTERFACE=wlan0\0", 17)) == std::string::npos) continue;
            if (ev.rfind("add@", 0) == 0) Added();
            else if (ev.rfind("remove@", 0) == 0) Removed();
        }
    }
    static void Added() {
        char ssid[33] = {0}, pass[65] = {0};
        parameter_getwifiinfo(ssid, pass);
        oKarnCore_Command(0, ssid, static_cast<int>(strnlen(ssid, sizeof ssid)));
        oKarnCore_Command(1, pass, static_cast<int>(strnlen(pass, sizeof pass)));
        DBG_INFO(kPath, "wlan0 added");
        board_system("ifconfig lo 127.0.0.1 netmask 255.255.255.0");
        board_system("ifconfig wlan0 up");
        board_system("ifconfig wlan0 192.168.100.1 netmask 255.255.255.0");
        board_system("route add default gw 192.168.100.1 wlan0");
        oKarnCore_Command(4, nullptr, 0);
    }
    static void Removed() {
        DBG_INFO(kPath, "wlan0 removed");
        getSysParam()->WifiOn = 0;
        getNandConfig()->WifiOn = 0;
        saveSysConfigFile();
        saveNandConfig();
        oKarnCore_Command(5, nullptr, 0);
    }

    UniqueFd m_Sock;
    std::atomic<bool> m_Run{false};
    std::thread m_Thread;
};

WlanEvents g_Wlan;

void start_link() {
    if (getSysParam()->WifiOn != 1) return;
    if (g_Wlan.Start() != 0) DBG_ERROR(kPath, "run/uevent cannot be bound: wlan0 goes unnoticed");
    oKarnCore_Start();
}

void stop_link() { g_Wlan.Stop(); }

// The kernel's UVC gadget function, stood in for on the host when VEXMORA_UVC_GADGET names
// its node: the camera list's probe then finds the node and starts the gadget thread, and a
// USB host can attach on run/uvc-host.
void start_uvc_gadget() {
    const char* id = getenv("VEXMORA_UVC_GADGET");
    if (!id || !*id) return;
    char* end = nullptr;
    long n = strtol(id, &end, 10);
    if (*end || n < 0 || n > 99 || uvcgadget_host_install(static_cast<int>(n)) != 0)
        DBG_ERROR(kPath, "VEXMORA_UVC_GADGET=%s: no USB gadget", id);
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
    // The phone link: the cameras' phone-preview encoders and the recorder control's
    // oKarnCore_* entries (the Wi-Fi page and the uevent watcher start the link itself).
    link_hooks_install();
    start_uvc_gadget();
    start_recorder_control();
    start_link();
    DBG_INFO(kPath, "started");

    int sig = 0;
    sigwait(&stop, &sig);
    DBG_INFO(kPath, "signal %d: stopping", sig);
    stop_recording();
    stop_link();
    board_run_exit_hooks();
    fflush(nullptr);
    // The watchdog, the event log and the rest keep running to the end, as on the board:
    // leave without running static destructors under their feet.
    _exit(0);
}
