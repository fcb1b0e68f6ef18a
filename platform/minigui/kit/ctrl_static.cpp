// The kit's "static" control: its caption in the parent's colour, a plain rectangle, or the
// bitmap given with STM_SETIMAGE, drawn at (0, 0) in its own size.

#include "kit/KitState.h"
#include "kit/WindowFactory.h"
#include "minigui/control.h"

#include <string>

namespace {

// Copied under the kit's lock so that Paint can draw without holding it. The image is only a
// pointer, not a copy of the bitmap.
struct CStaticView {
    DWORD style = 0;
    int width = 0;
    int height = 0;
    std::string caption;
    const BITMAP* image = nullptr;
    PLOGFONT font = nullptr;
};

CStaticView View(HWND hwnd) {
    CStaticView v;
    CKitState& kit = CKitState::Get();
    std::lock_guard<std::mutex> held(kit.lock);
    CKitWindow* win = kit.Find(hwnd);
    if (!win) return v;
    v.style = win->style;
    v.width = win->Width();
    v.height = win->Height();
    v.caption = win->caption;
    v.image = win->image;
    v.font = win->font;
    return v;
}

void Paint(HWND hwnd) {
    HDC hdc = BeginPaint(hwnd);
    if (!hdc) return;
    CStaticView v = View(hwnd);
    int type = static_cast<int>(v.style & SS_TYPEMASK);
    // An image wins over the style, whatever the type. Without one, the rectangle types fill the
    // whole control, and the remaining types except SS_BITMAP draw their caption; SS_BITMAP
    // without an image draws nothing.
    if (v.image) {
        FillBoxWithBitmap(hdc, 0, 0, 0, 0, v.image);
    } else if (type == SS_BLACKRECT || type == SS_GRAYRECT || type == SS_WHITERECT) {
        SetBrushColor(hdc, type == SS_BLACKRECT ? 0x0000 : type == SS_GRAYRECT ? 0x8410 : 0xFFFF);
        FillBox(hdc, 0, 0, v.width, v.height);
    } else if (type != SS_BITMAP && !v.caption.empty()) {
        SetBkMode(hdc, BM_TRANSPARENT);
        SetTextColor(hdc, 0x0000);
        if (v.font) SelectFont(hdc, v.font);
        RECT rc{0, 0, v.width, v.height};
        UINT align = type == SS_CENTER ? DT_CENTER : type == SS_RIGHT ? DT_RIGHT : DT_LEFT;
        // Types other than centre and right align left, and only SS_SIMPLE asks for a single line.
        DrawText(hdc, v.caption.c_str(), -1, &rc, align | (type == SS_SIMPLE ? DT_SINGLELINE : 0));
    }
    EndPaint(hwnd, hdc);
}

}  // namespace

int kit_static_proc(HWND hwnd, int message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case MSG_CREATE:
        return 0;
    case STM_SETIMAGE: {
        CKitState& kit = CKitState::Get();
        std::lock_guard<std::mutex> held(kit.lock);
        CKitWindow* win = kit.Find(hwnd);
        if (win) {
            // The control keeps the caller's pointer, so the bitmap must outlive its use here. A
            // null wParam removes the image, and painting goes back to the style and caption.
            win->image = reinterpret_cast<const BITMAP*>(wparam);
            kit.Invalidate(win, nullptr, true);
        }
        return 0;
    }
    case STM_GETIMAGE: {
        const BITMAP** out = reinterpret_cast<const BITMAP**>(wparam);
        // The answer goes through the pointer in wParam, not the return value, which is 0 either
        // way. It is null when no image is set or the window is not found.
        if (out) *out = View(hwnd).image;
        return 0;
    }
    case MSG_PAINT:
        Paint(hwnd);
        return 0;
    default:
        return DefaultControlProc(hwnd, message, wparam, lparam);
    }
}
