// Window state calls. Each changes the record under the kit's lock and queues what the owner
// must do (a paint, MSG_SHOWWINDOW, MSG_ENABLE); none waits for the owner thread.

#include "kit/Dispatch.h"
#include "kit/KitState.h"
#include "kit/Screen.h"
#include "kit/Surface.h"
#include "minigui/window.h"

#include <algorithm>
#include <cstring>

namespace {

// Reads and changes window records by handle, mostly through WithWindow, which finds the record
// and runs a small function on it under the kit's lock. Changes that show are marked with
// Invalidate, and some are also posted to the owner's queue as messages. When a main window
// appears, disappears or moves, the affected screen area is carried out of the locked part and
// composed afterwards. An unknown handle gives the caller's fallback value.
void Queue(CKitWindow* win, int message, WPARAM wparam) {
    if (!win->queue || !win->queue->alive) return;
    // When the queue is full the message is dropped; the window's record has already changed by
    // then.
    if (win->queue->posted.size() >= CThreadQueue::kMaxPosted) return;
    win->queue->posted.push_back(MSG{win->handle, message, wparam, 0, GetTickCount()});
    win->queue->cv.notify_all();
}

// Where a control sits in its parent's client area; the parent is repainted there.
void RepaintUnder(CKitState& kit, CKitWindow* win, const RECT& inParent) {
    CKitWindow* parent = kit.Find(win->parent);
    if (parent) kit.Invalidate(parent, &inParent, true);
}

// Climbs from h through its parents up to the main window; root counts as part of its own subtree.
bool InSubtree(CKitState& kit, HWND root, HWND h) {
    for (CKitWindow* w = kit.Find(h); w; w = w->kind == CKitWindow::CONTROL ? kit.Find(w->parent) : nullptr)
        if (w->handle == root) return true;
    return false;
}

// Looks at all direct children before going deeper, so a near match wins over a deeper one with
// the same id. The deep search then goes through one child's subtree at a time. The caller must
// hold the lock.
HWND FindChild(CKitState& kit, CKitWindow* win, int id, bool deep) {
    for (HWND h : win->children) {
        CKitWindow* c = kit.Find(h);
        if (c && c->id == id) return h;
    }
    if (!deep) return HWND_INVALID;
    for (HWND h : win->children) {
        CKitWindow* c = kit.Find(h);
        HWND found = c ? FindChild(kit, c, id, true) : HWND_INVALID;
        if (found != HWND_INVALID) return found;
    }
    return HWND_INVALID;
}

// The function f runs with the lock held, and std::mutex is not recursive, so f must not call
// anything that locks the kit again. This is why ShowWindow and MoveWindow compose the screen only
// after this returns. The pointer passed to f must not be kept beyond the call.
template <typename T, typename F>
T WithWindow(HWND hwnd, T fallback, F f) {
    CKitState& kit = CKitState::Get();
    std::lock_guard<std::mutex> held(kit.lock);
    CKitWindow* win = kit.Find(hwnd);
    return win ? f(kit, win) : fallback;
}

}  // namespace

BOOL IsWindow(HWND hwnd) {
    return WithWindow<BOOL>(hwnd, FALSE, [](CKitState&, CKitWindow*) { return TRUE; });
}

BOOL ShowWindow(HWND hwnd, int cmd_show) {
    RECT screen{};
    BOOL ok = WithWindow<BOOL>(hwnd, FALSE, [&](CKitState& kit, CKitWindow* win) {
        bool show = cmd_show != SW_HIDE;
        // Compares the window's own flag, not its parents'. Asking for the state it already has
        // succeeds without a repaint or a message.
        if (show == win->Visible()) return TRUE;
        if (show) {
            win->style |= WS_VISIBLE;
            kit.Invalidate(win, nullptr, true);
        } else {
            win->style &= ~static_cast<DWORD>(WS_VISIBLE);
            // A hidden window must not keep receiving the mouse, so capture is dropped if it lies
            // anywhere in this subtree.
            if (kit.capture && InSubtree(kit, hwnd, kit.capture)) kit.capture = 0;
            if (win->kind == CKitWindow::CONTROL) RepaintUnder(kit, win, win->rect);
        }
        // Only main windows are composed onto the screen from here; a control shows up through its
        // own or its parent's repaint.
        if (win->kind == CKitWindow::MAIN) screen = win->rect;
        Queue(win, MSG_SHOWWINDOW, static_cast<WPARAM>(cmd_show));
        return TRUE;
    });
    if (!IsRectEmpty(&screen)) CScreen::Get().Compose(screen);
    return ok;
}

// Asks about the whole chain, so a control with its own visible flag set can still be reported as
// not visible.
BOOL IsWindowVisible(HWND hwnd) {
    return WithWindow<BOOL>(hwnd, FALSE, [](CKitState& kit, CKitWindow* win) {
        return kit.VisibleChain(win) ? TRUE : FALSE;
    });
}

// Returns the earlier state, not success: FALSE means the window was disabled or does not exist.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
    return WithWindow<BOOL>(hwnd, FALSE, [&](CKitState& kit, CKitWindow* win) {
        BOOL was = win->Enabled() ? TRUE : FALSE;
        // Both sides are reduced to true or false first, so any nonzero enable counts the same.
        if ((enable != 0) == (was != 0)) return was;
        if (enable) {
            win->style &= ~static_cast<DWORD>(WS_DISABLED);
        } else {
            win->style |= WS_DISABLED;
            if (kit.capture && InSubtree(kit, hwnd, kit.capture)) kit.capture = 0;
        }
        // Only controls are repainted for the change.
        if (win->kind == CKitWindow::CONTROL) kit.Invalidate(win, nullptr, true);
        Queue(win, MSG_ENABLE, enable ? 1 : 0);
        return was;
    });
}

BOOL IsWindowEnabled(HWND hwnd) {
    return WithWindow<BOOL>(hwnd, FALSE, [](CKitState&, CKitWindow* win) {
        return win->Enabled() ? TRUE : FALSE;
    });
}

// A control's x and y are relative to its parent, a main window's to the screen. The last
// parameter is ignored.
BOOL MoveWindow(HWND hwnd, int x, int y, int w, int h, BOOL) {
    if (w < 0 || h < 0 || w > 8192 || h > 8192) return FALSE;
    RECT screen{};
    BOOL ok = WithWindow<BOOL>(hwnd, FALSE, [&](CKitState& kit, CKitWindow* win) {
        RECT old = win->rect;
        RECT now{x, y, x + w, y + h};
        if (memcmp(&old, &now, sizeof old) == 0) return TRUE;
        win->rect = now;
        if (win->kind == CKitWindow::MAIN) {
            // A pure move keeps the buffer and its pixels, and the screen is merely composed
            // again. A new size needs a new surface, which starts without the window's content,
            // hence the full repaint.
            if (RECTW(old) != w || RECTH(old) != h) {
                win->buffer = std::make_shared<CSurface>(w, h, static_cast<uint16_t>(win->bkColor));
                kit.Invalidate(win, nullptr, true);
            }
            // The union covers both the place left and the place taken: {0,0,100,100} moved 50 to
            // the right composes {0,0,150,100}.
            if (win->Visible()) UnionRect(&screen, &old, &now);
        } else {
            // The parent repaints the area the control has left; the control itself is then marked
            // at its new place.
            RepaintUnder(kit, win, old);
            kit.Invalidate(win, nullptr, true);
        }
        // Posted for a move without a size change as well.
        Queue(win, MSG_SIZECHANGED, 0);
        return TRUE;
    });
    if (!IsRectEmpty(&screen)) CScreen::Get().Compose(screen);
    return ok;
}

BOOL GetWindowRect(HWND hwnd, RECT* rc) {
    if (!rc) return FALSE;
    return WithWindow<BOOL>(hwnd, FALSE, [&](CKitState&, CKitWindow* win) {
        *rc = win->rect;
        return TRUE;
    });
}

BOOL GetClientRect(HWND hwnd, RECT* rc) {
    if (!rc) return FALSE;
    return WithWindow<BOOL>(hwnd, FALSE, [&](CKitState&, CKitWindow* win) {
        *rc = RECT{0, 0, win->Width(), win->Height()};
        return TRUE;
    });
}

// A null rc is passed on as it is, the same way other calls here ask for the whole window.
BOOL InvalidateRect(HWND hwnd, const RECT* rc, BOOL erase) {
    return WithWindow<BOOL>(hwnd, FALSE, [&](CKitState& kit, CKitWindow* win) {
        kit.Invalidate(win, rc, erase != 0);
        return TRUE;
    });
}

// On the owner thread the paints are dispatched before this returns. From another thread it only
// marks the window and leaves the painting to the owner.
void UpdateWindow(HWND hwnd, BOOL erase) {
    bool here = WithWindow<bool>(hwnd, false, [&](CKitState& kit, CKitWindow* win) {
        kit.Invalidate(win, nullptr, erase != 0);
        return win->queue && win->queue->IsCurrentThread();
    });
    if (!here) return;
    // Paint what is due now, on the owner thread; a window that keeps asking is not chased.
    for (int i = 0; i < 64; ++i) {
        MSG msg;
        {
            CKitState& kit = CKitState::Get();
            std::lock_guard<std::mutex> held(kit.lock);
            // Takes a due paint from the thread's queue without naming hwnd, so other windows of
            // the thread may be painted too. The lock is released before each dispatch, because
            // paint handlers call back into the kit.
            if (!kit_take_paint(kit.CurrentQueue(), &msg, true)) break;
        }
        DispatchMessage(&msg);
    }
}

// The pointer leads into the window's own record and is good only until the caption changes or the
// window goes; GetWindowText makes a copy instead.
const char* GetWindowCaption(HWND hwnd) {
    return WithWindow<const char*>(hwnd, nullptr, [](CKitState&, CKitWindow* win) {
        return win->caption.c_str();
    });
}

BOOL SetWindowCaption(HWND hwnd, const char* caption) {
    return WithWindow<BOOL>(hwnd, FALSE, [&](CKitState& kit, CKitWindow* win) {
        win->caption = caption ? caption : "";
        kit.Invalidate(win, nullptr, true);
        return TRUE;
    });
}

BOOL SetWindowText(HWND hwnd, const char* text) { return SetWindowCaption(hwnd, text); }

int GetWindowText(HWND hwnd, char* buf, int max) {
    if (!buf || max <= 0) return 0;
    return WithWindow<int>(hwnd, 0, [&](CKitState&, CKitWindow* win) {
        // One byte is kept for the terminator: with max 5, "Settings" becomes "Sett" and the
        // result is 4.
        int n = std::min(static_cast<int>(win->caption.size()), max - 1);
        memcpy(buf, win->caption.data(), static_cast<size_t>(n));
        buf[n] = '\0';
        return n;
    });
}

// Only the low 16 bits are kept. The result is the previous colour, and 0 also stands for an
// unknown window.
gal_pixel SetWindowBkColor(HWND hwnd, gal_pixel color) {
    return WithWindow<gal_pixel>(hwnd, 0, [&](CKitState& kit, CKitWindow* win) {
        gal_pixel old = win->bkColor;
        win->bkColor = color & 0xFFFF;
        kit.Invalidate(win, nullptr, true);
        return old;
    });
}

gal_pixel GetWindowBkColor(HWND hwnd) {
    return WithWindow<gal_pixel>(hwnd, 0, [](CKitState&, CKitWindow* win) { return win->bkColor; });
}

DWORD GetWindowStyle(HWND hwnd) {
    return WithWindow<DWORD>(hwnd, 0, [](CKitState&, CKitWindow* win) { return win->style; });
}

DWORD GetWindowExStyle(HWND hwnd) {
    return WithWindow<DWORD>(hwnd, 0, [](CKitState&, CKitWindow* win) { return win->exStyle; });
}

// Visibility and enabling go through their own calls, which also post messages and repaint. Those
// calls take the lock, so they come before WithWindow, and their bits are masked out of the direct
// change below.
BOOL IncludeWindowStyle(HWND hwnd, DWORD style) {
    if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
    if (style & WS_DISABLED) EnableWindow(hwnd, FALSE);
    return WithWindow<BOOL>(hwnd, FALSE, [&](CKitState& kit, CKitWindow* win) {
        win->style |= style & ~static_cast<DWORD>(WS_VISIBLE | WS_DISABLED);
        kit.Invalidate(win, nullptr, true);
        return TRUE;
    });
}

BOOL ExcludeWindowStyle(HWND hwnd, DWORD style) {
    if (style & WS_VISIBLE) ShowWindow(hwnd, SW_HIDE);
    if (style & WS_DISABLED) EnableWindow(hwnd, TRUE);
    return WithWindow<BOOL>(hwnd, FALSE, [&](CKitState& kit, CKitWindow* win) {
        // WS_CHILD is masked out too, so a control cannot lose it here.
        win->style &= ~(style & ~static_cast<DWORD>(WS_VISIBLE | WS_DISABLED | WS_CHILD));
        kit.Invalidate(win, nullptr, true);
        return TRUE;
    });
}

// Stores the pointer, not a copy, so the font must stay valid while the window uses it. Controls
// that already exist keep the font they took at creation.
PLOGFONT SetWindowFont(HWND hwnd, PLOGFONT font) {
    return WithWindow<PLOGFONT>(hwnd, nullptr, [&](CKitState& kit, CKitWindow* win) {
        PLOGFONT old = win->font;
        win->font = font;
        kit.Invalidate(win, nullptr, true);
        return old;
    });
}

PLOGFONT GetWindowFont(HWND hwnd) {
    return WithWindow<PLOGFONT>(hwnd, nullptr, [](CKitState&, CKitWindow* win) { return win->font; });
}

// A control or an unknown handle leaves the active window as it was; the previous one is returned
// either way.
HWND SetActiveWindow(HWND hwnd) {
    CKitState& kit = CKitState::Get();
    std::lock_guard<std::mutex> held(kit.lock);
    HWND old = kit.active;
    CKitWindow* win = kit.Find(hwnd);
    if (win && win->kind == CKitWindow::MAIN) kit.active = hwnd;
    return old;
}

HWND GetActiveWindow(void) {
    CKitState& kit = CKitState::Get();
    std::lock_guard<std::mutex> held(kit.lock);
    return kit.active;
}

// Focus is kept per parent, not for the whole kit: the parent records which of its controls has
// it. A main window has no parent here, so it gives HWND_INVALID.
HWND SetFocus(HWND hwnd) {
    return WithWindow<HWND>(hwnd, HWND_INVALID, [&](CKitState& kit, CKitWindow* win) {
        CKitWindow* parent = win->kind == CKitWindow::CONTROL ? kit.Find(win->parent) : nullptr;
        if (!parent) return HWND_INVALID;
        HWND old = parent->focus;
        parent->focus = hwnd;
        return old;
    });
}

HWND GetFocus(HWND parent) {
    return WithWindow<HWND>(parent, HWND_INVALID, [](CKitState&, CKitWindow* win) { return win->focus; });
}

// There is one capture for the whole kit, and 0 means none. An unknown handle does not disturb the
// current one.
HWND SetCapture(HWND hwnd) {
    CKitState& kit = CKitState::Get();
    std::lock_guard<std::mutex> held(kit.lock);
    HWND old = kit.capture;
    if (kit.Find(hwnd)) kit.capture = hwnd;
    return old;
}

HWND GetCapture(void) {
    CKitState& kit = CKitState::Get();
    std::lock_guard<std::mutex> held(kit.lock);
    return kit.capture;
}

void ReleaseCapture(void) {
    CKitState& kit = CKitState::Get();
    std::lock_guard<std::mutex> held(kit.lock);
    kit.capture = 0;
}

DWORD SetWindowAdditionalData(HWND hwnd, DWORD data) {
    return WithWindow<DWORD>(hwnd, 0, [&](CKitState&, CKitWindow* win) {
        DWORD old = win->addData;
        win->addData = data;
        return old;
    });
}

DWORD GetWindowAdditionalData(HWND hwnd) {
    return WithWindow<DWORD>(hwnd, 0, [](CKitState&, CKitWindow* win) { return win->addData; });
}

// A second slot, independent of the one above, with the same exchange of old for new.
DWORD SetWindowAdditionalData2(HWND hwnd, DWORD data) {
    return WithWindow<DWORD>(hwnd, 0, [&](CKitState&, CKitWindow* win) {
        DWORD old = win->addData2;
        win->addData2 = data;
        return old;
    });
}

DWORD GetWindowAdditionalData2(HWND hwnd) {
    return WithWindow<DWORD>(hwnd, 0, [](CKitState&, CKitWindow* win) { return win->addData2; });
}

// A null procedure is not stored, so the window keeps a callable one. The old procedure is
// returned so that a replacement can pass messages on to it.
WNDPROC SetWindowCallbackProc(HWND hwnd, WNDPROC proc) {
    return WithWindow<WNDPROC>(hwnd, nullptr, [&](CKitState&, CKitWindow* win) {
        WNDPROC old = win->proc;
        if (proc) win->proc = proc;
        return old;
    });
}

WNDPROC GetWindowCallbackProc(HWND hwnd) {
    return WithWindow<WNDPROC>(hwnd, nullptr, [](CKitState&, CKitWindow* win) { return win->proc; });
}

// Returns the earlier raw value, or 0 if the attribute was not set. For the two picture attributes
// the value must point to a zero-terminated name or be null, which clears the name; only these
// trigger a repaint.
DWORD SetWindowElementAttr(HWND hwnd, int id, DWORD value) {
    return WithWindow<DWORD>(hwnd, 0, [&](CKitState& kit, CKitWindow* win) {
        DWORD old = 0;
        auto it = win->attrs.find(id);
        if (it != win->attrs.end()) old = it->second;
        win->attrs[id] = value;
        const char* name = reinterpret_cast<const char*>(value);
        if (id == WE_ATTR_BKPICTURE || id == WE_ATTR_BUTTONSKIN) {
            // The kit keeps its own copy: callers often pass a buffer that changes later.
            (id == WE_ATTR_BKPICTURE ? win->bkPicture : win->buttonSkin) = name ? name : "";
            kit.Invalidate(win, nullptr, true);
        }
        return old;
    });
}

// Zero can mean an unknown window, an unset attribute or a stored zero.
DWORD GetWindowElementAttr(HWND hwnd, int id) {
    return WithWindow<DWORD>(hwnd, 0, [&](CKitState&, CKitWindow* win) {
        auto it = win->attrs.find(id);
        return it == win->attrs.end() ? DWORD(0) : it->second;
    });
}

// Read when a main window is created without a renderer name; existing windows keep theirs.
BOOL SetDefaultWindowElementRenderer(const char* name) {
    if (!name || !*name) return FALSE;
    CKitState& kit = CKitState::Get();
    std::lock_guard<std::mutex> held(kit.lock);
    kit.defaultRenderer = name;
    return TRUE;
}

BOOL SetWindowElementRenderer(HWND hwnd, const char* name, const WINDOW_ELEMENT_ATTR* attrs) {
    if (!name) return FALSE;
    BOOL ok = WithWindow<BOOL>(hwnd, FALSE, [&](CKitState& kit, CKitWindow* win) {
        win->renderer = name;
        kit.Invalidate(win, nullptr, true);
        return TRUE;
    });
    // Runs after WithWindow has returned, since each SetWindowElementAttr takes the lock itself.
    // The list ends at an id of -1 or after 64 entries, as it does at creation.
    for (int i = 0; ok && attrs && i < 64 && attrs[i].we_attr_id != -1; ++i)
        SetWindowElementAttr(hwnd, attrs[i].we_attr_id, attrs[i].we_attr);
    return ok;
}

// One main window is remembered at a time; registering another replaces it.
BOOL RegisterMainWindow(HWND hwnd) {
    return WithWindow<BOOL>(hwnd, FALSE, [&](CKitState& kit, CKitWindow* win) {
        if (win->kind != CKitWindow::MAIN) return FALSE;
        kit.registeredMain = hwnd;
        return TRUE;
    });
}

BOOL UnregisterMainWindow(HWND hwnd) {
    CKitState& kit = CKitState::Get();
    std::lock_guard<std::mutex> held(kit.lock);
    // Zero marks that nothing is registered, so a zero handle would match that state and is
    // refused separately.
    if (kit.registeredMain != hwnd || !hwnd) return FALSE;
    kit.registeredMain = 0;
    return TRUE;
}

// The first pass looks at direct children only; the whole subtree is searched when that finds
// nothing.
HWND GetDlgItem(HWND dlg, int id) {
    return WithWindow<HWND>(dlg, HWND_INVALID, [&](CKitState& kit, CKitWindow* win) {
        HWND h = FindChild(kit, win, id, false);
        return h != HWND_INVALID ? h : FindChild(kit, win, id, true);
    });
}

int GetDlgCtrlID(HWND hwnd) {
    return WithWindow<int>(hwnd, -1, [](CKitState&, CKitWindow* win) { return win->id; });
}

// For a main window this is its hosting window, taken from the creation info.
HWND GetParent(HWND hwnd) {
    return WithWindow<HWND>(hwnd, HWND_INVALID, [](CKitState&, CKitWindow* win) {
        return win->kind == CKitWindow::CONTROL ? win->parent : win->host;
    });
}

HWND GetMainWindowHandle(HWND hwnd) {
    return WithWindow<HWND>(hwnd, HWND_INVALID, [](CKitState& kit, CKitWindow* win) {
        CKitWindow* main = kit.MainOf(win);
        return main ? main->handle : HWND_INVALID;
    });
}

// Hook and context change under one lock, so GetMouseMsgHook returns a matching pair. Only the old
// hook is returned; a caller that wants to restore both must fetch the old context with
// GetMouseMsgHook first.
MSGHOOK RegisterMouseMsgHook(void* context, MSGHOOK hook) {
    CKitState& kit = CKitState::Get();
    std::lock_guard<std::mutex> held(kit.lock);
    MSGHOOK old = kit.mouseHook;
    kit.mouseHook = hook;
    kit.mouseHookContext = context;
    return old;
}

MSGHOOK GetMouseMsgHook(void** context) {
    CKitState& kit = CKitState::Get();
    std::lock_guard<std::mutex> held(kit.lock);
    if (context) *context = kit.mouseHookContext;
    return kit.mouseHook;
}

// Uses a slot of its own, so key and mouse hooks can be set independently, each with its own
// context.
MSGHOOK RegisterKeyMsgHook(void* context, MSGHOOK hook) {
    CKitState& kit = CKitState::Get();
    std::lock_guard<std::mutex> held(kit.lock);
    MSGHOOK old = kit.keyHook;
    kit.keyHook = hook;
    kit.keyHookContext = context;
    return old;
}
