// The main task's operating states and file notifications: drive, park and menu requests with
// the GPS power and the park time-out, camera changes, and the recording mode that follows the
// file manager's new files.

#include "recorder/tasks/MainTask.h"

#include "framework/card/storage_table.h"
#include "framework/helper/Debug.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "framework/system/Logger.h"
#include "fsmanage/fs_storage.h"
#include "recorder/api/api_facade.h"
#include "recorder/tasks/Device.h"
#include "recorder/tasks/Endecoder.h"
#include "recorder/tasks/TaskCommands.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr const char* kPath = "vexmora/tasks/Main";
constexpr int kRearVideoType = 4;
constexpr int64_t kMsPerHour = 3600000;

// Park hours by the parkTime setting; 5 is none. The 3-bit field has two values past the
// table, which mean none as well.
int park_hours(int park_time) {
    constexpr int kHours[] = {6, 12, 24, 48, 60, 0};
    constexpr int count = static_cast<int>(sizeof kHours / sizeof kHours[0]);
    return park_time >= 0 && park_time < count ? kHours[park_time] : 0;
}

// The recording mode a new file's storage type stands for; -1 leaves the mode.
int mode_of_storage(int storage_type) {
    switch (storage_type) {
    case FOLDER_TYPE_DRIVE: return ENV_MODE_NORMAL;
    case FOLDER_TYPE_EVENT: return ENV_MODE_EVENT;
    case FOLDER_TYPE_MOTION: return ENV_MODE_MOTION;
    case FOLDER_TYPE_MANUAL: return ENV_MODE_MANUAL;
    case FOLDER_TYPE_TIMELAPSE: return ENV_MODE_PARK;
    default: return -1;
    }
}

// The character at offset i of a path, 0 past its end.
char char_at(const char* path, size_t i) { return strnlen(path, i + 1) > i ? path[i] : '\0'; }

// In park, event and motion files are counted for the prompt when driving starts again. The
// offsets are the first letter of the file's type text behind "/mnt/sdcard/Event/",
// "/mnt/sdcard/Motion/" and "/mnt/sdcard/Timelapse/" and a date-time of 16 characters.
void count_parking_file(const char* path) {
    if (char_at(path, 38) == 'L' && getNandConfig()->parkTimelapse == 0) return;
    if (char_at(path, 34) == 'E') ++Environment::m_event_count;
    else if (char_at(path, 35) == 'M') ++Environment::m_motion_count;
}

const char* base_name(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void notify_gui(int id, intptr_t p2) { CTask::PostMessage(TASK_KEY_GUI, CMD_NOTIFY, id, 0, p2, 0); }
}  // namespace

int CMainTask::OnOperChange(int request) {
    CEndecoder* encoder = m_Encoder.get();
    auto queue = [encoder](int oper) {
        if (encoder) encoder->QMessage(CMD_ENCORD_OPER, oper);
    };
    switch (request) {
    case SS_OPER_NONE:
        queue(SS_OPER_NONE);
        break;
    case SS_OPER_TODRIVE:
        if (m_pDevice) m_pDevice->Gps(true);
        OnPreDriveOper();
        Environment::SetOper(SS_OPER_TODRIVE);
        queue(SS_OPER_TODRIVE);
        OnPostDriveOper();
        break;
    case SS_OPER_TOPARK:
        OnPreParkOper();
        if (m_pDevice) m_pDevice->Gps(false);
        Environment::SetOper(SS_OPER_TOPARK);
        queue(SS_OPER_TOPARK);
        OnPostParkOper();
        break;
    case SS_OPER_TOMENU:
        Environment::SetOper(SS_OPER_TOMENU);
        queue(SS_OPER_TOMENU);
        break;
    default:
        break;
    }
    notify_gui(MSG_OPER_CHANGED, 0);
    return 0;
}

int CMainTask::OnPostDriveOper() {
    if (m_ParkTimeOut->IsRunning()) {
        m_ParkTimeOut->Signal();
        m_ParkTimeOut->Stop();
    }
    return 1;
}

int CMainTask::OnPostParkOper() {
    if (park_hours(getNandConfig()->parkTime) == 0) return 1;
    OnPostDriveOper();
    m_ParkTimeOut->Start(0, 0);
    return 1;
}

int CMainTask::OnParkTimeOut(void*) {
    const int64_t ms = park_hours(getNandConfig()->parkTime) * kMsPerHour;
    DBG_INFO(kPath, "Time: %lldms", static_cast<long long>(ms));
    if (ms == 0) return 0;
    // The program's clock: a clock setting (GPS, the menu) neither fires nor delays it.
    if (m_ParkTimeOut->Wait(static_cast<int>(ms))) return 0;
    getSysStatus()->powerOff = SYSTEM_QUIT_REASON_SHUTDOWN;
    api_send_msg(MSG_POWEROFF, TYPE_BROADCAST, 0, 0);
    api_poweroff_deinit();
    logger::Write("POWER", "TSOF");
    CTask::PostMessage(TASK_KEY_MAIN, CMD_POWEROFF, SYSTEM_QUIT_REASON_SHUTDOWN, 0, 0, 0);
    return 0;
}

int CMainTask::OnCameraChanged(int status, int videotype) {
    DBG_INFO(kPath, "CMD_CAMCHANGED: status: %d videotype: %d", status, videotype);
    if (isOperMenu()) return 0;
    if (getSysStatus()->dbgLogSecret && videotype == kRearVideoType)
        logger::Write("REAR-CAMERA", status == 1 ? "RCON" : "RCOF");
    if (Environment::m_boolAdasSpecialMode) return 0;
    CTask::PostMessage(TASK_KEY_ENDECODER, CMD_ENCORD_CAMCHANGED, status, videotype, 0, 0);
    CTask::PostMessage(TASK_KEY_GUI, CMD_CAMCHANGED, MSG_CAMCHANGED, 0, status, videotype);
    return 0;
}

int CMainTask::OnFileNotify(char* path, int code) {
    if (code == FAKE_LAPNEW) {
        DBG_INFO(kPath, "FAKE_LAPNEW: %s", "");
        Environment::SetMode(ENV_MODE_PARK);
    }
    if (!path) return 0;
    const SysStatus* status = getSysStatus();
    int filetype = 0;
    int storage = 0;
    switch (code) {
    case FILE_END:
        if (fs_storage_fileinfo_get_bypath(path, &filetype, &storage) == 0) {
            if (status->dbgLogSecret) logger::Write("END", path);
            DBG_INFO(kPath, "FILE_END: %s: filetype: %d videotype: %d", base_name(path), filetype, storage);
        }
        break;
    case FILE_NEW: {
        const int before = Environment::GetStatus();
        if (fs_storage_fileinfo_get_bypath(path, &filetype, &storage) != 0) break;
        if (isOperParking()) count_parking_file(path);
        if (status->dbgLogSecret) logger::Write("NEW", path);
        DBG_INFO(kPath, "FILE_NEW: %s: filetype: %d videotype: %d status: 0x%08X", base_name(path), filetype,
                 storage, static_cast<unsigned>(before));
        if (Environment::m_FlagHighColli) {
            Environment::m_HighColliFilePath = path;
            Environment::m_HighColliFileName = base_name(path);
        }
        if (!Environment::g_FlagHighSecondColli) {
            Environment::g_NowFileFullPath = path;
            Environment::g_NowFileName = base_name(path);
        }
        const int mode = mode_of_storage(storage);
        if (mode >= 0) Environment::SetMode(mode);
        notify_gui(MSG_MODENOTIFY, before);
        break;
    }
    default:
        break;
    }
    // Every sender hands over a heap copy; whatever the code, it ends here.
    free(path);
    return 0;
}
