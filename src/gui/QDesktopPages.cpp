// The desktop's side of the user's hands: the quick-bar commands, taps on the live view, the
// display layout and the page router; and the share of the framework events that the
// calibration and factory pages take while they are open.

#include "gui/QDesktop.h"

#include "camera/camera_settings.h"
#include "framework/base/Task.h"
#include "framework/board/board_services.h"
#include "framework/camera_hooks/camera_hooks.h"
#include "framework/helper/Debug.h"
#include "framework/settings/Environment.h"
#include "framework/settings/NandConfig.h"
#include "framework/settings/SysConfigFile.h"
#include "framework/settings/SysParam.h"
#include "framework/wifi/UsbDevice.h"
#include "gui/MsgBox.h"
#include "gui/PageFactory.h"
#include "gui/ScreenTimer.h"
#include "gui/pages/Calib.h"
#include "gui/pages/Manufacture.h"
#include "gui/Touch.h"
#include "media/encode_handler/encode_handler.h"
#include "minigui/control.h"
#include "recorder/api/api_facade.h"
#include "recorder/device/Leds.h"
#include "recorder/device/Sound.h"
#include "recorder/recorder_hooks.h"
#include "recorder/tasks/Endecoder.h"
#include "recorder/tasks/MainTask.h"
#include "recorder/tasks/TaskCommands.h"

#include <cstdio>

namespace {
// Tag that the log lines of this unit carry.
constexpr const char* kPath = "vexmora/gui/tuvo/QDesktop";
// The bar's left edge stays at x 27 in both states: folded it ends at 97 (27 + 70), unfolded at
// 450 (27 + 423).
constexpr int kQuickX = 27;
constexpr int kQuickY = 243;
constexpr int kQuickFolded = 70;
constexpr int kQuickUnfolded = 423;
constexpr int kQuickHeight = 70;

// The box has no button. Blocking is the default; the two recording notices around a page change
// pass false.
void Notice(const char* image, int seconds, bool blocking = true) {
    CMsgBox::get()->Box(image, blocking, MSGBOX_BOX, seconds, MSGBOX_BTNNONE, 0, 0);
}

// Goes by task key, so no encoder pointer has to be fetched or tested here, unlike in OnQuickRec.
void PostToEncoder(int command) { CTask::PostMessage(TASK_KEY_ENDECODER, command, 0, 0, 0, 0); }

// Each quick-bar setting lives in two stores, so a handler must write the new value to both before
// it calls this, or the two files disagree.
void SaveBoth() {
    saveNandConfig();
    saveSysConfigFile();
}

// Where each camera goes for a live layout: front main or rear main, each window shown or not.
struct LayoutRow {
    // Camera handed to video_record_display_switch_to_front, before either window is shown or
    // hidden.
    int main;
    bool front;
    bool rear;
};
// Indexed directly by the layout value: the rows must keep the order of the QDESKTOP_STATUS values
// from PIP_FRONT to REAR, with the first at 0.
const LayoutRow kLayouts[] = {
    {VIDEO_TYPE_ISP, true, true},    // picture in picture, front main
    {VIDEO_TYPE_ISP, true, false},   // front
    {VIDEO_TYPE_CIF, false, true},   // rear
};
}  // namespace

// ---- quick bar --------------------------------------------------------------------------------

BOOL CQDesktop::OnCommand(HWND hWnd, int id, int nc) {
    if (nc != 0) return FALSE;
    CSound::get()->Click();
    SysNandParam* nand = getNandConfig();
    SysParam* sys = getSysParam();
    switch (id) {
    case IDC_QUICK_QUICK: {
        // Any nonzero value counts as on, so the flip also normalises the stored value to 0 or 1.
        nand->quickFold = nand->quickFold ? 0 : 1;
        sys->quickFold = nand->quickFold;
        const bool folded = nand->quickFold != 0;
        // The attribute keeps only the pointer, and OnButtonPaint reads it back as a file name.
        // The name must therefore outlive the control, as these literals do.
        SetWindowElementAttr(Child(IDC_QUICK_QUICK), WE_ATTR_BKPICTURE,
                             reinterpret_cast<DWORD>(folded ? "./desktop/quick.bmp" : "./desktop/quick_unfold.bmp"));
        MoveWindow(hWnd, kQuickX, kQuickY, folded ? kQuickFolded : kQuickUnfolded, kQuickHeight, TRUE);
        SaveBoth();
        break;
    }
    case IDC_QUICK_MENU:
        OnQuickMenu();
        break;
    // parkRearOn is forced along with the toggle: 0 when parking recording goes on, 2 when it goes
    // off. Whatever it held before is lost.
    case IDC_QUICK_PARK: {
        nand->parkRecordOn = nand->parkRecordOn ? 0 : 1;
        sys->parkRecordOn = nand->parkRecordOn;
        if (nand->parkRecordOn) {
            printf("IDC_QUICK_PARK on\n");
            nand->parkRearOn = 0;
        } else {
            printf("IDC_QUICK_PARK off\n");
            nand->parkRearOn = 2;
        }
        fflush(stdout);
        sys->parkRearOn = nand->parkRearOn;
        // BaseRow picks the skin row from the setting, so the repaint has to be asked for after
        // the new value is stored.
        InvalidateRect(Child(IDC_QUICK_PARK), nullptr, TRUE);
        SaveBoth();
        Notice(nand->parkRecordOn ? "msgbox/enable_parking.bmp" : "msgbox/disable_parking.bmp", 2);
        break;
    }
    case IDC_QUICK_WIFI:
        OnQuickWifi();
        break;
    case IDC_QUICK_MIC:
        DBG_INFO(kPath, "IDC_QUICK_MIC");
        nand->micStatus = nand->micStatus ? 0 : 1;
        sys->micStatus = nand->micStatus;
        api_mic_onoff(nand->micStatus);
        InvalidateRect(Child(IDC_QUICK_MIC), nullptr, TRUE);
        SaveBoth();
        Notice(nand->micStatus ? "msgbox/enable_voice.bmp" : "msgbox/disable_voice.bmp", 2);
        break;
    case IDC_QUICK_REC:
        OnQuickRec();
        break;
    default:
        break;
    }
    return TRUE;
}

// Opens the settings menu, unless Wi-Fi is on, in which case the user only gets a notice and
// recording goes on untouched.
void CQDesktop::OnQuickMenu() {
    if (getNandConfig()->WifiOn) {
        // The phone owns the settings while Wi-Fi is on.
        Notice("msgbox/wifi_ctrl.bmp", 3);
        return;
    }
    DBG_INFO(kPath, "IDC_QUICK_MENU");
    // Cleared so that OnCloseDialog, on the way back to the desktop, may show the record-start
    // notice once; it then sets the flag again.
    Environment::m_FlagRecRestart = false;
    OnGotoOtherPage(0, ID_MENU_DIALOG);
    // Undoes the disabling done by OnQuickRec, which would otherwise outlast the menu if no manual
    // file had started.
    SendMessage(Child(IDC_QUICK_REC), BM_ENABLE, 1, 0);
    CLeds leds;
    leds.Indicator(false);
    leds.Wifi(false);
}

// Toggles Wi-Fi. The new state is saved before the service is started or stopped, and the notice
// comes before either call.
void CQDesktop::OnQuickWifi() {
    DBG_INFO(kPath, "IDC_QUICK_WIFI");
    SysNandParam* nand = getNandConfig();
    SysParam* sys = getSysParam();
    // With no device the setting is forced to off instead of flipped. A leftover 1 would also keep
    // OnQuickMenu refusing to open the menu.
    if (!findWifiDevice()) {
        nand->WifiOn = 0;
        sys->WifiOn = 0;
        SaveBoth();
        Notice("msgbox/wifi_fail.bmp", 2);
        return;
    }
    nand->WifiOn = nand->WifiOn ? 0 : 1;
    sys->WifiOn = nand->WifiOn;
    SaveBoth();
    InvalidateRect(Child(IDC_QUICK_WIFI), nullptr, TRUE);
    if (nand->WifiOn) {
        Notice("msgbox/wifi_start.bmp", 2);
        oKarnCore_Start();
    } else {
        Notice("msgbox/wifi_stop.bmp", 2);
        oKarnCore_Stop();
    }
}

// Asks the encoder for a manual recording. The request is dropped, not queued, unless the mode is
// normal and the buffers are ready; the button then stays enabled for another try.
void CQDesktop::OnQuickRec() {
    DBG_INFO(kPath, "IDC_QUICK_REC");
    const int mode = Environment::GetMode();
    const int ready = getSysStatus()->bufferReady;
    if (mode != ENV_MODE_NORMAL || !ready) {
        DBG_INFO(kPath, "drop manual event: SS: %X Ready: %d", mode, ready);
        return;
    }
    // The pointer can be null; leaving here keeps the button enabled, since no command was sent.
    CEndecoder* encoder = CMainTask::GetEncoder();
    if (!encoder) return;
    // The button is disabled only after the command has gone out, so a second tap cannot queue
    // another one for the same recording.
    encoder->QMessage(CMD_ENCORD_CAMCORDER, 0);
    HWND rec = Child(IDC_QUICK_REC);
    InvalidateRect(rec, nullptr, TRUE);
    // Enabled again when the manual file starts or the menu opens.
    SendMessage(rec, BM_ENABLE, 0, 0);
}

// ---- taps and layout ----------------------------------------------------------------------------

void CQDesktop::OnButtonUp(WPARAM, LPARAM lParam) {
    // In thermal mode the screen stays as it is: no tap may light it or bring up the bar.
    if (Environment::m_ThermalLCDMode) return;
    const bool quickShown = IsWindowVisible(Child(IDC_DESKTOP_QUICK_WIDEWND));
    if (getSysStatus()->backlightOn) {
        if (!isOperDrive()) return;
        // The clock is excepted because UpdateDtStatus and OnTimer hide the bar there; without the
        // exception a tap on the clock would bring up the bar instead of leaving the clock.
        if (!quickShown && getSysStatus()->dtStatus != QDESKTOP_STATUS_CLOCK) {
            ShowChild(IDC_DESKTOP_QUICK_WIDEWND, true);
            return;
        }
        OnLButtonUp(LOSWORD(lParam), HISWORD(lParam));
        return;
    }
    if (isOperDrive()) {
        ShowChild(IDC_DESKTOP_QUICK_WIDEWND, true);
        lcdBrightness(true);
    }
}

// Steps to the next layout; the tap's position plays no part.
void CQDesktop::OnLButtonUp(int, int) {
    CSound::get()->Click();
    SysStatus* status = getSysStatus();
    // One channel leaves only front and clock to switch between. With more, the value goes round:
    // after QDESKTOP_STATUS_MAX - 1 the modulo brings it back to 0.
    if (video_get_channels() == 1)
        status->dtStatus = status->dtStatus == QDESKTOP_STATUS_CLOCK ? QDESKTOP_STATUS_FRONT : QDESKTOP_STATUS_CLOCK;
    else
        status->dtStatus = (status->dtStatus + 1) % QDESKTOP_STATUS_MAX;
    UpdateDtStatus(false);
}

// Applies dtStatus to the camera windows, the colour key and the child windows. Callers change
// dtStatus first and then call this; with isTimer set it chooses the clock itself.
void CQDesktop::UpdateDtStatus(bool isTimer) {
    SysStatus* status = getSysStatus();
    // Done before the parking test, so the clock is remembered even when parking keeps it from
    // being applied now.
    if (isTimer) status->dtStatus = QDESKTOP_STATUS_CLOCK;
    // While parked the desktop shows full-screen pictures, so the key goes off and title and
    // status are hidden; the camera windows are not touched.
    if (Environment::GetOper() == SS_OPER_PARK) {
        setDtWindows(false);
        return;
    }
    const HWND hDesktop = GetDesktopHandle();
    const int layout = status->dtStatus;
    // This range test is what keeps the table lookup in ApplyCameraLayout within bounds.
    if (layout >= QDESKTOP_STATUS_PIP_FRONT && layout <= QDESKTOP_STATUS_REAR) {
        ApplyCameraLayout(layout);
        // With the key on, areas left in the background colour let the cameras through.
        SetColorKey(1, m_bkColor);
        InvalidateRect(hDesktop, nullptr, TRUE);
        UpdateWindow(hDesktop, TRUE);
        ShowChild(IDC_DESKTOP_TITLEWND, true);
        ShowChild(IDC_DESKTOP_STATUSWND, true);
        // The bar comes back with each change to a live layout, except in thermal mode, where the
        // screen is to stay covered.
        if (!Environment::m_ThermalLCDMode && !IsWindowVisible(Child(IDC_DESKTOP_QUICK_WIDEWND)))
            ShowChild(IDC_DESKTOP_QUICK_WIDEWND, true);
    } else if (layout == QDESKTOP_STATUS_CLOCK) {
        // The front camera is made the main one before both windows are hidden, so the clock does
        // not keep a rear-main arrangement.
        video_record_display_switch_to_front(VIDEO_TYPE_ISP);
        vexmora_video_record_display_show(VIDEO_TYPE_ISP, 0);
        vexmora_video_record_display_show(VIDEO_TYPE_CIF, 0);
        // With the key off the background colour is painted as a colour, and no camera area shows
        // behind the clock.
        SetColorKey(0, m_bkColor);
        InvalidateRect(hDesktop, nullptr, TRUE);
        UpdateWindow(hDesktop, TRUE);
        ShowChild(IDC_DESKTOP_TITLEWND, false);
        ShowChild(IDC_DESKTOP_QUICK_WIDEWND, false);
        ShowChild(IDC_DESKTOP_STATUSWND, true);
    }
}

// Does not check its argument; the caller must pass a live layout. For the rear one, the CIF
// camera becomes main, the ISP window is hidden and the CIF window shown.
void CQDesktop::ApplyCameraLayout(int layout) {
    const LayoutRow& row = kLayouts[layout];
    video_record_display_switch_to_front(row.main);
    vexmora_video_record_display_show(VIDEO_TYPE_ISP, row.front ? 1 : 0);
    vexmora_video_record_display_show(VIDEO_TYPE_CIF, row.rear ? 1 : 0);
}

// Switches the colour key, title and status together. The quick bar is left alone, so a caller
// that wants it gone hides it itself, as OnGotoOtherPage does.
void CQDesktop::setDtWindows(bool show) {
    SetColorKey(show ? 1 : 0, m_bkColor);
    ShowChild(IDC_DESKTOP_TITLEWND, show);
    ShowChild(IDC_DESKTOP_STATUSWND, show);
}

// ---- page router --------------------------------------------------------------------------------

CMenuBase** CQDesktop::PageSlot(int id) {
    switch (id) {
    case ID_MENU_DIALOG: return &m_pMenu;
    case ID_SYSTEM_DIALOG: return &m_pSystem;
    case ID_TIME_DIALOG: return &m_pTime;
    case ID_DISPLAY_DIALOG: return &m_pDisplay;
    case ID_TOUCH_DIALOG: return &m_pTouch;
    case ID_PARK_DIALOG: return &m_pPark;
    case ID_SENS_DIALOG: return &m_pSens;
    case ID_WIFI_DIALOG: return &m_pWifi;
    case ID_SOUND_DIALOG: return &m_pUISound;
    case ID_CAMERA_DIALOG: return &m_pCamera;
    case ID_CAMERAFPS_DIALOG: return &m_pCameraFps;
    case ID_CAMERAQ_DIALOG: return &m_pCameraQ;
    case ID_CAMERAISP_DIALOG: return &m_pCameraIsp;
    case ID_CAMERACIF_DIALOG: return &m_pCameraCif;
    case ID_CAMERAUVC_DIALOG: return &m_pCameraUvc;
    case ID_INFO_DIALOG: return &m_pInfo;
    case ID_SDCARD_DIALOG: return &m_pSDCard;
    case ID_PLAYER_DIALOG: return &m_pPlayer;
    case ID_BROWSER_DIALOG: return &m_pBrowser;
    case ID_ADAS_DIALOG: return &m_pAdasMain;
    case ID_ADASBASIC_DIALOG: return &m_pAdasBasic;
    case ID_ADASSPECIAL_DIALOG: return &m_pAdasSpecial;
    case ID_CALIB_DIALOG: return &m_pCalib;
    case ID_MF_DIALOG: return &m_pManufacture;
    case ID_OMPLIR_DIALOG: return &m_pOmplar;
    default: return nullptr;
    }
}

// The page of an id, made and shown; null for an id whose page this build has no class for.
CMenuBase* CQDesktop::NewPage(int id, int parent) {
    switch (id) {
    case ID_TOUCH_DIALOG: {
        // Built in two steps: the page is usable only after Run, so it is not returned before
        // that.
        auto* touch = new CTouch(parent);
        touch->Run(parent);
        return touch;
    }
    case ID_PLAYER_DIALOG: {
        // Raised before the page is built, so that code running during construction already sees
        // it; withdrawn if no page results.
        Environment::g_playerAlive = true;
        CMenuBase* player = NewPlayerPage(parent);
        if (!player) Environment::g_playerAlive = false;
        return player;
    }
    case ID_BROWSER_DIALOG: {
        Environment::g_browserAlive = true;
        CMenuBase* browser = NewBrowserPage(parent);
        if (!browser) Environment::g_browserAlive = false;
        return browser;
    }
    default:
        return NewSettingsPage(id, parent);
    }
}

// Leaves the live view for a page: recording is told to stop, then the page is requested. The
// result is 0 on every path and says nothing about whether a page opened.
int CQDesktop::OnGotoOtherPage(int parentPage, int targetPage) {
    printf("CQDesktop::OnGotoOtherPage(%d,%d)\n", parentPage, targetPage);
    fflush(stdout);
    const HWND hDesktop = GetDesktopHandle();
    // No page is made and ATTR_PAGE_STATE is not raised, because OnPaint must go on drawing the
    // touch notice; with the state raised it would return before that.
    if (targetPage == ID_TOUCH_DIALOG && Environment::g_pwk_touch) {
        // The power key asked for a touch reset: the desktop shows its notice instead.
        ShowChild(IDC_DESKTOP_QUICK_WIDEWND, false);
        setDtWindows(false);
        InvalidateRect(hDesktop, nullptr, TRUE);
        PostToEncoder(CMD_ENCORD_STOP);
        CScreenTimer::OnScreenUpdateTimer(false);
        return 0;
    }
    // From here OnPaint leaves out the drive and park screens, until OnCloseDialog sets the state
    // back to 0.
    SetWindowElementAttr(hDesktop, ATTR_PAGE_STATE, 1);
    if (targetPage == ID_BROWSER_DIALOG) {
        // Also reached from the parking alert's delayed thread: only posts from here on.
        PostToEncoder(CMD_ENCORD_STOP);
        // Posted, so this returns before the browser exists. The parent is always the desktop
        // here, whatever parentPage says.
        PostMessage(hDesktop, MSG_DESKTOP_CREATE_DIALOG, ID_DESKTOP_DIALOG, ID_BROWSER_DIALOG);
        CScreenTimer::OnScreenUpdateTimer(false);
        return 0;
    }
    Notice("msgbox/record_stop.bmp", 3, false);
    PostToEncoder(CMD_ENCORD_STOP);
    // Sent, not posted: the page has been made when this returns, so g_playerAlive, tested next,
    // already tells whether the player was opened.
    SendMessage(hDesktop, MSG_DESKTOP_CREATE_DIALOG, static_cast<WPARAM>(parentPage), static_cast<LPARAM>(targetPage));
    if (!Environment::g_playerAlive) CScreenTimer::OnScreenUpdateTimer(true);
    return 0;
}

// Makes the page named by lParam, with wParam as its parent, and disables the desktop beneath it.
// OnCloseDialog reverses this.
int CQDesktop::OnCreateDialog(HWND hWnd, WPARAM wParam, LPARAM lParam) {
    const int id = static_cast<int>(lParam);
    m_DlgID = id;
    CMenuBase** slot = PageSlot(id);
    // A filled slot means the page is already open; making a second would lose the pointer to the
    // first.
    if (!slot || *slot) return 0;
    // The slot stays null until NewPage returns, so OnCalibBufferReady would drop a readiness
    // arriving meanwhile. The flag marks that span, and m_CalibReadyHeld is where a value can
    // wait; -1 means none.
    m_CalibOpening = id == ID_CALIB_DIALOG;
    m_CalibReadyHeld = -1;
    CMenuBase* page = NewPage(id, static_cast<int>(wParam));
    m_CalibOpening = false;
    // Nothing was opened: the slot stays empty and the desktop stays enabled.
    if (!page) return 0;
    *slot = page;
    SetActiveHandle(page->GetHandle());
    EnableWindow(hWnd, FALSE);
    // Must follow the filling of the slot, since the value is delivered through m_pCalib.
    if (id == ID_CALIB_DIALOG) HandCalibTheReadiness();
    return 0;
}

// The readiness came while the page opened, or before: the board reports its buffers once,
// not at every start of recording, and the page's recording has just started under it. The
// page arranges the cameras by it (the front one alone) as it would for the event.
void CQDesktop::HandCalibTheReadiness() {
    // A held value wins, even 0. With none held, a nonzero bufferReady counts as 1, and a zero one
    // gives -1, so nothing is delivered.
    const int ready = m_CalibReadyHeld >= 0 ? m_CalibReadyHeld : (getSysStatus()->bufferReady ? 1 : -1);
    m_CalibReadyHeld = -1;
    if (ready >= 0) OnCalibBufferReady(ready);
}

// Closes the page in lParam; wParam says where the user goes next. The desktop is restored only
// when that is the desktop, so moving between pages does not restart recording.
int CQDesktop::OnCloseDialog(HWND hWnd, WPARAM wParam, LPARAM lParam) {
    const int id = static_cast<int>(lParam);
    if (wParam == ID_DESKTOP_DIALOG) {
        // The slot is emptied further down, so m_pCalib is still set when the calibration page
        // itself is closing, and no start is posted then either.
        if (!m_pCalib) PostToEncoder(CMD_ENCORD_START);
        if (!Environment::m_FlagRecRestart) {
            if (getSysStatus()->systemACC) Notice("msgbox/record_start.bmp", 3, false);
            Environment::m_FlagRecRestart = true;
        }
        SetColorKey(1, m_bkColor);
        // Has to be 0 before UpdateWindow, or OnPaint would still skip the live view.
        SetWindowElementAttr(hWnd, ATTR_PAGE_STATE, 0);
        UpdateWindow(hWnd, TRUE);
        EnableWindow(hWnd, TRUE);
        SetActiveHandle(hWnd);
        SetActiveWindow(hWnd);
        m_DlgID = ID_DESKTOP_DIALOG;
        // The calibration page arranges the cameras its own way, so the desktop's layout has to be
        // applied again.
        if (id == ID_CALIB_DIALOG) {
            UpdateDtStatus(false);
            if (!Environment::g_playerAlive) CScreenTimer::OnScreenUpdateTimer(true);
        }
    }
    CMenuBase** slot = PageSlot(id);
    if (!slot || !*slot) return 0;
    // The page may be the one whose handler asked for this: it goes once that has returned.
    m_closedPages.push_back(*slot);
    *slot = nullptr;
    if (id == ID_PLAYER_DIALOG) Environment::g_playerAlive = false;
    if (id == ID_BROWSER_DIALOG) Environment::g_browserAlive = false;
    // Posted so that the deletion runs from a later message, after the page's own handler has left
    // the stack.
    PostMessage(hWnd, MSG_DESKTOP_RELEASE_PAGES, 0, 0);
    return 0;
}

// The list is swapped out first, so a page closed from within a destructor lands in the emptied
// member and does not disturb this loop.
void CQDesktop::ReleaseClosedPages() {
    std::vector<CMenuBase*> pages;
    pages.swap(m_closedPages);
    for (CMenuBase* page : pages) delete page;
}

// Does nothing while the page is not open. The cast relies on NewPage making a CCalib for
// ID_CALIB_DIALOG.
void CQDesktop::OnCalibBufferReady(int status) {
    if (auto* calib = static_cast<CCalib*>(m_pCalib)) calib->BufferReady(status);
}

void CQDesktop::OnCalibProcess(WPARAM wParam, LPARAM lParam) {
    if (auto* calib = static_cast<CCalib*>(m_pCalib))
        calib->OnProcess(static_cast<unsigned>(wParam), static_cast<unsigned long>(lParam));
}

// Same pattern for the factory page: events are dropped while it is closed, and the slot must hold
// a CManufacture.
void CQDesktop::OnFactoryProcess(WPARAM wParam, LPARAM lParam) {
    if (auto* factory = static_cast<CManufacture*>(m_pManufacture))
        factory->OnProcess(static_cast<unsigned>(wParam), static_cast<unsigned long>(lParam));
}
