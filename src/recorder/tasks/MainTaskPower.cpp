// The main task's power-off sequence, where every power-off, reboot and recovery request
// ends, and its answer to the card's presence: a ready card starts recording, a missing one
// starts the card-missing thread, which waits for a card and then reboots or switches off.

#include "recorder/tasks/MainTask.h"

#include "framework/helper/Debug.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SettingsLoad.h"
#include "framework/settings/SysParam.h"
#include "framework/system/Logger.h"
#include "framework/board/board_services.h"
#include "fsmanage/fs_manage.h"
#include "recorder/device/Leds.h"
#include "recorder/device/Sound.h"
#include "recorder/tasks/TaskCommands.h"

#include <cstdio>

namespace {
constexpr const char* kPath = "vexmora/tasks/Main";
constexpr const char* kJack = "/sys/rk816/jack";
constexpr const char* kTimedShutdown = "/sys/rk816/tshutdown";
constexpr int kCommandSize = 128;
constexpr int kCardWaitMs = 5000;

void log_secret(const char* tag, const char* text) {
    if (getSysStatus()->dbgLogSecret) logger::Write(tag, text);
}

void run_logged(const char* fmt, const char* path) {
    char command[kCommandSize];
    snprintf(command, sizeof command, fmt, path);
    System(command);
    DBG_INFO(kPath, "%s", command);
}

// The power controller's timed switch-off, the board's last word on a shutdown.
void timed_shutdown() {
    char command[kCommandSize];
    snprintf(command, sizeof command, "echo 0 > %s", kTimedShutdown);
    log_secret("CMD", command);
    System(command);
    DBG_INFO(kPath, "%s", command);
}
}  // namespace

void CMainTask::WriteBoardAttributes(int reason) {
    switch (reason) {
    case SYSTEM_QUIT_REASON_JACKOUT:
        log_secret("OnPowerOff", "SYSTEM_QUIT_REASON_JACKOUT");
        run_logged("echo 1 > %s", kJack);
        timed_shutdown();
        break;
    case SYSTEM_QUIT_REASON_SHUTDOWN:
        log_secret("OnPowerOff", "SYSTEM_QUIT_REASON_SHUTDOWN");
        timed_shutdown();
        break;
    case SYSTEM_QUIT_REASON_PARKOFF:
        log_secret("OnPowerOff", "SYSTEM_QUIT_REASON_PARKOFF");
        timed_shutdown();
        break;
    case SYSTEM_QUIT_REASON_THREMAL:
        log_secret("OnPowerOff", "SYSTEM_QUIT_REASON_THREMAL");
        timed_shutdown();
        break;
    case SYSTEM_QUIT_REASON_NOSDCARD:
        timed_shutdown();
        break;
    default:
        log_secret("OnPowerOff", "power reason none!!!");
        break;
    }
}

int CMainTask::OnPowerOff(int reason) {
    SysStatus* status = getSysStatus();
    const SysNandParam* nand = getNandConfig();
    CSound* sound = CSound::get();
    CLeds leds;
    std::unique_lock<std::mutex> running(m_PowerOffMutex, std::try_to_lock);
    if (!running.owns_lock()) return 0;
    status->powerOff = reason;
    Environment::g_shutdownLeds = true;
    leds.Wifi(false);
    leds.Adas(false);
    leds.Indicator(false);
    // The prompt thread plays what it has queued and ends, so the power-off prompts never
    // mix with queued ones.
    sound->Stop();
    DBG_INFO(kPath, "reason: %d", reason);
    WriteBoardAttributes(reason);
    if (reason == SYSTEM_QUIT_REASON_THREMAL) sound->PlayAlone("12.wav");
    if (reason != SYSTEM_QUIT_USBJACKOUT_REBOOT && !nand->exfatFormat) sound->PlayAlone("03.wav");
    // A second power-off (after one whose reason ended nothing) must not release the
    // manager twice: only a manager started since is released again.
    if (!m_ManagerReleased.exchange(true)) fs_manage_deinit(0);
    if (reason == SYSTEM_QUIT_REASON_UPDATE) printf("CMainTask::OnPowerOff recover mode start!!!\r\n");
    SystemQuit(reason);
    return 0;
}

int CMainTask::OnSdcardChanged(int present) {
    DBG_INFO(kPath, "insert: %d", present);
    if (!present) {
        if (m_SdcardChanged) return 0;
        m_SdcardChanged = std::make_unique<CThreadEx>([this](void* arg) { return OnSdcardChangedCB(arg); });
        m_SdcardChanged->SetClassname("OnSdcardChangedCB");
        m_SdcardChanged->Start(0, 0);
        return 0;
    }
    m_ManagerReleased = false;
    if (m_SdcardChanged) {
        m_SdcardChanged->Signal();
        return 0;
    }
    if (Environment::GetOper() != SS_OPER_NONE) return 0;
    parameter_init_vexmora();
    if (!m_FormatFlagKnown) {
        m_FormatFlagKnown = true;
        m_FormatPending = getNandConfig()->flagFormat;
    }
    if (!m_FormatPending) CTask::PostMessage(TASK_KEY_ENDECODER, CMD_ENCORD_START);
    return 0;
}

int CMainTask::OnSdcardChangedCB(void*) {
    CSound* sound = CSound::get();
    OnOperChange(SS_OPER_NONE);
    Environment::m_FlagEmpty = true;
    // Three prompts 5 s apart; a card that becomes ready meanwhile (a signal kept from before
    // the wait included) reboots into a normal start.
    int reason = SYSTEM_QUIT_REASON_SHUTDOWN;
    sound->Send("09.wav", SND_NOR);
    if (m_SdcardChanged->Wait(kCardWaitMs)) {
        reason = SYSTEM_QUIT_REASON_REBOOT;
    } else {
        sound->Send("09.wav", SND_NOR);
        if (m_SdcardChanged->Wait(kCardWaitMs)) reason = SYSTEM_QUIT_REASON_REBOOT;
        else sound->Send("09.wav", SND_NOR);
    }
    m_SdcardChanged->Stop();
    logger::Write("POWER", "MEMORY-EMPTY");
    CTask::PostMessage(TASK_KEY_MAIN, CMD_POWEROFF, reason, 0, 0, 0);
    return 0;
}
