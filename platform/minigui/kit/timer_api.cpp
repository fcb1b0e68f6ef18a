// The kit's timers: periods in ticks of 10 ms of virtual time (the clock seam), run by the
// loop of the thread that serves the timer's window.

#include "board/clock.h"
#include "kit/KitState.h"
#include "minigui/window.h"

#include <algorithm>

namespace {

// Keeps the kit's timers in one list under the kit's lock, with one entry per window and id.
// Setting or resetting a timer computes its due time from the monotonic clock and wakes the queue
// that serves the window. Nothing is fired here; the entries only record when they are due and for
// which queue.
constexpr size_t kMaxTimers = 256;

// The caller must hold the kit's lock, and the pointer is good only until the list changes.
CKitTimer* FindTimer(CKitState& kit, HWND hwnd, int id) {
    for (CKitTimer& t : kit.timers)
        if (t.hwnd == hwnd && t.id == id) return &t;
    return nullptr;
}

}  // namespace

DWORD GetTickCount(void) {
    return static_cast<DWORD>(board_mono_ns() / kTickNs);
}

BOOL SetTimerEx(HWND hwnd, int id, unsigned int speed, TIMERPROC proc) {
    CKitState& kit = CKitState::Get();
    std::lock_guard<std::mutex> held(kit.lock);
    if (hwnd != HWND_DESKTOP && !kit.Find(hwnd)) return FALSE;
    // An id already in use is refused, not restarted; ResetTimerEx is the call for that.
    if (FindTimer(kit, hwnd, id) || kit.timers.size() >= kMaxTimers) return FALSE;
    std::shared_ptr<CThreadQueue> q = kit.QueueOf(hwnd);
    if (!q || !q->alive) return FALSE;
    CKitTimer t;
    t.hwnd = hwnd;
    t.id = id;
    // A speed of 0 becomes one tick, so the period is never zero.
    t.period = std::max(1u, speed);
    t.proc = proc;
    t.queue = q;
    t.dueNs = board_mono_ns() + static_cast<int64_t>(t.period) * kTickNs;
    t.serial = kit.nextSerial++;
    kit.timers.push_back(t);
    kit.Wake(q);
    return TRUE;
}

BOOL SetTimer(HWND hwnd, int id, unsigned int speed) {
    return SetTimerEx(hwnd, id, speed, nullptr);
}

BOOL ResetTimerEx(HWND hwnd, int id, unsigned int speed, TIMERPROC proc) {
    CKitState& kit = CKitState::Get();
    std::lock_guard<std::mutex> held(kit.lock);
    CKitTimer* t = FindTimer(kit, hwnd, id);
    if (!t) return FALSE;
    t->period = std::max(1u, speed);
    t->proc = proc;
    t->dueNs = board_mono_ns() + static_cast<int64_t>(t->period) * kTickNs;
    // A reset timer gets a new serial, as if it had just been set.
    t->serial = kit.nextSerial++;
    // The timer holds its queue weakly, so it does not keep the queue of a finished thread alive.
    kit.Wake(t->queue.lock());
    return TRUE;
}

// An id of 0 removes all the window's timers; the result is how many went.
int KillTimer(HWND hwnd, int id) {
    CKitState& kit = CKitState::Get();
    std::lock_guard<std::mutex> held(kit.lock);
    size_t before = kit.timers.size();
    kit.timers.erase(std::remove_if(kit.timers.begin(), kit.timers.end(),
                                    [&](const CKitTimer& t) {
                                        return t.hwnd == hwnd && (id == 0 || t.id == id);
                                    }),
                     kit.timers.end());
    return static_cast<int>(before - kit.timers.size());
}

BOOL IsTimerInstalled(HWND hwnd, int id) {
    CKitState& kit = CKitState::Get();
    std::lock_guard<std::mutex> held(kit.lock);
    return FindTimer(kit, hwnd, id) ? TRUE : FALSE;
}
