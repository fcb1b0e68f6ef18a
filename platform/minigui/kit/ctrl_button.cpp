// The kit's "button" control: pressed while the pointer is down on it, a click (MSG_COMMAND
// with BN_CLICKED to the parent) when released over it. Painted from its skin bitmap
// (WE_ATTR_BUTTONSKIN: upper half normal, lower half pushed), or as a plain face with its
// caption when it has none.

#include "kit/KitState.h"
#include "kit/WindowFactory.h"
#include "minigui/control.h"
#include "minigui/minigui.h"

#include <string>

namespace {

// A copy of the window's state, taken under the kit's lock so that painting and posting can run
// without it. A window that no longer exists yields these defaults.
struct CButtonView {
    int pose = BST_NORMAL;
    bool enabled = true;
    int width = 0;
    int height = 0;
    int id = 0;
    HWND parent = 0;
    std::string skin;
    std::string caption;
    gal_pixel face = 0;
    PLOGFONT font = nullptr;
};

CButtonView View(HWND hwnd) {
    CButtonView v;
    CKitState& kit = CKitState::Get();
    std::lock_guard<std::mutex> held(kit.lock);
    CKitWindow* win = kit.Find(hwnd);
    if (!win) return v;
    v.pose = win->buttonState & BST_POSE_MASK;
    v.enabled = kit.EnabledChain(win);
    v.width = win->Width();
    v.height = win->Height();
    v.id = win->id;
    v.parent = win->parent;
    v.skin = win->buttonSkin;
    v.caption = win->caption;
    v.face = win->bkColor;
    v.font = win->font;
    return v;
}

// Returns early when the pose is unchanged, so moving the pointer within a pressed button causes
// no repaint. The other bits of buttonState are preserved.
void SetPose(HWND hwnd, int pose) {
    CKitState& kit = CKitState::Get();
    std::lock_guard<std::mutex> held(kit.lock);
    CKitWindow* win = kit.Find(hwnd);
    if (!win || (win->buttonState & BST_POSE_MASK) == pose) return;
    win->buttonState = (win->buttonState & ~BST_POSE_MASK) | pose;
    kit.Invalidate(win, nullptr, true);
}

// Shared by a release over the button and BM_CLICK. A disabled button posts nothing, and the pose
// is left alone.
void Click(HWND hwnd) {
    CButtonView v = View(hwnd);
    if (!v.enabled) return;
    // Posted: the parent handles it from its loop, after this handler has returned.
    PostMessage(v.parent, MSG_COMMAND, MAKELONG(v.id, BN_CLICKED), static_cast<LPARAM>(hwnd));
}

void Paint(HWND hwnd) {
    HDC hdc = BeginPaint(hwnd);
    if (!hdc) return;
    CButtonView v = View(hwnd);
    // A skin name that yields no bitmap falls back to the plain face, just like an empty name.
    const BITMAP* skin = v.skin.empty() ? nullptr : static_cast<const BITMAP*>(GetResource(Str2Key(v.skin.c_str())));
    if (skin) {
        // An 80-row skin gives half = 40: the normal pose is read from row 0, the pushed one from
        // row 40. The size drawn is the skin's own, not the window's.
        int half = static_cast<int>(skin->bmHeight / 2);
        FillBoxWithBitmapPart(hdc, 0, 0, static_cast<int>(skin->bmWidth), half, 0, 0, skin, 0,
                              v.pose == BST_PUSHED ? half : 0);
    } else {
        SetBrushColor(hdc, v.pose == BST_PUSHED ? 0x8410 : v.face);
        FillBox(hdc, 0, 0, v.width, v.height);
        SetPenColor(hdc, 0x4208);
        // Takes corner positions rather than a size: for a width of 60 the right edge is column
        // 59, the last one inside the window.
        Rectangle(hdc, 0, 0, v.width - 1, v.height - 1);
        SetBkMode(hdc, BM_TRANSPARENT);
        SetTextColor(hdc, v.enabled ? 0x0000 : 0x8410);
        if (v.font) SelectFont(hdc, v.font);
        RECT rc{0, 0, v.width, v.height};
        DrawText(hdc, v.caption.c_str(), -1, &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    EndPaint(hwnd, hdc);
}

// The words are read as signed, so a pointer dragged left of or above the button gives negative
// coordinates and counts as outside.
bool Inside(HWND hwnd, LPARAM lparam) {
    RECT rc;
    return GetClientRect(hwnd, &rc) && PtInRect(&rc, LOSWORD(lparam), HISWORD(lparam));
}

}  // namespace

int kit_button_proc(HWND hwnd, int message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case MSG_CREATE:
        return 0;
    case MSG_LBUTTONDOWN:
        if (View(hwnd).enabled) SetPose(hwnd, BST_PUSHED);
        return 0;
    case MSG_MOUSEMOVE:
        // Only while this button has the capture does the pose follow the pointer: dragging off
        // releases it visually, dragging back presses it again.
        if (GetCapture() == hwnd) SetPose(hwnd, Inside(hwnd, lparam) ? BST_PUSHED : BST_NORMAL);
        return 0;
    case MSG_LBUTTONUP: {
        // Read before SetPose resets it. A release clicks only if the button was still pushed, so
        // letting go after dragging off does nothing.
        bool pushed = View(hwnd).pose == BST_PUSHED;
        SetPose(hwnd, BST_NORMAL);
        if (pushed && Inside(hwnd, lparam)) Click(hwnd);
        return 0;
    }
    case BM_GETSTATE: {
        CButtonView v = View(hwnd);
        // Disabled takes precedence over the stored pose in the answer.
        return v.enabled ? v.pose : BST_DISABLE;
    }
    case BM_SETSTATE:
        SetPose(hwnd, wparam ? BST_PUSHED : BST_NORMAL);
        return 0;
    case BM_CLICK:
        Click(hwnd);
        return 0;
    case BM_ENABLE:
        EnableWindow(hwnd, wparam ? TRUE : FALSE);
        return 0;
    case MSG_ENABLE:
        // A button disabled while pressed would otherwise keep its pushed look.
        if (!wparam) SetPose(hwnd, BST_NORMAL);
        return 0;
    case MSG_PAINT:
        Paint(hwnd);
        return 0;
    default:
        return DefaultControlProc(hwnd, message, wparam, lparam);
    }
}
