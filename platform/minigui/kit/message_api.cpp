// The kit's message calls: posting, sending across threads, the loop and dispatching.

#include "board/clock.h"
#include "kit/Dispatch.h"
#include "kit/KitState.h"
#include "kit/Screen.h"
#include "minigui/window.h"

#include <algorithm>

namespace {

// The kit's own root window: key messages go on to the registered main window while the
// screen is on.
int DesktopProc(HWND, int message, WPARAM wparam, LPARAM lparam) {
    if (message >= MSG_FIRSTKEYMSG && message <= MSG_LASTKEYMSG) {
        HWND target;
        {
            CKitState& kit = CKitState::Get();
            std::lock_guard<std::mutex> held(kit.lock);
            // The handle is copied out so that the lock is free again when PostMessage takes it;
            // kit.lock is not recursive.
            target = kit.registeredMain;
        }
        if (target && CScreen::Get().ScreenOn()) PostMessage(target, message, wparam, lparam);
    }
    return 0;
}

// Two zeros mean no filter. Otherwise both ends of the range are included.
bool InFilter(int message, int lo, int hi) {
    return (lo == 0 && hi == 0) || (message >= lo && message <= hi);
}

// The caller holds kit.lock. The notify wakes the owning thread whether it waits in PeekMessageEx
// or, for an answer, in SendMessage.
int PostTo(const std::shared_ptr<CThreadQueue>& q, HWND hwnd, int message, WPARAM wparam,
           LPARAM lparam) {
    if (!q || !q->alive) return ERR_MSG_CANTPOST;
    if (q->posted.size() >= CThreadQueue::kMaxPosted) return ERR_QUEUE_FULL;
    q->posted.push_back(MSG{hwnd, message, wparam, lparam, GetTickCount()});
    q->cv.notify_all();
    return ERR_OK;
}

// Fires the due timers of q. A callback runs with the lock released; a timer without one
// becomes MSG_TIMER in msg. Returns 1 when msg holds a timer message, 2 when a callback ran
// (the caller looks again), 0 when nothing was due.
int FireTimers(std::unique_lock<std::mutex>& held, const std::shared_ptr<CThreadQueue>& q,
               PMSG msg, int lo, int hi, UINT remove) {
    CKitState& kit = CKitState::Get();
    int64_t now = board_mono_ns();
    for (CKitTimer& t : kit.timers) {
        if (t.queue.lock() != q || t.dueNs > now) continue;
        // A timer without a callback needs a message to report it, so one outside the filter stays
        // due for a later call. Callback timers fire whatever the filter is.
        if (!t.proc && !InFilter(MSG_TIMER, lo, hi)) continue;
        // Copied because the callback runs unlocked and may change the timer list, after which t
        // may no longer be valid. For the same reason the function returns after one callback
        // instead of going on with the loop.
        HWND hwnd = t.hwnd;
        int id = t.id;
        TIMERPROC proc = t.proc;
        // A look without PM_REMOVE leaves the due time alone, so the same timer message is found
        // again by the next call.
        if (t.proc || (remove & PM_REMOVE)) {
            int64_t step = static_cast<int64_t>(t.period) * kTickNs;
            t.dueNs += step;
            // With a due time of 100 and a step of 10, a call at 105 sets 110 and keeps the
            // rhythm. A call at 137 finds 110 already past and sets 147.
            if (t.dueNs <= now) t.dueNs = now + step;   // a stalled loop does not get a burst
        }
        DWORD tick = static_cast<DWORD>(now / kTickNs);
        if (!proc) {
            *msg = MSG{hwnd, MSG_TIMER, static_cast<WPARAM>(id), static_cast<LPARAM>(tick), tick};
            return 1;
        }
        uint64_t serial = t.serial;
        BOOL keep;
        {
            CKitUnlock unlocked(held);
            keep = proc(hwnd, id, tick);
        }
        if (!keep) {
            // Removed, unless the callback re-armed it meanwhile.
            kit.timers.erase(std::remove_if(kit.timers.begin(), kit.timers.end(),
                                            [&](const CKitTimer& x) {
                                                // A timer armed again under the same window and id
                                                // carries another serial and so survives.
                                                return x.hwnd == hwnd && x.id == id && x.serial == serial;
                                            }),
                             kit.timers.end());
        }
        return 2;
    }
    return 0;
}

// Host deadline for the earliest timer of q, or false when q has none.
bool NextDeadline(const std::shared_ptr<CThreadQueue>& q, std::chrono::steady_clock::time_point* at) {
    CKitState& kit = CKitState::Get();
    bool any = false;
    int64_t due = 0;
    for (const CKitTimer& t : kit.timers) {
        if (t.queue.lock() != q) continue;
        if (!any || t.dueNs < due) due = t.dueNs;
        any = true;
    }
    if (!any) return false;
    int64_t left = due - board_mono_ns();
    // Rounds up to whole milliseconds: 1 ns left gives 1 ms and 1,500,000 ns gives 2 ms. Rounding
    // down would wake the loop before the timer is due and make it spin.
    int64_t ms = left <= 0 ? 0 : (left + 999999) / 1000000;
    *at = ms == 0 ? std::chrono::steady_clock::now() : board_deadline_ms(ms);
    return true;
}

}  // namespace

// Looks the procedure up under the lock but calls it without, because window procedures call back
// into functions that take kit.lock. The caller must therefore not hold it. A window that is gone
// gives ERR_INV_HWND, and one without a procedure gives 0.
int kit_call_proc(HWND hwnd, int message, WPARAM wparam, LPARAM lparam) {
    WNDPROC proc;
    if (hwnd == HWND_DESKTOP) {
        proc = DesktopProc;
    } else {
        CKitState& kit = CKitState::Get();
        std::lock_guard<std::mutex> held(kit.lock);
        CKitWindow* win = kit.Find(hwnd);
        if (!win) return ERR_INV_HWND;
        proc = win->proc;
    }
    return proc ? proc(hwnd, message, wparam, lparam) : 0;
}

// Answers one message sent by another thread and returns true if there was one. The lock is held
// on entry and on return but released while the procedure runs, so callers must check again
// whatever they knew about windows and queues.
bool kit_serve_sent(std::unique_lock<std::mutex>& held, const std::shared_ptr<CThreadQueue>& q) {
    if (q->sent.empty()) return false;
    std::shared_ptr<CSentMessage> item = q->sent.front();
    // Taken off before the call, because the procedure may itself serve this queue and would
    // otherwise run the same message twice.
    q->sent.pop_front();
    int result;
    {
        CKitUnlock unlocked(held);
        result = kit_call_proc(item->hwnd, item->message, item->wParam, item->lParam);
    }
    // The result is stored before done, and both under the lock, so the sender that sees done also
    // sees the result.
    item->result = result;
    item->done = true;
    CKitState::Get().Wake(item->sender);
    return true;
}

bool kit_take_paint(const std::shared_ptr<CThreadQueue>& q, PMSG msg, bool remove) {
    CKitWindow* win = CKitState::Get().NextToPaint(q.get());
    if (!win) return false;
    if (remove) {
        // Moves the invalid part over to painting, where BeginPaint picks it up. It is merged
        // rather than assigned, so a part taken earlier but not yet painted is kept. The union is
        // one enclosing rectangle: {0,0,10,10} and {20,0,30,10} give {0,0,30,10}. Without remove
        // nothing moves, and the window still needs painting.
        UnionRect(&win->painting, &win->painting, &win->invalid);
        win->paintingErase = win->paintingErase || win->invalidErase;
        SetRectEmpty(&win->invalid);
        win->invalidErase = false;
    }
    *msg = MSG{win->handle, MSG_PAINT, 0, 0, GetTickCount()};
    return true;
}

void kit_post_quit_to_desktop() {
    CKitState& kit = CKitState::Get();
    std::lock_guard<std::mutex> held(kit.lock);
    PostTo(kit.desktopQueue, HWND_DESKTOP, MSG_QUIT, 0, 0);
}

int PostMessage(HWND hwnd, int message, WPARAM wparam, LPARAM lparam) {
    CKitState& kit = CKitState::Get();
    std::lock_guard<std::mutex> held(kit.lock);
    if (hwnd != HWND_DESKTOP && !kit.Find(hwnd)) return ERR_INV_HWND;
    return PostTo(kit.QueueOf(hwnd), hwnd, message, wparam, lparam);
}

int PostQuitMessage(HWND hwnd) {
    CKitState& kit = CKitState::Get();
    std::lock_guard<std::mutex> held(kit.lock);
    std::shared_ptr<CThreadQueue> q;
    if (hwnd == HWND_DESKTOP) {
        // For the desktop handle the quit goes to the calling thread's own queue; for a window it
        // goes to the thread that owns it.
        q = kit.CurrentQueue();
    } else {
        CKitWindow* win = kit.Find(hwnd);
        if (!win) return ERR_INV_HWND;
        q = win->queue;
    }
    return PostTo(q, hwnd, MSG_QUIT, 0, 0);
}

// Within the window's own thread this is a plain call of the procedure. Otherwise the message is
// put in the target's sent list and the caller sleeps on its own queue until kit_serve_sent marks
// it done and wakes it.
int SendMessage(HWND hwnd, int message, WPARAM wparam, LPARAM lparam) {
    CKitState& kit = CKitState::Get();
    std::unique_lock<std::mutex> held(kit.lock);
    if (hwnd != HWND_DESKTOP && !kit.Find(hwnd)) return ERR_INV_HWND;
    std::shared_ptr<CThreadQueue> target = kit.QueueOf(hwnd);
    if (!target || target->IsCurrentThread()) {
        held.unlock();
        return kit_call_proc(hwnd, message, wparam, lparam);
    }
    if (!target->alive) return ERR_MSG_CANTPOST;
    std::shared_ptr<CThreadQueue> me = kit.CurrentQueue();
    // Shared between the target's list and this frame, so it stays valid on both sides until each
    // has finished with it.
    auto item = std::make_shared<CSentMessage>();
    item->hwnd = hwnd;
    item->message = message;
    item->wParam = wparam;
    item->lParam = lparam;
    item->sender = me;
    target->sent.push_back(item);
    target->cv.notify_all();
    while (!item->done) {
        // Two threads sending to each other must not both stop: serve our own meanwhile.
        if (kit_serve_sent(held, me)) continue;
        me->cv.wait(held);
    }
    return item->result;
}

int SendNotifyMessage(HWND hwnd, int message, WPARAM wparam, LPARAM lparam) {
    {
        CKitState& kit = CKitState::Get();
        std::lock_guard<std::mutex> held(kit.lock);
        std::shared_ptr<CThreadQueue> target = kit.QueueOf(hwnd);
        if (hwnd != HWND_DESKTOP && !kit.Find(hwnd)) return ERR_INV_HWND;
        // Another thread's window gets a posted message, so the return value is the posting status
        // and not the procedure's result.
        if (target && !target->IsCurrentThread()) return PostTo(target, hwnd, message, wparam, lparam);
    }
    return kit_call_proc(hwnd, message, wparam, lparam);
}

// Each pass looks in a fixed order: sent messages, posted messages, timers, then painting.
// Whenever a procedure or callback has run, the pass starts again from the top, since the window
// or the queue may have gone while the lock was released.
BOOL PeekMessageEx(PMSG msg, HWND hwnd, int lo, int hi, BOOL wait, UINT remove) {
    if (!msg) return FALSE;
    CKitState& kit = CKitState::Get();
    std::unique_lock<std::mutex> held(kit.lock);
    std::shared_ptr<CThreadQueue> q = kit.CurrentQueue();
    for (;;) {
        if (hwnd != HWND_DESKTOP && !kit.Find(hwnd)) return FALSE;
        if (!q->alive) return FALSE;
        if (kit_serve_sent(held, q)) continue;

        for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
            if (!InFilter(it->message, lo, hi)) continue;
            *msg = *it;
            if (remove & PM_REMOVE) q->posted.erase(it);
            // MSG_QUIT is still copied to msg, but the FALSE ends a loop of the form while
            // (GetMessage(...)).
            return msg->message == MSG_QUIT ? FALSE : TRUE;
        }

        int fired = FireTimers(held, q, msg, lo, hi, remove);
        if (fired == 1) return TRUE;
        if (fired == 2) continue;

        // Painting comes last, so several invalidations made by earlier messages can end up in one
        // MSG_PAINT.
        if (InFilter(MSG_PAINT, lo, hi) && kit_take_paint(q, msg, (remove & PM_REMOVE) != 0))
            return TRUE;

        if (!wait) return FALSE;
        std::chrono::steady_clock::time_point at;
        // The wait ends at the earliest timer, or lasts until a notify when there is none. An
        // early wake-up is harmless because the loop tests everything again.
        if (NextDeadline(q, &at))
            q->cv.wait_until(held, at);
        else
            q->cv.wait(held);
    }
}

BOOL PeekMessage(PMSG msg, HWND hwnd, int lo, int hi, UINT remove) {
    return PeekMessageEx(msg, hwnd, lo, hi, FALSE, remove);
}

BOOL GetMessage(PMSG msg, HWND hwnd) {
    return PeekMessageEx(msg, hwnd, 0, 0, TRUE, PM_REMOVE);
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

int DispatchMessage(const MSG* msg) {
    if (!msg) return ERR_INV_HWND;
    if (msg->message != MSG_PAINT || msg->hwnd == HWND_DESKTOP)
        return kit_call_proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
    CKitState& kit = CKitState::Get();
    {
        std::lock_guard<std::mutex> held(kit.lock);
        CKitWindow* win = kit.Find(msg->hwnd);
        if (!win) return ERR_INV_HWND;
        // Tells BeginPaint to use the part that kit_take_paint set aside, not what has become
        // invalid since.
        win->inPaintDispatch = true;
    }
    int result = kit_call_proc(msg->hwnd, MSG_PAINT, msg->wParam, msg->lParam);
    std::lock_guard<std::mutex> held(kit.lock);
    // Looked up again because the procedure may have destroyed the window.
    CKitWindow* win = kit.Find(msg->hwnd);
    if (win) {
        // A procedure that did not paint has given up that part.
        win->inPaintDispatch = false;
        SetRectEmpty(&win->painting);
        win->paintingErase = false;
    }
    return result;
}
