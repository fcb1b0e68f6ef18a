// The recorder's process: the host's checks of its sandbox, the windowing kit, and the
// start-up of the device on the main thread (Main), which then pumps the kit's messages for
// good. Every window procedure runs on this thread. From InitGUI on, SIGINT and SIGTERM end
// the kit's loop: recording stops, every open file keeps its index, and the process ends
// with status 0; SIGPIPE is ignored (sockets also send with MSG_NOSIGNAL).

#include "board/files.h"
#include "board/power.h"
#include "board/root.h"
#include "camera/camera_pipeline_hooks.h"
#include "framework/base/MsgQueue.h"
#include "framework/card/iqfile.h"
#include "framework/card/sdcard.h"
#include "framework/helper/Debug.h"
#include "framework/parameter/playback_volume.h"
#include "framework/settings/NandConfig.h"
#include "framework/settings/SettingsLoad.h"
#include "framework/settings/SysParam.h"
#include "framework/system/Logger.h"
#include "framework/system/Signal.h"
#include "framework/system/Watchdog.h"
#include "fsmanage/fs_manage.h"
#include "gui/GUITask.h"
#include "gui/MenuBase.h"
#include "gui/ScreenTimer.h"
#include "gui/Touch.h"
#include "gui/engines/gui_engines.h"
#include "gui/engines/ial_tslib.h"
#include "link/link_hooks_install.h"
#include "media/audio/playback/audio_dev.h"
#include "minigui/minigui.h"
#include "minigui/window.h"
#include "recorder/VexmoraMain.h"
#include "recorder/api/api_facade.h"
#include "recorder/device/Sound.h"
#include "recorder/recorder_hooks.h"
#include "recorder/tasks/TaskCommands.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>
#include <unistd.h>

namespace {
constexpr const char* kPath = "vexmora/main";
constexpr int kTaskKeys[] = {TASK_KEY_MAIN, TASK_KEY_GUI, TASK_KEY_DEVICE, TASK_KEY_ENDECODER};
constexpr const char* kModel = "TELQ";
constexpr int kVersion[3] = {3, 5, 3};
constexpr unsigned kWaitWithoutGui = 5;   // seconds

// The GUI task, set by Main; null before and when it could not be made.
CGUITask* pGUITask = nullptr;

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

// What the lower subsystems ask of the higher ones: the mixer's volume for the settings, the
// camera pipeline's queries, and the GUI's language folder, screen timer and desktop for the
// recorder control.
void install_hooks() {
    set_playback_volume_hook(audio_dev_set_playback_volume);
    camera_pipeline_hooks_install();
    recorder_hooks gui{};
    gui.GetLanguageStr = CMenuBase::GetLanguageStr;
    gui.OnScreenUpdateTimer = CScreenTimer::OnScreenUpdateTimer;
    gui.desktop_window_handle = CMenuBase::GetDesktopHandle;
    recorder_hooks_install(&gui);
    // The phone link: the cameras' phone-preview encoders and the recorder control's
    // oKarnCore_* entries.
    link_hooks_install();
}

// The kit's loop has ended: every open file gets its index and trailer, the manager lets the
// card go.
void stop_recording() {
    api_poweroff_deinit();
    fs_manage_deinit(0);
}

// The board's display and input engines in the kit's tables (the prepared root's MiniGUI.cfg
// chooses them), and tslib reading its configuration, modules and calibration file of the
// sandbox root, whatever the environment held.
int add_board_engines() {
    if (gui_engines_register() != 0 || TSLibSetEnvironment() != 0) {
        fprintf(stderr, "vexmora: cannot set up the display and input engines\n");
        return -1;
    }
    return 0;
}
}  // namespace

// The start-up, in order, on the main thread. 0, or -1 without a GUI task.
int Main() {
    getSysParam();
    getNandConfig();
    resetSysStatus();
    DBG_INFO(kPath, "MODEL: %s", kModel);
    DBG_INFO(kPath, "VERSION: %02d.%02d.%02d", kVersion[0], kVersion[1], kVersion[2]);
    CWatchdog::get()->Start(0, 0);
    MountSdcard();
    parameter_init_vexmora();
    configTouch();
    IQfileCall();
    check_sdcard_ratio();
    logger::get();
    logger::On();
    if (CSound* sound = CSound::get())
        sound->Start(0, 0);
    else
        DBG_ERROR(kPath, "Create pSound() Error");
    // Its construction builds the desktop, whose creation starts the main task.
    pGUITask = new (std::nothrow) CGUITask(TASK_KEY_GUI);
    if (!pGUITask) {
        DBG_ERROR(kPath, "Cannot allocate CDesktop");
        return -1;
    }
    pGUITask->Start(0, 0);
    return 0;
}

// Ends both tasks (their destructors stop their threads).
void Delete() {
    DeleteMainTask();
    delete pGUITask;
    pGUITask = nullptr;
}

// The kit's application entry: the start-up, then the message pump of the desktop's thread
// until the kit reports quit. Without a GUI task it waits for ever.
int MiniGUIAppMain(int, const char**) {
    Main();
    if (!pGUITask) {
        for (;;) sleep(kWaitWithoutGui);
    }
    DBG_INFO(kPath, "started");
    MSG msg;
    BOOL more;
    while ((more = PeekMessageEx(&msg, pGUITask->GetHandle(), 0, 0, TRUE, PM_REMOVE)) != FALSE) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    return more;
}

int main(int argc, char** argv) {
    // Local time is TZ's; without one the device runs on UTC (and never reads the host's
    // /etc/localtime).
    setenv("TZ", "UTC0", 0);
    tzset();
    if (board_root_init() != 0) return 2;
    install_signal_handler();
    if (point_alsa_at_fixture() != 0) return 2;
    board_at_exit(remove_task_queues);
    empty_task_queues();
    install_hooks();
    if (add_board_engines() != 0) return 2;

    const char** args = const_cast<const char**>(argv);
    if (InitGUI(argc, args) != 0) return 1;
    int rc = MiniGUIAppMain(argc, args);
    DBG_INFO(kPath, "the kit's loop has ended: stopping");
    stop_recording();
    TerminateGUI(rc);
    board_run_exit_hooks();
    fflush(nullptr);
    // The watchdog, the event log and the rest keep running to the end, as on the board:
    // leave without running static destructors under their feet.
    _exit(rc);
}
