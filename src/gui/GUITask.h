#pragma once
// The GUI task (queue key 10010): the one road from the framework's threads into the windowing
// kit. Its thread turns each notification into MSG_DESKTOP_PROCESS posted to the live-view
// desktop, whose procedure then runs on the main thread; it never calls a window procedure
// itself. The task builds the desktop while it is constructed, on the main thread, before its
// queue exists and before its thread runs: the desktop's creation runs the rest of the
// start-up (Main constructs the task, then starts its thread).

#include "framework/base/Task.h"
#include "minigui/common.h"

class CQDesktop;

class CGUITask : public CTask {
public:
    explicit CGUITask(int key);
    ~CGUITask() override;

    int OnCreate() override;   // -1 when the desktop cannot be allocated
    void OnDestroy() override;
    int OnInit() override;
    int OnExit() override;
    int OnWork() override;     // one framework step, then 15 ms of sleep
    void OnIdle() override;
    int OnMessage(const CMessage* msg) override;

    // The desktop's window, which the main thread's loop pumps; HWND_INVALID without one.
    HWND GetHandle() const;
    // The phone-link forward of the GPS, camera and thermal events in drive. 0.
    int OnProcess(int msg, intptr_t p2, intptr_t p3);

private:
    CQDesktop* m_pDesktop = nullptr;   // made here, never deleted
};
