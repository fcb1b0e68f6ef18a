#pragma once
// Keeps the hardware watchdog armed: a 5-second time-out, refreshed every 3 seconds for as
// long as the process runs, so that a hung or dead process resets the board. The start-up
// code takes the singleton with get() and starts it first. On the host "/dev/watchdog" is
// the sandbox's device file, handled by the board's device requests, never the host's.

#include "framework/base/Thread.h"

class CWatchdog : public CThread {
public:
    // The program's watchdog, constructed (not started) on the first call.
    static CWatchdog* get();

    // A watchdog of its own; the program uses get(), tests make their own.
    CWatchdog();
    ~CWatchdog() override;
    CWatchdog(const CWatchdog&) = delete;
    CWatchdog& operator=(const CWatchdog&) = delete;

    // Opens the device and sets the time-out. 0, or -1 after "open /dev/watchdog failed" or
    // "ioctl error".
    int Open();
    // One refresh. 0, or -1 after "ioctl error".
    int Kick();
    // Closes the device without a magic close, so the board still resets if nothing kicks.
    void Close();

protected:
    int OnCreate() override;
    void OnDestroy() override;
    int OnInit() override;
    int OnExit() override;
    void Run() override;

private:
    int m_fd = -1;
    int m_TimeOut = 5;

    static bool m_flag;
    static CWatchdog* m_pWatchdog;
};
