/*
 * Puts an untouched screen to rest, using one timer whose period follows the display setting.
 * Arming sets s_Run; an expiry with no page open clears it, so later ticks do nothing until the
 * next arming. An open page is closed first and the timer re-armed, so the LCD action comes a full
 * period later. Touches re-arm the timer in the menu and in drive, while in parking they only post
 * display requests to the desktop.
 */
#include "gui/ScreenTimer.h"

#include "framework/board/board_services.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "gui/GUIMessages.h"
#include "gui/MenuBase.h"
#include "gui/QDesktop.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {
// A tick is 10 ms, so 6000 ticks are one minute and the browser's 30000 are five.
constexpr unsigned kMinuteTicks = 6000;
constexpr unsigned kBrowserTicks = 30000;
// Minutes before the screen sleeps, by lcdStatus (0 and 1 switch it off, 2 shows the clock,
// 3 keeps it on).
constexpr unsigned kMinutesByLcdStatus[4] = {1, 3, 1, 1};

std::mutex s_Mutex;
std::atomic<bool> s_Run{false};   // an expiry action is pending

void Print(const char* line) {
    printf("%s\n", line);
    fflush(stdout);
}

bool DesktopExists(HWND desktop) { return desktop != HWND_INVALID && desktop != 0 && IsWindow(desktop); }

void RearmUnlessPlaying() {
    if (!Environment::g_playerAlive) CScreenTimer::OnScreenUpdateTimer(true);
}

void OnExpiryInDrive(HWND desktop) {
    Print("OnScreenTimer => isOperDrive() ");
    if (Environment::m_ThermalLCDMode) return;
    switch (getSysParam()->lcdStatus) {
    case 2:
        // Sent rather than posted, so the desktop has handled the switch to the clock before the
        // LCD is lit.
        SendMessage(desktop, MSG_DESKTOP_DTSTATUS, 1, 0);
        lcdBrightness(true);
        break;
    case 3:
        lcdBrightness(true);
        break;
    default:
        lcdBrightness(false);
        break;
    }
}

void OnTouchInDrive(HWND desktop) {
    // An over-temperature touch is left to the desktop; the timer is not re-armed here.
    if (getSysStatus()->thermalStatus == 1) {
        PostMessage(desktop, MSG_THERMAL_LCDDISP_UP, 0, 0);
        return;
    }
    if (Environment::m_ThermalLCDMode) return;
    // In the live view the desktop's own tap handling wakes the LCD.
    if (!IsWindowEnabled(desktop)) lcdBrightness(true);
    RearmUnlessPlaying();
}

void OnTouchInPark(HWND desktop) {
    if (getSysStatus()->thermalStatus == 1) {
        Print("PARK MSG_THERMAL_LCDDISP_UP");
        PostMessage(desktop, MSG_THERMAL_LCDDISP_UP, 0, 0);
        return;
    }
    if (Environment::g_confirmAccOn) return;
    Print("PARK MSG_DESKTOP_PARKDISP_UP");
    PostMessage(desktop, MSG_DESKTOP_PARKDISP_UP, 0, 0);
}
}  // namespace

// Example: lcdStatus 1 gives 3 * 6000 = 18000 ticks, or three minutes; a stored 7 falls back to
// 6000.
unsigned CScreenTimer::PeriodTicks() {
    if (Environment::g_browserAlive) return kBrowserTicks;
    int status = getSysParam()->lcdStatus;
    // A stored value outside the setting's range sleeps after the shortest time.
    unsigned minutes = status >= 0 && status < 4 ? kMinutesByLcdStatus[status] : 1;
    return minutes * kMinuteTicks;
}

void CScreenTimer::OnScreenUpdateTimer(bool active) {
    // Testing for the timer and installing it must be one step, or two threads could both find it
    // absent.
    std::lock_guard<std::mutex> held(s_Mutex);
    if (Environment::m_ThermalLCDMode) {
        lcdBrightness(false);
    } else if (!Environment::g_playerAlive) {
        TIMERPROC expiry = active ? OnScreenTimer : nullptr;
        if (IsTimerInstalled(HWND_DESKTOP, IDT_GUI_TIMER)) {
            ResetTimerEx(HWND_DESKTOP, IDT_GUI_TIMER, PeriodTicks(), expiry);
            Print("OnScreenUpdateTimer ResetTimerEx");
        } else {
            SetTimerEx(HWND_DESKTOP, IDT_GUI_TIMER, PeriodTicks(), expiry);
            Print("OnScreenUpdateTimer GUI_TIMER start!!!");
        }
    }
    s_Run = true;
}

BOOL CScreenTimer::OnScreenTimer(HWND, int, DWORD) {
    if (Environment::g_playerAlive) return FALSE;   // playing never times out
    if (!s_Run) return TRUE;
    HWND desktop = CMenuBase::GetDesktopHandle();
    if (DesktopExists(desktop) && !IsWindowEnabled(desktop)) {
        Print("OnScreenTimer => IsWindowEnabled(hDesktop) == FALSE");
        // A disabled desktop means a page is open over it. The send returns after the close
        // request is handled, so the new period starts afterwards.
        SendMessage(desktop, MSG_DESKTOP_CLOSE_DIALOG, ID_DESKTOP_DIALOG,
                    static_cast<LPARAM>(CQDesktop::m_DlgID.load()));
        RearmUnlessPlaying();
        return TRUE;
    }
    if (isOperDrive()) OnExpiryInDrive(desktop);
    // One action for each arming. TRUE keeps the timer installed, ready for ResetTimerEx.
    s_Run = false;
    return TRUE;
}

int CScreenTimer::HookMouseProc(void*, HWND, int message, WPARAM, LPARAM) {
    if (message != MSG_LBUTTONDOWN) return HOOK_GOON;
    HWND desktop = CMenuBase::GetDesktopHandle();
    if (!DesktopExists(desktop)) return HOOK_GOON;
    switch (Environment::GetOper()) {
    case SS_OPER_MENU:
        if (!Environment::m_ThermalLCDMode) RearmUnlessPlaying();
        break;
    case SS_OPER_DRIVE:
        OnTouchInDrive(desktop);
        break;
    case SS_OPER_PARK:
        OnTouchInPark(desktop);
        break;
    default:
        break;
    }
    return HOOK_GOON;
}
