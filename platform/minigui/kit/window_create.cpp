// Creation and destruction of main windows and controls.

#include "kit/DeviceContext.h"
#include "kit/KitState.h"
#include "kit/Screen.h"
#include "kit/Surface.h"
#include "kit/WindowFactory.h"
#include "minigui/control.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

// Builds window records, links them into the kit's tables and takes them apart again. Creation
// fills in a record under the kit's lock, publishes its handle, then sends MSG_CREATE with the
// lock released; a nonzero answer destroys the window again. Destruction collects the subtree,
// sends MSG_DESTROY without the lock, then unlinks the records and repaints what was underneath.
// Since handlers can run between the locked steps, code here looks a window up again by handle
// instead of keeping its pointer.
constexpr int kMaxSide = 8192;

// Class names are registered and looked up in lower case, so they match regardless of case. Null
// gives an empty string.
std::string Lower(const char* s) {
    std::string out = s ? s : "";
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The list ends at an id of -1 or after 64 entries, and a null list does nothing. Values are
// stored as they are; for the two picture attributes the value is also a pointer to a name, which
// is copied into the record.
void ApplyAttrs(CKitWindow* win, const WINDOW_ELEMENT_ATTR* attrs) {
    for (int i = 0; attrs && i < 64 && attrs[i].we_attr_id != -1; ++i) {
        win->attrs[attrs[i].we_attr_id] = attrs[i].we_attr;
        const char* name = reinterpret_cast<const char*>(attrs[i].we_attr);
        if (attrs[i].we_attr_id == WE_ATTR_BKPICTURE) win->bkPicture = name ? name : "";
        if (attrs[i].we_attr_id == WE_ATTR_BUTTONSKIN) win->buttonSkin = name ? name : "";
    }
}

// Lists children before their parent, so a window hears of its destruction after everything inside
// it. The caller must hold the lock.
void Subtree(CKitState& kit, CKitWindow* win, std::vector<HWND>* out) {
    for (HWND h : win->children) {
        CKitWindow* child = kit.Find(h);
        if (child) Subtree(kit, child, out);
    }
    out->push_back(win->handle);
}

}  // namespace

// Takes the kit's lock itself, so it must not be called with that lock held.
void kit_register_controls() {
    CKitState& kit = CKitState::Get();
    std::lock_guard<std::mutex> held(kit.lock);
    CWindowClass button;
    button.name = CTRL_BUTTON;
    button.proc = kit_button_proc;
    button.bkColor = 0xC618;   // light grey face
    kit.classes[button.name] = button;
    CWindowClass label;
    label.name = CTRL_STATIC;
    label.proc = kit_static_proc;
    label.bkColor = 0xC618;
    kit.classes[label.name] = label;
}

BOOL RegisterWindowClass(const WNDCLASS* wc) {
    if (!wc || !wc->spClassName || !*wc->spClassName || !wc->WinProc) return FALSE;
    CKitState& kit = CKitState::Get();
    std::lock_guard<std::mutex> held(kit.lock);
    CWindowClass c;
    c.name = Lower(wc->spClassName);
    c.proc = wc->WinProc;
    c.style = wc->dwStyle;
    c.exStyle = wc->dwExStyle;
    c.bkColor = wc->iBkColor;
    // Registering a name again replaces the class; existing controls keep the procedure they
    // copied at creation.
    kit.classes[c.name] = c;
    return TRUE;
}

HWND kit_create_main(const MAINWINCREATE* info, const char* renderer,
                     const WINDOW_ELEMENT_ATTR* attrs, gal_pixel defaultBk, bool useInfoBk) {
    if (!info || !info->MainWindowProc) return HWND_INVALID;
    // The edges are exclusive: lx 10 and rx 110 make a width of 100. Both sides must be positive,
    // because the window gets a buffer of this size.
    int w = info->rx - info->lx, h = info->by - info->ty;
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return HWND_INVALID;
    CKitState& kit = CKitState::Get();
    HWND handle;
    {
        std::lock_guard<std::mutex> held(kit.lock);
        auto win = std::make_shared<CKitWindow>();
        handle = kit.NewHandle();
        win->handle = handle;
        win->kind = CKitWindow::MAIN;
        win->className = "mainwindow";
        win->proc = info->MainWindowProc;
        // Shown after creation, so that the show is a change the window is told of.
        win->style = info->dwStyle & ~static_cast<DWORD>(WS_VISIBLE | WS_CHILD);
        win->exStyle = info->dwExStyle;
        win->caption = info->spCaption ? info->spCaption : "";
        win->rect = RECT{info->lx, info->ty, info->rx, info->by};
        win->host = info->hHosting;
        win->addData = info->dwAddData;
        win->bkColor = (useInfoBk ? info->iBkColor : defaultBk) & 0xFFFF;
        // The window belongs to the thread that creates it; its controls take over this queue.
        win->queue = kit.CurrentQueue();
        win->buffer = std::make_shared<CSurface>(w, h, static_cast<uint16_t>(win->bkColor));
        win->renderer = renderer ? renderer : kit.defaultRenderer;
        ApplyAttrs(win.get(), attrs);
        kit.windows[handle] = win;
        // Topmost windows form the tail of mains. An ordinary window goes in before the first of
        // them: A, T with T topmost becomes A, B, T when B is added. With no topmost window,
        // find_if returns the end and the handle is appended.
        if (win->exStyle & WS_EX_TOPMOST) {
            kit.mains.push_back(handle);
        } else {
            auto firstTop = std::find_if(kit.mains.begin(), kit.mains.end(), [&](HWND m) {
                CKitWindow* x = kit.Find(m);
                return x && (x->exStyle & WS_EX_TOPMOST);
            });
            kit.mains.insert(firstTop, handle);
        }
    }
    // Sent after the lock is released, because the handler may call kit functions that take it.
    // The window is already in the tables, so its handle works inside the handler.
    int refused = SendMessage(handle, MSG_CREATE, 0, reinterpret_cast<LPARAM>(info));
    if (refused != 0) {
        kit_destroy_window(handle, true);
        return HWND_INVALID;
    }
    {
        std::lock_guard<std::mutex> held(kit.lock);
        if (!kit.Find(handle)) return HWND_INVALID;   // the create handler destroyed it
    }
    if (info->dwStyle & WS_VISIBLE) ShowWindow(handle, SW_SHOWNORMAL);
    return handle;
}

// The background comes from info here, so the defaultBk argument of 0 is not used. The last two
// parameters are ignored.
HWND CreateMainWindowEx(PMAINWINCREATE info, const char* werdr_name,
                        const WINDOW_ELEMENT_ATTR* we_attrs, const char*, const char*) {
    return kit_create_main(info, werdr_name, we_attrs, 0, true);
}

HWND CreateMainWindow(PMAINWINCREATE info) {
    return CreateMainWindowEx(info, nullptr, nullptr, nullptr, nullptr);
}

HWND CreateWindowEx2(const char* class_name, const char* caption, DWORD style, DWORD ex_style,
                     int id, int x, int y, int w, int h, HWND parent, const char* werdr_name,
                     const WINDOW_ELEMENT_ATTR* we_attrs, DWORD add_data) {
    // Unlike a main window, a control may have zero width or height.
    if (w < 0 || h < 0 || w > kMaxSide || h > kMaxSide) return HWND_INVALID;
    CKitState& kit = CKitState::Get();
    bool needClasses;
    {
        std::lock_guard<std::mutex> held(kit.lock);
        // Only noted here and acted on after the block, since kit_register_controls takes the same
        // lock.
        needClasses = kit.classes.empty();
    }
    if (needClasses) kit_register_controls();
    HWND handle;
    {
        std::lock_guard<std::mutex> held(kit.lock);
        CKitWindow* owner = kit.Find(parent);
        const CWindowClass* cls = kit.FindClass(Lower(class_name));
        if (!owner || !cls) {
            fprintf(stderr, "minigui: cannot create control \"%s\" (%s)\n", class_name ? class_name : "",
                    owner ? "unknown class" : "no parent");
            return HWND_INVALID;
        }
        auto win = std::make_shared<CKitWindow>();
        handle = kit.NewHandle();
        win->handle = handle;
        win->kind = CKitWindow::CONTROL;
        win->className = cls->name;
        win->proc = cls->proc;
        // Class styles are added to the caller's, so a caller cannot switch off a style its class
        // sets.
        win->style = (style | cls->style | WS_CHILD);
        win->exStyle = ex_style | cls->exStyle;
        win->caption = caption ? caption : "";
        win->id = id;
        win->rect = RECT{x, y, x + w, y + h};
        win->parent = parent;
        win->addData = add_data;
        // A static shows its parent's colour around its text; a button has its own face.
        win->bkColor = cls->name == CTRL_STATIC ? owner->bkColor : cls->bkColor;
        // The control is served by its parent's thread, even when another thread creates it. Font
        // and renderer are copied now; changing the parent's later does not reach this control.
        win->queue = owner->queue;
        win->font = owner->font;
        win->renderer = werdr_name ? werdr_name : owner->renderer;
        ApplyAttrs(win.get(), we_attrs);
        // The parent's list and the window table change under the same lock, so no other thread
        // sees one without the other.
        owner->children.push_back(handle);
        kit.windows[handle] = win;
    }
    // A control receives its additional data with MSG_CREATE, where a main window receives its
    // creation info.
    if (SendMessage(handle, MSG_CREATE, 0, static_cast<LPARAM>(add_data)) != 0) {
        kit_destroy_window(handle, false);
        return HWND_INVALID;
    }
    std::lock_guard<std::mutex> held(kit.lock);
    // The handler may have destroyed the control, so it is looked up afresh before the first paint
    // is requested.
    CKitWindow* win = kit.Find(handle);
    if (!win) return HWND_INVALID;
    if (win->Visible()) kit.Invalidate(win, nullptr, true);
    return handle;
}

HWND CreateWindowEx(const char* class_name, const char* caption, DWORD style, DWORD ex_style,
                    int id, int x, int y, int w, int h, HWND parent, DWORD add_data) {
    return CreateWindowEx2(class_name, caption, style, ex_style, id, x, y, w, h, parent, nullptr,
                           nullptr, add_data);
}

HWND CreateWindow(const char* class_name, const char* caption, DWORD style, int id, int x, int y,
                  int w, int h, HWND parent, DWORD add_data) {
    return CreateWindowEx(class_name, caption, style, WS_EX_NONE, id, x, y, w, h, parent, add_data);
}

// With mainOnly set, a control is refused. The result is FALSE only when the window is not found
// or not allowed at the start; if a handler destroys it midway, that still counts as success.
BOOL kit_destroy_window(HWND hwnd, bool mainOnly) {
    CKitState& kit = CKitState::Get();
    std::vector<HWND> order;
    {
        std::lock_guard<std::mutex> held(kit.lock);
        CKitWindow* win = kit.Find(hwnd);
        if (!win || (mainOnly && win->kind != CKitWindow::MAIN)) return FALSE;
        // Handles are collected, not pointers, because the handlers called next may destroy some
        // of these windows.
        Subtree(kit, win, &order);
    }
    for (HWND h : order) SendMessage(h, MSG_DESTROY, 0, 0);
    RECT screen{};
    std::vector<std::shared_ptr<CKitWindow>> removed;
    {
        std::lock_guard<std::mutex> held(kit.lock);
        CKitWindow* win = kit.Find(hwnd);
        if (!win) return TRUE;   // a destroy handler got there first
        CKitWindow* main = kit.MainOf(win);
        if (win->kind == CKitWindow::MAIN) {
            // The area is remembered while the record is still linked; the screen is composed
            // further down, once the lock is released. A hidden window leaves screen empty, so
            // nothing is composed.
            if (win->Visible()) screen = win->rect;
        } else if (main) {
            CKitWindow* parent = kit.Find(win->parent);
            // The rectangle is copied before unlinking, and the parent is repainted there
            // afterwards, when the control is no longer among its children.
            RECT inParent = win->rect;
            kit.Unlink(win, &removed);
            if (parent && kit.VisibleChain(parent)) kit.Invalidate(parent, &inParent, true);
            // Marks the control as done, so the common Unlink below does not run a second time.
            win = nullptr;
        }
        if (win) kit.Unlink(win, &removed);
    }
    // The removed list keeps the records alive until their secondary DCs have been withdrawn,
    // outside the lock.
    for (auto& w : removed)
        if (w->secondaryDC) CDeviceContext::Withdraw(w->secondaryDC);
    if (!IsRectEmpty(&screen)) CScreen::Get().Compose(screen);
    return TRUE;
}

BOOL DestroyMainWindow(HWND hwnd) { return kit_destroy_window(hwnd, true); }
BOOL DestroyMainWindowIndirect(HWND hwnd) { return kit_destroy_window(hwnd, true); }

// Accepts controls only. The check has its own block so that the lock is free again when
// kit_destroy_window takes it.
BOOL DestroyWindow(HWND hwnd) {
    {
        CKitState& kit = CKitState::Get();
        std::lock_guard<std::mutex> held(kit.lock);
        CKitWindow* win = kit.Find(hwnd);
        if (!win || win->kind != CKitWindow::CONTROL) return FALSE;
    }
    return kit_destroy_window(hwnd, false);
}

void DestroyAllControls(HWND hwnd) {
    std::vector<HWND> children;
    {
        CKitState& kit = CKitState::Get();
        std::lock_guard<std::mutex> held(kit.lock);
        CKitWindow* win = kit.Find(hwnd);
        if (!win) return;
        // Works on a copy, because each destruction takes a handle out of the window's own list.
        children = win->children;
    }
    for (HWND h : children) kit_destroy_window(h, false);
}

void MainWindowThreadCleanup(HWND) {
    // Queues go with their threads; nothing is left to free here.
}
