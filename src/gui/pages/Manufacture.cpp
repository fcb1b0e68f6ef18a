/*
 * Builds a 480 by 320 page of four bottom buttons and two groups of tiles, and hooks them all to
 * one button procedure that paints them off screen. No reading is stored: a timer repaints the
 * page and each paint fetches the current status again. Taps on tiles travel from the tile to its
 * group and from there to the page's command handler, while framework events come in by a separate
 * entry. Images must be registered before the fonts are made from them, and the timer must stop
 * before the desktop is asked to close the page.
 */
#include "gui/pages/Manufacture.h"

#include "board/clock.h"
#include "camera/camera_settings.h"
#include "camera/display.h"
#include "fb/rkfb.h"
#include "framework/api/api_types.h"
#include "framework/base/Task.h"
#include "framework/board/board_services.h"
#include "framework/helper/Debug.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "framework/system/SystemQuit.h"
#include "gui/MsgBox.h"
#include "minigui/control.h"
#include "minigui/minigui.h"
#include "recorder/tasks/TaskCommands.h"

#include <cstdio>
#include <ctime>

namespace {
constexpr const char* kPath = "vexmora/gui/tuvo/Manufacture";
constexpr DWORD kPageStyle = 0x08003000;
constexpr DWORD kButtonStyle = 0x08010000;
// Timer ticks are 10 ms, so 50 of them give the half second between repaints.
constexpr int kRefreshTicks = 50;
constexpr int kFrontCamera = 3;
constexpr int kRearCamera = 4;
constexpr int kHdmiOutput = 1;
constexpr int kPanelOutput = 0;
constexpr int kCaptureSeconds = 3;
constexpr int kPlaySeconds = 2;
constexpr int kStartNoticeSeconds = 3;
constexpr int kPowerOffSeconds = 120;
constexpr int kVersion[] = {3, 5, 3};
// Pixel value left undrawn when the small text font's picture is blitted, so that text shows the
// skin behind it.
constexpr gal_pixel kAsciiKey = 0x2945;

constexpr const char* kItemFont = "manufacture/itemfont.bmp";
constexpr const char* kAscii = "manufacture/ascii.bmp";
const char* const kImages[] = {
    "manufacture/one.bmp", "manufacture/two.bmp", "manufacture/three.bmp", "manufacture/focus.bmp", kItemFont, kAscii,
};

// One button of the bottom row. Run places each at y 260 with a size of 80 by 60, so the row ends
// at 320, the lower edge of the page.
struct Bottom {
    int id;
    int x;
    const char* caption;
    const char* image;
};
const Bottom kBottom[] = {
    {IDC_MF_ONE, 0, "", "manufacture/one.bmp"},
    {IDC_MF_TWO, 80, "", "manufacture/two.bmp"},
    {IDC_MF_THREE, 160, "", "manufacture/three.bmp"},
    {IDC_MF_FOCUS, 400, "FOCUS", "manufacture/focus.bmp"},
};

// One tile of a group. Its position is relative to the group window, and its glyph is a character
// of the item font, whose nine cells start at 'A' and so reach 'I', the last glyph used here.
struct Tile {
    int id;
    const char* caption;
    int x, y;
    int skin;      // common image index
    char glyph;
};
const Tile kGroupOne[] = {
    {IDC_MF_VERSION, "VERSION", 0, 0, 7, 'A'},    {IDC_MF_TOUCH, "TOUCH", 160, 0, 7, 'B'},
    {IDC_MF_GSENSOR, "GSENSOR", 320, 0, 8, 'C'},  {IDC_MF_VOLTAGE, "VOLTAGE", 0, 130, 9, 'D'},
    {IDC_MF_SOUND, "SOUND", 160, 130, 9, 'E'},    {IDC_MF_GPS, "GPS", 320, 130, 10, 'F'},
};
const Tile kGroupTwo[] = {
    {IDC_MF_FOCUSISP, "FFOCUS", 0, 0, 7, 'G'},
    {IDC_MF_FOCUSCIF, "RFOCUS", 160, 0, 7, 'H'},
    {IDC_MF_FOCUSUVC, "UFOCUS", 320, 0, 8, 'I'},
};
// Three tiles of 160 fill the 480 width and two rows of 130 fill the 260 height of a group, which
// leaves the bottom row free.
constexpr int kTileW = 160;
constexpr int kTileH = 130;

// The three text bands inside a tile. The glyph band runs from 10 to 84, exactly the 74 rows of
// the item font; the two lower bands are 20 high for a font of 17.
constexpr RECT kGlyphRect = {0, 10, 160, 84};
constexpr RECT kValueRect = {0, 84, 160, 104};
constexpr RECT kTimeRect = {0, 110, 160, 130};

void Notice(const char* image, int seconds) {
    CMsgBox::get()->Box(image, true, MSGBOX_BOX, seconds, MSGBOX_BTNNONE, 0, 0);
}

void PostToDevice(int command) { CTask::PostMessage(TASK_KEY_DEVICE, command, 0, 0, 0, 0); }

// Picks the picture for a shutdown reason and always fills in the box kind. Only the thermal
// reason changes the kind from full screen, and an unlisted reason gets the plain shutdown
// picture.
const char* PowerOffImage(int reason, MSGBOX_KINDS* kind) {
    *kind = MSGBOX_FULL;
    switch (reason) {
    case SYSTEM_QUIT_REASON_PARKOFF:
        return "msgbox/shutdown_parking.bmp";
    case SYSTEM_QUIT_REASON_THREMAL:
        *kind = MSGBOX_TEMPSHUTDOWN;
        return "msgbox/temperature_shutdown.bmp";
    case SYSTEM_QUIT_REASON_NOSDCARD:
        return "msgbox/shutdown_sdcard.bmp";
    default:
        return "msgbox/shutdown.bmp";
    }
}

// Turns the image name kept in the window attribute into its bitmap. The result is null when no
// name was set, and callers must also expect null from the lookup.
const BITMAP* SkinOf(HWND hWnd) {
    const char* name = reinterpret_cast<const char*>(GetWindowElementAttr(hWnd, WE_ATTR_BUTTONSKIN));
    if (!name || !*name) return nullptr;
    return static_cast<const BITMAP*>(GetResource(Str2Key(name)));
}

// Takes the rectangle by value because DrawText wants a writable one, while the bands above are
// constants.
void DrawLine(HDC hdc, const char* text, RECT rc, UINT format) { DrawText(hdc, text, -1, &rc, format); }

// Hooks a tile and stores its look in window attributes. The skin attribute carries the address of
// the name, which SkinOf reads back as a pointer, so the string must outlive the window.
void SkinTile(HWND tile, const char* skin, char glyph, WNDPROC proc) {
    WNDPROC old = SetWindowCallbackProc(tile, proc);
    if (!CManufacture::oldButtonProc) CManufacture::oldButtonProc = old;
    SetWindowElementAttr(tile, WE_ATTR_BUTTONSKIN, reinterpret_cast<DWORD>(skin));
    SetWindowElementAttr(tile, WE_ATTR_BKPICTURE, reinterpret_cast<DWORD>(skin));
    // Going through unsigned char keeps a character above 127 from being sign-extended into a huge
    // value.
    SetWindowElementAttr(tile, ATTR_OPTION_GLYPHS, static_cast<DWORD>(static_cast<unsigned char>(glyph)));
}
}  // namespace

// The original procedure of the button class. One copy serves the bottom buttons, groups and tiles
// alike, as they are all of that class; the constructor clears it so that each page captures it
// anew.
WNDPROC CManufacture::oldButtonProc = nullptr;
DLGTEMPLATE CManufacture::s_dlgTemplate;
CTRLDATA CManufacture::s_dlgControls[4];

CManufacture::CManufacture() {
    SetName("Manufacture");
    oldButtonProc = nullptr;
}

CManufacture::~CManufacture() {
    // The window goes first, since its paint code still uses the images and fonts released below.
    if (m_hWnd != 0 && m_hWnd != HWND_INVALID) DestroyMainWindowIndirect(m_hWnd);
    UnRegisterImages();
    DestroyBmpLogFont();
    oldButtonProc = nullptr;
}

// Prepares everything the window needs before it exists. The fonts are cut from registered images,
// so swapping the first two calls would leave the page without text.
void CManufacture::Run(int parent) {
    RegisterImages();
    CreateBmpLogFont();
    for (int i = 0; i < 4; ++i)
        s_dlgControls[i] = DialogControl("button", kButtonStyle, kBottom[i].x, 260, 80, 60, kBottom[i].id,
                                         kBottom[i].caption);
    s_dlgTemplate = DLGTEMPLATE{};
    s_dlgTemplate.dwStyle = kPageStyle;
    s_dlgTemplate.w = 480;
    s_dlgTemplate.h = 320;
    s_dlgTemplate.caption = "Manufacture";
    s_dlgTemplate.controlnr = 4;
    s_dlgTemplate.controls = s_dlgControls;
    RunPage(&s_dlgTemplate, DefDlgProc, parent);
}

int CManufacture::RegisterImages() { return RegisterImagesInOrder(kPath, kImages); }

void CManufacture::UnRegisterImages() { UnregisterImageList(kImages); }

// Makes a device font and a matching logical font for the glyphs and again for the small text.
// Returns 0 when a picture is missing; the font pointers then stay null and the paint code leaves
// the text out.
int CManufacture::CreateBmpLogFont() {
    const auto* items = static_cast<const BITMAP*>(GetResource(Str2Key(kItemFont)));
    auto* ascii = static_cast<BITMAP*>(GetResource(Str2Key(kAscii)));
    if (!items || !ascii) return 0;
    m_BmpFont = CreateBMPDevFont("bmp-mfi-rrncnn-120-74-ISO8859-1", items, "A", 9, 120);
    // The logical font is matched by type and family, so the device font named "bmp-mfi" has to be
    // created before it.
    m_BmpLogFont = CreateLogFont("bmp", "mfi", "ISO8859-1", 'r', 'r', 'n', 'c', 'n', 'n', 74, 0);
    // Changes the registered bitmap itself, and must come before the font is built from it.
    ascii->bmType = BMP_TYPE_COLORKEY;
    ascii->bmColorKey = kAsciiKey;
    // 95 characters from the space onward cover printable ASCII, codes 32 to 126.
    m_numFont = CreateBMPDevFont("bmp-mf-rrncnn-14-17-ISO8859-1", ascii, " ", 95, 14);
    m_numLogFont = CreateLogFont("bmp", "mf", "ISO8859-1", 'r', 'r', 'n', 'c', 'n', 'n', 17, 0);
    return m_BmpFont && m_BmpLogFont && m_numFont && m_numLogFont ? 1 : 0;
}

void CManufacture::DestroyBmpLogFont() {
    if (m_BmpFont) DestroyBMPFont(m_BmpFont);
    if (m_BmpLogFont) DestroyLogFont(m_BmpLogFont);
    if (m_numFont) DestroyBMPFont(m_numFont);
    if (m_numLogFont) DestroyLogFont(m_numLogFont);
    m_BmpFont = nullptr;
    m_BmpLogFont = nullptr;
    m_numFont = nullptr;
    m_numLogFont = nullptr;
}

int CManufacture::OnCreatePage(HWND hWnd) {
    SetWindowElementAttr(hWnd, WE_ATTR_BKPICTURE, 0);
    // The same colour is passed to SetColorKey when the picture moves to HDMI, so the two must
    // stay equal.
    SetWindowBkColor(hWnd, static_cast<gal_pixel>(m_bkColor.load()));
    return 0;
}

BOOL CManufacture::OnInitDialog(HWND hWnd) {
    // On HDMI the camera picture is the test: the panel keeps the kit's plain buttons.
    if (rk_fb_get_hdmi_connect()) return TRUE;
    for (const Bottom& b : kBottom) {
        HWND button = GetDlgItem(hWnd, b.id);
        WNDPROC old = SetWindowCallbackProc(button, ButtonProc);
        if (!oldButtonProc) oldButtonProc = old;
        SetWindowElementAttr(button, WE_ATTR_BUTTONSKIN, reinterpret_cast<DWORD>(b.image));
    }
    MakeGroups(hWnd);
    // Reached only in the panel layout, so on HDMI the page runs without a timer.
    SetTimer(hWnd, IDT_MF_REFRESH, kRefreshTicks);
    return TRUE;
}

// Creates the groups as children of the page and the tiles as children of their group. Each is
// given the page pointer as additional data, because ButtonProc finds the page through the parent
// of the window it serves.
void CManufacture::MakeGroups(HWND hWnd) {
    struct Group {
        int id;
        const char* caption;
        const Tile* tiles;
        size_t count;
        bool shown;
    };
    // The second group has no way in on this device: it is made hidden and stays so.
    const Group groups[] = {
        {IDC_MF_PAGE_ONE, "ONE", kGroupOne, sizeof kGroupOne / sizeof kGroupOne[0], true},
        {IDC_MF_PAGE_TWO, "TWO", kGroupTwo, sizeof kGroupTwo / sizeof kGroupTwo[0], false},
    };
    const DWORD self = reinterpret_cast<DWORD>(this);
    for (const Group& g : groups) {
        HWND group = CreateWindowEx("button", g.caption, WS_CHILD | kButtonStyle, 0, g.id, 0, 0, 480, 260, hWnd, self);
        // Without its group a tile has no parent, so the whole group is skipped.
        if (group == HWND_INVALID) continue;
        SetWindowCallbackProc(group, ButtonProc);
        for (size_t i = 0; i < g.count; ++i) {
            const Tile& t = g.tiles[i];
            HWND tile = CreateWindowEx("button", t.caption, WS_CHILD | kButtonStyle, 0, t.id, t.x, t.y, kTileW, kTileH,
                                       group, self);
            if (tile != HWND_INVALID) SkinTile(tile, getCommImageName(t.skin), t.glyph, ButtonProc);
        }
        if (!g.shown) ShowWindow(group, SW_HIDE);
    }
}

void CManufacture::ShowBottomButtons(bool show) {
    for (const Bottom& b : kBottom) ShowWindow(GetDlgItem(m_hWnd, b.id), show ? SW_SHOW : SW_HIDE);
}

BOOL CManufacture::OnCommand(HWND, int id, int nc) {
    // Code 0 is a plain click; other button notifications are swallowed here.
    if (nc != 0) return TRUE;
    switch (id) {
    case IDC_MF_TOUCH:
        // The touch page deletes this one once it shows.
        SendMessage(GetDesktopHandle(), MSG_DESKTOP_CREATE_DIALOG, ID_MF_DIALOG, ID_TOUCH_DIALOG);
        // The page may already be deleted at this point, so the way out must not read a member.
        break;
    case IDC_MF_SOUND:
        OnSound();
        break;
    case IDC_MF_ONE:
        DBG_INFO(kPath, "IDC_MF_ONE");
        break;
    case IDC_MF_TWO:
        DBG_INFO(kPath, "IDC_MF_TWO");
        break;
    case IDC_MF_THREE:
        DBG_INFO(kPath, "IDC_MF_THREE");
        break;
    case IDC_MF_FOCUSISP:
        DBG_INFO(kPath, "IDC_MF_FOCUSISP");
        break;
    case IDC_MF_FOCUSCIF:
        DBG_INFO(kPath, "IDC_MF_FOCUSCIF");
        break;
    case IDC_MF_FOCUSUVC:
        DBG_INFO(kPath, "IDC_MF_FOCUSUVC");
        break;
    default:
        break;
    }
    return TRUE;
}

// The operator judges the sound by ear: the recording and its playback run on the device
// task in the order posted, while the two notices stand.
void CManufacture::OnSound() {
    // Clears away an earlier sample, so that a failed recording is not mistaken for a new one. No
    // reply from the device task is awaited: the test is paced by the notice times of 3 and 2
    // seconds alone.
    System("rm -rf /tmp/sample.wav");
    PostToDevice(CMD_DEV_SOUND_TEST);
    Notice("manufacture/capture.bmp", kCaptureSeconds);
    PostToDevice(CMD_DEV_PLAY_SAMPLE);
    Notice("manufacture/play.bmp", kPlaySeconds);
}

// Shows the rear camera when there is one and the front camera otherwise. The other picture is
// hidden explicitly because this runs again on every video start, and the set of cameras may have
// changed since.
void CManufacture::videoDisplayOn() {
    vexmora_display_set_ready(1);
    if (video_is_exist(kRearCamera)) {
        video_record_display_switch_to_front(kRearCamera);
        vexmora_video_record_display_show(kFrontCamera, 0);
        vexmora_video_record_display_show(kRearCamera, 1);
    } else {
        video_record_display_switch_to_front(kFrontCamera);
        vexmora_video_record_display_show(kFrontCamera, 1);
        vexmora_video_record_display_show(kRearCamera, 0);
    }
    // On the panel the work ends here; the colour key, the output switch and the hidden buttons
    // belong to HDMI.
    if (!rk_fb_get_hdmi_connect()) return;
    SetColorKey(1, m_bkColor);
    rk_fb_set_out_device(kHdmiOutput);
    ShowBottomButtons(false);
}

int CManufacture::OnProcess(unsigned event, unsigned long) {
    switch (event) {
    case MSG_POWEROFF: {
        // The backlight comes on first, or the shutdown picture could stand on a dark screen.
        lcdBrightness(true);
        MSGBOX_KINDS kind;
        const char* image = PowerOffImage(getSysStatus()->powerOff, &kind);
        CMsgBox::get()->Full(image, true, kind, kPowerOffSeconds);
        break;
    }
    case MSG_VIDEO_START:
        // The flag lets the start notice appear once until it is cleared elsewhere. It is set even
        // when systemACC is off and no notice was shown.
        if (rk_fb_get_hdmi_connect() && !Environment::m_FlagRecRestart) {
            if (getSysStatus()->systemACC) Notice("msgbox/record_start.bmp", kStartNoticeSeconds);
            Environment::m_FlagRecRestart = true;
        }
        videoDisplayOn();
        break;
    default:
        break;
    }
    return 0;
}

// Flips the state held in a window attribute: 0 is the panel and 1 is HDMI, and any other value
// counts as HDMI and goes back to 0. Output, colour key, tiles and bottom buttons all follow the
// new state.
void CManufacture::OnFocus() {
    int state = static_cast<int>(GetWindowElementAttr(m_hWnd, ATTR_PAGE_STATE));
    DBG_INFO(kPath, "focus: %d", state);
    state = state ? 0 : 1;
    SetWindowElementAttr(m_hWnd, ATTR_PAGE_STATE, static_cast<DWORD>(state));
    DBG_INFO(kPath, "focus: %d", state);
    const bool hdmi = state == 1;
    rk_fb_set_out_device(hdmi ? kHdmiOutput : kPanelOutput);
    SetColorKey(hdmi ? 1 : 0, m_bkColor);
    ShowWindow(GetDlgItem(m_hWnd, IDC_MF_PAGE_ONE), hdmi ? SW_HIDE : SW_SHOW);
    ShowBottomButtons(!hdmi);
}

void CManufacture::ClosePage(HWND hWnd) {
    // The timer exists only if the panel layout was built, hence the test.
    if (IsTimerInstalled(hWnd, IDT_MF_REFRESH)) KillTimer(hWnd, IDT_MF_REFRESH);
    SendMessage(GetDesktopHandle(), MSG_DESKTOP_CLOSE_DIALOG, ID_DESKTOP_DIALOG, ID_MF_DIALOG);
}

// Composes skin, glyph and value in a memory DC and copies them to the screen in one step, so the
// regular refresh does not flicker. Without a skin it leaves before the DC is made.
void CManufacture::OnButtonPaint(HWND hWnd, HDC hdc) {
    const BITMAP* skin = SkinOf(hWnd);
    if (!skin) return;
    HDC mem = CreateCompatibleDC(hdc);
    const int half = static_cast<int>(skin->bmHeight / 2);
    // A skin holds the normal look in its upper half and the pushed look in the lower. With a
    // height of 260, half is 130 and a pushed tile is read from row 130.
    FillBoxWithBitmapPart(mem, 0, 0, static_cast<int>(skin->bmWidth), half, 0, 0, skin, 0, IsPushed(hWnd) ? half : 0);
    const DWORD glyph = GetWindowElementAttr(hWnd, ATTR_OPTION_GLYPHS);
    // 'A' arrives here as 65; a value outside 1 to 254 means there is no glyph to draw.
    if (glyph >= 1 && glyph <= 254 && m_BmpLogFont) {
        SelectFont(mem, m_BmpLogFont);
        SetBkMode(mem, BM_TRANSPARENT);
        const char text[2] = {static_cast<char>(glyph), '\0'};
        DrawLine(mem, text, kGlyphRect, kDtFormatCentred);
    }
    DrawValue(hWnd, mem);
    RECT client;
    GetClientRect(hWnd, &client);
    BitBlt(mem, 0, 0, RECTW(client), RECTH(client), hdc, 0, 0, 0);
    DeleteMemDC(mem);
}

// Chooses the reading by control id and draws it over the skin; a control not listed gets no text.
void CManufacture::DrawValue(HWND hWnd, HDC mem) {
    if (!m_numLogFont) return;
    SelectFont(mem, m_numLogFont);
    SetBkMode(mem, BM_TRANSPARENT);
    const SysStatus* status = getSysStatus();
    constexpr UINT kBottomCentred = DT_CENTER | DT_BOTTOM | DT_SINGLELINE;
    char text[64];
    switch (GetDlgCtrlID(hWnd)) {
    case IDC_MF_VERSION:
        snprintf(text, sizeof text, "V%d.%d.%d", kVersion[0], kVersion[1], kVersion[2]);
        DrawLine(mem, text, kValueRect, kBottomCentred);
        break;
    case IDC_MF_GSENSOR:
        // Three places per axis keep the columns steady: 5, -12 and 100 print as "  5/-12/100".
        snprintf(text, sizeof text, "%3d/%3d/%3d", static_cast<int>(status->accX), static_cast<int>(status->accY),
                 static_cast<int>(status->accZ));
        DrawLine(mem, text, kValueRect, kBottomCentred);
        break;
    case IDC_MF_VOLTAGE:
        snprintf(text, sizeof text, "%3.2f", status->systemVoltage);
        DrawLine(mem, text, kValueRect, kBottomCentred);
        break;
    case IDC_MF_GPS: {
        const time_t now = board_time(nullptr);
        struct tm tm{};
        localtime_r(&now, &tm);
        // tm_year counts from 1900 and tm_mon from 0, so both are shifted before printing.
        snprintf(text, sizeof text, "%04d.%02d.%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        DrawLine(mem, text, kValueRect, kDtFormatCentred);
        snprintf(text, sizeof text, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
        DrawLine(mem, text, kTimeRect, kDtFormatCentred);
        break;
    }
    default:
        break;
    }
}

// Handles the tap and the refresh timer itself and leaves other messages to PageProc. The page
// pointer is tested because messages can arrive while the window has none.
int CManufacture::DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    auto* page = reinterpret_cast<CManufacture*>(GetWindowAdditionalData(hWnd));
    if (page && message == MSG_LBUTTONUP) {
        DBG_INFO(kPath, "MSG_LBUTTONUP");
        if (rk_fb_get_hdmi_connect()) page->videoDisplayOn();
        return DefaultDialogProc(hWnd, message, wParam, lParam);
    }
    if (page && message == MSG_TIMER && static_cast<int>(wParam) == IDT_MF_REFRESH) {
        // FALSE asks for a repaint without erasing first.
        UpdateWindow(hWnd, FALSE);
        return DefaultDialogProc(hWnd, message, wParam, lParam);
    }
    return PageProc(page, hWnd, message, wParam, lParam);
}

// The page of a bottom button, a group or a tile: the additional data of its parent.
int CManufacture::ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    auto* page = reinterpret_cast<CManufacture*>(GetWindowAdditionalData(GetParent(hWnd)));
    switch (message) {
    case MSG_ERASEBKGND:
        // Nothing is erased, as the paint below covers the tile in one copy.
        return 0;
    case MSG_PAINT: {
        HDC hdc = BeginPaint(hWnd);
        // BeginPaint and EndPaint run even without a page, otherwise the area would stay invalid
        // and be painted again and again.
        if (page) page->OnButtonPaint(hWnd, hdc);
        EndPaint(hWnd, hdc);
        return 0;
    }
    case MSG_COMMAND:
        // A tile's tap reaches its group; the group's page may be gone once it returns.
        if (page) {
            // The group is disabled while its command runs, which keeps a further tap from
            // starting a second one.
            EnableWindow(hWnd, FALSE);
            page->OnCommand(hWnd, static_cast<int>(LOWORD(wParam)), static_cast<int>(HIWORD(wParam)));
            // Once the window is gone the button procedure must not be called on it either.
            if (!IsWindow(hWnd)) return 0;
            EnableWindow(hWnd, TRUE);
        }
        break;
    default:
        break;
    }
    return oldButtonProc ? oldButtonProc(hWnd, message, wParam, lParam)
                         : DefaultControlProc(hWnd, message, wParam, lParam);
}
