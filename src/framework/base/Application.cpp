/*
 * Passes the task hooks on to CTask, adding a class name and a result for null messages.
 */
#include "framework/base/Application.h"

CApplication::CApplication() { OnCreate(); }

CApplication::CApplication(int key) {
    // OnCreate runs the base set-up first; the queue is attached after it.
    OnCreate();
    SetMsgQueue(key);
}

CApplication::~CApplication() { OnDestroy(); }

int CApplication::OnCreate() {
    CTask::OnCreate();
    SetClassname("vexmora/base/Application");
    return 0;
}

void CApplication::OnDestroy() { CTask::OnDestroy(); }

int CApplication::OnInit() { return CTask::OnInit(); }

int CApplication::OnExit() { return CTask::OnExit(); }

int CApplication::OnWork() { return CTask::OnWork(); }

void CApplication::OnIdle() { CTask::OnIdle(); }

int CApplication::OnMessage(const CMessage* msg) {
    // CTask sees the message even when it is null, and its result is dropped.
    CTask::OnMessage(msg);
    return msg ? 0 : -1;
}
