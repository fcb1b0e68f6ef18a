/*
 * Shows one pop-up at a time as the current record, while m_Open keeps an entry for each window
 * still open. Box, Full and Save try-lock guard and call Open, which disables the window in front,
 * fills the record, registers the picture and creates the window. The window procedure then reads
 * that record while the kit creates the window. A button, the time-out or Delete leads to
 * MSG_CLOSE, where Close undoes what Open did for that window. A blocking call stays in RunLoop
 * until then and returns m_Selected.
 */
#include "gui/MsgBox.h"

#include "framework/helper/Debug.h"
#include "framework/settings/Environment.h"
#include "gui/ScreenTimer.h"
#include "minigui/control.h"
#include "minigui/minigui.h"
#include "recorder/device/Sound.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {
constexpr const char* kPath = "vexmora/gui/tuvo/MsgBox";
constexpr const char* kOkImage = "./msgbox/ok.bmp";
constexpr const char* kCancelImage = "./msgbox/cancel.bmp";
constexpr const char* kCounterImage = "./msgbox/itemfont.bmp";
const char* const kImages[] = {kOkImage, kCancelImage, kCounterImage};
constexpr const char* kSaveImage = "msgbox/save.bmp";
constexpr gal_pixel kCounterKey = 0x2124;
constexpr DWORD kPopupStyle = 0x08003000;
constexpr DWORD kPopupExStyle = 0x00004000;
constexpr DWORD kButtonStyle = 0x08010000;
constexpr int kTicksPerSecond = 100;
// Outside the button ids 2450 and 2451 that Open also returns, so callers can tell "nothing shown"
// from an answer.
constexpr int kNotShown = -1;

// Kinds that open no window.
bool ShowsWindow(MSGBOX_KINDS kind) {
    switch (kind) {
    case MSGBOX_NONE:
    case MSGBOX_FACTORYSET:
    case MSGBOX_RUNFACTORYSET:
    case MSGBOX_MMCRATIO:
    case MSGBOX_KEEPFULL:
    case MSGBOX_LOADING:
    case MSGBOX_RCAM:
        return false;
    default:
        // Values below MSGBOX_NONE are refused here too; kinds above the listed ones would open a
        // full-screen window.
        return kind > MSGBOX_NONE;
    }
}

bool IsSmall(MSGBOX_KINDS kind) { return kind == MSGBOX_BOX || kind == MSGBOX_PARKALERT; }

CTRLDATA Button(int id, const char* caption, int x, int y) {
    CTRLDATA c{};
    c.class_name = CTRL_BUTTON;
    c.dwStyle = kButtonStyle;
    c.x = x;
    c.y = y;
    c.w = 113;
    c.h = 61;
    c.id = id;
    c.caption = caption;
    return c;
}

// Laid out for the 318-wide box. One button has its middle at 102 + 113 / 2, about 159, half the
// width. Two buttons span 37 to 150 and 168 to 281, leaving 37 at either side. The positions stay
// the same for the full-screen kinds.
const CTRLDATA kOneButton[] = {Button(IDC_POPUP_OK, "MSGBOX-OK", 102, 134)};
const CTRLDATA kTwoButtons[] = {Button(IDC_POPUP_CANCEL, "MSGBOX-CANCEL", 37, 147),
                                Button(IDC_POPUP_OK, "MSGBOX-OK", 168, 147)};

bool Usable(HWND hWnd) { return hWnd != 0 && hWnd != HWND_INVALID && IsWindow(hWnd); }
}  // namespace

std::mutex CMsgBox::s_Create;
bool CMsgBox::m_flag = false;
CMsgBox* CMsgBox::m_pMsgBox = nullptr;

CMsgBox* CMsgBox::get() {
    // Held while the constructor runs, so nothing the constructor calls may call get() again.
    std::lock_guard<std::mutex> held(s_Create);
    if (!m_flag) {
        m_pMsgBox = new CMsgBox();
        m_flag = true;
    }
    return m_pMsgBox;
}

CMsgBox::CMsgBox() {
    SetName("MSGBOX");
    // Must precede CreateFont, which looks the counter picture up among the registered resources.
    RegisterImages();
    CreateFont();
}

int CMsgBox::RegisterImages() { return RegisterImageList(kPath, kImages); }

void CMsgBox::UnRegisterImages() { UnregisterImageList(kImages); }

void CMsgBox::CreateFont() {
    BITMAP* glyphs = static_cast<BITMAP*>(GetResource(Str2Key(kCounterImage)));
    // Without the picture both font pointers stay null and the counters are drawn in the font the
    // device context already has.
    if (!glyphs) return;
    glyphs->bmType = BMP_TYPE_COLORKEY;
    glyphs->bmColorKey = kCounterKey;
    m_BmpFont = CreateBMPDevFont("bmp-msgbox-rrncnn-18-21-ISO8859-1", glyphs, ".", 12, 18);
    if (!m_BmpFont) {
        DBG_ERROR(kPath, "create bmplogfont error %s", kCounterImage);
        return;
    }
    // The type, family, style letters, height 21 and character set repeat the parts of the device
    // font's name above, because the kit matches the two by them. Change both together.
    m_BmpLogFont = CreateLogFont("bmp", "msgbox", "ISO8859-1", 'r', 'r', 'n', 'c', 'n', 'n', 21, 0);
}

MSGBOX_KINDS CMsgBox::getKinds() {
    std::lock_guard<std::mutex> held(m_RecordLock);
    return m_Kinds;
}

bool CMsgBox::isRunning() {
    HWND hWnd;
    {
        std::lock_guard<std::mutex> held(m_RecordLock);
        hWnd = m_hWnd;
    }
    return Usable(hWnd);
}

bool CMsgBox::ParkingAlertOpen() {
    std::lock_guard<std::mutex> held(m_RecordLock);
    for (const auto& open : m_Open)
        if (open.second.kind == MSGBOX_PARKALERT && IsWindow(open.first)) return true;
    return false;
}

bool CMsgBox::Box(const char* image, bool blocking, MSGBOX_KINDS kind, int seconds, MSGBOX_BTN buttons,
                  int p0, int p1) {
    std::unique_lock<std::mutex> held(guard, std::try_to_lock);
    // Another thread is still inside a pop-up call. A non-blocking request is dropped but reported
    // as true; a blocking one gets false, as if it had been cancelled.
    if (!held.owns_lock()) return !blocking;
    int answer = Open(image, blocking, kind, seconds, buttons, p0, p1);
    return !blocking || answer == IDC_POPUP_OK;
}

bool CMsgBox::Full(const char* image, bool blocking, MSGBOX_KINDS kind, int seconds) {
    std::unique_lock<std::mutex> held(guard, std::try_to_lock);
    if (!held.owns_lock()) {
        std::string shown;
        {
            std::lock_guard<std::mutex> record(m_RecordLock);
            shown = m_bgImage;
        }
        DBG_INFO(kPath, "skip msgbox: %s", shown.c_str());
        return false;
    }
    // Checked with guard held, so two callers cannot both find no alert and then each open one.
    // The test is needed because a non-blocking alert gives guard back while its window is still
    // open.
    if (kind == MSGBOX_PARKALERT && ParkingAlertOpen()) return false;
    if (!ShowsWindow(kind)) return false;
    // Any answer but -1 counts as shown, so a blocking notice that ends by its time-out still
    // gives true.
    return Open(image, blocking, kind, seconds, MSGBOX_BTNNONE, 0, 0) != kNotShown;
}

bool CMsgBox::Save() {
    std::unique_lock<std::mutex> held(guard, std::try_to_lock);
    if (!held.owns_lock()) return true;
    Open(kSaveImage, true, MSGBOX_BOX, 2, MSGBOX_BTNNONE, 0, 0);
    return true;
}

void CMsgBox::Delete() {
    HWND hWnd;
    std::string image;
    {
        std::lock_guard<std::mutex> held(m_RecordLock);
        if (m_Kinds == MSGBOX_PARKALERT) return;
        hWnd = m_hWnd;
        image = m_bgImage;
    }
    if (!Usable(hWnd)) return;
    DBG_INFO(kPath, "delete msgbox: %s", image.c_str());
    // Sent with m_RecordLock released: the handler ends in Close, which takes the same
    // non-recursive mutex and would deadlock. As the message is sent and not posted, Close has run
    // when this returns.
    SendMessage(hWnd, MSG_CLOSE, 0, 0);
}

void CMsgBox::MsgHandler() {
    HWND hWnd;
    {
        std::lock_guard<std::mutex> held(m_RecordLock);
        hWnd = m_hWnd;
    }
    RunLoop(hWnd);
}

void CMsgBox::RunLoop(HWND hWnd) {
    // The handle is tested again on each pass, which is how the loop ends once Close has destroyed
    // the window.
    while (Usable(hWnd)) {
        MSG msg{};
        if (!PeekMessageEx(&msg, hWnd, 0, 0, TRUE, PM_REMOVE)) {
            // The program is asked to end: the outer loop of this thread must see it too.
            if (msg.message == MSG_QUIT) PostQuitMessage(HWND_DESKTOP);
            // The window is still open here. Open then returns the IDC_POPUP_CANCEL stored by
            // OnInitDialog, unless a button was pressed before.
            break;
        }
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
}

int CMsgBox::Open(const char* image, bool blocking, MSGBOX_KINDS kind, int seconds, MSGBOX_BTN buttons,
                  int p0, int p1) {
    if (!ShowsWindow(kind)) return kNotShown;
    HWND front = GetActiveHandle();
    if (Usable(front)) {
        const char* caption = GetWindowCaption(front);
        if (caption && *caption) Environment::m_boolPlayer = strcmp(caption, "PLAYER") == 0;
        EnableWindow(front, FALSE);
    } else {
        front = 0;
    }
    std::string name = image ? image : "";
    {
        // The record must be complete before CreatePopup: MSG_CREATE reads the image name, and
        // OnInitDialog the buttons and the duration, while the window is being created.
        std::lock_guard<std::mutex> held(m_RecordLock);
        m_bgImage = name;
        m_Blocking = blocking;
        m_Buttons = buttons;
        m_Duration = seconds;
        m_Kinds = kind;
        m_Params[0] = p0;
        m_Params[1] = p1;
    }
    bool registered = false;
    if (!name.empty()) {
        registered = RegisterResFromFile(HDC_INVALID, name.c_str()) != 0;
        // A picture that cannot be registered is only logged; the pop-up still opens.
        if (!registered) DBG_ERROR(kPath, "can't register %s", name.c_str());
    }
    HWND hWnd = CreatePopup(kind, buttons);
    if (!Usable(hWnd)) {
        if (registered) UnregisterRes(name.c_str());
        {
            std::lock_guard<std::mutex> held(m_RecordLock);
            ClearRecord();
        }
        if (front) EnableWindow(front, TRUE);
        return kNotShown;
    }
    {
        std::lock_guard<std::mutex> held(m_RecordLock);
        m_hWnd = hWnd;
        COpenPopup& open = m_Open[hWnd];
        // Left empty when registration failed, so that Close unregisters only what this call
        // registered.
        open.image = registered ? name : std::string();
        open.disabled = front;
        open.kind = kind;
        open.params[0] = p0;
        open.params[1] = p1;
    }
    if (!blocking) return IDC_POPUP_OK;
    RunLoop(hWnd);
    std::lock_guard<std::mutex> held(m_RecordLock);
    return m_Selected;
}

HWND CMsgBox::CreatePopup(MSGBOX_KINDS kind, MSGBOX_BTN buttons) {
    std::vector<CTRLDATA> controls;
    if (buttons == MSGBOX_BTNONE) controls.assign(std::begin(kOneButton), std::end(kOneButton));
    // The vector has to outlive the create call below, since the template only points at its
    // controls.
    if (buttons == MSGBOX_BTNTWO) controls.assign(std::begin(kTwoButtons), std::end(kTwoButtons));
    DLGTEMPLATE tmpl{};
    tmpl.dwStyle = kPopupStyle;
    tmpl.dwExStyle = kPopupExStyle;
    if (IsSmall(kind)) {
        tmpl.x = 81;
        tmpl.y = 58;
        tmpl.w = 318;
        tmpl.h = 230;
    } else {
        // x and y stay 0 from the zeroed template, so these kinds start at the top left corner.
        tmpl.w = 480;
        tmpl.h = 320;
    }
    tmpl.caption = "MSGBOX";
    tmpl.controlnr = static_cast<int>(controls.size());
    tmpl.controls = controls.empty() ? nullptr : controls.data();
    // DefDlgProc gets the object back from this value.
    tmpl.dwAddData = reinterpret_cast<DWORD>(this);
    return CreateMainWindowIndirectParamEx(&tmpl, HWND_DESKTOP, DefDlgProc, 0, nullptr, nullptr, nullptr,
                                           nullptr);
}

// The caller holds m_RecordLock. m_Selected is left alone on purpose, because a blocking Open
// reads it after the window has gone.
void CMsgBox::ClearRecord() {
    m_bgImage.clear();
    m_Kinds = MSGBOX_NONE;
    m_Duration = 0;
    m_Buttons = MSGBOX_BTNNONE;
    m_Blocking = false;
    m_Params[0] = m_Params[1] = 0;
    m_hWnd = 0;
}

void CMsgBox::Close(HWND hWnd) {
    COpenPopup open;
    bool stillDisabled = false;
    {
        std::lock_guard<std::mutex> held(m_RecordLock);
        auto it = m_Open.find(hWnd);
        // A second close for the same window, say from Delete while a button's close is still
        // queued, finds no entry and does nothing.
        if (it == m_Open.end()) return;
        open = it->second;
        m_Open.erase(it);
        // If a later pop-up has taken over the record, it stays as it is, and so does m_Selected.
        if (m_hWnd == hWnd) {
            m_Selected = open.selected;
            ClearRecord();
        }
        // Pop-ups can share the window they disabled. With A and B both open over it, closing A
        // finds B's entry and leaves it disabled; closing B finds none and enables it.
        for (const auto& other : m_Open)
            if (other.second.disabled == open.disabled) stillDisabled = true;
    }
    if (!open.image.empty()) UnregisterRes(open.image.c_str());
    DestroyMainWindowIndirect(hWnd);
    if (open.disabled && !stillDisabled) EnableWindow(open.disabled, TRUE);
}

BOOL CMsgBox::OnInitDialog(HWND hWnd) {
    MSGBOX_BTN buttons;
    int seconds;
    {
        std::lock_guard<std::mutex> held(m_RecordLock);
        // The answer until a button says otherwise, so a time-out counts as Cancel.
        m_Selected = IDC_POPUP_CANCEL;
        buttons = m_Buttons;
        seconds = m_Duration;
    }
    if (buttons == MSGBOX_BTNONE) SkinButton(GetDlgItem(hWnd, IDC_POPUP_OK), kOkImage, ButtonProc);
    if (buttons == MSGBOX_BTNTWO) {
        SkinButton(GetDlgItem(hWnd, IDC_POPUP_CANCEL), kCancelImage, ButtonProc);
        SkinButton(GetDlgItem(hWnd, IDC_POPUP_OK), kOkImage, ButtonProc);
    }
    // Zero seconds means no time-out. The kit counts in ticks: 2 seconds become 2 * 100 = 200.
    if (seconds) SetTimer(hWnd, IDT_POPUP, static_cast<unsigned>(seconds * kTicksPerSecond));
    return TRUE;
}

BOOL CMsgBox::OnCommand(HWND hWnd, int id, int nc) {
    // Only a click, notification code 0, is an answer.
    if (nc != 0) return FALSE;
    CSound::get()->Click();
    if (id != IDC_POPUP_CANCEL && id != IDC_POPUP_OK) return TRUE;
    // Stops the time-out from posting a second close behind this one.
    KillTimer(hWnd, IDT_POPUP);
    {
        std::lock_guard<std::mutex> held(m_RecordLock);
        auto it = m_Open.find(hWnd);
        // Close takes the answer from this entry, not from the message it receives.
        if (it != m_Open.end()) it->second.selected = id;
        if (m_hWnd == hWnd) m_Selected = id;
    }
    // Posted, so that the button finishes handling its click before its window is destroyed.
    PostMessage(hWnd, MSG_CLOSE, id == IDC_POPUP_OK ? 1 : 0, 0);
    return TRUE;
}

void CMsgBox::OnPaintCounters(HWND hWnd, HDC hdc) {
    int counters[2];
    {
        std::lock_guard<std::mutex> held(m_RecordLock);
        auto it = m_Open.find(hWnd);
        if (it == m_Open.end() || it->second.kind != MSGBOX_PARKALERT) return;
        counters[0] = it->second.params[0];
        counters[1] = it->second.params[1];
    }
    SetBkMode(hdc, BM_TRANSPARENT);
    if (m_BmpLogFont) SelectFont(hdc, m_BmpLogFont);
    // Two lines of 73 by 21, one below the other; the height equals that of the counter font.
    const RECT boxes[2] = {{172, 63, 245, 84}, {172, 85, 245, 106}};
    for (int i = 0; i < 2; ++i) {
        char text[16];
        // Pads to three digits without cutting: 7 gives "007" and 1234 gives "1234". Any int fits
        // the 16 bytes.
        snprintf(text, sizeof text, "%03d", counters[i]);
        RECT rc = boxes[i];
        DrawText(hdc, text, -1, &rc, kDtFormatCentred);
    }
}

int CMsgBox::DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CMsgBox*>(GetWindowAdditionalData(hWnd));
    if (!self) return DefaultDialogProc(hWnd, message, wParam, lParam);
    return self->DefDlgProc0(hWnd, message, wParam, lParam);
}

int CMsgBox::DefDlgProc0(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case MSG_LBUTTONUP:
        CScreenTimer::OnScreenUpdateTimer(true);
        break;
    case MSG_CREATE: {
        std::string image;
        {
            std::lock_guard<std::mutex> held(m_RecordLock);
            image = m_bgImage;
        }
        // The kit keeps its own copy of the name.
        if (!image.empty()) SetWindowElementAttr(hWnd, WE_ATTR_BKPICTURE, reinterpret_cast<DWORD>(image.c_str()));
        break;
    }
    case MSG_INITDIALOG:
        OnInitDialog(hWnd);
        break;
    case MSG_COMMAND:
        OnCommand(hWnd, static_cast<int>(LOWORD(wParam)), static_cast<int>(HIWORD(wParam)));
        break;
    case MSG_PAINT: {
        HDC hdc = BeginPaint(hWnd);
        OnPaintCounters(hWnd, hdc);
        EndPaint(hWnd, hdc);
        break;
    }
    case MSG_TIMER:
        if (static_cast<int>(wParam) == IDT_POPUP) {
            DBG_INFO(kPath, "msgbox time-out");
            // A kit timer repeats until it is killed, so without this more closes would be posted.
            KillTimer(hWnd, IDT_POPUP);
            PostMessage(hWnd, MSG_CLOSE, 0, 0);
        }
        break;
    case MSG_CLOSE:
        Close(hWnd);
        // The window no longer exists, so the message must not go on to the kit's dialog procedure
        // as the others do.
        return 0;
    default:
        break;
    }
    return DefaultDialogProc(hWnd, message, wParam, lParam);
}

int CMsgBox::ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    // Swallowed so that the kit does not fill the button's background before the skin is painted.
    if (message == MSG_ERASEBKGND) return 0;
    return SkinButtonProc(hWnd, message, wParam, lParam);
}
