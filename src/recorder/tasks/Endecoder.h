#pragma once
// The encoder-control task (queue key 10030): runs the camera pipeline's life cycle on the
// system's requests (start, stop, restart, camera changes), attaches parking motion
// detection, makes the main task's operating-state requests final and starts the recording
// files, turns collision, motion and manual requests into event files, sets the clock from
// GPS time, and keeps the stamp's time text running once a second.
// Commands come on two roads, both handled on the task's own thread: its task queue
// (PostMessage to 10030) and its own command queue (QMessage, from any thread, which may
// block the caller up to 5 s). The main task creates, starts and owns it.

#include "framework/base/Task.h"
#include "framework/helper/ClockTimer.h"
#include "framework/helper/ThreadEx.h"
#include "recorder/tasks/CommandQueue.h"

#include <ctime>
#include <memory>

class CEndecoder : public CTask {
public:
    explicit CEndecoder(int key);
    ~CEndecoder() override;

    int OnCreate() override;
    void OnDestroy() override;
    int OnInit() override;
    int OnExit() override;
    int OnWork() override;
    void OnIdle() override;
    int OnMessage(const CMessage* msg) override;

    // Queues for the task's OnWork and waits as CCommandQueue says.
    void QMessage(int command, int parameter);

    int OnOperProcess(int request);
    // Event requests; the parameter is not used. Each is taken only more than 2 whole seconds
    // after the last one taken of any kind, while recording, in its modes.
    int OnCollision(int);
    int OnCamcorder(int);
    int OnMotion(int);
    int OnBufferReady(int ready);
    int OnCameraChanged(int status, int videotype);
    // One refresh of the stamp's time text while the pipeline is open.
    int OnGeneratMark();

    int OnPreDriveOper() { return 1; }
    int OnPostDriveOper() { return 1; }
    int OnPreParkOper() { return 1; }
    int OnPostParkOper() { return 0; }

    // Runs a command through the shell runner; true when its status is 0.
    static bool executeCommandAsync(const char* command);

    // One kind of event request (collision, motion, manual).
    struct EventRule;

private:
    int OnStart();
    int OnStop();
    int OnRestart();
    int OnWmarkTimer(void*);
    int OnUvcMDThread(void*);
    int OnEvent(const EventRule& rule);
    void HandleQueued(const _QMsg& entry);

    CCommandQueue m_Queue;
    std::unique_ptr<CThreadEx> m_UvcMDThread;
    std::unique_ptr<CThreadEx> m_WmarkThread;
    std::unique_ptr<CClockTimer> m_WmarkTimer;
    time_t m_LastEventTime = 0;   // task thread only
};
