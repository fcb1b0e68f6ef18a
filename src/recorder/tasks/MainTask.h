#pragma once
// The main task (queue key 10000): owner of the encoder-control and device tasks, receiver of
// every event of the API channel, and the place where the operating state (drive, park, menu)
// is chosen, the recording mode follows the file manager's reports, the card's presence is
// answered and every power-off request ends.
// Constructed on the main thread during start-up (its creation also creates the two tasks it
// owns); every handler runs on its own thread, except the bodies of its park-timeout and
// card-missing threads. The encoder-control task is reachable from everywhere through
// GetEncoder while the main task lives.

#include "framework/base/Application.h"
#include "framework/helper/ThreadEx.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class CDevice;
class CEndecoder;

class CMainTask : public CApplication {
public:
    explicit CMainTask(int key);
    ~CMainTask() override;

    int OnCreate() override;
    void OnDestroy() override;
    int OnInit() override;
    int OnExit() override;
    int OnWork() override;
    void OnIdle() override;
    int OnMessage(const CMessage* msg) override;

    static CEndecoder* GetEncoder();

    // One event of the API channel.
    int OnProcess(int id, int type, intptr_t p2, intptr_t p3);

    // Operating states and file notifications.
    int OnOperChange(int request);
    int OnPreDriveOper() { return 1; }
    int OnPreParkOper() { return 1; }
    int OnPostDriveOper();   // cancels the park time-out
    int OnPostParkOper();    // starts it again, counting from now
    int OnCameraChanged(int status, int videotype);
    // Frees a non-null path, whatever the code.
    int OnFileNotify(char* path, int code);
    int OnMode(int, int, intptr_t, intptr_t) { return 0; }
    int OnUSB(int, int, intptr_t, intptr_t) { return 0; }
    int OnDisplay(int) { return 0; }

    // Power-off and the card's presence.
    int OnPowerOff(int reason);
    int OnSdcardChanged(int present);

private:
    int OnParkTimeOut(void*);
    int OnSdcardChangedCB(void*);
    int OnVideoStart();
    void OnFormatResult(int result);
    void WriteBoardAttributes(int reason);

    std::mutex m_PowerOffMutex;
    std::unique_ptr<CDevice> m_pDevice;
    std::unique_ptr<CEndecoder> m_Encoder;   // the one m_pEndecoder names while this task lives
    std::unique_ptr<CThreadEx> m_ParkTimeOut;
    std::unique_ptr<CThreadEx> m_SdcardChanged;
    // Remembered at the first ready card of the run: a pending format keeps recording off.
    bool m_FormatFlagKnown = false;
    bool m_FormatPending = false;
    // The file manager was released by a power-off and not started since.
    std::atomic<bool> m_ManagerReleased{false};

    static std::atomic<CEndecoder*> m_pEndecoder;   // for everyone else
};
