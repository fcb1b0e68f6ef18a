// The desktop's parking alerts, LED and LCD timers: the park and thermal displays, the end of
// the thermal LCD mode, the parking alert at drive entry, the LED update by recording mode,
// and the hand-over of high collisions to the keep copies.
// The delayed calls run on detached threads. Each display flag is set by the window procedure
// before it schedules the call that clears it, and every call first checks that the desktop
// window it was scheduled for still exists.

#include "gui/QDesktop.h"

#include "board/clock.h"
#include "board/shell.h"
#include "framework/board/board_services.h"
#include "framework/helper/Debug.h"
#include "framework/settings/Environment.h"
#include "framework/settings/NandConfig.h"
#include "framework/settings/SysParam.h"
#include "framework/tools/Tools.h"
#include "gui/MsgBox.h"
#include "gui/ScreenTimer.h"
#include "recorder/device/Leds.h"
#include "recorder/device/Sound.h"

#include <cstdio>
#include <system_error>
#include <thread>

namespace {
constexpr const char* kPath = "vexmora/gui/tuvo/QDesktop";
constexpr int kParkDisplayMs = 10000;
constexpr int kThermalDisplayMs = 5000;
// Runs 100 ms longer than the thermal display, so a thermal switch-off still pending when
// OnLcdNormal starts this delay is due first, at 5000 ms at the latest, and the switch at 5100 ms
// decides the screen's final state.
constexpr int kLcdAfterMs = 5100;
constexpr int kAlertBrowserMs = 500;
constexpr int kDualSaveMs = 61000;
// Counted from the moment the record is armed, not from the previous mark.
constexpr int kMarkIgnoreSeconds = 5;

// The flush pushes each line out at once, even when stdout is a pipe or a file and therefore fully
// buffered.
void Print(const char* text) {
    printf("%s\n", text);
    fflush(stdout);
}
}  // namespace

// The handle is tested before its additional data is read as the object pointer. Null tells the
// delayed call to return without touching anything.
CQDesktop* CQDesktop::Alive(HWND hDesktop) {
    if (!IsWindow(hDesktop)) return nullptr;
    return reinterpret_cast<CQDesktop*>(GetWindowAdditionalData(hDesktop));
}

// ---- park display -------------------------------------------------------------------------------

void CQDesktop::ParkDisplayStart() {
    // The flag stands for a pending switch-off and is shared with OnParkDisplayUp. While it is
    // set, a further request neither schedules a second call nor extends the 10 seconds already
    // running.
    if (m_flag_Touch_ToPark) return;
    CLeds().Adas(false);
    lcdBrightness(true);
    m_flag_Touch_ToPark = true;
    later(kParkDisplayMs, true, laterCall_Lcd_Delay_Off, GetDesktopHandle());
}

void CQDesktop::OnParkDisplayUp() {
    if (m_flag_Touch_ToPark) return;
    if (Environment::g_confirmAccOn) {
        // The ignition is being confirmed: the drive screen comes anyway.
        m_firstFlagParkTouchUp = true;
        // Returns without lighting the LCD or starting the timer. Because the first-touch flag is
        // now set, a later touch skips the hiding and repainting below and only lights the screen.
        return;
    }
    // Only the first touch hides the display windows and asks for a repaint; while the flag stays
    // set, later ones just switch the LCD on for another 10 seconds.
    if (!m_firstFlagParkTouchUp) {
        setDtWindows(false);
        InvalidateRect(GetDesktopHandle(), nullptr, TRUE);
        m_firstFlagParkTouchUp = true;
    }
    m_flag_Touch_ToPark = true;
    lcdBrightness(true);
    later(kParkDisplayMs, true, laterCall_Lcd_Delay_Off, GetDesktopHandle());
}

void CQDesktop::laterCall_Lcd_Delay_Off(HWND hDesktop) {
    CQDesktop* self = Alive(hDesktop);
    if (!self || !self->m_flag_Touch_ToPark) return;
    // An ignition-off confirmation still shows its notice on the lit screen.
    if (!Environment::g_confirmAccOff) lcdBrightness(false);
    // Both flags are dropped even when the LCD was left on for the notice; otherwise the next
    // touch would be taken for one inside a running display period and ignored.
    self->m_flag_Touch_ToPark = false;
    self->m_flagParkReady = false;
}

// ---- thermal display ----------------------------------------------------------------------------

void CQDesktop::OnThermalLcd(WPARAM, LPARAM) {
    // The lock is shared with OnThermalDisplayUp, so whichever comes first owns the 5 second
    // period and its single switch-off. The screen timer call after this block is made even when
    // the lock is already held.
    if (!m_flag_thermalLCD_touchLock) {
        setDtWindows(false);
        ShowChild(IDC_DESKTOP_QUICK_WIDEWND, false);
        SetColorKey(0, m_bkColor);
        CMsgBox::get()->Full("msgbox/lcdoff.bmp", true, MSGBOX_HOTLCDOFF, 6);
        lcdBrightness(true);
        m_flag_thermalLCD_touchLock = true;
        later(kThermalDisplayMs, true, laterCall_Thermal_Lcd_Delay_Off, GetDesktopHandle());
    }
    CScreenTimer::OnScreenUpdateTimer(false);
}

void CQDesktop::OnThermalDisplayUp() {
    Print("MSG_THERMAL_LCDDISP_UP!!!");
    // A touch during a running period is dropped whole: no sound, no new timer.
    if (m_flag_thermalLCD_touchLock) return;
    setDtWindows(false);
    CSound::get()->Send("11.wav", SND_HOT);
    m_flag_thermalLCD_touchLock = true;
    lcdBrightness(true);
    later(kThermalDisplayMs, true, laterCall_Thermal_Lcd_Delay_Off, GetDesktopHandle());
}

void CQDesktop::laterCall_Thermal_Lcd_Delay_Off(HWND hDesktop) {
    CQDesktop* self = Alive(hDesktop);
    if (!self || !self->m_flag_thermalLCD_touchLock) return;
    // The mode is read when the delay expires, not when it was scheduled. If OnLcdNormal has ended
    // the thermal mode meanwhile, the screen stays lit and only the lock is released.
    if (Environment::m_ThermalLCDMode) lcdBrightness(false);
    self->m_flag_thermalLCD_touchLock = false;
}

void CQDesktop::OnLcdNormal(WPARAM, LPARAM) {
    Print("MSG_LCD_NORMAL !!!");
    if (Environment::m_ThermalLCDMode != 1) return;
    // Cleared before anything is scheduled, because laterCall_Lcd_On lights the screen only with
    // the mode at 0, and a pending thermal switch-off darkens it only while the mode is set.
    Environment::m_ThermalLCDMode = 0;
    const HWND hDesktop = GetDesktopHandle();
    const bool quickShown = IsWindowVisible(Child(IDC_DESKTOP_QUICK_WIDEWND));
    switch (Environment::GetOper()) {
    case SS_OPER_DRIVE:
        // The clock layout gets no repaint request here; the other layouts are redrawn whole.
        if (getSysStatus()->dtStatus != QDESKTOP_STATUS_CLOCK) InvalidateRect(hDesktop, nullptr, TRUE);
        if (!quickShown) ShowChild(IDC_DESKTOP_QUICK_WIDEWND, true);
        later(kLcdAfterMs, true, laterCall_Lcd_On, hDesktop);
        break;
    case SS_OPER_PARK:
        if (quickShown) ShowChild(IDC_DESKTOP_QUICK_WIDEWND, false);
        // In parking mode the screen is lit only for a while: laterCall_Lcd_Off darkens it again
        // after 5.1 seconds.
        lcdBrightness(true);
        later(kLcdAfterMs, true, laterCall_Lcd_Off, hDesktop);
        break;
    default:
        break;
    }
}

void CQDesktop::laterCall_Lcd_On(HWND hDesktop) {
    if (!Alive(hDesktop)) return;
    // The thermal mode may have come back during the delay, in which case the screen is left as it
    // is.
    if (!Environment::m_ThermalLCDMode) lcdBrightness(true);
}

void CQDesktop::laterCall_Lcd_Off(HWND hDesktop) {
    if (!Alive(hDesktop)) return;
    lcdBrightness(false);
}

// ---- parking alert ------------------------------------------------------------------------------

void CQDesktop::laterCall_motionAndEvent(HWND hDesktop) {
    if (!Alive(hDesktop)) return;
    CSound::get()->Send("13.wav", SND_NOR);
    lcdBrightness(true);
    UpdateWindow(hDesktop, TRUE);

    const int events = Environment::m_event_count;
    const int motions = Environment::m_motion_count;
    // Stays false when the thread cannot be started, so that failure counts as a declined prompt:
    // the browser is not opened, but the counts are still cleared.
    bool confirmed = false;
    auto ask = [&] {
        confirmed = CMsgBox::get()->Box("msgbox/park_alert.bmp", true, MSGBOX_PARKALERT, 5, MSGBOX_BTNTWO, events, motions);
    };
    // The pop-up runs its loop on a thread of its own, which this one waits for.
    try {
        std::thread popup(ask);
        // The lambda captures this function's locals by reference, so the join must come before
        // they are read or go out of scope.
        popup.join();
    } catch (const std::system_error& e) {
        DBG_ERROR(kPath, "cannot start a thread: %s", e.what());
    }
    if (confirmed) later(kAlertBrowserMs, true, laterCall_GotoBrowser, hDesktop);
    // Cleared whatever the answer was, so the next alert counts from zero. The pop-up was given
    // the copies taken above.
    Environment::m_event_count = 0;
    Environment::m_motion_count = 0;
    later(kLcdAfterMs, true, laterCall_Lcd_On, hDesktop);
}

void CQDesktop::laterCall_GotoBrowser(HWND hDesktop) {
    if (CQDesktop* self = Alive(hDesktop)) self->OnGotoOtherPage(0, ID_BROWSER_DIALOG);
}

int CQDesktop::SetParkAlert(int mode, bool opt) {
    const time_t now = board_time(nullptr);
    switch (mode) {
    case 0:
        m_ParkAlert = QParkAlert();
        m_ParkAlert.flag = opt;
        m_ParkAlert.start = now;
        // Starts the quiet period for marks; case 1 reads this value and does not move it.
        m_ParkAlert.ignore = static_cast<int>(now);
        return 0;
    case 1:
        // Marks in the first 5 seconds after arming are dropped. Armed at 1000, a mark at 1005
        // gives 5 > 5 and is lost, while one at 1006 is kept, as an event when opt is true and as
        // motion otherwise.
        if (now - m_ParkAlert.ignore > kMarkIgnoreSeconds) (opt ? m_ParkAlert.e : m_ParkAlert.m).push_back(now);
        return 0;
    case 2: {
        const int result = GetParkAlert(now) ? m_ParkAlert.flag : 0;
        m_ParkAlert = QParkAlert();
        return result;
    }
    default:
        return 0;
    }
}

int CQDesktop::GetParkAlert(long) { return 0; }

// ---- LEDs ---------------------------------------------------------------------------------------

void CQDesktop::laterCall_Leds(HWND hDesktop) {
    CQDesktop* self = Alive(hDesktop);
    if (!self) return;
    Print("laterCall_Leds!!!");
    CLeds leds;
    // Lit only while systemACC is 1 and adasSet is zero; any other combination turns it off.
    leds.Adas(getSysStatus()->systemACC == 1 && !getNandConfig()->adasSet);
    leds.Rcamera(true);
    self->LedControl();
    Environment::m_sameModeCount = 1;
}

void CQDesktop::LedControl() {
    CLeds leds;
    switch (Environment::GetMode()) {
    case ENV_MODE_EVENT:
    case ENV_MODE_TOEVT:
        leds.Wifi(true);
        leds.Indicator(true);
        // The flag makes the hand-over happen once per collision: it is cleared right after
        // queueing, so another LED update in the same event mode does not queue the recording
        // again.
        if (Environment::m_FlagHighColli) {
            QueueHighCollisionCopy();
            Environment::m_FlagHighColli = false;
            later(kDualSaveMs, true, laterCall_DualSave_DeskTop, GetDesktopHandle());
        }
        break;
    case ENV_MODE_MOTION:
    case ENV_MODE_TOMOT:
        leds.Wifi(true);
        leds.Indicator(true);
        break;
    case ENV_MODE_NONE:
    case ENV_MODE_NORMAL:
    case ENV_MODE_MANUAL:
    case ENV_MODE_PARK:
    case ENV_MODE_TOMANUAL:
        // With Wi-Fi on, the LED is handed to the kernel's timer trigger through sysfs instead of
        // being switched by CLeds.
        if (getNandConfig()->WifiOn) {
            board_system("(echo timer > /sys/class/leds/vexmora,wifi/trigger) &");
            board_system("(echo 0 > /sys/class/leds/vexmora,wifi/delay_on) &");
        } else {
            leds.Wifi(false);
        }
        leds.Indicator(true);
        break;
    // A mode not listed above leaves the LEDs as they were.
    default:
        break;
    }
}

void CQDesktop::laterCall_allLedsOff(HWND hDesktop) {
    if (!Alive(hDesktop)) return;
    CLeds leds;
    leds.Wifi(false);
    leds.Indicator(false);
    leds.Adas(false);
}

void CQDesktop::laterCall_powerKey(HWND hDesktop) {
    if (!Alive(hDesktop)) return;
    // Cleared before the repaint is requested, so the paint that follows already sees the key as
    // released.
    Environment::g_pwk_touch = false;
    InvalidateRect(hDesktop, nullptr, TRUE);
}

// ---- keep copies of high collisions -------------------------------------------------------------

void CQDesktop::QueueHighCollisionCopy() {
    // One lock covers both appends, so the path and the name of a recording keep the same index in
    // the two lists even when other threads use them.
    std::lock_guard<std::mutex> held(m_collisionLock);
    m_collisionFilefullPaths.push_back(Environment::m_HighColliFilePath.Get());
    m_collisionFileNames.push_back(Environment::m_HighColliFileName.Get());
}

void CQDesktop::laterCall_DualSave_DeskTop(HWND) {}

void CQDesktop::OnDualSave(WPARAM, LPARAM) {}
