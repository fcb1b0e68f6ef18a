#pragma once
// The kit's input thread: waits on the input engine (and on its own wake-up and signal
// descriptors), turns pointer and key changes into messages, runs the hooks and posts each
// message to the owner thread of the window it is for. It also serves snapshot requests. A press captures the pointer for the
// window pressed until the release; a disabled window, or one inside a disabled window, gets
// nothing (the hook still sees the touch).

#include "minigui/ial.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class CInputThread {
public:
    static CInputThread& Get();
    CInputThread(const CInputThread&) = delete;
    CInputThread& operator=(const CInputThread&) = delete;

    // Starts the loop over input; signalFd is read for SIGINT/SIGTERM bytes (-1 for none).
    bool Start(INPUT* input, int signalFd);
    void Stop();

    // Events the loop has finished delivering (the dummy engine's idle wait).
    uint64_t Delivered();
    bool WaitDelivered(uint64_t count, int timeoutMs);

    // Routes one pointer state in screen coordinates (the loop's own step, open for tests).
    void RoutePointer(int x, int y, int buttons);

private:
    CInputThread() = default;
    void Run();
    void RouteKeys(const char* state, int count);
    void Deliver(int message, int x, int y, int buttons);
    void OnSignal();

    std::mutex m_Lock;
    std::condition_variable m_Cv;
    std::thread m_Thread;
    INPUT* m_Input = nullptr;
    int m_WakePipe[2] = {-1, -1};
    int m_SignalFd = -1;
    bool m_Stop = false;
    uint64_t m_Delivered = 0;
    int64_t m_QuitAtNs = 0;       // host time a quit signal came, 0 for none

    // Only the loop's thread touches these.
    int m_LastX = -1;
    int m_LastY = -1;
    int m_LastButtons = 0;
    char m_Keys[256] = {};
};
