/*
 * Builds the main task with the two tasks it owns and turns messages into calls on the handlers
 * for state, power, files and card. API events enter through a callback on the sender's thread,
 * which posts them as CMD_NOTIFY; OnMessage unpacks them on the task's own thread and OnProcess
 * picks the handler by event id. Other commands are dispatched directly from OnMessage. When the
 * pipeline reports its start, the ignition state decides between drive and park.
 */
#include "recorder/tasks/MainTask.h"

#include "framework/board/board_services.h"
#include "framework/clock/clock.h"
#include "framework/helper/Debug.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "framework/system/Logger.h"
#include "fsmanage/fs_card.h"
#include "recorder/api/api_facade.h"
#include "recorder/api/pipeline_calls.h"
#include "recorder/device/Sound.h"
#include "recorder/tasks/Device.h"
#include "recorder/tasks/Endecoder.h"
#include "recorder/tasks/TaskCommands.h"

#include <new>

namespace {
constexpr const char* kPath = "vexmora/tasks/Main";

// Narrows to int, which suits ids, reasons and flags; a parameter that may carry a pointer has to
// be read with GetParameter at full width.
int param(const CMessage* msg, int index) { return static_cast<int>(msg->GetParameter(index)); }

// The facade's callback: runs on the sender's thread and only posts. TYPE_LOCAL events reach
// this task, TYPE_BROADCAST events this task and the GUI; others are dropped.
void msg_manager_cb(public_message* msg, intptr_t p2, intptr_t p3) {
    if (!msg) return;
    if (msg->type != TYPE_LOCAL && msg->type != TYPE_BROADCAST) return;
    // OnMessage reads these back by position (0 id, 1 type, 2 p2, 3 p3), so the order here and
    // there must change together.
    CMessage notify(CMD_NOTIFY, msg->id, msg->type, p2, p3);
    ::PostMessage(TASK_KEY_MAIN, &notify);
    if (msg->type == TYPE_BROADCAST) ::PostMessage(TASK_KEY_GUI, &notify);
}

bool format_under_way() {
    return getNandConfig()->exfatFormat || Environment::m_FlagFormat || Environment::m_bool_desktop_sd_format;
}
}  // namespace

// Non-owning view of m_Encoder, atomic because other threads read it; null before OnCreate, after
// OnDestroy and when the allocation failed.
std::atomic<CEndecoder*> CMainTask::m_pEndecoder{nullptr};

CMainTask::CMainTask(int key) {
    // Within the constructor this virtual call reaches CMainTask's own OnCreate; an override in a
    // derived class would not run.
    OnCreate();
    SetMsgQueue(key);
}

CMainTask::~CMainTask() { OnDestroy(); }

CEndecoder* CMainTask::GetEncoder() { return m_pEndecoder.load(); }

int CMainTask::OnCreate() {
    CApplication::OnCreate();
    SetClassname(kPath);
    checkSysClock();
    api_poweron_init(msg_manager_cb);
    set_display_cvr_window();
    m_ParkTimeOut = std::make_unique<CThreadEx>([this](void* arg) { return OnParkTimeOut(arg); });
    m_ParkTimeOut->SetClassname("OnParkTimeOut");
    // With nothrow a failed allocation leaves a null pointer and a log line, so users of m_pDevice
    // and m_Encoder test them first.
    m_pDevice.reset(new (std::nothrow) CDevice(TASK_KEY_DEVICE));
    if (!m_pDevice) DBG_ERROR(kPath, "Create m_pDevice() Error");
    m_Encoder.reset(new (std::nothrow) CEndecoder(TASK_KEY_ENDECODER));
    if (!m_Encoder) DBG_ERROR(kPath, "Create m_pEndecoder() Error");
    m_pEndecoder.store(m_Encoder.get());
    return 0;
}

void CMainTask::OnDestroy() {
    CApplication::OnDestroy();
    CEndecoder* mine = m_Encoder.get();
    // Clears the shared pointer only if it still names this task's encoder, and before that
    // encoder is destroyed, so later GetEncoder calls return null.
    m_pEndecoder.compare_exchange_strong(mine, nullptr);
    m_Encoder.reset();
    m_pDevice.reset();
    m_ParkTimeOut.reset();
    m_SdcardChanged.reset();
}

int CMainTask::OnInit() {
    const int rc = CApplication::OnInit();
    if (rc != 0) return rc;
    if (m_Encoder) m_Encoder->Start(0, 0);
    if (m_pDevice) m_pDevice->Start(0, 0);
    // OnSdcardChanged starts recording for a ready card only while the state is SS_OPER_NONE.
    Environment::SetOper(SS_OPER_NONE);
    if (!m_pDevice) return 0;
    if (fs_manage_sd_exist(nullptr)) {
        m_pDevice->QMessage(CMD_DEV_SDCARD, 0);
        logger::Write("MODE", "SS");
        CSound::get()->Send("00.wav", SND_NOR);
    } else {
        // The zero parameters mean "no card": the event comes back through the callback to
        // OnSdcardChanged, which starts the card-missing thread.
        api_send_msg(MSG_SDCORD_CHANGE, TYPE_BROADCAST, 0, 0);
    }
    return 0;
}

int CMainTask::OnExit() { return CApplication::OnExit(); }

void CMainTask::OnIdle() { CApplication::OnIdle(); }

int CMainTask::OnWork() {
    CApplication::OnWork();
    CThread::Sleep(15);
    return 0;
}

int CMainTask::OnMessage(const CMessage* msg) {
    CApplication::OnMessage(msg);
    if (!msg) return -1;
    switch (msg->GetCommand()) {
    case CMD_DEBUG:
        DBG_INFO(kPath, "CMD_DEBUG");
        break;
    case CMD_NOTIFY:
        OnProcess(param(msg, 0), param(msg, 1), msg->GetParameter(2), msg->GetParameter(3));
        break;
    case CMD_CAMCHANGED:
        DBG_INFO(kPath, "CMD_CAMCHANGED");
        OnCameraChanged(param(msg, 0), param(msg, 1));
        break;
    case CMD_FORMAT:
        if (m_pDevice) m_pDevice->Format(0, param(msg, 0) != 0);
        break;
    case CMD_DISPLAY:
        OnDisplay(param(msg, 0));
        break;
    case CMD_TAKEPHOTO:
        video_record_takephoto(1);
        break;
    case CMD_POWEROFF:
        DBG_INFO(kPath, "CMD_POWEROFF");
        if (getSysStatus()->dbgLogSecret) logger::Write("CMD_POWEROFF", "OnPowerOff start");
        // The park time-out and card-missing threads post this command instead of calling
        // OnPowerOff, so their shutdowns run on this task's thread.
        OnPowerOff(param(msg, 0));
        break;
    case CMD_ADAS:
        DBG_INFO(kPath, "CMD_ADAS");
        break;
    case CMD_OPER_CHANGE:
        OnOperChange(param(msg, 0));
        break;
    default:
        break;
    }
    return 0;
}

int CMainTask::OnProcess(int id, int type, intptr_t p2, intptr_t p3) {
    switch (id) {
    case MSG_SDCARDFORMAT_NOTIFY:
        OnFormatResult(static_cast<int>(p2));
        break;
    case MSG_SDCORD_ERROR:
        if (!getNandConfig()->exfatFormat) CSound::get()->Send("10.wav", SND_NOR);
        break;
    case MSG_SDCORD_MOUNT_RO:
        // Lets the next OnPowerOff release the file manager again; while the flag is set it skips
        // fs_manage_deinit.
        m_ManagerReleased = false;
        break;
    case MSG_SDCORD_CHANGE:
        DBG_INFO(kPath, "MSG_SDCORD_CHANGE");
        OnSdcardChanged(static_cast<int>(p3));
        break;
    case MSG_USB_EVENT:
        OnUSB(id, type, p2, p3);
        break;
    case MSG_USER_MDPROCESSOR:
        DBG_INFO(kPath, "MSG_USER_MDPROCESSOR");
        video_record_attach_user_mdprocessor(reinterpret_cast<VPUMDProcessor*>(p2), reinterpret_cast<MDAttributes*>(p3));
        break;
    case MSG_FS_NOTIFY:
        // p2 is a heap path whose ownership passes to OnFileNotify, so it must not be used after
        // this call.
        OnFileNotify(reinterpret_cast<char*>(p2), static_cast<int>(p3));
        break;
    case MSG_MODE_CHANGE_NOTIFY:
        OnMode(id, type, p2, p3);
        break;
    case MSG_VIDEO_START:
        OnVideoStart();
        break;
    case MSG_VIDEO_STOP:
        Environment::SetMode(ENV_MODE_NONE);
        break;
    default:
        break;
    }
    return 0;
}

// A format ends in a reboot whatever its result; only a good one gets the settings back.
void CMainTask::OnFormatResult(int result) {
    DBG_INFO(kPath, "MSG_SDCARDFORMAT_NOTIFY: %s", result < 0 ? "FAIL" : "SUCCESS");
    // Zero counts as success: a result of 0 restores the settings and reboots, -1 only reboots.
    if (result >= 0) {
        Environment::m_FlagFormat = true;
        envRestore();
    }
    if (getSysStatus()->dbgLogSecret) logger::Write("POWER", "FORMAT-REBOOT");
    OnPowerOff(SYSTEM_QUIT_REASON_REBOOT);
}

// The pipeline has started: drive or park by the ignition.
int CMainTask::OnVideoStart() {
    DBG_INFO(kPath, "MSG_VIDEO_START");
    if (Environment::g_pwk_touch) Environment::g_pwk_touch = false;
    if (!getSysStatus()->systemACC) {
        CTask::PostMessage(TASK_KEY_GUI, CMD_NOTIFY, MSG_TOPARK_READY, 0, 0, 0);
        // Switches GPS off, queues the state to the encoder task and restarts the park time-out.
        OnOperChange(SS_OPER_TOPARK);
        DBG_INFO(kPath, "SOUND_PARK");
        CSound::get()->Send("05.wav", SND_NOR);
        return 0;
    }
    OnOperChange(SS_OPER_TODRIVE);
    DBG_INFO(kPath, "SOUND_DRIVE");
    // The drive state is already set by now; a format only silences the prompt.
    if (format_under_way()) return 0;
    // After a parking period with event or motion files the desktop says so instead, unless
    // the screen is off for heat.
    const bool quiet_park = Environment::m_event_count == 0 && Environment::m_motion_count == 0;
    // For example, 2 event files and 0 motion files make quiet_park false, so the prompt plays
    // only in thermal LCD mode.
    if (quiet_park || Environment::m_ThermalLCDMode) CSound::get()->Send("04.wav", SND_NOR);
    return 0;
}
