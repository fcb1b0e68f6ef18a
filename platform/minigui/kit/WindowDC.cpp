/*
 * A window DC draws straight into its main window's buffer, with an origin offset and a clip
 * rectangle. Releasing it turns the touched area into screen coordinates and composes that area.
 */
#include "kit/WindowDC.h"

#include "kit/KitState.h"
#include "kit/Screen.h"
#include "kit/SystemFace.h"

std::unique_ptr<CDeviceContext> kit_window_dc(CKitWindow* win, CDeviceContext::Kind kind,
                                              const RECT* paintRect) {
    CKitState& kit = CKitState::Get();
    CKitWindow* main = kit.MainOf(win);
    if (!main || !main->buffer) return nullptr;
    POINT o = kit.OriginInMain(win);
    RECT bounds = kit.VisibleInMain(win);
    // Shifted from client to main-window coordinates, then used to narrow the visible bounds.
    if (paintRect) {
        RECT p = *paintRect;
        OffsetRect(&p, o.x, o.y);
        IntersectRect(&bounds, &bounds, &p);
    }
    auto dc = std::make_unique<CDeviceContext>(kind, main->buffer, o.x, o.y, win->Width(),
                                               win->Height(), bounds);
    dc->hwnd = win->handle;
    dc->font = win->font;
    dc->bk = win->bkColor;
    dc->brush = win->bkColor;
    return dc;
}

void kit_release_window_dc(std::unique_ptr<CDeviceContext> dc) {
    if (!dc || IsRectEmpty(&dc->touched)) return;
    RECT screen{};
    {
        CKitState& kit = CKitState::Get();
        std::lock_guard<std::mutex> held(kit.lock);
        CKitWindow* win = kit.Find(dc->hwnd);
        CKitWindow* main = win ? kit.MainOf(win) : nullptr;
        // The window may have gone, or its main window may have another buffer, since the DC was
        // made; the drawing then has no place on the screen.
        if (!main || main->buffer != dc->surface) return;
        screen = dc->touched;
        OffsetRect(&screen, main->rect.left, main->rect.top);
        if (dc->kind == CDeviceContext::CLIENT) {
            RECT client = dc->touched;
            OffsetRect(&client, -dc->originX, -dc->originY);
            kit.InvalidateAbove(win, client);
        }
    }
    // Compose takes the kit's lock itself, so it must run after the block above has released it.
    CScreen::Get().Compose(screen);
}
