/*
 * Shows a grid of picture tiles and turns a tap into a request to the desktop to open the matching
 * page. A static gate flag, shared by the dialog and tile procedures, decides whether taps count;
 * it is open from the start or opened once by a timer. Control ids, pictures and target pages all
 * follow the tile index, so their orders must agree.
 */
#include "gui/pages/Menu.h"

#include "gui/MsgBox.h"
#include "minigui/control.h"
#include "minigui/minigui.h"
#include "recorder/device/Sound.h"

namespace {
constexpr int kGateTimer = 1;
constexpr int kGateTicks = 300;   // three seconds of 10 ms ticks
// Tile i uses common image 15 + i, so the sixth tile (i = 5) shows image 20.
constexpr int kFirstTileImage = 15;
constexpr int kTileW = 120;
constexpr int kTileH = 160;
constexpr int kSdLoadingSeconds = 1;

// The page each tile opens, by tile; the live view's tile opens none.
constexpr int kTargets[kMenuTileCount] = {
    0, ID_CAMERA_DIALOG, ID_SOUND_DIALOG, ID_SDCARD_DIALOG,
    ID_SYSTEM_DIALOG, ID_BROWSER_DIALOG, ID_ADAS_DIALOG, ID_INFO_DIALOG,
};

const BITMAP* SkinOf(HWND hWnd) {
    const char* name = reinterpret_cast<const char*>(GetWindowElementAttr(hWnd, WE_ATTR_BUTTONSKIN));
    return name && *name ? static_cast<const BITMAP*>(GetResource(Str2Key(name))) : nullptr;
}
}  // namespace

WNDPROC CMenu::oldButtonProc = nullptr;
// True while taps are accepted. It is static because ButtonProc reads it without a page pointer.
bool CMenu::m_menutimer = false;
DLGTEMPLATE CMenu::s_dlgTemplate;
CTRLDATA CMenu::s_dlgControls[kMenuTileCount];

CMenu::CMenu(int Menudelay) {
    SetName("Menu");
    // A positive delay opens the gate at once; zero or less keeps it closed until the timer fires.
    m_menutimer = Menudelay > 0;
    oldButtonProc = nullptr;
}

CMenu::~CMenu() {
    if (m_hWnd != 0 && m_hWnd != HWND_INVALID) DestroyMainWindowIndirect(m_hWnd);
    UnRegisterImages();
    oldButtonProc = nullptr;
    m_menutimer = false;
}

void CMenu::Run(int parent) {
    RegisterImages();
    for (int i = 0; i < kMenuTileCount; ++i) {
        CTRLDATA& row = s_dlgControls[i];
        row = CTRLDATA{};
        row.class_name = "button";
        row.dwStyle = 0x08010000;
        // Four tiles to a row: i = 5 lands in column 1 of row 1, at x 120 and y 160.
        row.x = (i % 4) * kTileW;
        row.y = (i / 4) * kTileH;
        row.w = kTileW;
        row.h = kTileH;
        // Ids run on without gaps, which lets OnCommand turn an id back into an index by
        // subtraction.
        row.id = IDC_MENU_LIVE + i;
        row.caption = "";
    }
    s_dlgTemplate = DLGTEMPLATE{};
    s_dlgTemplate.dwStyle = 0x08003000;
    s_dlgTemplate.w = 480;
    s_dlgTemplate.h = 320;
    s_dlgTemplate.caption = "Menu";
    s_dlgTemplate.controlnr = kMenuTileCount;
    s_dlgTemplate.controls = s_dlgControls;
    RunPage(&s_dlgTemplate, DefDlgProc, parent);
}

BOOL CMenu::OnInitDialog(HWND hWnd) {
    for (int i = 0; i < kMenuTileCount; ++i) {
        HWND tile = GetDlgItem(hWnd, IDC_MENU_LIVE + i);
        WNDPROC old = SetWindowCallbackProc(tile, ButtonProc);
        // The tiles share the button class, so the first one's procedure serves them all.
        if (i == 0) oldButtonProc = old;
        const char* skin = getCommImageName(kFirstTileImage + i);
        SetWindowElementAttr(tile, WE_ATTR_BUTTONSKIN, reinterpret_cast<DWORD>(skin));
        SetWindowElementAttr(tile, WE_ATTR_BKPICTURE, reinterpret_cast<DWORD>(skin));
    }
    if (!m_menutimer) SetTimerEx(hWnd, kGateTimer, kGateTicks, nullptr);
    return TRUE;
}

int CMenu::OnCreatePage(HWND) {
    // Colour keying may still be on from a page that showed the camera picture.
    SetColorKey(false, m_bkColor);
    return 0;
}

void CMenu::ClosePage(HWND) {
    // The gate is closed before the desktop is asked, because that request may end the page.
    m_menutimer = false;
    SendMessage(GetDesktopHandle(), MSG_DESKTOP_CLOSE_DIALOG, ID_DESKTOP_DIALOG, ID_MENU_DIALOG);
}

int CMenu::DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    auto* page = reinterpret_cast<CMenu*>(GetWindowAdditionalData(hWnd));
    switch (message) {
    case MSG_COMMAND:
        // While the gate is closed a tap is dropped whole, without its key click.
        if (!m_menutimer) return DefaultDialogProc(hWnd, message, wParam, lParam);
        break;
    case MSG_TIMER:
        if (static_cast<int>(wParam) == kGateTimer) {
            m_menutimer = true;
            // Stopping the timer makes it fire once; the gate then stays open until the page
            // closes.
            KillTimer(hWnd, kGateTimer);
        }
        return DefaultDialogProc(hWnd, message, wParam, lParam);
    default:
        break;
    }
    return PageProc(page, hWnd, message, wParam, lParam);
}

int CMenu::ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    if (message == MSG_ERASEBKGND) return 0;
    if (message == MSG_PAINT) {
        const bool pushed = IsPushed(hWnd);
        HDC hdc = BeginPaint(hWnd);
        const BITMAP* skin = SkinOf(hWnd);
        // A press during the closed gate paints nothing, so the tile keeps its normal look and
        // does not seem to react.
        if (skin && !(pushed && !m_menutimer)) {
            const int w = static_cast<int>(skin->bmWidth), half = static_cast<int>(skin->bmHeight / 2);
            // The lower half of the skin is the pushed look, read from row half.
            FillBitmapPartInBox(hdc, 0, 0, w, half, skin, 0, pushed ? half : 0, w, half);
        }
        EndPaint(hWnd, hdc);
        return 0;
    }
    return oldButtonProc ? oldButtonProc(hWnd, message, wParam, lParam)
                         : DefaultControlProc(hWnd, message, wParam, lParam);
}

BOOL CMenu::OnCommand(HWND hWnd, int id, int nc) {
    if (!CMenuBase::OnCommand(hWnd, id, nc)) return TRUE;   // the key click of a plain tap
    // The live view has no target page: its tile closes the menu just as OK and Cancel do. The
    // close is posted so that this handler returns first.
    if (id == IDOK || id == IDCANCEL || id == IDC_MENU_LIVE) {
        PostMessage(hWnd, MSG_CLOSE, 0, 0);
        return TRUE;
    }
    // Keeps the index into kTargets within its bounds.
    if (id < IDC_MENU_LIVE || id >= IDC_MENU_LIVE + kMenuTileCount) return TRUE;
    if (id == IDC_MENU_SDCARD)
        CMsgBox::get()->Box("msgbox/sd_loading.bmp", true, MSGBOX_BOX, kSdLoadingSeconds, MSGBOX_BTNNONE, 0, 0);
    // Posted, so the tap is finished before the desktop acts. An id of IDC_MENU_LIVE + 4 gives
    // index 4, the system page.
    PostMessage(GetDesktopHandle(), MSG_DESKTOP_CREATE_DIALOG, ID_MENU_DIALOG, kTargets[id - IDC_MENU_LIVE]);
    return TRUE;
}
