/*
 * Shows two horizontal lines over the camera picture and lets the user move the lower one to
 * calibrate the lane finder. Run registers the images, starts the encoder and opens the window;
 * OnInitDialog then loads and places the lines. The buttons change only members until SetParms
 * stores the result. Leaving by a button is in two steps: OnEncodeStop records the button and
 * posts a stop, and the later MSG_VIDEO_STOP makes OnVideoStop open the next page.
 */
#include "gui/pages/Calib.h"

#include "camera/camera_settings.h"
#include "camera/display.h"
#include "framework/api/api_types.h"
#include "framework/base/Task.h"
#include "framework/helper/Debug.h"
#include "framework/settings/Environment.h"
#include "framework/settings/NandConfig.h"
#include "framework/settings/SysConfigFile.h"
#include "framework/settings/SysParam.h"
#include "gui/MsgBox.h"
#include "gui/pages/SettingsPage.h"
#include "minigui/control.h"
#include "minigui/minigui.h"
#include "recorder/device/lanefind.h"
#include "recorder/tasks/TaskCommands.h"

#include <cstdint>

namespace {
constexpr const char* kPath = "vexmora/gui/tuvo/Calib";
// The page starts disabled; Run enables it as its last step.
constexpr DWORD kPageStyle = 0x08003000 | WS_DISABLED;
constexpr DWORD kButtonStyle = 0x08010000;
constexpr DWORD kStaticStyle = WS_VISIBLE | SS_BITMAP;
constexpr int kLineX = 36;
constexpr int kLineW = 420;
constexpr int kLineH = 4;
// Only a starting place for the template: OnInitDialog moves both lines to their stored rows.
constexpr int kTemplateLineY = 200;
constexpr int kLowestLineY = 320;
constexpr int kLineStep = 2;
constexpr int kLineGap = 4;   // the bottom line stays this far below the top line
// Counted in the lane finder's rows; on the screen it is 128 * 4 / 3, truncated to 170.
constexpr int kStoredTopLine = 128;
constexpr int kFrontCamera = 3;
constexpr int kRearCamera = 4;
constexpr int kStartNoticeSeconds = 3;
constexpr int kStopNoticeSeconds = 5;

// The plain images first, then those drawn with their alpha.
const char* const kImages[] = {
    "./calib/down.bmp", "./calib/up.bmp",    "./calib/horizon.bmp", "./calib/line.bmp",   "./calib/menu.bmp",
    "./calib/exit.bmp", "./calib/save.bmp",  "./calib/title.bmp",   "./calib/message.bmp",
};
// Splits kImages by position: indexes 0 to 3 stay plain, and RegisterImages marks the rest for
// alpha. A new plain image must go before menu.bmp and raise this number.
constexpr int kPlainImages = 4;
constexpr int kImageCount = sizeof kImages / sizeof kImages[0];

// One row of the page. The image name must also be in kImages, since that list decides what is
// registered.
struct Control {
    int id;
    bool button;
    bool transparent;
    int x, y, w, h;
    const char* image;
};
const Control kControls[] = {
    {IDC_CALIB_MENU, true, true, 0, 260, 80, 60, "./calib/menu.bmp"},
    {IDC_CALIB_EXIT, true, true, 80, 260, 80, 60, "./calib/exit.bmp"},
    {IDC_CALIB_SAVE, true, true, 160, 260, 80, 60, "./calib/save.bmp"},
    {IDC_CALIB_MESSAGE, false, true, 32, 18, 417, 24, "./calib/message.bmp"},
    {IDC_CALIB_TITLE, false, true, 240, 260, 240, 60, "./calib/title.bmp"},
    {IDC_CALIB_TOP_LINE, false, false, kLineX, kTemplateLineY, kLineW, kLineH, "./calib/horizon.bmp"},
    {IDC_CALIB_BOT_LINE, false, false, kLineX, kTemplateLineY, kLineW, kLineH, "./calib/line.bmp"},
    {IDC_CALIB_DOWN, true, true, 36, 130, 60, 60, "./calib/down.bmp"},
    {IDC_CALIB_UP, true, true, 390, 130, 60, 60, "./calib/up.bmp"},
};
constexpr int kControlCount = sizeof kControls / sizeof kControls[0];
// Guards the fixed size of s_dlgControls, which Run fills by the same index.
static_assert(kControlCount == 9, "the template's rows");

void PostToEncoder(int command) { CTask::PostMessage(TASK_KEY_ENDECODER, command, 0, 0, 0, 0); }

void Notice(const char* image, int seconds) {
    CMsgBox::get()->Box(image, true, MSGBOX_BOX, seconds, MSGBOX_BTNNONE, 0, 0);
}

// Screen rows and the lane finder's rows (3/4 of the screen's), truncated toward zero both ways.
int ScreenY(int stored) { return static_cast<int>(stored * 4.0 / 3.0); }
// A round trip can lose a row: stored 200 shows at 266, and 266 converts back to 199. Multiples of
// three survive, as 150 gives 200 and then 150.
int StoredY(int screen) { return static_cast<int>(screen * 0.75); }

// Finds a bitmap by the key of its name, so RegisterImages has to come first.
const BITMAP* Image(const char* name) { return static_cast<const BITMAP*>(GetResource(Str2Key(name))); }
}  // namespace

WNDPROC CCalib::oldButtonProc = nullptr;
DLGTEMPLATE CCalib::s_dlgTemplate;
CTRLDATA CCalib::s_dlgControls[9];

CCalib::CCalib() {
    SetName("Calib");
    // Cleared so that OnInitDialog takes the procedure afresh from this page's buttons.
    oldButtonProc = nullptr;
}

CCalib::~CCalib() {
    // The window goes before the images, because its controls still refer to them.
    if (m_hWnd != 0 && m_hWnd != HWND_INVALID) DestroyMainWindowIndirect(m_hWnd);
    UnRegisterImages();
    oldButtonProc = nullptr;
    DBG_INFO(kPath, "");
    PostToEncoder(CMD_ENCORD_STOP);
    // Closed without MENU, EXIT or SAVE (the screen timer's return to the live view): the
    // recorder goes on recording.
    if (Environment::m_boolAdasSpecialMode) {
        // Follows the stop posted above, so the encoder is asked to stop and then to start again.
        PostToEncoder(CMD_ENCORD_START);
        Environment::m_boolAdasSpecialMode = false;
    }
}

void CCalib::Run(int parent) {
    // Comes before RunPage, as OnInitDialog looks the bitmaps up while the window is being set up.
    RegisterImages();
    PostToEncoder(CMD_ENCORD_START);
    SetColorKey(1, m_bkColor);
    if (!Environment::m_FlagRecRestart) {
        if (getSysStatus()->systemACC) Notice("msgbox/record_start.bmp", kStartNoticeSeconds);
        // Set even when systemACC is zero and no notice was shown, so a later opening stays silent
        // too until the flag is cleared.
        Environment::m_FlagRecRestart = true;
    }
    for (int i = 0; i < kControlCount; ++i) {
        const Control& c = kControls[i];
        s_dlgControls[i] = DialogControl(c.button ? "button" : "static", c.button ? kButtonStyle : kStaticStyle, c.x,
                                         c.y, c.w, c.h, c.id, "");
        if (c.transparent) s_dlgControls[i].dwExStyle = WS_EX_TRANSPARENT;
    }
    s_dlgTemplate = DLGTEMPLATE{};
    s_dlgTemplate.dwStyle = kPageStyle;
    s_dlgTemplate.w = 480;
    s_dlgTemplate.h = 320;
    s_dlgTemplate.caption = "Menu";
    s_dlgTemplate.controlnr = kControlCount;
    s_dlgTemplate.controls = s_dlgControls;
    if (RunPage(&s_dlgTemplate, DefDlgProc, parent) == HWND_INVALID) return;
    // The default for a stop report that arrives before a button is tapped: OnVideoStop then goes
    // to the special page.
    SetWindowElementAttr(m_hWnd, ATTR_PAGE_STATE, IDC_CALIB_EXIT);
    CMsgBox::get()->MsgHandler();
    EnableWindow(m_hWnd, TRUE);
}

// Returns 1 when all images are registered; the first failure ends the loop with 0 and leaves the
// later images untried.
int CCalib::RegisterImages() {
    for (int i = 0; i < kImageCount; ++i) {
        if (!RegisterResFromFile(HDC_INVALID, kImages[i])) {
            DBG_ERROR(kPath, "can't register %s\n", kImages[i]);
            return 0;
        }
        DBG_INFO(kPath, "%s", kImages[i]);
        if (i < kPlainImages) continue;
        if (auto* bmp = static_cast<BITMAP*>(GetResource(Str2Key(kImages[i])))) {
            bmp->bmType = BMP_TYPE_ALPHACHANNEL;
            bmp->bmAlpha = 255;
        }
    }
    return 1;
}

void CCalib::UnRegisterImages() {
    for (const char* name : kImages) UnregisterRes(name);
}

int CCalib::OnCreatePage(HWND hWnd) {
    SetWindowElementAttr(hWnd, WE_ATTR_BKPICTURE, 0);
    // The same colour is given to SetColorKey, so the plain background and the keyed colour have
    // to stay equal.
    SetWindowBkColor(hWnd, static_cast<gal_pixel>(m_bkColor.load()));
    return 0;
}

BOOL CCalib::OnInitDialog(HWND hWnd) {
    for (const Control& c : kControls) {
        HWND control = GetDlgItem(hWnd, c.id);
        if (c.button) {
            WNDPROC old = SetWindowCallbackProc(control, ButtonProc);
            // Keeps the procedure of the first button only; ButtonProc uses it for all five.
            if (!oldButtonProc) oldButtonProc = old;
            // The attributes carry the address of the name as a number. The names are string
            // literals, so the address stays valid after this function.
            SetWindowElementAttr(control, WE_ATTR_BUTTONSKIN, reinterpret_cast<DWORD>(c.image));
            SetWindowElementAttr(control, WE_ATTR_BKPICTURE, reinterpret_cast<DWORD>(c.image));
        } else {
            SendMessage(control, STM_SETIMAGE, reinterpret_cast<WPARAM>(Image(c.image)), 0);
        }
    }
    // Has to precede PlaceLine, which uses the rows it loads.
    GetParms(hWnd);
    PlaceLine(hWnd, IDC_CALIB_TOP_LINE, m_TopHLineYPoint);
    PlaceLine(hWnd, IDC_CALIB_BOT_LINE, m_BottomHLineYPoint);
    return TRUE;
}

void CCalib::GetParms(HWND) {
    const SysNandParam* nand = getNandConfig();
    m_TopHLineYPoint = ScreenY(nand->TopHLineYPoint);
    m_BottomHLineYPoint = ScreenY(nand->BottomHLineYPoint);
    // Remembers where the line was put, so that SetParms can tell a moved line from an untouched
    // one.
    m_PlacedBottom = m_BottomHLineYPoint;
}

void CCalib::PlaceLine(HWND hWnd, int id, int y) { MoveWindow(GetDlgItem(hWnd, id), kLineX, y, kLineW, kLineH, TRUE); }

// Changes the member and the screen only, which lets MENU drop the move.
void CCalib::MoveBottomLine(HWND hWnd, int y) {
    m_BottomHLineYPoint = y;
    PlaceLine(hWnd, IDC_CALIB_BOT_LINE, y);
    DBG_INFO(kPath, "BOTTOM: pos: %d", y);
}

void CCalib::SetParms(HWND) {
    // The two conversions truncate, so a line saved where it was placed could store a row
    // above the one it was read from; a line the user did not move keeps the stored value.
    if (m_BottomHLineYPoint == m_PlacedBottom) return;
    const int stored = StoredY(m_BottomHLineYPoint);
    SysNandParam* nand = getNandConfig();
    // A moved line can still mean the same stored row. Stored 199 shows at 265; stepping down to
    // the limit of 320 and back up reaches 266, which also converts to 199.
    if (stored == nand->BottomHLineYPoint) return;
    // With the popup off, as for SAVE, the question is skipped. A refusal returns before either
    // copy of the settings is changed.
    if (m_bEnableSavePopup && !CSettingsPage::AskToSave()) return;
    SysParam* sys = getSysParam();
    // The top line cannot be moved here, so each save writes its fixed row beside the new bottom
    // row, in both copies.
    nand->TopHLineYPoint = kStoredTopLine;
    sys->TopHLineYPoint = kStoredTopLine;
    nand->BottomHLineYPoint = static_cast<int16_t>(stored);
    sys->BottomHLineYPoint = nand->BottomHLineYPoint;
    const SharePoint* lanes = getSharePoint();
    DBG_INFO(kPath, "pNandParam: %d %d LDWS: %d %d", nand->TopHLineYPoint, nand->BottomHLineYPoint,
             lanes->TopHLineYPoint, lanes->BottomHLineYPoint);
    // A zero result is logged, and the save goes on to the NAND configuration.
    if (saveSysConfigFile() == 0) DBG_ERROR(kPath, "%s not written", kSysConfigFile);
    saveNandConfig();
    CMsgBox::get()->Save();
    // Makes the saved place the new reference, so another SetParms without a move does nothing.
    m_PlacedBottom = m_BottomHLineYPoint;
}

BOOL CCalib::OnCommand(HWND hWnd, int id, int nc) {
    if (!CMenuBase::OnCommand(hWnd, id, nc)) return TRUE;   // the key click of a plain tap
    switch (id) {
    case IDOK:
    case IDCANCEL:
        SendMessage(hWnd, MSG_CLOSE, 0, 0);
        break;
    case IDC_CALIB_DOWN: {
        const int y = m_BottomHLineYPoint + kLineStep;
        // Stops at the limit: from 319 a step gives 321, which becomes 320.
        MoveBottomLine(hWnd, y > kLowestLineY ? kLowestLineY : y);
        break;
    }
    case IDC_CALIB_UP: {
        // With the top line at 170 the limit is 174, so a step from 175 to 173 ends at 174.
        const int y = m_BottomHLineYPoint - kLineStep, highest = m_TopHLineYPoint + kLineGap;
        MoveBottomLine(hWnd, y < highest ? highest : y);
        break;
    }
    case IDC_CALIB_MENU:
        Environment::m_boolAdasSpecialMode = false;
        // Leaves without SetParms, so a moved line is not stored.
        OnEncodeStop(IDC_CALIB_MENU);
        break;
    case IDC_CALIB_EXIT:
    case IDC_CALIB_SAVE:
        Leave(hWnd, id);
        break;
    default:
        break;
    }
    return TRUE;
}

void CCalib::Leave(HWND hWnd, int id) {
    // Cleared before anything else, since the destructor would otherwise take this for a timed
    // return and start the encoder again.
    Environment::m_boolAdasSpecialMode = false;
    m_bEnableSavePopup = id == IDC_CALIB_EXIT;
    // Must finish before OnEncodeStop, during which the page may be deleted.
    SetParms(hWnd);
    OnEncodeStop(id);
}

void CCalib::OnEncodeStop(int id) {
    // Recorded before the stop is posted, because OnVideoStop reads it to choose the next page.
    SetWindowElementAttr(m_hWnd, ATTR_PAGE_STATE, static_cast<DWORD>(id));
    PostToEncoder(CMD_ENCORD_STOP);
    // The stop report, inside this notice's loop, opens the next page, which has this one
    // deleted: the notice is the last thing done here.
    Notice("msgbox/record_stop.bmp", kStopNoticeSeconds);
}

int CCalib::OnProcess(unsigned event, unsigned long) {
    if (event != MSG_VIDEO_STOP) return 0;
    DBG_INFO(kPath, "MSG_VIDEO_STOP");
    OnVideoStop();
    return 0;
}

void CCalib::OnVideoStop() {
    // MENU leads to the menu; EXIT, SAVE and the default state lead back to the special page.
    const int target =
        GetWindowElementAttr(m_hWnd, ATTR_PAGE_STATE) == IDC_CALIB_MENU ? ID_MENU_DIALOG : ID_ADASSPECIAL_DIALOG;
    SendMessage(GetDesktopHandle(), MSG_DESKTOP_CREATE_DIALOG, ID_CALIB_DIALOG, static_cast<LPARAM>(target));
    // This page may be gone from here on.
    const HWND active = GetActiveHandle();
    // Works on the window that is active now and reads no member, as the page object may already
    // be deleted. The window is disabled while the message box is removed.
    EnableWindow(active, FALSE);
    CMsgBox::get()->Delete();
    EnableWindow(active, TRUE);
}

// Zero turns the colour key off and leaves the cameras alone. Otherwise the front camera is
// selected and shown and the rear one hidden before the display is marked ready and the key turned
// on.
void CCalib::BufferReady(int ready) {
    if (!ready) {
        SetColorKey(0, m_bkColor);
        return;
    }
    video_record_display_switch_to_front(kFrontCamera);
    vexmora_video_record_display_show(kFrontCamera, 1);
    vexmora_video_record_display_show(kRearCamera, 0);
    vexmora_display_set_ready(1);
    SetColorKey(1, m_bkColor);
}

void CCalib::ClosePage(HWND) {
    // Names the menu as the page to follow, whatever ATTR_PAGE_STATE holds.
    SendMessage(GetDesktopHandle(), MSG_DESKTOP_CLOSE_DIALOG, 0, ID_MENU_DIALOG);
    PostToEncoder(CMD_ENCORD_STOP);
    Environment::m_boolAdasSpecialMode = false;
}

int CCalib::DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    // The window's additional data holds the page object, which is how a static procedure reaches
    // its instance.
    return PageProc(reinterpret_cast<CMenuBase*>(GetWindowAdditionalData(hWnd)), hWnd, message, wParam, lParam);
}

int CCalib::ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    // Erasing is skipped because PaintSkin does the drawing when MSG_PAINT comes.
    if (message == MSG_ERASEBKGND) return 0;
    if (message == MSG_PAINT) {
        PaintSkin(hWnd);
        return 0;
    }
    // The saved procedure is null until OnInitDialog has hooked a button and again after the
    // destructor; messages then take the default control handling.
    return oldButtonProc ? oldButtonProc(hWnd, message, wParam, lParam)
                         : DefaultControlProc(hWnd, message, wParam, lParam);
}
