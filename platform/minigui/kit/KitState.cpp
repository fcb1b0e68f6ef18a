/*
 * Keeps the tables that connect window handles, their owner threads' queues and the areas waiting
 * for paint. Invalidate spreads a changed rectangle to the windows affected and wakes their
 * queues; NextToPaint later finds such a window for one queue. Windows refer to each other by
 * handle, so walks up or down the tree look each one up and tolerate a missing one. Callers hold
 * the lock throughout, except for ThreadEnded, which takes it itself. Unlink removes one subtree,
 * while Reset drops the whole session and advances the generation so that threads get new queues.
 */
#include "kit/KitState.h"

#include <algorithm>
#include <cctype>

namespace {

// Each thread's queue; the holder tells the kit when the thread ends.
struct CQueueHolder {
    std::shared_ptr<CThreadQueue> queue;
    uint64_t generation = 0;
    // Runs at thread exit and takes the kit's lock through ThreadEnded, so a thread must not end
    // while holding it.
    ~CQueueHolder() {
        if (queue) CKitState::Get().ThreadEnded(queue);
    }
};
thread_local CQueueHolder t_Queue;

RECT Intersect(const RECT& a, const RECT& b) {
    RECT r;
    IntersectRect(&r, &a, &b);
    return r;
}

}  // namespace

CKitState& CKitState::Get() {
    static CKitState* state = new CKitState();   // never destroyed: threads may outlive statics
    return *state;
}

CKitWindow* CKitState::Find(HWND hwnd) const {
    auto it = windows.find(hwnd);
    return it == windows.end() ? nullptr : it->second.get();
}

std::shared_ptr<CKitWindow> CKitState::FindShared(HWND hwnd) const {
    auto it = windows.find(hwnd);
    return it == windows.end() ? nullptr : it->second;
}

// Handles count upwards, and Reset does not restart them, so an old handle fails in Find instead
// of naming a newer window.
HWND CKitState::NewHandle() {
    return m_NextHandle++;
}

std::shared_ptr<CThreadQueue> CKitState::CurrentQueue() {
    // A queue is replaced if the thread has none, if Reset has advanced the generation since, or
    // if it was stopped. Expired entries are pruned at the same moment, which keeps the list from
    // growing as threads come and go.
    if (!t_Queue.queue || t_Queue.generation != generation || !t_Queue.queue->alive) {
        t_Queue.queue = std::make_shared<CThreadQueue>(std::this_thread::get_id());
        t_Queue.generation = generation;
        queues.erase(std::remove_if(queues.begin(), queues.end(),
                                    [](const std::weak_ptr<CThreadQueue>& w) { return w.expired(); }),
                     queues.end());
        queues.push_back(t_Queue.queue);
    }
    return t_Queue.queue;
}

std::shared_ptr<CThreadQueue> CKitState::QueueOf(HWND hwnd) {
    // Before a desktop queue is set, the caller's own queue stands in for it.
    if (hwnd == HWND_DESKTOP) return desktopQueue ? desktopQueue : CurrentQueue();
    CKitWindow* win = Find(hwnd);
    return win ? win->queue : nullptr;
}

const CWindowClass* CKitState::FindClass(const std::string& name) const {
    std::string key = name;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto it = classes.find(key);
    return it == classes.end() ? nullptr : &it->second;
}

CKitWindow* CKitState::MainOf(CKitWindow* win) const {
    while (win && win->kind == CKitWindow::CONTROL) win = Find(win->parent);
    return win;
}

// Adds up the offsets on the way to the main window: a control at (10,20) inside one at (5,5)
// gives (15,25). A main window gives (0,0), as its rect is in screen coordinates and is left out.
POINT CKitState::OriginInMain(const CKitWindow* win) const {
    POINT p{0, 0};
    while (win && win->kind == CKitWindow::CONTROL) {
        p.x += win->rect.left;
        p.y += win->rect.top;
        win = Find(win->parent);
    }
    return p;
}

// Cuts the window's rectangle by each ancestor in turn: a control 100 wide at x 80 in a main
// window 120 wide keeps 80 to 120. A missing parent gives an empty rectangle. Hidden ancestors are
// not considered; VisibleChain answers that.
RECT CKitState::VisibleInMain(const CKitWindow* win) const {
    POINT o = OriginInMain(win);
    RECT r{o.x, o.y, o.x + win->Width(), o.y + win->Height()};
    const CKitWindow* cur = win;
    while (cur && cur->kind == CKitWindow::CONTROL) {
        const CKitWindow* parent = Find(cur->parent);
        if (!parent) return RECT{0, 0, 0, 0};
        POINT po = OriginInMain(parent);
        RECT pr{po.x, po.y, po.x + parent->Width(), po.y + parent->Height()};
        r = Intersect(r, pr);
        cur = parent;
    }
    return r;
}

// A chain that breaks before reaching a main window counts as not shown.
bool CKitState::VisibleChain(const CKitWindow* win) const {
    while (win) {
        if (!win->Visible()) return false;
        if (win->kind == CKitWindow::MAIN) return true;
        win = Find(win->parent);
    }
    return false;
}

bool CKitState::EnabledChain(const CKitWindow* win) const {
    while (win) {
        if (!win->Enabled()) return false;
        if (win->kind == CKitWindow::MAIN) return true;
        win = Find(win->parent);
    }
    return false;
}

void CKitState::Wake(const std::shared_ptr<CThreadQueue>& q) const {
    if (q) q->cv.notify_all();
}

void CKitState::InvalidateDown(CKitWindow* win, const RECT& rc, bool erase) {
    RECT client{0, 0, win->Width(), win->Height()};
    RECT r = Intersect(rc, client);
    if (IsRectEmpty(&r)) return;
    // The invalid part is one bounding rectangle, so (0,0,10,10) joined with (50,50,60,60) becomes
    // (0,0,60,60). Hidden windows are marked too; Collect passes over them.
    UnionRect(&win->invalid, &win->invalid, &r);
    win->invalidErase = win->invalidErase || erase;
    for (HWND h : win->children) {
        CKitWindow* child = Find(h);
        if (!child) continue;
        RECT cr = r;
        // Moves the rectangle into the child's coordinates: x 30 to 50 in the parent is 10 to 30
        // in a child whose left is 20. The child must erase, as its background was drawn over.
        OffsetRect(&cr, -child->rect.left, -child->rect.top);
        InvalidateDown(child, cr, true);
    }
    Wake(win->queue);
}

void CKitState::InvalidateAbove(CKitWindow* win, const RECT& rc) {
    for (HWND h : win->children) {
        CKitWindow* child = Find(h);
        if (!child) continue;
        RECT cr = rc;
        OffsetRect(&cr, -child->rect.left, -child->rect.top);
        InvalidateDown(child, cr, true);
    }
    // Later siblings at every level are drawn over this window.
    RECT r = rc;
    CKitWindow* cur = win;
    while (cur->kind == CKitWindow::CONTROL) {
        CKitWindow* parent = Find(cur->parent);
        if (!parent) break;
        // r has to be in the parent's coordinates before it is compared with siblings, whose rects
        // are given there. Each turn climbs one level, so siblings of the ancestors are covered as
        // well.
        OffsetRect(&r, cur->rect.left, cur->rect.top);
        auto it = std::find(parent->children.begin(), parent->children.end(), cur->handle);
        if (it != parent->children.end()) {
            for (++it; it != parent->children.end(); ++it) {
                CKitWindow* sib = Find(*it);
                if (!sib) continue;
                RECT sr = r;
                OffsetRect(&sr, -sib->rect.left, -sib->rect.top);
                InvalidateDown(sib, sr, true);
            }
        }
        cur = parent;
    }
}

void CKitState::Invalidate(CKitWindow* win, const RECT* rc, bool erase) {
    RECT client{0, 0, win->Width(), win->Height()};
    RECT r = rc ? Intersect(*rc, client) : client;
    if (IsRectEmpty(&r)) return;
    if (win->kind == CKitWindow::CONTROL && (win->exStyle & WS_EX_TRANSPARENT)) {
        // What shows through a transparent control is its parent's drawing: repaint that first.
        CKitWindow* parent = Find(win->parent);
        if (parent) {
            RECT pr = r;
            OffsetRect(&pr, win->rect.left, win->rect.top);
            // The parent's pass comes back down to this control through its children, so returning
            // here loses nothing. If the parent is a transparent control too, the call climbs once
            // more.
            Invalidate(parent, &pr, true);
            return;
        }
    }
    InvalidateDown(win, r, erase);
    // InvalidateDown has already marked the descendants; this call adds the later siblings.
    InvalidateAbove(win, r);
}

// Depth first, the window before its children, so a parent's drawing does not cover a child
// painted earlier. A hidden window ends the search of its whole subtree, while one owned by
// another queue is passed over but its children are still searched.
void CKitState::Collect(CKitWindow* win, const CThreadQueue* q, CKitWindow** found) {
    if (*found || !win->Visible()) return;
    if (win->queue.get() == q && !IsRectEmpty(&win->invalid)) {
        *found = win;
        return;
    }
    for (HWND h : win->children) {
        CKitWindow* child = Find(h);
        if (child) Collect(child, q, found);
        if (*found) return;
    }
}

CKitWindow* CKitState::NextToPaint(const CThreadQueue* q) {
    CKitWindow* found = nullptr;
    for (HWND h : mains) {
        CKitWindow* main = Find(h);
        if (main) Collect(main, q, &found);
        if (found) break;
    }
    return found;
}

void CKitState::Unlink(CKitWindow* win, std::vector<std::shared_ptr<CKitWindow>>* removed) {
    // Iterates over a copy, because each child's Unlink erases it from win->children. Descendants
    // therefore enter removed before their ancestors.
    for (HWND h : std::vector<HWND>(win->children)) {
        CKitWindow* child = Find(h);
        if (child) Unlink(child, removed);
    }
    HWND h = win->handle;
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [h](const CKitTimer& t) { return t.hwnd == h; }),
                 timers.end());
    if (capture == h) capture = 0;
    if (active == h) active = 0;
    if (registeredMain == h) registeredMain = 0;
    if (win->kind == CKitWindow::CONTROL) {
        CKitWindow* parent = Find(win->parent);
        if (parent) {
            auto& c = parent->children;
            c.erase(std::remove(c.begin(), c.end(), h), c.end());
            if (parent->focus == h) parent->focus = 0;
        }
    } else {
        mains.erase(std::remove(mains.begin(), mains.end(), h), mains.end());
    }
    auto it = windows.find(h);
    if (it != windows.end()) {
        // The record is handed over before it is erased, so removed keeps it alive for the caller
        // after the table forgets it.
        removed->push_back(it->second);
        windows.erase(it);
    }
}

void CKitState::ThreadEnded(const std::shared_ptr<CThreadQueue>& q) {
    std::lock_guard<std::mutex> held(lock);
    q->alive = false;
    for (auto& sent : q->sent) {
        // The result must be in place before the lock is released, as a waiting sender may then
        // read it. The -1 makes the send fail instead of waiting for a thread that is gone.
        sent->done = true;
        sent->result = -1;
        Wake(sent->sender);
    }
    q->sent.clear();
    q->posted.clear();
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [&q](const CKitTimer& t) {
                                    auto tq = t.queue.lock();
                                    // Timers whose queue no longer exists are dropped here as
                                    // well.
                                    return !tq || tq == q;
                                }),
                 timers.end());
}

// Takes no lock itself, so the caller must hold it. Waiting senders are failed as in ThreadEnded,
// and each queue is stopped before its own waiters wake, so they find alive already false. Window
// classes and the handle counter are left as they are.
void CKitState::Reset() {
    for (auto& w : queues) {
        auto q = w.lock();
        if (!q) continue;
        for (auto& sent : q->sent) {
            sent->done = true;
            sent->result = -1;
            Wake(sent->sender);
        }
        q->sent.clear();
        q->posted.clear();
        q->alive = false;
        q->cv.notify_all();
    }
    queues.clear();
    windows.clear();
    mains.clear();
    timers.clear();
    desktopQueue.reset();
    capture = active = registeredMain = 0;
    mouseHook = keyHook = nullptr;
    mouseHookContext = keyHookContext = nullptr;
    defaultRenderer = "classic";
    // Makes CurrentQueue reject the queues that threads still hold from before.
    ++generation;
}
