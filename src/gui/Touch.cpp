/*
 * Runs the touch calibration page, which samples five targets and then has the user tap them again
 * before the result is kept. After an entry gate, a tap starts a CCalibrate object; MSG_TOUCH_NEXT
 * moves the pointer and MSG_TOUCH_COMPLETE ends the sampling. A fitted result starts verification,
 * and the fifth tap there runs Check, which either makes the candidate permanent or goes back to
 * the active calibration file. m_CurrPoint holds the target position and later the outcome, and
 * together with m_Verify it selects the picture.
 */
#include "gui/Touch.h"

#include "board/shell.h"
#include "framework/helper/Debug.h"
#include "framework/settings/NandConfig.h"
#include "framework/settings/SysParam.h"
#include "gui/Calibrate.h"
#include "gui/engines/ial_tslib.h"
#include "minigui/control.h"
#include "minigui/minigui.h"
#include "recorder/device/Sound.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kPath = "vexmora/gui/tuvo/Touch";
constexpr const char* kActiveFile = "/tmp/pointercal";
constexpr int kGateTimer = 1;
constexpr int kGateTicks = 300;   // 3 s
// Applied to each axis alone and inclusive: 50 pixels off still passes, 51 fails.
constexpr int kTolerance = 50;
// The outcomes continue after target positions 1 to 5, so both fit into m_CurrPoint without
// overlap.
constexpr int kStepFitted = 6;
constexpr int kStepFailed = 7;
constexpr int kStepComplete = 8;
constexpr gal_pixel kBackground = 0x2104;
constexpr int kPictureX = 54, kPictureY = 110;

// The order here is the order in which verification asks for the targets. The second pair of
// numbers is the first turned by a quarter: it holds the screen y and then 480 minus the screen x,
// so (430, 270) becomes (270, 50).
const TouchTarget kTargets[5] = {
    {50, 50, 50, 430, 3, "Top left"},
    {430, 50, 50, 50, 0, "Top right"},
    {430, 270, 270, 50, 1, "Bot right"},
    {50, 270, 270, 430, 2, "Bot left"},
    {240, 185, 185, 240, 4, "Center"},
};

const char* const kImages[] = {"./touch/title.bmp",   "./touch/pointer.bmp", "./touch/complete.bmp",
                               "./touch/failure.bmp", "./touch/retry.bmp",   "./touch/start.bmp",
                               "./touch/verify.bmp"};

CTRLDATA g_Controls[] = {
    {CTRL_BUTTON, WS_VISIBLE | BS_PUSHBUTTON, 0, 260, 80, 60, IDC_COMMON_MENU, "MENU", 0, WS_EX_NONE, nullptr, nullptr},
    {CTRL_BUTTON, WS_VISIBLE | BS_PUSHBUTTON, 80, 260, 80, 60, IDC_COMMON_EXIT, "EXIT", 0, WS_EX_NONE, nullptr, nullptr},
    {CTRL_STATIC, WS_VISIBLE | SS_BITMAP, 160, 260, 320, 60, IDC_TOUCH_TITLE, "TITLE", 0, WS_EX_NONE, nullptr, nullptr},
    {CTRL_STATIC, SS_BITMAP, 50, 50, 21, 20, IDC_TOUCH_POINTER, "POINTER", 0, WS_EX_NONE, nullptr, nullptr},
};

const BITMAP* Image(const char* name) { return static_cast<const BITMAP*>(GetResource(Str2Key(name))); }

// The picture of a step, drawn at (54, 110).
const char* PictureFor(int step, bool verifying) {
    // Positions 0 to 5 reach the default, where the verifying flag decides: position 3 shows the
    // verify picture during verification and the start picture during sampling.
    switch (step) {
    case kStepFitted: return "./touch/verify.bmp";
    case kStepFailed: return "./touch/failure.bmp";
    case kStepComplete: return "./touch/complete.bmp";
    default: return verifying ? "./touch/verify.bmp" : "./touch/start.bmp";
    }
}

// Over a shown control: the title is hidden while the targets show, and the lower targets
// lie where it stands.
bool OverControl(HWND page, int id, int x, int y) {
    RECT rc;
    HWND control = GetDlgItem(page, id);
    return control != HWND_INVALID && IsWindowVisible(control) && GetWindowRect(control, &rc) &&
           PtInRect(&rc, x, y);
}

}  // namespace

std::atomic<bool> CTouch::m_touchtimer{false};

// Positions count from 1. Null for 0 and for 6 and above keeps the idle state and the outcome
// values from indexing the table.
const TouchTarget* TouchTargetAt(int position) {
    return position >= 1 && position <= 5 ? &kTargets[position - 1] : nullptr;
}

// A non-zero touchdelay opens the gate at once; zero leaves it shut until the timer set in
// OnInitDialog fires.
CTouch::CTouch(int touchdelay) {
    SetName("Touch");
    m_touchtimer = touchdelay != 0;
}

CTouch::~CTouch() {
    // The window goes first, so no message can reach the page while its members are being torn
    // down.
    if (m_hWnd != HWND_INVALID && m_hWnd != 0 && IsWindow(m_hWnd)) DestroyMainWindowIndirect(m_hWnd);
    m_hWnd = HWND_INVALID;
    delete m_pCalibrate;   // stops it and waits for it, which takes at most a moment
    m_pCalibrate = nullptr;
    // A candidate that never passed its check does not stay active.
    if (m_CandidateActive) RestoreCalibFile();
    UnRegisterImages();
    m_touchtimer = false;
}

void CTouch::RestoreCalibFile() {
    // The path has to be set before the reload, which reads the calibration from it.
    TSLibSetCalibFile(kActiveFile);
    TSLibReload(GetTsDev());
    DBG_INFO(kPath, "Restore CALIBFILE: %s", kActiveFile);
    m_CandidateActive = false;
}

HWND CTouch::Run(int parent) {
    if (parent == 0) {
        TSLibSetCalibFile(kActiveFile);
        TSLibReload(GetTsDev());
        DBG_INFO(kPath, "Restore CALIBFILE: %s", kActiveFile);
    }
    // The images must be registered before the page is created, because OnInitDialog already looks
    // them up for the title and the pointer.
    if (!m_ImagesRegistered) RegisterImages();
    DLGTEMPLATE tmpl = {WS_VISIBLE | 0x3000, WS_EX_NONE, 0, 0, 480, 320, "TOUCH", 0, 0,
                        static_cast<int>(sizeof g_Controls / sizeof g_Controls[0]), g_Controls, 0};
    return RunPage(&tmpl, DefDlgProc, parent);
}

int CTouch::RegisterImages() {
    for (const char* name : kImages) {
        if (!RegisterResFromFile(HDC_INVALID, name)) {
            DBG_ERROR(kPath, "can't register %s", name);
            return -1;
        }
    }
    m_ImagesRegistered = true;
    return 0;
}

void CTouch::UnRegisterImages() {
    if (!m_ImagesRegistered) return;
    for (const char* name : kImages) UnregisterRes(name);
    m_ImagesRegistered = false;
}

BOOL CTouch::OnInitDialog(HWND hWnd) {
    SkinButton(GetDlgItem(hWnd, IDC_COMMON_MENU), getCommImageName(12), SkinButtonProc);
    SkinButton(GetDlgItem(hWnd, IDC_COMMON_EXIT), getCommImageName(13), SkinButtonProc);
    SendMessage(GetDlgItem(hWnd, IDC_TOUCH_TITLE), STM_SETIMAGE, reinterpret_cast<WPARAM>(Image("./touch/title.bmp")), 0);
    HWND pointer = GetDlgItem(hWnd, IDC_TOUCH_POINTER);
    SendMessage(pointer, STM_SETIMAGE, reinterpret_cast<WPARAM>(Image("./touch/pointer.bmp")), 0);
    ShowWindow(pointer, SW_HIDE);
    // Until this timer fires, OnTap and MSG_COMMAND ignore input, so the touch that opened the
    // page cannot also start a calibration or press a button.
    if (!m_touchtimer) SetTimer(hWnd, kGateTimer, kGateTicks);
    return TRUE;
}

// The buttons with the title and the pointer exclude each other: true offers the way out of the
// page, false clears the area for the targets.
void CTouch::ShowControls(bool buttons) {
    int show = buttons ? SW_SHOW : SW_HIDE;
    ShowWindow(GetDlgItem(m_hWnd, IDC_COMMON_MENU), show);
    ShowWindow(GetDlgItem(m_hWnd, IDC_COMMON_EXIT), show);
    ShowWindow(GetDlgItem(m_hWnd, IDC_TOUCH_TITLE), show);
    ShowWindow(GetDlgItem(m_hWnd, IDC_TOUCH_POINTER), buttons ? SW_HIDE : SW_SHOW);
}

void CTouch::StartSampling(HWND hWnd) {
    // The page is disabled for the whole sampling, so taps meant for the targets do not arrive
    // here as page input. OnComplete enables it again on both of its paths.
    EnableWindow(hWnd, FALSE);
    m_CurrPoint = 0;
    m_pCalibrate = new CCalibrate(this);
    m_pCalibrate->Start(0, 0);
}

void CTouch::OnTap(HWND hWnd, int x, int y) {
    // A tap on the visible title is not an answer to a target. Once the title is hidden the same
    // spot counts, as the lower targets need it.
    if (!m_touchtimer || OverControl(hWnd, IDC_TOUCH_TITLE, x, y)) return;
    DBG_INFO(kPath, "MSG_LBUTTONUP: X: %d Y: %d", x, y);
    if (m_Verify) OnVerify(x, y);
    else if (!m_pCalibrate) StartSampling(hWnd);
}

// Serves sampling and verification alike. A position outside 1 to 5 is ignored and leaves the
// pointer and m_CurrPoint unchanged.
void CTouch::OnNext(HWND hWnd, int position) {
    const TouchTarget* target = TouchTargetAt(position);
    if (!target) return;
    m_CurrPoint = position;
    DBG_INFO(kPath, "Get message: MSG_TOUCH_NEXT: pos: %d x: %d y: %d", position, target->panel_x, target->panel_y);
    HWND pointer = GetDlgItem(hWnd, IDC_TOUCH_POINTER);
    if (!IsWindowEnabled(pointer)) {
        DBG_INFO(kPath, "Enable Show");
        EnableWindow(pointer, TRUE);
    }
    // The 50 by 50 pointer is centred on its target: for the target at (430, 270) its corner goes
    // to (405, 245).
    MoveWindow(pointer, target->screen_x - 25, target->screen_y - 25, 50, 50, TRUE);
}

void CTouch::OnComplete(HWND hWnd, int result) {
    delete m_pCalibrate;   // it has posted its last message: the join is immediate
    m_pCalibrate = nullptr;
    if (result == kStepFitted) {
        m_CurrPoint = 1;
        m_Verify = true;
        // Points from an earlier round must not count in this one.
        memset(verify_points, 0, sizeof verify_points);
        // Sent, not posted, so the pointer already stands on the first target when the page is
        // enabled for taps.
        SendMessage(hWnd, MSG_TOUCH_NEXT, 1, 0);
        InvalidateRect(hWnd, nullptr, TRUE);
    } else {
        // Position 0 brings back the start picture, and the next accepted tap begins a new
        // sampling.
        m_CurrPoint = 0;
        // Back to the start picture with a way out of the page.
        ShowControls(true);
        InvalidateRect(hWnd, nullptr, TRUE);
    }
    EnableWindow(hWnd, TRUE);
}

void CTouch::OnVerify(int x, int y) {
    if (m_CurrPoint < 1 || m_CurrPoint > 5) return;
    // The array is indexed by target position, so slot 0 stays unused.
    verify_points[m_CurrPoint] = POINT{x, y};
    if (m_CurrPoint < 5) {
        SendMessage(m_hWnd, MSG_TOUCH_NEXT, static_cast<WPARAM>(m_CurrPoint + 1), 0);
        return;
    }
    // Verification ends whether or not the check passes, so the next tap starts a new sampling
    // instead of adding a sixth point.
    m_Verify = false;
    m_CurrPoint = Check() ? kStepComplete : kStepFailed;
    ShowControls(true);
    InvalidateRect(m_hWnd, nullptr, TRUE);
}

// Goes through all five points even after a miss, so the log shows every deviation. For the target
// at (430, 50), a tap at (470, 90) is 40 off on both axes and passes; one at (430, 101) is 51 off
// in y and fails the whole check.
bool CTouch::Check() {
    bool passed = true;
    for (int m = 1; m <= 5; ++m) {
        const TouchTarget* target = TouchTargetAt(m);
        int dx = abs(verify_points[m].x - target->screen_x), dy = abs(verify_points[m].y - target->screen_y);
        DBG_INFO(kPath, "vp[%d]: (%3d/%3d) p: (%3d/%3d) (%d / %d)", m, verify_points[m].x, verify_points[m].y,
                 target->screen_x, target->screen_y, dx, dy);
        if (dx > kTolerance || dy > kTolerance) passed = false;
    }
    if (!passed) {
        // The candidate is dropped at once, so the retry and the buttons work with the last
        // accepted calibration.
        RestoreCalibFile();
        return false;
    }
    // The copy length comes from m_TS, so the config's ts field must be at least that large. The
    // values go into the NAND config as well as into the file copied below.
    memcpy(getNandConfig()->ts, m_TS, sizeof m_TS);
    saveNandConfig();
    board_system("cp /tmp/pointercal2 /tmp/pointercal");
    m_CandidateActive = false;   // now the active file's own line
    return true;
}

BOOL CTouch::OnCommand(HWND hWnd, int id, int nc) {
    // Only notification code 0, the button click, is acted on; others make no sound and change
    // nothing.
    if (nc != 0) return FALSE;
    CSound::get()->Click();
    HWND desktop = GetDesktopHandle();
    if (id == IDC_COMMON_MENU || id == IDC_COMMON_EXIT) {
        // In manufacture mode both buttons lead back to the factory page; otherwise MENU opens the
        // menu and EXIT the display page.
        int target = getSysStatus()->manufacture ? ID_MF_DIALOG
                                                 : (id == IDC_COMMON_MENU ? ID_MENU_DIALOG : ID_DISPLAY_DIALOG);
        SendMessage(desktop, MSG_DESKTOP_CREATE_DIALOG, ID_TOUCH_DIALOG, target);
    } else if (id == IDOK || id == IDCANCEL) {
        SendMessage(hWnd, MSG_CLOSE, 0, 0);
    }
    return TRUE;
}

void CTouch::OnPaint(HWND, HDC hdc) {
    // A picture that cannot be found is skipped, leaving the plain background.
    if (const BITMAP* picture = Image(PictureFor(m_CurrPoint, m_Verify)))
        FillBoxWithBitmap(hdc, kPictureX, kPictureY, 0, 0, picture);
}

// The kit needs a static procedure, so the object is fetched from the window's additional data.
// Messages that arrive while none is stored there get the default handling.
int CTouch::DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    auto* page = reinterpret_cast<CTouch*>(GetWindowAdditionalData(hWnd));
    return page ? page->DefDlgProc0(hWnd, message, wParam, lParam)
                : DefaultDialogProc(hWnd, message, wParam, lParam);
}

int CTouch::DefDlgProc0(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case MSG_CREATE:
        SetWindowElementAttr(hWnd, WE_ATTR_BKPICTURE, 0);
        SetWindowBkColor(hWnd, kBackground);
        break;
    case MSG_INITDIALOG:
        OnInitDialog(hWnd);
        break;
    case MSG_TIMER:
        // The gate opens once and stays open; the timer is removed because it would otherwise keep
        // firing.
        m_touchtimer = true;
        KillTimer(hWnd, kGateTimer);
        break;
    case MSG_LBUTTONUP:
        OnTap(hWnd, LOSWORD(lParam), HISWORD(lParam));
        break;
    case MSG_TOUCH_NEXT:
        OnNext(hWnd, static_cast<int>(wParam));
        break;
    case MSG_TOUCH_COMPLETE:
        OnComplete(hWnd, static_cast<int>(wParam));
        break;
    case MSG_COMMAND:
        if (m_touchtimer) {
            // The page is disabled while a command runs, so a second press cannot start another
            // page change in the middle of the first.
            EnableWindow(hWnd, FALSE);
            OnCommand(hWnd, static_cast<int>(LOWORD(wParam)), static_cast<int>(HIWORD(wParam)));
            EnableWindow(hWnd, TRUE);
        }
        break;
    case MSG_SHOWWINDOW: {
        // The page this one was opened from is closed only when this one is being shown, so there
        // is no gap between them. A stored 0 means there is no such page.
        int parent = static_cast<int>(GetWindowAdditionalData2(hWnd));
        if (parent) SendMessage(GetDesktopHandle(), MSG_DESKTOP_CLOSE_DIALOG, 0, parent);
        break;
    }
    case MSG_PAINT: {
        HDC hdc = BeginPaint(hWnd);
        OnPaint(hWnd, hdc);
        EndPaint(hWnd, hdc);
        break;
    }
    case MSG_CLOSE:
        // Shutting the gate first makes late taps and commands ineffective while the desktop
        // closes the page. The return keeps the default procedure from handling the close as well.
        m_touchtimer = false;
        SendMessage(GetDesktopHandle(), MSG_DESKTOP_CLOSE_DIALOG, 0, ID_MENU_DIALOG);
        return 0;
    default:
        break;
    }
    return DefaultDialogProc(hWnd, message, wParam, lParam);
}
