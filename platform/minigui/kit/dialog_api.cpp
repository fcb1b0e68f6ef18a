// Main windows and modal dialogs built from templates.

#include "kit/KitState.h"
#include "kit/WindowFactory.h"
#include "minigui/control.h"
#include "minigui/window.h"

#include <cstdio>

namespace {

// Builds main windows from dialog templates and runs modal dialogs on top of them. The window is
// created hidden, given its controls, sent MSG_INITDIALOG and then shown if the template asks for
// it. A modal call disables the owner and dispatches messages until the window's record is marked
// as ended. EndDialog passes its result to that loop through the record, under the kit lock, while
// a window that isn't modal is destroyed by EndDialog itself.
constexpr int kMaxControls = 512;
constexpr gal_pixel kDialogColour = 0xC618;   // the kit's light grey

}  // namespace

HWND CreateMainWindowIndirectParamEx(PDLGTEMPLATE tmpl, HWND owner, WNDPROC proc, LPARAM lparam,
                                     const char* werdr_name, const WINDOW_ELEMENT_ATTR* we_attrs,
                                     const char*, const char*) {
    if (!tmpl || !proc || tmpl->controlnr < 0 || tmpl->controlnr > kMaxControls ||
        (tmpl->controlnr > 0 && !tmpl->controls))
        return HWND_INVALID;
    MAINWINCREATE info{};
    info.dwStyle = tmpl->dwStyle;
    info.dwExStyle = tmpl->dwExStyle;
    info.spCaption = tmpl->caption;
    info.hIcon = tmpl->hIcon;
    info.hMenu = tmpl->hMenu;
    info.MainWindowProc = proc;
    info.lx = tmpl->x;
    info.ty = tmpl->y;
    // The template holds a size but the create info takes edges: x 10 and w 200 give rx 210.
    info.rx = tmpl->x + tmpl->w;
    info.by = tmpl->y + tmpl->h;
    info.dwAddData = tmpl->dwAddData;
    info.hHosting = owner;
    // Shown once its controls exist and MSG_INITDIALOG is done.
    info.dwStyle &= ~static_cast<DWORD>(WS_VISIBLE);
    HWND hwnd = kit_create_main(&info, werdr_name, we_attrs, kDialogColour, false);
    if (hwnd == HWND_INVALID) return HWND_INVALID;

    HWND first = 0;
    for (int i = 0; i < tmpl->controlnr; ++i) {
        const CTRLDATA& c = tmpl->controls[i];
        HWND ctrl = CreateWindowEx2(c.class_name, c.caption, c.dwStyle | WS_CHILD, c.dwExStyle, c.id,
                                    c.x, c.y, c.w, c.h, hwnd, c.werdr_name, c.we_attrs, c.dwAddData);
        if (ctrl == HWND_INVALID) {
            fprintf(stderr, "minigui: control %d of \"%s\" not created\n", c.id,
                    tmpl->caption ? tmpl->caption : "");
            // A control that fails is reported and skipped, so the dialog still opens with the
            // others.
            continue;
        }
        // The first control created is the candidate until one with WS_TABSTOP turns up, and that
        // one then stays. For styles plain, tab stop, tab stop, the second control is passed to
        // MSG_INITDIALOG.
        if (!first || (!(GetWindowStyle(first) & WS_TABSTOP) && (c.dwStyle & WS_TABSTOP))) first = ctrl;
    }
    SendMessage(hwnd, MSG_INITDIALOG, first, lparam);
    // The MSG_INITDIALOG handler may have destroyed the window, so the handle is tested again
    // before use.
    if (IsWindow(hwnd) && (tmpl->dwStyle & WS_VISIBLE)) ShowWindow(hwnd, SW_SHOWNORMAL);
    return IsWindow(hwnd) ? hwnd : HWND_INVALID;
}

HWND CreateMainWindowIndirectParam(PDLGTEMPLATE tmpl, HWND owner, WNDPROC proc, LPARAM lparam) {
    return CreateMainWindowIndirectParamEx(tmpl, owner, proc, lparam, nullptr, nullptr, nullptr, nullptr);
}

int DialogBoxIndirectParam(PDLGTEMPLATE tmpl, HWND owner, WNDPROC proc, LPARAM lparam) {
    if (!tmpl) return -1;
    // Works on a copy, so forcing WS_VISIBLE doesn't change the caller's template.
    DLGTEMPLATE shown = *tmpl;
    shown.dwStyle |= WS_VISIBLE;
    HWND dlg = CreateMainWindowIndirectParamEx(&shown, owner, proc, lparam, nullptr, nullptr, nullptr, nullptr);
    if (dlg == HWND_INVALID) return -1;
    {
        CKitState& kit = CKitState::Get();
        std::lock_guard<std::mutex> held(kit.lock);
        CKitWindow* win = kit.Find(dlg);
        // From here on EndDialog leaves the destruction to the loop below.
        if (win) win->modal = true;
    }
    BOOL ownerWasEnabled = owner && IsWindow(owner) ? EnableWindow(owner, FALSE) : FALSE;
    int result = IDCANCEL;
    for (;;) {
        bool ended;
        {
            CKitState& kit = CKitState::Get();
            std::lock_guard<std::mutex> held(kit.lock);
            CKitWindow* win = kit.Find(dlg);
            // Tested before each fetch, so an EndDialog made by a handler ends the loop without
            // waiting for another message. The lock is dropped before dispatching because handlers
            // may take it too.
            ended = !win || win->dialogEnded;
            if (win) result = win->dialogResult;
        }
        if (ended) break;
        MSG msg{};
        if (!PeekMessageEx(&msg, dlg, 0, 0, TRUE, PM_REMOVE)) {
            if (msg.message == MSG_QUIT) PostQuitMessage(HWND_DESKTOP);   // the outer loop's
            break;
        }
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    DestroyMainWindowIndirect(dlg);
    if (owner && ownerWasEnabled) EnableWindow(owner, TRUE);
    return result;
}

BOOL EndDialog(HWND dlg, int result) {
    bool modal;
    {
        CKitState& kit = CKitState::Get();
        std::lock_guard<std::mutex> held(kit.lock);
        CKitWindow* win = kit.Find(dlg);
        if (!win || win->kind != CKitWindow::MAIN) return FALSE;
        // Result and flag change under one lock, so the loop can't see the flag without its
        // result.
        win->dialogResult = result;
        win->dialogEnded = true;
        modal = win->modal;
    }
    if (modal) {
        PostMessage(dlg, MSG_NULL, 0, 0);   // wakes the dialog's loop
        return TRUE;
    }
    return DestroyMainWindowIndirect(dlg);
}
