/*
 * Edits a private copy of the clock, read from the board once when the dialog opens, then moved on
 * by a timer and by the UP and DOWN buttons. Run builds the dialog template from two tables,
 * OnInitDialog hooks the control procedures and starts the timer, and messages drive the rest. A
 * tap selects a field, Step changes it, and the fields touched are invalidated and format
 * themselves from the current clock when they paint. The system clocks and the settings change
 * only on SAVE.
 */
#include "gui/pages/Time.h"

#include "board/clock.h"
#include "framework/clock/clock.h"
#include "framework/helper/Debug.h"
#include "framework/settings/NandConfig.h"
#include "framework/settings/SysConfigFile.h"
#include "framework/settings/SysParam.h"
#include "gui/MsgBox.h"
#include "gui/pages/SettingsPage.h"
#include "minigui/control.h"
#include "minigui/minigui.h"

#include <cstdio>
#include <cstdlib>
#include <tuple>

namespace {
constexpr const char* kPath = "vexmora/gui/tuvo/Time";
constexpr DWORD kPageStyle = 0x08003000;
constexpr DWORD kButtonStyle = 0x08010000;
constexpr DWORD kFieldExStyle = 0x100;
// OnTimer adds one second per message, so this period has to stay one second for the page's clock
// to keep pace.
constexpr int kTimerTicks = 100;
constexpr int kYearFloor = 122;   // 2022 as tm_year
// Offsets run from -12 to 12, which gives the 25 entries of kTimeUtcEntries; the two constants
// must change together.
constexpr int kOffsetLimit = 12;

constexpr const char* kBackground = "./time/background.bmp";
constexpr const char* kDown = "./time/down.bmp";
constexpr const char* kUp = "./time/up.bmp";
constexpr const char* kUtcField = "./time/utc.bmp";
constexpr const char* kField = "./time/year.bmp";
constexpr const char* kUtcGlyphs = "./time/itemfont.bmp";
constexpr const char* kAsciiGlyphs = "./time/ascii.bmp";
constexpr const char* kTitle = "./time/title.bmp";
// Registration and release both walk this list, so a new image belongs here as well as in its own
// constant.
constexpr const char* kImages[] = {kBackground, kDown, kUp, kUtcField, kField, kUtcGlyphs, kAsciiGlyphs, kTitle};

struct Field {
    int id;
    int x, y, w, h;
    DWORD exStyle;
    const char* format;   // null: the UTC field
};
// The hour is shown on the 12-hour clock (%I), so the %p field is needed to tell morning from
// afternoon.
constexpr Field kFields[] = {
    {IDC_TIME_YEAR, 58, 45, 82, 24, 0, "%Y"},
    {IDC_TIME_MONTH, 188, 45, 82, 24, 0, "%m"},
    {IDC_TIME_DAY, 320, 45, 82, 24, 0, "%d"},
    {IDC_TIME_AMPM, 58, 101, 82, 24, 0, "%p"},
    {IDC_TIME_HOUR, 188, 101, 82, 24, kFieldExStyle, "%I"},
    {IDC_TIME_MINUTE, 320, 101, 82, 24, kFieldExStyle, "%M"},
    {IDC_TIME_UTC, 58, 149, 344, 24, 0, nullptr},
};

// The buttons the page draws from a skin: the three common ones, UP and DOWN.
struct Button {
    int id;
    int x, y, w, h;
    int common;           // common image index, or -1
    const char* image;    // the page's own skin otherwise
};
constexpr Button kButtons[] = {
    {IDC_COMMON_MENU, 0, 260, 80, 60, 12, nullptr},
    {IDC_COMMON_EXIT, 80, 260, 80, 60, 13, nullptr},
    {IDC_COMMON_SAVE, 160, 260, 80, 60, 14, nullptr},
    {IDC_TIME_UP, 59, 201, 156, 44, -1, kUp},
    {IDC_TIME_DOWN, 264, 201, 156, 44, -1, kDown},
};

const BITMAP* Image(const char* name) { return static_cast<const BITMAP*>(GetResource(Str2Key(name))); }

const Field* FieldOf(int id) {
    for (const Field& f : kFields)
        if (f.id == id) return &f;
    return nullptr;
}

// Callers test the result before use and fall back to the default handling when the window carries
// no page.
CTime* PageOf(HWND hWnd) { return reinterpret_cast<CTime*>(GetWindowAdditionalData(hWnd)); }

// Converts with the process's time zone and not with m_UtcOffset, which is why Step shifts the
// clock itself when the offset changes.
struct tm Local(time_t t) {
    struct tm out{};
    localtime_r(&t, &out);
    return out;
}
}  // namespace

WNDPROC CTime::oldButtonProc = nullptr;
DLGTEMPLATE CTime::s_dlgTemplate;
// Five buttons plus seven fields. Run fills the array from both tables, so a new row in either
// needs a larger size here.
CTRLDATA CTime::s_dlgControls[12];

CTime::CTime() {
    SetName("Time");
    // The settings module bounds the stored index: 25, which it keeps, reads +12 h, and any
    // other value past the table the default's offset.
    m_UtcOffset = getUtcOffsetSeconds(getNandConfig()->utcOffset) / 3600;
    // Cleared so that OnInitDialog records the button procedure afresh for this page.
    oldButtonProc = nullptr;
}

CTime::~CTime() {
    // The window goes first, with its timer stopped, because its painting uses the images and
    // fonts released below.
    if (m_hWnd != 0 && m_hWnd != HWND_INVALID) {
        if (IsTimerInstalled(m_hWnd, IDT_TIME_TIMER)) KillTimer(m_hWnd, IDT_TIME_TIMER);
        DestroyMainWindowIndirect(m_hWnd);
    }
    UnRegisterImages();
    DestoryFont();
    oldButtonProc = nullptr;
}

void CTime::Run(int parent) {
    m_Selected = IDC_TIME_YEAR;
    // Images come before the fonts: CreateFont looks up the glyph strips among the registered
    // images.
    RegisterImages();
    CreateFont();
    int n = 0;
    for (const Button& b : kButtons)
        s_dlgControls[n++] = DialogControl("button", kButtonStyle, b.x, b.y, b.w, b.h, b.id, "");
    for (const Field& f : kFields) {
        CTRLDATA row = DialogControl("button", kButtonStyle, f.x, f.y, f.w, f.h, f.id, "");
        row.dwExStyle = f.exStyle;
        row.werdr_name = f.id == IDC_TIME_UTC ? nullptr : "classic";
        s_dlgControls[n++] = row;
    }
    s_dlgTemplate = DLGTEMPLATE{};
    s_dlgTemplate.dwStyle = kPageStyle;
    s_dlgTemplate.w = 480;
    s_dlgTemplate.h = 320;
    s_dlgTemplate.caption = "Menu";
    s_dlgTemplate.controlnr = n;
    s_dlgTemplate.controls = s_dlgControls;
    RunPage(&s_dlgTemplate, DefDlgProc, parent);
}

int CTime::RegisterImages() { return RegisterImagesInOrder(kPath, kImages); }

void CTime::UnRegisterImages() { UnregisterImageList(kImages); }

// Stops at the first failure and leaves whatever was already made for DestoryFont, which tests
// each pointer. In both pairs the device font is made before the logical font that selects it by
// family name.
bool CTime::CreateFont() {
    const BITMAP* utc = Image(kUtcGlyphs);
    // Sixteen glyphs from '0' run to '?', which covers the digits and the six punctuation codes
    // PaintField uses for the label and signs.
    if (!utc || !(m_utcFont = CreateBMPDevFont("bmp-utc-rrncnn-19-21-ISO8859-1", utc, "0", 16, 19))) return false;
    m_utcLogFont = CreateLogFont("bmp", "utc", "ISO8859-1", 'r', 'r', 'n', 'c', 'n', 'n', 21, 0);
    if (!m_utcLogFont) return false;
    const BITMAP* ascii = Image(kAsciiGlyphs);
    // Ninety-five glyphs from the space cover printable ASCII, enough for digits and AM or PM.
    if (!ascii || !(m_numFont = CreateBMPDevFont("bmp-ascii-rrncnn-19-21-ISO8859-1", ascii, " ", 95, 19)))
        return false;
    m_numLogFont = CreateLogFont("bmp", "ascii", "ISO8859-1", 'r', 'r', 'n', 'c', 'n', 'n', 21, 0);
    return m_numLogFont != nullptr;
}

void CTime::DestoryFont() {
    if (m_utcLogFont) DestroyLogFont(m_utcLogFont);
    if (m_utcFont) DestroyBMPFont(m_utcFont);
    if (m_numLogFont) DestroyLogFont(m_numLogFont);
    if (m_numFont) DestroyBMPFont(m_numFont);
    // Cleared so that a second call finds nothing to destroy.
    m_utcLogFont = m_numLogFont = nullptr;
    m_utcFont = m_numFont = nullptr;
}

BOOL CTime::OnInitDialog(HWND hWnd) {
    for (const Button& b : kButtons) {
        HWND button = GetDlgItem(hWnd, b.id);
        WNDPROC old = SetWindowCallbackProc(button, ButtonProc);
        // All the controls are of the same "button" class, so the first procedure saved serves
        // every one, the fields included.
        if (!oldButtonProc) oldButtonProc = old;
        const char* skin = b.common >= 0 ? getCommImageName(b.common) : b.image;
        // The attribute receives the address of the name, not its text, so the string has to
        // outlive the window.
        SetWindowElementAttr(button, WE_ATTR_BUTTONSKIN, reinterpret_cast<DWORD>(skin));
        SetWindowElementAttr(button, WE_ATTR_BKPICTURE, reinterpret_cast<DWORD>(skin));
    }
    for (const Field& f : kFields) {
        HWND field = GetDlgItem(hWnd, f.id);
        SetWindowCallbackProc(field, TimeButtonProc);
        SetWindowBkColor(field, 0);
    }
    SetTimerEx(hWnd, IDT_TIME_TIMER, kTimerTicks, nullptr);
    // The board clock is read only here; later ticks count from this copy, so an edited time keeps
    // running instead of being overwritten.
    m_vClock = board_time(nullptr);
    GetParms(hWnd);
    return TRUE;
}

// Erasing is handled completely here, a timer message also goes on to the kit's default, and a
// close stops the timer before the shared page procedure sees it.
int CTime::DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    CTime* page = PageOf(hWnd);
    if (page) {
        switch (message) {
        case MSG_ERASEBKGND:
            page->EraseBackground(hWnd);
            return 0;
        case MSG_TIMER:
            page->OnTimer(static_cast<int>(wParam));
            return DefaultDialogProc(hWnd, message, wParam, lParam);
        case MSG_CLOSE:
            if (IsTimerInstalled(hWnd, IDT_TIME_TIMER)) KillTimer(hWnd, IDT_TIME_TIMER);
            break;
        default:
            break;
        }
    }
    return PageProc(page, hWnd, message, wParam, lParam);
}

int CTime::ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    // Only painting is replaced; the stock button procedure still handles the rest, including
    // turning taps into commands.
    if (message == MSG_PAINT) {
        PaintSkin(hWnd);
        return 0;
    }
    return oldButtonProc ? oldButtonProc(hWnd, message, wParam, lParam) : DefaultControlProc(hWnd, message, wParam, lParam);
}

int CTime::TimeButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    if (message == MSG_PAINT) {
        // The page pointer is stored with the page window, so a field reaches it through its
        // parent.
        if (CTime* page = PageOf(GetParent(hWnd))) {
            page->PaintField(hWnd);
            return 0;
        }
    }
    return oldButtonProc ? oldButtonProc(hWnd, message, wParam, lParam) : DefaultControlProc(hWnd, message, wParam, lParam);
}

void CTime::EraseBackground(HWND hWnd) {
    HDC hdc = GetClientDC(hWnd);
    // Drawn in list order, so the title lands on top of the background; an image that is not found
    // is skipped.
    for (auto [name, x, y] : {std::tuple<const char*, int, int>{kBackground, 0, 0}, {kTitle, 160, 260}})
        if (const BITMAP* bmp = Image(name))
            FillBoxWithBitmap(hdc, x, y, static_cast<int>(bmp->bmWidth), static_cast<int>(bmp->bmHeight), bmp);
    ReleaseDC(hdc);
}

void CTime::PaintField(HWND field) {
    const int id = GetDlgCtrlID(field);
    const Field* f = FieldOf(id);
    char text[128] = "";
    // The sign is a glyph of its own, so the number is printed without one: +8 gives ":;<?=08" and
    // -5 gives ":;<?>05". Zero takes the '>' form.
    if (f && f->format) {
        const struct tm now = Local(m_vClock);
        strftime(text, sizeof text, f->format, &now);
    } else {
        // ':' ';' '<' '?' are the label's glyphs, '=' the sign of positive offsets, '>' of the others.
        snprintf(text, sizeof text, m_UtcOffset > 0 ? ":;<?=%02d" : ":;<?>%02d", std::abs(m_UtcOffset));
    }
    const bool utc = id == IDC_TIME_UTC;
    HDC hdc = BeginPaint(field);
    if (const BITMAP* bmp = Image(utc ? kUtcField : kField)) {
        // The image stacks two states, normal above selected. In a strip 48 rows high, half is 24,
        // and the selected field copies from row 24 down.
        const int w = static_cast<int>(bmp->bmWidth), half = static_cast<int>(bmp->bmHeight / 2);
        FillBoxWithBitmapPart(hdc, 0, 0, w, half, 0, 0, bmp, 0, m_Selected == id ? half : 0);
        SetBkMode(hdc, BM_TRANSPARENT);
        if (PLOGFONT font = utc ? m_utcLogFont : m_numLogFont) SelectFont(hdc, font);
        RECT rc = {0, 0, w, half};
        DrawText(hdc, text, -1, &rc, kDtFormatCentred);
    }
    EndPaint(field, hdc);
    CDebug::Print("str : %s\n", text);
}

void CTime::Redraw(int id) { InvalidateRect(GetDlgItem(m_hWnd, id), nullptr, FALSE); }

// Compares field by field so that an ordinary second repaints nothing. From 11:59:59 to 12:00:00
// the minute, the hour and AM/PM are redrawn. The UTC offset is not part of these times, so Step
// redraws that field itself.
void CTime::SetTime(const struct tm* now, const struct tm* old) {
    if (now->tm_year != old->tm_year) Redraw(IDC_TIME_YEAR);
    if (now->tm_mon != old->tm_mon) Redraw(IDC_TIME_MONTH);
    if (now->tm_mday != old->tm_mday) Redraw(IDC_TIME_DAY);
    if (now->tm_hour != old->tm_hour) {
        Redraw(IDC_TIME_HOUR);
        Redraw(IDC_TIME_AMPM);
    }
    if (now->tm_min != old->tm_min) Redraw(IDC_TIME_MINUTE);
}

void CTime::OnTimer(int id) {
    if (id != IDT_TIME_TIMER) return;
    const struct tm old = Local(m_vClock);
    ++m_vClock;
    const struct tm now = Local(m_vClock);
    SetTime(&now, &old);
}

// Adds delta to one member and lets mktime carry the overflow: a day up from 31 December gives 1
// January of the next year, and a month up from 31 January lands in early March.
void CTime::Step(int delta) {
    const struct tm old = Local(m_vClock);
    struct tm next = old;
    switch (m_Selected) {
    case IDC_TIME_YEAR:
        next.tm_year += delta;
        // Stepping the year down stops at 2022.
        if (next.tm_year < kYearFloor) next.tm_year = kYearFloor;
        break;
    case IDC_TIME_MONTH: next.tm_mon += delta; break;
    case IDC_TIME_DAY: next.tm_mday += delta; break;
    case IDC_TIME_HOUR: next.tm_hour += delta; break;
    case IDC_TIME_MINUTE: next.tm_min += delta; break;
    case IDC_TIME_UTC: {
        // The clock follows the offset by its real change, 24 hours at a wrap, so that the
        // clock and the offset saved together still agree.
        int offset = m_UtcOffset + delta;
        if (offset > kOffsetLimit) offset = -kOffsetLimit;
        if (offset < -kOffsetLimit) offset = kOffsetLimit;
        // m_UtcOffset must still hold the old value here. Going up from 12 wraps to -12, so the
        // hour moves by -24; an ordinary step moves it by one.
        next.tm_hour += offset - m_UtcOffset;
        m_UtcOffset = offset;
        break;
    }
    default:
        return;
    }
    // Lets mktime work out daylight saving for the new date; the flag copied from the old time may
    // not apply there.
    next.tm_isdst = -1;
    const time_t t = mktime(&next);
    // mktime returns -1 for a time it cannot represent, and the clock then stays as it was.
    if (t != static_cast<time_t>(-1)) m_vClock = t;
    const struct tm now = Local(m_vClock);
    SetTime(&now, &old);
    if (m_Selected == IDC_TIME_UTC) Redraw(IDC_TIME_UTC);
    Redraw(IDC_TIME_AMPM);
}

void CTime::Select(int id) {
    if (id == m_Selected) return;
    const int was = m_Selected;
    // Changed before the redraws, because PaintField picks the highlight from m_Selected; the old
    // field must repaint to lose it.
    m_Selected = id;
    Redraw(was);
    Redraw(id);
}

void CTime::OpenPage(int target) {
    // The first parameter names this page as the asker, the second the page wanted.
    SendMessage(GetDesktopHandle(), MSG_DESKTOP_CREATE_DIALOG, ID_TIME_DIALOG, static_cast<LPARAM>(target));
}

BOOL CTime::OnCommand(HWND hWnd, int id, int nc) {
    if (!CMenuBase::OnCommand(hWnd, id, nc)) return TRUE;   // the key click of a plain tap
    switch (id) {
    case IDOK:
    case IDCANCEL:
        SendMessage(hWnd, MSG_CLOSE, 0, 0);
        break;
    case IDC_COMMON_MENU:
        OpenPage(ID_MENU_DIALOG);
        break;
    case IDC_COMMON_EXIT:
        OpenPage(ID_SYSTEM_DIALOG);
        break;
    case IDC_COMMON_SAVE: {
        const struct timespec ts = {m_vClock, 0};
        // The clocks are set before SetParms, so its closing notice appears after both parts of
        // the save.
        board_settime(&ts);
        setHwClock(static_cast<long>(m_vClock));   // a refusal is logged there; the offset is saved all the same
        SetParms(hWnd);
        OpenPage(ID_SYSTEM_DIALOG);
        break;
    }
    case IDC_TIME_YEAR:
    case IDC_TIME_MONTH:
    case IDC_TIME_DAY:
    case IDC_TIME_HOUR:
    case IDC_TIME_MINUTE:
    case IDC_TIME_UTC:
        Select(id);
        break;
    case IDC_TIME_UP:
        Step(+1);
        break;
    case IDC_TIME_DOWN:
        Step(-1);
        break;
    default:
        break;   // AM/PM follows the hour and cannot be selected
    }
    return TRUE;
}

void CTime::SetParms(HWND) {
    // -12 becomes 0, 0 becomes 12 and +12 becomes 24.
    const int index = m_UtcOffset + kOffsetLimit;
    // An unchanged offset writes neither store, but the notice still follows since the clock was
    // set. A stored 25 loads as +12, gives index 24 here and is therefore rewritten.
    if (index >= 0 && index < kTimeUtcEntries && index != getNandConfig()->utcOffset) {
        getNandConfig()->utcOffset = static_cast<uint8_t>(index);
        getSysParam()->utcOffset = index;
        saveNandConfig();
        if (saveSysConfigFile() == 0) DBG_ERROR(kPath, "%s not written", kSysConfigFile);
    }
    CMsgBox::get()->Save();
}
