#pragma once
// One window of the kit: a main window (with its own drawing surface, composed onto the
// screen in z-order) or a control inside a main window. Only CKitState's lock holder may read
// or change a record; procedures are called with the lock released.

#include "minigui/window.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class CSurface;
class CThreadQueue;

struct CKitWindow {
    enum Kind { MAIN, CONTROL };

    HWND handle = 0;
    Kind kind = MAIN;
    std::string className;
    WNDPROC proc = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    std::string caption;
    int id = 0;
    RECT rect{};              // screen coordinates for a main window, parent client for a control
    HWND parent = 0;          // a control's parent
    HWND host = 0;            // a main window's hosting window
    std::vector<HWND> children;   // bottom first
    DWORD addData = 0;
    DWORD addData2 = 0;
    std::map<int, DWORD> attrs;
    std::string bkPicture;    // copies of the named-bitmap attributes
    std::string buttonSkin;
    gal_pixel bkColor = 0;
    std::shared_ptr<CThreadQueue> queue;
    std::shared_ptr<CSurface> buffer;   // main windows

    RECT invalid{};           // client coordinates, waiting for a paint
    bool invalidErase = false;
    RECT painting{};          // handed to the MSG_PAINT being dispatched
    bool paintingErase = false;
    bool inPaintDispatch = false;

    PLOGFONT font = nullptr;
    int buttonState = 0;      // BST_* of a button
    const BITMAP* image = nullptr;   // a static's bitmap
    bool modal = false;
    bool dialogEnded = false;
    int dialogResult = 0;
    std::string renderer;
    HDC secondaryDC = 0;
    HWND focus = 0;

    int Width() const { return rect.right - rect.left; }
    int Height() const { return rect.bottom - rect.top; }
    bool Visible() const { return (style & WS_VISIBLE) != 0; }
    bool Enabled() const { return (style & WS_DISABLED) == 0; }
};
