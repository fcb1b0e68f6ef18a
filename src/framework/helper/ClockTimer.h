#pragma once
// A periodic or one-shot tick that one thread waits for and another may cancel; every
// expiration is handed out by exactly one Wait, also to a late waiter. Periods and time-outs
// run on the program's (scaled) clock. Owns its three descriptors.

#include <atomic>
#include <cstdint>

class CClockTimer {
public:
    CClockTimer();
    ~CClockTimer();
    CClockTimer(const CClockTimer&) = delete;
    CClockTimer& operator=(const CClockTimer&) = delete;

    // False for 0 ms, an unusable timer or one that already runs.
    bool Start(uint32_t ms, bool autoReload);
    // Disarms and releases a waiter (whose Wait answers false). False only when disarming
    // failed.
    bool Stop();
    // True for one expiration (a pending one at once); false on time-out, stop or error.
    // ms < 0 waits without limit.
    bool Wait(int ms);
    bool IsRunning() const { return m_running; }
    void Destroy();

private:
    std::atomic<uint64_t> m_fired{0};
    int m_timer = -1;
    int m_poll = -1;
    int m_event = -1;
    std::atomic<bool> m_running{false};
};
