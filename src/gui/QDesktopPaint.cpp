// The desktop's painting: the live-view screens, the title bar, the status window, the quick
// bar and the overlays, with the repaint and warning timers. Whatever is left in the colour-key
// colour shows the cameras; full-screen pictures hide them.

#include "gui/QDesktop.h"

#include "board/clock.h"
#include "fsmanage/fs_storage.h"
#include "framework/settings/Environment.h"
#include "framework/settings/NandConfig.h"
#include "framework/settings/SysParam.h"
#include "framework/tools/Tools.h"
#include "minigui/control.h"
#include "minigui/minigui.h"

#include <cstdio>
#include <ctime>

namespace {
// The kit's text formats the desktop uses.
constexpr UINT kCentred = DT_CENTER | DT_VCENTER | DT_SINGLELINE;                 // 37
constexpr UINT kCentredBottom = DT_CENTER | DT_BOTTOM | DT_SINGLELINE;            // 41
constexpr UINT kLeftBottom = DT_LEFT | DT_BOTTOM | DT_SINGLELINE;                 // 40
constexpr UINT kCentredUnclipped = DT_CENTER | DT_BOTTOM | DT_SINGLELINE | DT_NOCLIP;   // 297

// Indexed by tm_wday, which counts from 0 for Sunday.
const char* const kWeekdays[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

// Gives null when the picture cannot be found, so callers test the result before drawing.
const BITMAP* Picture(const char* name) { return static_cast<const BITMAP*>(GetResource(Str2Key(name))); }

// Zero width and height make MiniGUI use the bitmap's own size. A missing picture draws nothing.
void DrawPicture(HDC hdc, int x, int y, const char* name) {
    if (const BITMAP* bmp = Picture(name)) FillBoxWithBitmap(hdc, x, y, 0, 0, bmp);
}

// Row `row` of a skin made of `rows` equal rows, at (0, 0).
void DrawRow(HDC hdc, const BITMAP* skin, int rows, int row) {
    // A skin 280 high with 4 rows gives rows of 70, and row 2 starts at 140. The height should
    // divide evenly, or the last lines are never drawn. The skin must not be null.
    const int height = static_cast<int>(skin->bmHeight) / rows;
    FillBoxWithBitmapPart(hdc, 0, 0, static_cast<int>(skin->bmWidth), height, 0, 0, skin, 0, row * height);
}

void Text(HDC hdc, const char* text, int left, int top, int right, int bottom, UINT format) {
    RECT rc{left, top, right, bottom};
    DrawText(hdc, text, -1, &rc, format);
}

// Reads the board's clock and converts it with localtime_r into a caller-owned struct, so no
// static buffer is shared.
struct tm LocalNow() {
    time_t now = board_time(nullptr);
    struct tm tm{};
    localtime_r(&now, &tm);
    return tm;
}

// Null for any other value, ADAS_NONE included, tells PaintDriveScreen to draw no warning.
const char* WarningPicture(int cation) {
    switch (cation) {
    case ADAS_CATION_LDWS:
        return "./desktop/warning_ldws.bmp";
    case ADAS_CATION_FCWS:
        return "./desktop/warning_fcws.bmp";
    case ADAS_CATION_FVDW:
        return "./desktop/warning_fvdw.bmp";
    case ADAS_CATION_LDWS_RIGHT:
        return "./desktop/warning_ldws_right.bmp";
    default:
        return nullptr;
    }
}

// Reads the state that OnGotoOtherPage raises and OnCloseDialog clears; it therefore stays true
// for as long as pages are open, not just while one opens.
bool PageBeingOpened() {
    return GetWindowElementAttr(CMenuBase::GetDesktopHandle(), ATTR_PAGE_STATE) != 0;
}

// First skin row for the button's state, 0 for off or 2 for on. The row after it is the pressed
// look, which OnButtonPaint selects by adding 1.
int BaseRow(int id) {
    const SysNandParam* nand = getNandConfig();
    const int mode = Environment::GetMode();
    switch (id) {
    case IDC_QUICK_PARK:
        return nand->parkRecordOn ? 2 : 0;
    case IDC_QUICK_WIFI:
        return nand->WifiOn ? 2 : 0;
    case IDC_QUICK_MIC:
        return nand->micStatus ? 2 : 0;
    case IDC_QUICK_REC:
        // The transition to manual already counts as on, so the button changes before the mode is
        // reached.
        return mode == ENV_MODE_TOMANUAL || mode == ENV_MODE_MANUAL ? 2 : 0;
    default:
        return 0;
    }
}

// Fold and menu have no on state, just normal and pressed. This must agree with BaseRow, which
// gives 0 for both.
int RowsOf(int id) { return id == IDC_QUICK_QUICK || id == IDC_QUICK_MENU ? 2 : 4; }
}  // namespace

// Picks one screen by priority: the boot logo, then the debug view, then the ADAS view, then the
// normal drive or park screen. LED work is scheduled first, so it happens even when nothing is
// drawn.
void CQDesktop::OnPaint(HWND, HDC hdc) {
    // Kept between paints to notice a change of mode; the first paint seeds it with the current
    // mode, so that one never counts as a change.
    static int lastMode = -1;
    SysStatus* status = getSysStatus();
    const int mode = Environment::GetMode();
    if (lastMode < 0) lastMode = mode;
    ScheduleLeds(mode, &lastMode);

    if (!status->bootComplete) {
        // While a card format is starting, the logo is left out, and nothing else is drawn before
        // boot completes.
        if (!m_sdcard_formatstart_mode) DrawPicture(hdc, 0, 0, "./desktop/logo.bmp");
        return;
    }
    if (status->debugMonitor) {
        if (PageBeingOpened()) return;
        if (Environment::GetOper() == SS_OPER_DRIVE)
            PaintDriveScreen(hdc, true);
        else if (Environment::GetOper() == SS_OPER_PARK)
            PaintParkScreen(hdc);
        return;
    }
    if (status->adasMonitor) {
        OnAdasPaint(hdc);
        return;
    }
    if (PageBeingOpened()) return;
    if (Environment::GetOper() == SS_OPER_DRIVE)
        PaintDriveScreen(hdc, false);
    else if (Environment::GetOper() == SS_OPER_PARK)
        PaintParkScreen(hdc);
}

// Hands LED changes to delayed calls instead of making them during the paint. Shutdown has
// priority over the mode.
void CQDesktop::ScheduleLeds(int mode, int* lastMode) {
    const HWND hDesktop = GetDesktopHandle();
    if (Environment::g_shutdownLeds) {
        // The flag lets the all-off call be scheduled once, however many paints follow.
        if (!m_flagShutdownLeds) {
            later(0, true, laterCall_allLedsOff, hDesktop);
            m_flagShutdownLeds = true;
        }
    } else if (mode == *lastMode) {
        // A change of mode only resets the count; the LED call follows at the next paint that
        // finds the same mode. Going from A to B, the first paint in B stores B and the second
        // schedules.
        if (Environment::m_sameModeCount == 0) later(0, true, laterCall_Leds, hDesktop);
    } else {
        Environment::m_sameModeCount = 0;
        *lastMode = mode;
    }
}

// The first condition that holds decides the picture. The covering pictures come before the clock,
// and the clock before the live view with its overlays.
void CQDesktop::PaintDriveScreen(HDC hdc, bool debugText) {
    const SysStatus* status = getSysStatus();
    if (Environment::m_ThermalLCDMode) {
        DrawPicture(hdc, 0, 0, "./msgbox/lcdoff.bmp");
    } else if (Environment::g_confirmAccOff) {
        DrawPicture(hdc, 0, 0, "./desktop/blackcam.bmp");
    } else if (Environment::g_pwk_touch) {
        DrawPicture(hdc, 0, 0, "./msgbox/touch_init.bmp");
    } else if (status->dtStatus == QDESKTOP_STATUS_CLOCK) {
        OnClockPaint(hdc);
    } else {
        // The picture-in-picture frame needs a second camera to surround, hence the test for two
        // channels.
        if (status->dtStatus == QDESKTOP_STATUS_PIP_FRONT && m_channel == 2 && status->thermalStatus != 1)
            DrawPicture(hdc, 300, 30, "./desktop/pip.bmp");
        // The debug text takes the place of the ADAS warning; the two are never drawn in one
        // paint.
        if (debugText) {
            OnMonitorPaint(hdc);
        } else if (const char* warning = WarningPicture(m_AdasCation)) {
            DrawPicture(hdc, 169, 86, warning);
        }
    }
}

// Later tests give way to earlier ones: thermal mode beats the ACC picture, which beats the notice
// that parking is about to begin. The plain parking picture is what remains.
void CQDesktop::PaintParkScreen(HDC hdc) {
    const char* picture = "./msgbox/parking.bmp";
    if (Environment::m_ThermalLCDMode)
        picture = "./msgbox/lcdoff.bmp";
    else if (Environment::g_confirmAccOn)
        picture = "./desktop/blackcam.bmp";
    else if (m_flagParkReady)
        picture = "./msgbox/topark.bmp";
    DrawPicture(hdc, 0, 0, picture);
}

// Paints the title and status windows. Once BeginPaint has given a context, the code always
// reaches EndPaint, so the painters called between must not end the paint themselves.
void CQDesktop::OnStaticPaint(HWND hWnd) {
    HDC hdc = BeginPaint(hWnd);
    if (!hdc) return;
    SetBkMode(hdc, BM_TRANSPARENT);
    if (GetDlgCtrlID(hWnd) == IDC_DESKTOP_TITLEWND)
        PaintTitle(hWnd, hdc);
    else if (GetDlgCtrlID(hWnd) == IDC_DESKTOP_STATUSWND)
        PaintStatus(hdc);
    EndPaint(hWnd, hdc);
}

// Draws the background first, then date, time and voltage on the left, then the icons from the
// right edge inwards.
void CQDesktop::PaintTitle(HWND hWnd, HDC hdc) {
    const SysStatus* status = getSysStatus();
    const SysNandParam* nand = getNandConfig();
    const char* skin = reinterpret_cast<const char*>(GetWindowElementAttr(hWnd, WE_ATTR_BKPICTURE));
    if (skin) DrawPicture(hdc, 0, 0, skin);

    SelectFont(hdc, m_BmpLogFont[QDESKTOP_FONT_TOPBAR]);
    struct tm tm = LocalNow();
    char text[32];
    snprintf(text, sizeof text, "%04d.%02d.%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    Text(hdc, text, 4, 0, 104, 30, kCentred);
    strftime(text, sizeof text, "%H:%M", &tm);
    Text(hdc, text, 114, 0, 171, 30, kCentred);
    snprintf(text, sizeof text, "%2.2f>", status->systemVoltage);
    Text(hdc, text, 180, 0, 240, 30, kCentred);

    // Icons packed from the right edge; the Wi-Fi icon goes left of whatever was drawn.
    const bool fix = status->gpsStatus != 0;
    // Distance from the right edge to the left side of the Wi-Fi icon, its own 30 pixels included.
    // Without a fix, the first icon starts at 420 and Wi-Fi at 480 - 90 = 390.
    int taken = fix ? 120 : 90;
    if (fix) DrawPicture(hdc, 450, 0, "./desktop/i_gps.bmp");
    DrawPicture(hdc, fix ? 390 : 420, 0, "./desktop/xkeep.bmp");
    if (nand->qel) {
        DrawPicture(hdc, fix ? 330 : 360, 0, "./desktop/Qel10.bmp");
        taken = fix ? 180 : 150;
    }
    if (!nand->adasSet) {
        // The position depends on which icons are already there: with a fix and qel set it is 270.
        // taken is then 180 + 60 = 240, which puts Wi-Fi at 240, just left of it.
        int x = nand->qel ? (fix ? 270 : 300) : (fix ? 330 : 360);
        DrawPicture(hdc, x, 0, "./desktop/i_adas.bmp");
        taken += 60;
    }
    if (nand->WifiOn) DrawPicture(hdc, 480 - taken, 0, "./desktop/i_wifi.bmp");
}

// Each paint flips m_statusBlink, so the marker shows on every other paint and its blinking
// follows the rate of repaints.
void CQDesktop::PaintStatus(HDC hdc) {
    const SysStatus* status = getSysStatus();
    if (m_statusBlink) {
        if (const BITMAP* bmp = Picture("./desktop/status.bmp")) {
            const int mode = Environment::GetMode();
            // Row 1 marks event and manual recording. Unlike the record button, the transition to
            // manual still shows row 0 here.
            DrawRow(hdc, bmp, 2, mode == ENV_MODE_EVENT || mode == ENV_MODE_MANUAL ? 1 : 0);
        }
    }
    m_statusBlink = !m_statusBlink;
    // The clock screen prints the speed itself, so it is left out here to avoid showing it twice.
    if (status->dtStatus != QDESKTOP_STATUS_CLOCK && status->gpsStatus) {
        SelectFont(hdc, m_BmpLogFont[QDESKTOP_FONT_GPS]);
        char text[16];
        // The cast drops the fraction and the format pads to three digits: 59.9 shows as 059.
        snprintf(text, sizeof text, "%03d", static_cast<int>(status->gpsSpeed));
        Text(hdc, text, 10, 30, 127, 78, kCentred);
    }
}

// Paints the quick bar and its buttons from the picture named in the window attribute; with no
// name or no bitmap, nothing is drawn.
void CQDesktop::OnButtonPaint(HWND hWnd) {
    HDC hdc = BeginPaint(hWnd);
    if (!hdc) return;
    const char* name = reinterpret_cast<const char*>(GetWindowElementAttr(hWnd, WE_ATTR_BKPICTURE));
    const BITMAP* skin = name && *name ? Picture(name) : nullptr;
    if (skin) {
        const int id = GetDlgCtrlID(hWnd);
        if (id == IDC_DESKTOP_QUICK_WIDEWND) {
            FillBoxWithBitmap(hdc, 0, 0, 0, 0, skin);
        } else if (id >= IDC_QUICK_QUICK && id <= IDC_QUICK_REC) {
            // The test above needs the button ids to be consecutive. A microphone button that is
            // on and pressed gives 2 + 1 = 3, the last of its 4 rows.
            DrawRow(hdc, skin, RowsOf(id), BaseRow(id) + (IsPushed(hWnd) ? 1 : 0));
        }
    }
    EndPaint(hWnd, hdc);
}

// Draws the 12-hour clock in separate pieces because each uses its own font. At 13:05 they read
// PM, 01: and 05.
void CQDesktop::OnClockPaint(HDC hdc) {
    const SysStatus* status = getSysStatus();
    struct tm tm = LocalNow();
    char text[48];
    SetBkMode(hdc, BM_TRANSPARENT);
    // Upper case: the info font carries no lower-case letters, so "am"/"pm" would not show.
    SelectFont(hdc, m_BmpLogFont[QDESKTOP_FONT_INFO]);
    strftime(text, sizeof text, "%p", &tm);
    Text(hdc, text, 114, 75, 150, 96, kCentredBottom);
    SelectFont(hdc, m_BmpLogFont[QDESKTOP_FONT_HOUR]);
    strftime(text, sizeof text, "%I:", &tm);
    // This box ends at x 268, where the minutes begin; move one and the other has to follow.
    Text(hdc, text, 97, 107, 268, 179, kCentred);
    SelectFont(hdc, m_BmpLogFont[QDESKTOP_FONT_MINUTE]);
    strftime(text, sizeof text, "%M", &tm);
    Text(hdc, text, 268, 107, 382, 179, kCentred);
    SelectFont(hdc, m_BmpLogFont[QDESKTOP_FONT_INFO]);
    snprintf(text, sizeof text, "%04d/%02d/%02d %s", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             kWeekdays[tm.tm_wday % 7]);
    Text(hdc, text, 124, 206, 370, 227, kCentred);
    if (status->gpsStatus) {
        snprintf(text, sizeof text, "%03d KM/H", static_cast<int>(status->gpsSpeed));
        Text(hdc, text, 124, 247, 370, 268, kCentred);
    }
}

// Debug text over the live view, one line every 20 pixels, each aligned to the bottom of its box.
void CQDesktop::OnMonitorPaint(HDC hdc) {
    const SysStatus* status = getSysStatus();
    char text[96];
    SetBkMode(hdc, BM_TRANSPARENT);
    SelectFont(hdc, m_BmpLogFont[QDESKTOP_FONT_ASCII]);
    snprintf(text, sizeof text, "VER:[%d.%d.%d] BOOT[%d]", 3, 5, 3, getNandConfig()->bootTimes);
    Text(hdc, text, 30, 50, 450, 70, kLeftBottom);
    snprintf(text, sizeof text, "Top:[%d] T:[%d]", status->dbgThermTop, status->systemThermal);
    Text(hdc, text, 30, 70, 450, 90, kLeftBottom);

    time_t boot = status->debugBootClock;
    struct tm tm{};
    localtime_r(&boot, &tm);
    char clock[32];
    strftime(clock, sizeof clock, "%m:%d/%H:%M:%S", &tm);
    snprintf(text, sizeof text, "START[%s]", clock);
    Text(hdc, text, 30, 90, 450, 110, kLeftBottom);

    // If the clock was set back to before the boot time the difference is negative, and it is
    // shown as zero.
    long run = static_cast<long>(board_time(nullptr) - boot);
    if (run < 0) run = 0;
    // The remainders split the seconds: 93784 gives 1 day, 26 % 24 = 2 hours, 1563 % 60 = 3
    // minutes and 4 seconds.
    snprintf(clock, sizeof clock, "%2ldD:%2ldH:%2ldM:%2ldS", run / 86400, run / 3600 % 24, run / 60 % 60, run % 60);
    snprintf(text, sizeof text, "RUN[%s]", clock);
    Text(hdc, text, 30, 110, 450, 130, kLeftBottom);

    // The file list may be null, in which case the count shows as 0.
    snprintf(text, sizeof text, "FILE[D:%3d]", fs_storage_tbl[0].filelist ? fs_storage_tbl[0].filelist->filenum : 0);
    // The box starts higher than its line, but bottom alignment places the text at 150, below the
    // RUN line.
    Text(hdc, text, 30, 90, 450, 150, kLeftBottom);
}

// The status timer repaints only what changes in the current view. The ADAS timer ends a warning.
void CQDesktop::OnTimer(HWND hWnd, int id) {
    const SysStatus* status = getSysStatus();
    if (id == IDT_DESKTOP_STATUS) {
        if (status->debugMonitor) {
            InvalidateRect(hWnd, nullptr, TRUE);
        } else if (status->adasMonitor) {
            OnUpdateAdas();
            InvalidateRect(hWnd, nullptr, TRUE);
            InvalidateRect(Child(IDC_DESKTOP_STATUSWND), nullptr, TRUE);
            InvalidateRect(Child(IDC_DESKTOP_TITLEWND), nullptr, TRUE);
        } else if (status->dtStatus == QDESKTOP_STATUS_CLOCK) {
            // The time is drawn on the desktop itself, so the whole window has to be repainted,
            // and a quick bar that came up over the clock is hidden again.
            InvalidateRect(hWnd, nullptr, TRUE);
            ShowChild(IDC_DESKTOP_QUICK_WIDEWND, false);
        } else {
            // In the live view only the two small windows are refreshed; the desktop around them
            // is not redrawn on each tick.
            InvalidateRect(Child(IDC_DESKTOP_STATUSWND), nullptr, TRUE);
            InvalidateRect(Child(IDC_DESKTOP_TITLEWND), nullptr, TRUE);
        }
    } else if (id == IDT_DESKTOP_ADAS) {
        // Killed at its first tick, so it acts as a one-shot. Clearing the warning before the
        // repaint makes WarningPicture return null and the picture disappear.
        KillTimer(hWnd, IDT_DESKTOP_ADAS);
        m_AdasCation = ADAS_NONE;
        InvalidateRect(hWnd, nullptr, TRUE);
    }
}
void CQDesktop::OnAdasPaint(HDC) {}
int CQDesktop::OnUpdateAdas() { return 0; }
