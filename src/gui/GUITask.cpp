/*
 * Carries notifications from the task's queue to the desktop window and, in drive mode, on to the
 * network side. OnMessage unpacks the event id and two arguments, sends them through the desktop
 * and, while the network status is set, also gives them to OnProcess, which filters them and
 * broadcasts what is left.
 */
#include "gui/GUITask.h"

#include "framework/helper/Debug.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "gui/QDesktop.h"
#include "recorder/recorder_hooks.h"
#include "recorder/tasks/TaskCommands.h"

#include <new>

namespace {
constexpr const char* kPath = "vexmora/gui/tuvo/GUITask";
constexpr int OKNCMD_BROADCAST_EVENT = 9;
}  // namespace

CGUITask::CGUITask(int key) {
    OnCreate();
    SetMsgQueue(key);
}

CGUITask::~CGUITask() { OnDestroy(); }

int CGUITask::OnCreate() {
    CTask::OnCreate();
    SetClassname(kPath);
    // A further call keeps the desktop that exists, so there is one per task.
    if (m_pDesktop) return 0;
    m_pDesktop = new (std::nothrow) CQDesktop();
    if (!m_pDesktop) {
        DBG_ERROR(kPath, "Cannot allocate CDesktop()");
        return -1;
    }
    m_pDesktop->Create();
    return 0;
}

void CGUITask::OnDestroy() { CTask::OnDestroy(); }
int CGUITask::OnInit() { return CTask::OnInit(); }
int CGUITask::OnExit() { return CTask::OnExit(); }

int CGUITask::OnWork() {
    CTask::OnWork();
    CThread::Sleep(15);
    return 0;
}

void CGUITask::OnIdle() { CTask::OnIdle(); }

int CGUITask::OnMessage(const CMessage* msg) {
    if (!msg) return -1;
    CTask::OnMessage(msg);
    switch (msg->GetCommand()) {
    case CMD_NOTIFY:
    case CMD_CAMCHANGED: {
        const int id = static_cast<int>(msg->GetParameter(0));
        const intptr_t p2 = msg->GetParameter(2), p3 = msg->GetParameter(3);
        if (m_pDesktop) m_pDesktop->Send(id, p2, p3);
        if (getSysStatus()->netStatus) OnProcess(id, p2, p3);
        break;
    }
    case CMD_DEBUG:
        DBG_INFO(kPath, "CMD_DEBUG");
        break;
    default:
        break;
    }
    return 0;
}

HWND CGUITask::GetHandle() const { return m_pDesktop ? m_pDesktop->GetHandle() : HWND_INVALID; }

int CGUITask::OnProcess(int msg, intptr_t p2, intptr_t p3) {
    // The filter is a range over the message ids, both ends included, so an id inserted between
    // them is forwarded too.
    if (msg < MSG_GPSFIXED || msg > MSG_THERMAL_LCD) return 0;
    if (Environment::GetOper() != SS_OPER_DRIVE) return 0;
    if (Environment::m_bool_desktop_sd_format || Environment::m_bool_desktop_sd_exformat) return 0;
    // The event goes out as three ints, so an argument wider than int loses its upper bits here.
    int event[3] = {msg, static_cast<int>(p2), static_cast<int>(p3)};
    oKarnCore_Command(OKNCMD_BROADCAST_EVENT, event, sizeof event);
    return 0;
}
