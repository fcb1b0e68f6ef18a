// Painting: BeginPaint/EndPaint over the part that needs it, the default erase, and the
// default procedures of main windows, dialogs and controls.

#include "kit/KitState.h"
#include "kit/WindowDC.h"
#include "kit/WindowFactory.h"
#include "minigui/minigui.h"
#include "minigui/window.h"

#include <string>

// Turns a window's pending area into a clipped device context and supplies the default handling of
// paint, erase and close messages. BeginPaint takes the area under kit.lock, publishes the context
// and then sends MSG_ERASEBKGND, which the default procedures pass to kit_erase_background;
// EndPaint withdraws and releases the context. Dialogs and controls fall back on the main window's
// procedure, dialogs adding only the close.
HDC BeginPaint(HWND hwnd) {
    RECT clip{};
    bool erase = false;
    HDC hdc;
    {
        CKitState& kit = CKitState::Get();
        std::lock_guard<std::mutex> held(kit.lock);
        CKitWindow* win = kit.Find(hwnd);
        if (!win) return HDC_INVALID;
        // During a MSG_PAINT dispatch the area was already moved to painting, so anything
        // invalidated meanwhile stays pending for the next paint. Outside one, the invalid area is
        // taken directly. Either way it is cleared, and a second call does not get the same area
        // again.
        if (win->inPaintDispatch) {
            clip = win->painting;
            erase = win->paintingErase;
            SetRectEmpty(&win->painting);
            win->paintingErase = false;
        } else {
            clip = win->invalid;
            erase = win->invalidErase;
            SetRectEmpty(&win->invalid);
            win->invalidErase = false;
        }
        auto dc = kit_window_dc(win, CDeviceContext::PAINT, &clip);
        if (!dc) return HDC_INVALID;
        hdc = CDeviceContext::Publish(std::move(dc));
    }
    // Sent after the lock is released, because SendMessage takes kit.lock itself.
    if (erase && !IsRectEmpty(&clip)) SendMessage(hwnd, MSG_ERASEBKGND, hdc, reinterpret_cast<LPARAM>(&clip));
    return hdc;
}

void EndPaint(HWND, HDC hdc) {
    CDeviceContext* dc = CDeviceContext::Find(hdc);
    // Contexts of another kind are left alone, since they are not released through this call.
    if (!dc || dc->kind != CDeviceContext::PAINT) return;
    kit_release_window_dc(CDeviceContext::Withdraw(hdc));
}

int kit_erase_background(HWND hwnd, HDC hdc, const RECT* rc) {
    gal_pixel bk;
    std::string picture;
    RECT area;
    {
        CKitState& kit = CKitState::Get();
        std::lock_guard<std::mutex> held(kit.lock);
        CKitWindow* win = kit.Find(hwnd);
        if (!win || (win->exStyle & WS_EX_TRANSPARENT)) return 0;
        // Colour, picture name and size are copied under the lock, since the drawing calls below
        // run without it.
        bk = win->bkColor;
        picture = win->bkPicture;
        area = rc ? *rc : RECT{0, 0, win->Width(), win->Height()};
    }
    // When hdc names no known context, a client context is obtained for this call and released at
    // the end; a caller's context stays the caller's.
    bool own = !CDeviceContext::Find(hdc);
    HDC dc = own ? GetClientDC(hwnd) : hdc;
    if (!dc) return 0;
    gal_pixel oldBrush = SetBrushColor(dc, bk);
    FillBox(dc, area.left, area.top, area.right - area.left, area.bottom - area.top);
    // The caller's context gets its old brush colour back.
    SetBrushColor(dc, oldBrush);
    if (!picture.empty()) {
        // The picture goes over the colour fill, so if it is not found the plain background
        // remains.
        const BITMAP* bmp = static_cast<const BITMAP*>(GetResource(Str2Key(picture.c_str())));
        if (bmp) FillBoxWithBitmap(dc, 0, 0, 0, 0, bmp);
    }
    if (own) ReleaseDC(dc);
    return 0;
}

int DefaultMainWinProc(HWND hwnd, int message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case MSG_PAINT: {
        // Even with nothing to draw, this pair takes the pending area and triggers the erase.
        HDC hdc = BeginPaint(hwnd);
        EndPaint(hwnd, hdc);
        return 0;
    }
    case MSG_ERASEBKGND:
        return kit_erase_background(hwnd, static_cast<HDC>(wparam), reinterpret_cast<const RECT*>(lparam));
    default:
        return 0;
    }
}

int DefaultDialogProc(HWND hwnd, int message, WPARAM wparam, LPARAM lparam) {
    if (message == MSG_CLOSE) {
        EndDialog(hwnd, IDCANCEL);
        return 0;
    }
    return DefaultMainWinProc(hwnd, message, wparam, lparam);
}

int DefaultControlProc(HWND hwnd, int message, WPARAM wparam, LPARAM lparam) {
    return DefaultMainWinProc(hwnd, message, wparam, lparam);
}
