#pragma once
// The device task (queue key 10020): the SD card (insertion and removal, the asynchronous
// mount, the file manager's start, the format), the file manager's event callbacks, the power
// supply and battery reports, the power key's 3-second long press, the GPS module's power and
// the factory sound test. It creates and starts the sensor threads (uevents, vehicle monitor,
// G-sensor, GPS) and deletes them after its own thread has stopped.
// Commands come through its task queue (the mount callback, the factory page, the kernel's
// events) and its own command queue (QMessage: the main task's card check at start). The
// main task creates, starts and owns it; Format and Gps are called on the main task's thread.

#include "framework/base/Task.h"
#include "framework/helper/ThreadEx.h"
#include "recorder/tasks/CommandQueue.h"

class CGps;
class CGsensor;
class CMonitor;
class CUEventNotifier;

#include <memory>

class CDevice : public CTask {
public:
    explicit CDevice(int key);
    ~CDevice() override;

    int OnCreate() override;
    void OnDestroy() override;
    int OnInit() override;
    int OnExit() override;
    int OnWork() override;
    void OnIdle() override;
    int OnMessage(const CMessage* msg) override;

    // Queues for the task's OnWork and waits as CCommandQueue says.
    void QMessage(int command, int parameter);

    // Starts the file manager on the mounted card and tells the system. 1, or 0 when the
    // manager did not start.
    int InitFileManage();
    int OnSDCardMountChanged(int result);
    int OnSDCardChanged(int insert);
    int OnPowerSupplyChanged(int type, int value);
    int OnDisplayChanged(int status, int interface);
    int OnPowerKeyChanged(int key);
    int OnUSBChanged(int) { return 0; }
    int OnWifiChanged(int) { return 0; }
    int OnVoltageChanged(int) { return 0; }
    // The GPS module's supply, on entering drive (on) and park (off).
    int Gps(bool on);
    // Formats the card (asynchronously; MSG_SDCARDFORMAT_NOTIFY carries the result). 0.
    int Format(int fsArgument, bool factory);

    // The file manager's callbacks, on its threads: they only post messages or notify.
    static void sdcard_mount_callback(int result);
    static void fsfile_event_callbak(int code, void* path, void* extra);
    static void sdcard_format_notifyback(void* user, int result);

private:
    int OnPowerKeyCB(void*);

    int m_BatteryLevel = 1;
    std::unique_ptr<CThreadEx> m_PowerKey;
    std::unique_ptr<CUEventNotifier> m_pUEvent;
    std::unique_ptr<CGsensor> m_pGsensor;
    std::unique_ptr<CGps> m_pGps;
    std::unique_ptr<CMonitor> m_pMonitor;
    CCommandQueue m_Queue;
};
