/*
 * Runs a loop that waits for engine input, signals and a wake-up pipe, then turns state changes
 * into posted messages. Pointer states pass through RoutePointer, which compares them with the
 * previous state, and Deliver, which picks the window under the kit's lock and calls the hook and
 * PostMessage without it. Key states are compared in the same way in RouteKeys. After each handled
 * round the loop raises a counter, which WaitDelivered sleeps on. Start must set up the pipe and
 * the remembered state before the thread exists, and Stop must join it before closing the pipe.
 */
#include "kit/InputThread.h"

#include "board/power.h"
#include "kit/Dispatch.h"
#include "kit/KitState.h"
#include "kit/Screen.h"
#include "kit/SnapshotWatch.h"
#include "minigui/control.h"
#include "minigui/window.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

// Runs on the input thread and may change the position in place; RoutePointer clamps to the screen
// afterwards.
void (*__mg_ial_change_mouse_xy_hook)(int* x, int* y) = nullptr;

namespace {

// After a quit signal the InitGUI thread's loop ends and the program returns; should it be
// stuck elsewhere, the process ends here as the board's kit would.
constexpr int64_t kQuitGraceNs = 3'000'000'000;

// Monotonic time, so setting the wall clock cannot shorten or stretch the quit grace period.
int64_t HostNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The deepest shown window under (x, y) and whether it may take the event. Statics without
// SS_NOTIFY are looked through.
struct CHit {
    HWND hwnd = 0;
    bool deliverable = false;
    POINT client{0, 0};
};

bool TakesPointer(const CKitWindow* w) {
    if (w->className == CTRL_STATIC) return (w->style & SS_NOTIFY) != 0;
    return true;
}

// Both lists are bottom first, so walking them backwards meets the topmost window first. The first
// main window containing the point ends the search, even if it is disabled, so a touch does not
// fall through to one below. With a main window at (100,50) and a child at (10,20), screen point
// (115,80) becomes (15,30) and then (5,10).
CHit HitTest(CKitState& kit, int x, int y) {
    CHit hit;
    for (auto it = kit.mains.rbegin(); it != kit.mains.rend(); ++it) {
        CKitWindow* main = kit.Find(*it);
        if (!main || !main->Visible() || !PtInRect(&main->rect, x, y)) continue;
        CKitWindow* cur = main;
        POINT p{x - main->rect.left, y - main->rect.top};
        for (bool deeper = true; deeper;) {
            deeper = false;
            for (auto c = cur->children.rbegin(); c != cur->children.rend(); ++c) {
                CKitWindow* child = kit.Find(*c);
                if (!child || !child->Visible() || !TakesPointer(child) || !PtInRect(&child->rect, p.x, p.y))
                    continue;
                p.x -= child->rect.left;
                p.y -= child->rect.top;
                cur = child;
                deeper = true;
                break;
            }
        }
        hit.hwnd = cur->handle;
        hit.deliverable = kit.EnabledChain(cur);
        hit.client = p;
        return hit;
    }
    return hit;
}

// The result is not clipped: during a drag outside a captured window it can be negative or beyond
// the window's size. The parent chain of win must reach a main window.
POINT ClientOf(CKitState& kit, CKitWindow* win, int x, int y) {
    CKitWindow* main = kit.MainOf(win);
    POINT o = kit.OriginInMain(win);
    return POINT{x - main->rect.left - o.x, y - main->rect.top - o.y};
}

}  // namespace

CInputThread& CInputThread::Get() {
    static CInputThread* thread = new CInputThread();
    return *thread;
}

bool CInputThread::Start(INPUT* input, int signalFd) {
    if (m_Thread.joinable()) return false;
    // Non-blocking, so the loop can drain the pipe until read finds nothing left.
    if (pipe2(m_WakePipe, O_CLOEXEC | O_NONBLOCK) < 0) return false;
    m_Input = input;
    m_SignalFd = signalFd;
    m_Stop = false;
    m_QuitAtNs = 0;
    m_LastX = m_LastY = -1;
    m_LastButtons = 0;
    memset(m_Keys, 0, sizeof m_Keys);
    m_Thread = std::thread(&CInputThread::Run, this);
    return true;
}

// The flag is set before the byte is written, so the woken loop finds it on its next pass. The
// thread joins before the descriptors close, as the loop still waits on them until then. A hook
// must not call this, because a thread cannot join itself.
void CInputThread::Stop() {
    if (!m_Thread.joinable()) return;
    {
        std::lock_guard<std::mutex> held(m_Lock);
        m_Stop = true;
    }
    char b = 1;
    (void)!write(m_WakePipe[1], &b, 1);
    m_Thread.join();
    close(m_WakePipe[0]);
    close(m_WakePipe[1]);
    m_WakePipe[0] = m_WakePipe[1] = -1;
    m_Input = nullptr;
}

uint64_t CInputThread::Delivered() {
    std::lock_guard<std::mutex> held(m_Lock);
    return m_Delivered;
}

// count is a running total that Start does not reset: read Delivered first, then wait for that
// value plus the number of new rounds expected.
bool CInputThread::WaitDelivered(uint64_t count, int timeoutMs) {
    std::unique_lock<std::mutex> held(m_Lock);
    return m_Cv.wait_for(held, std::chrono::milliseconds(timeoutMs), [&] { return m_Delivered >= count; });
}

void CInputThread::Deliver(int message, int x, int y, int buttons) {
    CKitState& kit = CKitState::Get();
    HWND target = 0;
    bool deliverable = false;
    POINT client{0, 0};
    MSGHOOK hook;
    void* context;
    {
        std::lock_guard<std::mutex> held(kit.lock);
        CKitWindow* cap = kit.capture ? kit.Find(kit.capture) : nullptr;
        // A press is hit-tested afresh even if a capture is left over; moves and the release
        // follow the captured window wherever the pointer is.
        if (message != MSG_LBUTTONDOWN && cap) {
            target = cap->handle;
            deliverable = kit.VisibleChain(cap) && kit.EnabledChain(cap);
            client = ClientOf(kit, cap, x, y);
        } else {
            CHit hit = HitTest(kit, x, y);
            target = hit.hwnd;
            deliverable = hit.deliverable;
            client = hit.client;
        }
        // Pressing a disabled window or empty screen clears the capture, so the following moves
        // are hit-tested one by one.
        if (message == MSG_LBUTTONDOWN) kit.capture = deliverable ? target : 0;
        if (message == MSG_LBUTTONUP) kit.capture = 0;
        hook = kit.mouseHook;
        context = kit.mouseHookContext;
    }
    WPARAM keys = (buttons & IAL_MOUSE_LEFTBUTTON ? KS_LEFTBUTTON : 0) |
                  (buttons & IAL_MOUSE_RIGHTBUTTON ? KS_RIGHTBUTTON : 0);
    // The hook gets screen coordinates, the posted message client ones. HOOK_STOP drops the
    // message, but the capture change above stays.
    if (hook && hook(context, target, message, keys, MAKELONG(x, y)) == HOOK_STOP) return;
    // The WORD casts keep the low 16 bits, so a client x of -3 travels as 0xFFFD and has to be
    // read back as signed.
    if (target && deliverable)
        PostMessage(target, message, keys, MAKELONG(static_cast<WORD>(client.x), static_cast<WORD>(client.y)));
}

void CInputThread::RoutePointer(int x, int y, int buttons) {
    int w = CScreen::Get().Width(), h = CScreen::Get().Height();
    // The size is tested first because std::clamp needs its upper bound to be no lower than 0.
    if (w > 0) x = std::clamp(x, 0, w - 1);
    if (h > 0) y = std::clamp(y, 0, h - 1);
    bool moved = x != m_LastX || y != m_LastY;
    bool wasDown = m_LastButtons & IAL_MOUSE_LEFTBUTTON, isDown = buttons & IAL_MOUSE_LEFTBUTTON;
    // A press at a new place sends no move before it: from (10,10) up to (50,60) down gives one
    // MSG_LBUTTONDOWN at (50,60). A release at a new place sends the move first, then the release.
    if (moved && !(isDown && !wasDown)) Deliver(MSG_MOUSEMOVE, x, y, buttons);
    if (isDown && !wasDown) Deliver(MSG_LBUTTONDOWN, x, y, buttons);
    if (!isDown && wasDown) Deliver(MSG_LBUTTONUP, x, y, buttons);
    m_LastX = x;
    m_LastY = y;
    m_LastButtons = buttons;
}

void CInputThread::RouteKeys(const char* state, int count) {
    if (!state) return;
    // m_Keys has 256 entries, so higher codes are ignored.
    count = std::min(count, 256);
    CKitState& kit = CKitState::Get();
    for (int code = 0; code < count; ++code) {
        bool down = state[code] != 0;
        if (down == (m_Keys[code] != 0)) continue;
        // Recorded before the hook runs, so a key whose press the hook stopped still reports its
        // release. A held key gives one MSG_KEYDOWN, with no repeats from here.
        m_Keys[code] = down ? 1 : 0;
        int message = down ? MSG_KEYDOWN : MSG_KEYUP;
        MSGHOOK hook;
        void* context;
        HWND target;
        {
            std::lock_guard<std::mutex> held(kit.lock);
            hook = kit.keyHook;
            context = kit.keyHookContext;
            target = kit.registeredMain;
        }
        if (hook && hook(context, target, message, static_cast<WPARAM>(code), 0) == HOOK_STOP) continue;
        PostMessage(HWND_DESKTOP, message, static_cast<WPARAM>(code), 0);
    }
}

void CInputThread::OnSignal() {
    unsigned char sig = 0;
    // Reads until nothing is left, so the descriptor must be non-blocking. The first quit signal
    // starts the grace period; later ones do not extend it.
    while (read(m_SignalFd, &sig, 1) == 1) {
        if ((sig == SIGINT || sig == SIGTERM) && !m_QuitAtNs) {
            m_QuitAtNs = HostNs();
            kit_post_quit_to_desktop();
        }
    }
}

void CInputThread::Run() {
    for (;;) {
        {
            std::lock_guard<std::mutex> held(m_Lock);
            if (m_Stop) return;
        }
        kit_snapshot_watch();
        if (m_QuitAtNs && HostNs() - m_QuitAtNs > kQuitGraceNs) {
            board_run_exit_hooks();
            // _exit skips static destructors and atexit handlers, which could hang on the stuck
            // thread; hence the explicit hooks before it.
            _exit(0);
        }
        fd_set in;
        FD_ZERO(&in);
        FD_SET(m_WakePipe[0], &in);
        int maxfd = m_WakePipe[0];
        if (m_SignalFd >= 0) {
            FD_SET(m_SignalFd, &in);
            maxfd = std::max(maxfd, m_SignalFd);
        }
        // Filled anew on each pass, since select may change it. The short timeout also brings the
        // loop back to the snapshot and quit checks while idle.
        struct timeval tv{0, 200000};
        int ready;
        if (m_Input && m_Input->wait_event) {
            ready = m_Input->wait_event(IAL_MOUSEEVENT | IAL_KEYEVENT, maxfd, &in, nullptr, nullptr, &tv);
        } else {
            // ready stays 0 here, which keeps the engine calls below from running when there is no
            // engine.
            ready = select(maxfd + 1, &in, nullptr, nullptr, &tv) > 0 ? 0 : 0;
        }
        if (ready < 0) {
            if (errno != EINTR) usleep(10000);
            continue;
        }
        if (m_SignalFd >= 0 && FD_ISSET(m_SignalFd, &in)) OnSignal();
        if (FD_ISSET(m_WakePipe[0], &in)) {
            char buf[64];
            while (read(m_WakePipe[0], buf, sizeof buf) > 0) {
            }
        }
        bool did = false;
        if ((ready & IAL_MOUSEEVENT) && m_Input->update_mouse && m_Input->update_mouse()) {
            int x = 0, y = 0;
            if (m_Input->get_mouse_xy) m_Input->get_mouse_xy(&x, &y);
            if (__mg_ial_change_mouse_xy_hook) __mg_ial_change_mouse_xy_hook(&x, &y);
            int buttons = m_Input->get_mouse_button ? m_Input->get_mouse_button() : 0;
            RoutePointer(x, y, buttons);
            did = true;
        }
        if ((ready & IAL_KEYEVENT) && m_Input->update_keyboard) {
            int n = m_Input->update_keyboard();
            if (n > 0 && m_Input->get_keyboard_state) RouteKeys(m_Input->get_keyboard_state(), n);
            did = true;
        }
        if (did) {
            // Counted after the hooks and posts have run, so a waiter knows they are done, though
            // not that the windows have handled them. A round with both pointer and key input
            // counts once.
            std::lock_guard<std::mutex> held(m_Lock);
            ++m_Delivered;
            m_Cv.notify_all();
        }
    }
}
