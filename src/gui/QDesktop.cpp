// The desktop's construction, resources, fonts, window creation with its start-up checks, and
// its window procedures.

#include "gui/QDesktop.h"

#include "board/shell.h"
#include "framework/base/Task.h"
#include "framework/board/board_services.h"
#include "framework/card/firmware.h"
#include "framework/card/sdcard.h"
#include "framework/helper/Debug.h"
#include "framework/settings/Environment.h"
#include "framework/settings/NandConfig.h"
#include "framework/settings/SettingsLoad.h"
#include "framework/settings/SysConfigFile.h"
#include "framework/settings/SysParam.h"
#include "framework/system/Logger.h"
#include "framework/system/SystemQuit.h"
#include "framework/wifi/UsbDevice.h"
#include "gui/MsgBox.h"
#include "gui/ScreenTimer.h"
#include "minigui/control.h"
#include "minigui/host.h"
#include "minigui/minigui.h"
#include "recorder/VexmoraMain.h"
#include "recorder/api/api_facade.h"
#include "recorder/system/Voltage.h"
#include "recorder/tasks/TaskCommands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {
constexpr const char* kPath = "vexmora/gui/tuvo/QDesktop";
// Read once by guiPrepare at start-up, as is the voltage below.
constexpr const char* kIgnition = "/sys/bus/platform/drivers/vexmora/vexmora.21/acc";
constexpr const char* kVoltage = "/sys/bus/platform/drivers/vexmora/vexmora.21/voltage";
constexpr const char* kLogo = "./desktop/logo.bmp";
// The desktop's background and the display's colour key, which must be the same value. The keyed
// pictures use a different key, kImageKey, for their own transparent parts.
constexpr unsigned long kUiColourKey = 0x2926;
constexpr gal_pixel kImageKey = 0x2124;
// Compared with the number kept in the stored settings. Changing it makes CheckFirmwareImage reset
// the settings of a device that holds another value.
constexpr int kLayoutKey = 4010;
constexpr size_t kFirmwarePathSize = 64;
// Measured against the full path, folders included, not just the file's name.
constexpr size_t kFirmwareNameShort = 34;
constexpr DWORD kDesktopStyle = 0x4003000;    // starts disabled
constexpr DWORD kDesktopExStyle = 0x1000;     // automatic secondary DC
constexpr DWORD kStaticStyle = 0x48000009;
constexpr DWORD kButtonStyle = 0x48000000;
constexpr DWORD kChildExStyle = 0x2000;
// Place of the quick bar. Unfolded it reaches x = 27 + 423 = 450 and y = 243 + 70 = 313, inside a
// 480 x 320 screen; folded it is as wide as its first button.
constexpr int kQuickX = 27;
constexpr int kQuickY = 243;
constexpr int kQuickFolded = 70;
constexpr int kQuickUnfolded = 423;
constexpr int kQuickHeight = 70;

const char* const kDesktopImages[] = {
    "./desktop/title.bmp",  "./desktop/quick.bmp",  "./desktop/quick.bmp",  "./desktop/quick_unfold.bmp",
    "./desktop/menu.bmp",   "./desktop/park.bmp",   "./desktop/wifi.bmp",   "./desktop/mic.bmp",
    "./desktop/record.bmp", "./desktop/logo.bmp",   "./desktop/i_adas.bmp", "./desktop/i_gps.bmp",
    "./desktop/i_wifi.bmp", "./desktop/Qel10.bmp",  "./desktop/xkeep.bmp",
};

// These get a transparent colour after loading, while the pictures above are registered as they
// are.
const char* const kKeyedImages[] = {
    "./desktop/quick_wide.bmp",   "./desktop/status.bmp",        "./desktop/warning_ldws.bmp",
    "./desktop/warning_fcws.bmp", "./desktop/warning_fvdw.bmp",  "./desktop/pip.bmp",
    "./desktop/warning_ldws_right.bmp", "./msgbox/parking.bmp",  "./msgbox/lcdoff.bmp",
    "./desktop/blackcam.bmp",     "./msgbox/touch_init.bmp",     "./msgbox/topark.bmp",
};

// One bitmap font. The picture holds count glyphs of equal width for consecutive characters from
// first on: " " with 95 covers codes 32 to 126. The family must be the one written inside devFont,
// or the logical font would not find its glyphs. Rows are indexed by the QDESKTOP_FONT values and
// must keep that order.
struct FontRow {
    const char* image;
    gal_pixel key;
    const char* devFont;
    const char* first;
    int count;
    int width;
    const char* family;
    int size;
};

// The minutes' device font carries the family its logical font asks for ("minute"), so that
// the clock's minutes are drawn with their own glyphs.
const FontRow kFonts[QDESKTOP_FONT_MAX] = {
    {"./desktop/topbarfont.bmp", 0x2945, "bmp-topbar-rrncnn-10-15-ISO8859-1", "-", 18, 10, "topbar", 15},
    {"./desktop/gpsfont.bmp", 0x2945, "bmp-gps-rrncnn-39-48-ISO8859-1", "0", 10, 39, "gps", 48},
    {"./manufacture/ascii.bmp", 0x2945, "bmp-ascii-rrncnn-14-17-ISO8859-1", " ", 95, 14, "ascii", 17},
    {"./desktop/hour.bmp", 0, "bmp-hour-rrncnn-57-72-ISO8859-1", "0", 11, 57, "hour", 72},
    {"./desktop/minute.bmp", 0, "bmp-minute-rrncnn-57-72-ISO8859-1", "0", 11, 57, "minute", 72},
    {"./desktop/info_num.bmp", 0, "bmp-info-rrncnn-18-21-ISO8859-1", ".", 12, 18, "info", 21},
};
constexpr const char* kInfoAscii = "./desktop/info_ascii.bmp";

// One child window. A null skin means that no background picture is set when the child is created.
struct ChildRow {
    const char* cls;
    const char* caption;
    DWORD style;
    int id;
    int x, y, w, h;
    const char* skin;
};

const ChildRow kGroup[] = {
    {CTRL_STATIC, "TITLEWND", kStaticStyle, IDC_DESKTOP_TITLEWND, 0, 0, 480, 30, "./desktop/title.bmp"},
    {CTRL_BUTTON, "QUICKWND", kButtonStyle, IDC_DESKTOP_QUICK_WIDEWND, kQuickX, kQuickY, kQuickUnfolded,
     kQuickHeight, "./desktop/quick_wide.bmp"},
    {CTRL_STATIC, "STSWND", kStaticStyle, IDC_DESKTOP_STATUSWND, 0, 35, 130, 85, nullptr},
};

// Positions are relative to the quick bar, not the screen. The first button spans the folded width
// of 70, so folding the bar leaves it alone in view; the last ends at 355 + 56 = 411, within the
// unfolded 423.
const ChildRow kQuickButtons[] = {
    {CTRL_BUTTON, "QUICK", kButtonStyle, IDC_QUICK_QUICK, 0, 0, 70, 70, nullptr},
    {CTRL_BUTTON, "MENU", kButtonStyle, IDC_QUICK_MENU, 79, 7, 56, 67, "./desktop/menu.bmp"},
    {CTRL_BUTTON, "PARK", kButtonStyle, IDC_QUICK_PARK, 148, 7, 56, 56, "./desktop/park.bmp"},
    {CTRL_BUTTON, "WIFI", kButtonStyle, IDC_QUICK_WIFI, 217, 7, 56, 56, "./desktop/wifi.bmp"},
    {CTRL_BUTTON, "MIC", kButtonStyle, IDC_QUICK_MIC, 286, 7, 56, 56, "./desktop/mic.bmp"},
    {CTRL_BUTTON, "REC", kButtonStyle, IDC_QUICK_REC, 355, 7, 56, 56, "./desktop/record.bmp"},
};

void SetSkin(HWND hWnd, const char* image) {
    // The attribute holds the pointer and not the text, so the name must live as long as the
    // window. Callers pass literals.
    SetWindowElementAttr(hWnd, WE_ATTR_BKPICTURE, reinterpret_cast<DWORD>(image));
}

// The desktop object travels as each child's additional data. The quick buttons depend on this:
// their parent is the quick bar, and FromParent reads the desktop from there.
HWND CreateChild(const ChildRow& c, HWND parent, CQDesktop* desktop) {
    return CreateWindowEx(c.cls, c.caption, c.style, kChildExStyle, c.id, c.x, c.y, c.w, c.h, parent,
                          reinterpret_cast<DWORD>(desktop));
}

// Keeps the kit's procedure of the first control replaced, for the subclass to chain to.
void Subclass(HWND hWnd, WNDPROC proc, WNDPROC* old) {
    WNDPROC previous = SetWindowCallbackProc(hWnd, proc);
    // The first procedure seen is kept and later ones are ignored, as all controls of a kind share
    // one slot. The second test stops a control that is already subclassed from chaining to
    // itself.
    if (!*old && previous != proc) *old = previous;
}

int ReadNumber(const char* path, const char* fallback) {
    char text[16];
    // The fallback goes into the buffer first, so a read that writes nothing leaves it to be
    // parsed. Text that is not a number gives 0.
    snprintf(text, sizeof text, "%s", fallback);
    sysfs_read(path, text, sizeof text);
    return atoi(text);
}
}  // namespace

std::atomic<int> CQDesktop::m_DlgID{ID_DESKTOP_DIALOG};
WNDPROC CQDesktop::oldStaticProc = nullptr;

CQDesktop::CQDesktop() {
    SetName("QDesktop");
    SysStatus* status = getSysStatus();
    if (status->debugMonitor) status->debugBootClock = time(nullptr);
}

CQDesktop::~CQDesktop() { ReleaseClosedPages(); }

// ---- creation ---------------------------------------------------------------------------------

int CQDesktop::Create() {
    // Start-ups are counted only while the debug monitor is on. The counter is one byte, so 255 is
    // followed by 0, and it is logged with three digits: 7 as "007".
    if (getSysStatus()->debugMonitor) {
        SysNandParam* nand = getNandConfig();
        nand->bootTimes = static_cast<uint8_t>(nand->bootTimes + 1);
        saveNandConfig();
        char count[8];
        snprintf(count, sizeof count, "%03d", nand->bootTimes);
        logger::Write("BOOTCOUNT", count);
    }
    char resPath[64];
    // Picture names start with "./" and are resolved against this language-specific folder, so the
    // path has to be set before the first registration.
    snprintf(resPath, sizeof resPath, "/vexmora/res/%s", GetLanguageStr());
    SetResPath(resPath);
    RegisterCommonImages();
    RegisterImages();
    if (CreateBmpLogFont() != 0) DBG_ERROR(kPath, "create bmplogfont error ...");

    // The children created with the window get the skin renderer; the desktop window itself is
    // switched to the classic one further down.
    SetDefaultWindowElementRenderer("skin");
    InitCreateInfo();
    // MSG_CREATE is handled inside this call, so OnCreate has already built the children and gone
    // through its start-up checks when the handle comes back.
    HWND hWnd = CreateMainWindowEx(&m_hCreateInfo, "skin", nullptr, nullptr, nullptr);
    if (hWnd == HWND_INVALID || hWnd == 0) {
        DBG_ERROR(kPath, "cannot create the desktop window");
        return -1;
    }
    SetDesktopHandle(hWnd);

    SetActiveHandle(hWnd);
    SetWindowElementRenderer(hWnd, "classic", nullptr);
    RegisterMainWindow(hWnd);
    m_bkColor = kUiColourKey;
    // The background is painted in the key colour set just above.
    SetWindowBkColor(hWnd, static_cast<gal_pixel>(kUiColourKey));
    SetMemDCAlpha(GetSecondaryDC(hWnd), 0, 0);
    SetColorKey(0, m_bkColor);
    ShowWindow(hWnd, SW_SHOWNORMAL);
    // Mouse messages pass through the screen timer's hook from here on; Destroy removes it again.
    RegisterMouseMsgHook(nullptr, CScreenTimer::HookMouseProc);
    UpdateWindow(hWnd, TRUE);

    if (getSysStatus()->manufacture) {
        // In factory mode the factory page opens with no asking page, and the desktop hides behind
        // it.
        SendMessage(hWnd, MSG_DESKTOP_CREATE_DIALOG, 0, ID_MF_DIALOG);
        ShowWindow(hWnd, SW_HIDE);
    }
    SysNandParam* nand = getNandConfig();
    // Wi-Fi is stored as on but no adapter is found. It is switched off in both sets of settings
    // and both are saved, so that they do not disagree at the next start.
    if (nand->WifiOn && !findWifiDevice()) {
        getSysParam()->WifiOn = 0;
        nand->WifiOn = 0;
        saveSysConfigFile();
        saveNandConfig();
    }
    return 0;
}

void CQDesktop::InitCreateInfo() {
    m_hCreateInfo = MAINWINCREATE{};
    m_hCreateInfo.dwStyle = kDesktopStyle;
    m_hCreateInfo.dwExStyle = kDesktopExStyle;
    m_hCreateInfo.spCaption = "QDesktop";
    m_hCreateInfo.MainWindowProc = WinProc;
    m_hCreateInfo.lx = 0;
    m_hCreateInfo.ty = 0;
    // Falls back to 480 x 320 when the screen's size is not reported as positive.
    m_hCreateInfo.rx = mg_screen_width() > 0 ? mg_screen_width() : 480;
    m_hCreateInfo.by = mg_screen_height() > 0 ? mg_screen_height() : 320;
    m_hCreateInfo.iBkColor = 0;
    // WinProc gets the object from here; without it every message would go to the default
    // procedure.
    m_hCreateInfo.dwAddData = reinterpret_cast<DWORD>(this);
    m_hCreateInfo.hHosting = HWND_DESKTOP;
}

// Stops at the first picture that cannot be loaded, leaving the rest unregistered. Create goes on
// regardless of the result.
int CQDesktop::RegisterImages() {
    for (const char* name : kDesktopImages) {
        if (!RegisterResFromFile(HDC_INVALID, name)) {
            DBG_ERROR(kPath, "can't register %s", name);
            return -1;
        }
    }
    for (const char* name : kKeyedImages) {
        if (!RegisterResFromFile(HDC_INVALID, name)) {
            DBG_ERROR(kPath, "can't register %s", name);
            return -1;
        }
        // The shared bitmap itself is changed, so whoever later fetches this picture by name gets
        // the transparent version.
        if (auto* bmp = static_cast<BITMAP*>(GetResource(Str2Key(name)))) {
            bmp->bmType = BMP_TYPE_COLORKEY;
            bmp->bmColorKey = kImageKey;
        }
    }
    return 0;
}

void CQDesktop::UnRegisterImages() {
    for (const char* name : kDesktopImages) UnregisterRes(name);
    for (const char* name : kKeyedImages) UnregisterRes(name);
}

// A font whose picture is missing is skipped and leaves its slot null, while a font that cannot be
// built from a loaded picture ends the whole run with -1. Code that selects one of these fonts
// must be ready for null.
int CQDesktop::CreateBmpLogFont() {
    for (int i = 0; i < QDESKTOP_FONT_MAX; ++i) {
        const FontRow& row = kFonts[i];
        if (!RegisterResFromFile(HDC_INVALID, row.image)) {
            DBG_ERROR(kPath, "load error %s", row.image);
            continue;
        }
        auto* glyphs = static_cast<BITMAP*>(GetResource(Str2Key(row.image)));
        if (!glyphs) continue;
        glyphs->bmType = BMP_TYPE_COLORKEY;
        glyphs->bmColorKey = row.key;
        m_BmpFont[i] = CreateBMPDevFont(row.devFont, glyphs, row.first, row.count, row.width);
        if (!m_BmpFont[i]) return -1;
        // The info font is assembled from two pictures, digits first and letters second.
        if (i == QDESKTOP_FONT_INFO) {
            if (!RegisterResFromFile(HDC_INVALID, kInfoAscii)) {
                DBG_ERROR(kPath, "load error %s", kInfoAscii);
                return 0;
            }
            auto* ascii = static_cast<BITMAP*>(GetResource(Str2Key(kInfoAscii)));
            if (ascii) {
                ascii->bmType = BMP_TYPE_COLORKEY;
                ascii->bmColorKey = 0;
                // Adds 27 glyphs of 18 pixels from "@" on, that is "@" and the letters A to Z.
                // Lower-case letters have no glyph in this font.
                AddGlyphsToBMPFont(m_BmpFont[i], ascii, "@", 27, 18);
            }
        }
        m_BmpLogFont[i] = CreateLogFont("bmp", row.family, "ISO8859-1", 'r', 'r', 'n', 'c', 'n', 'n', row.size, 0);
        if (!m_BmpLogFont[i]) return -1;
    }
    // Once the loop has run through, the info font alone decides success; gaps among the others
    // were logged and passed over.
    return m_BmpLogFont[QDESKTOP_FONT_INFO] ? 0 : -1;
}

// Each logical font is destroyed before the device font it draws with. The slots are then nulled,
// so a second call destroys nothing twice.
void CQDesktop::DestoryBmpLogFont() {
    for (int i = 0; i < QDESKTOP_FONT_MAX; ++i) {
        if (m_BmpLogFont[i]) DestroyLogFont(m_BmpLogFont[i]);
        if (m_BmpFont[i]) DestroyBMPFont(m_BmpFont[i]);
        m_BmpLogFont[i] = nullptr;
        m_BmpFont[i] = nullptr;
        UnregisterRes(kFonts[i].image);
    }
    UnregisterRes(kInfoAscii);
}

void CQDesktop::Destroy() {
    HWND hWnd = GetDesktopHandle();
    if (IsWindow(hWnd)) {
        // The hook goes first, so no mouse message reaches it while the window is being taken
        // down. Pictures and fonts follow after the window, which paints with them.
        RegisterMouseMsgHook(nullptr, nullptr);
        UnregisterMainWindow(hWnd);
        DestroyMainWindow(hWnd);
        MainWindowThreadCleanup(hWnd);
    }
    SetDesktopHandle(HWND_INVALID);
    UnRegisterImages();
    DestoryBmpLogFont();
}

HWND CQDesktop::Child(int id) const {
    HWND desktop = GetDesktopHandle();
    // The quick buttons are children of the bar and not of the desktop, so they need a second
    // lookup. The test relies on their ids being consecutive from IDC_QUICK_QUICK to
    // IDC_QUICK_REC.
    if (id >= IDC_QUICK_QUICK && id <= IDC_QUICK_REC) return GetDlgItem(GetDlgItem(desktop, IDC_DESKTOP_QUICK_WIDEWND), id);
    return GetDlgItem(desktop, id);
}

void CQDesktop::ShowChild(int id, bool show) { ShowWindow(Child(id), show ? SW_SHOW : SW_HIDE); }

void CQDesktop::OnCreateWndGroup(HWND hWnd) {
    for (const ChildRow& c : kGroup) {
        HWND child = CreateChild(c, hWnd, this);
        // A child that cannot be created is logged and left out; the others are still built.
        if (child == HWND_INVALID) {
            DBG_ERROR(kPath, "cannot create %s", c.caption);
            continue;
        }
        if (strcmp(c.cls, CTRL_STATIC) == 0)
            Subclass(child, StaticProc, &oldStaticProc);
        else
            Subclass(child, ButtonProc, &oldButtonProc);
        if (c.skin) SetSkin(child, c.skin);
    }
}

void CQDesktop::OnCreateQuickWnd(HWND hQuick) {
    for (const ChildRow& c : kQuickButtons) {
        HWND button = CreateChild(c, hQuick, this);
        if (button == HWND_INVALID) {
            DBG_ERROR(kPath, "cannot create %s", c.caption);
            continue;
        }
        Subclass(button, ButtonProc, &oldButtonProc);
        if (c.skin) SetSkin(button, c.skin);
    }
    // The bar is created unfolded and then resized to the stored state. The first button's picture
    // changes with it.
    bool folded = getNandConfig()->quickFold != 0;
    SetSkin(GetDlgItem(hQuick, IDC_QUICK_QUICK), folded ? "./desktop/quick.bmp" : "./desktop/quick_unfold.bmp");
    MoveWindow(hQuick, kQuickX, kQuickY, folded ? kQuickFolded : kQuickUnfolded, kQuickHeight, TRUE);
}

int CQDesktop::guiPrepare() {
    SysStatus* status = getSysStatus();
    // An ignition that cannot be read is taken as on: the device records rather than
    // switching itself off.
    int acc = ReadNumber(kIgnition, "1");
    int raw = ReadNumber(kVoltage, "0");
    // The special mode overrides the ignition reading, so the shutdown test in OnCreate cannot
    // trigger in that mode.
    status->systemACC = Environment::m_boolAdasSpecialMode ? 1 : acc;
    status->systemVoltage = convVoltage(static_cast<double>(raw));
    return 0;
}

int CQDesktop::OnCreate(HWND hWnd, WPARAM, LPARAM) {
    // Needed this early because Child looks up the desktop handle, and Create does not set it
    // until the window call has returned.
    SetDesktopHandle(hWnd);
    SetWindowElementAttr(hWnd, ATTR_PAGE_STATE, 0);
    SetSkin(hWnd, kLogo);
    OnCreateWndGroup(hWnd);
    OnCreateQuickWnd(GetDlgItem(hWnd, IDC_DESKTOP_QUICK_WIDEWND));
    // The first time through, the bar starts hidden. The flag is then set so that this is done
    // once.
    if (!m_flagQuickbar) {
        ShowChild(IDC_DESKTOP_QUICK_WIDEWND, false);
        m_flagQuickbar = true;
    }
    // Draws the logo and the children now, before checks that may show a message or take long.
    UpdateWindow(hWnd, TRUE);

    guiPrepare();
    // With the ignition off and no parking recording there is nothing to run for. guiPrepare must
    // come first, as it fills in systemACC.
    if (getSysStatus()->systemACC == 0 && !getNandConfig()->parkRecordOn) ShutdownWithoutParking();
    checkExfat();
    if (CheckFirmwareImage() != 0) return 0;   // the settings were reset and the board reboots
    return VexmoraMain();
}

void CQDesktop::ShutdownWithoutParking() {
    // The Keep folder serves as the sign of a usable card; it selects both the message and the
    // reason passed on.
    bool keep = isDirectory("/mnt/sdcard/Keep");
    CMsgBox::get()->Full(keep ? "msgbox/shutdown_parking.bmp" : "msgbox/shutdown_sdcard.bmp", true, MSGBOX_FULL, 5);
    SystemQuit(keep ? SYSTEM_QUIT_REASON_SHUTDOWN : SYSTEM_QUIT_REASON_NOSDCARD);
    // The power controller switches the board off while the main thread waits here.
    pause();
}

// Splits the path at each underscore and compares the fourth piece.
// "/mnt/sdcard/abcdefgh_ijklmnop_qrst_KO.img" is 41 characters long and its fourth piece is
// "KO.img", so it matches. Underscores in folder names count as well, and further pieces after the
// fourth do not matter. Null and paths of 34 characters or fewer are refused at once.
bool CQDesktop::IsKoreanFirmwareName(const char* path) {
    if (!path || strlen(path) <= kFirmwareNameShort) return false;
    // Counted first: a name of fewer than four pieces has no fourth to compare.
    std::vector<std::string> pieces;
    std::string name = path;
    size_t start = 0;
    for (;;) {
        size_t end = name.find('_', start);
        pieces.push_back(name.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return pieces.size() >= 4 && pieces[3] == "KO.img";
}

// Returns 0 to let the start-up go on and -1 once a reboot has been requested, in which case
// OnCreate must not start the recorder. A firmware image on hand ends the checks early, so neither
// the settings' layout nor the format flag is looked at then.
int CQDesktop::CheckFirmwareImage() {
    char path[kFirmwarePathSize] = "";
    SysNandParam* nand = getNandConfig();
    if (CheckFirmware(path)) {
        if (IsKoreanFirmwareName(path)) {
            // The language and a pending format are stored before returning, so they are in the
            // saved settings at the next start.
            nand->language = LANGUAGE_KO;
            nand->flagFormat = 1;
            saveNandConfig();
        }
        printf("call firmware name = %s\r\n", path);
        fflush(stdout);
        return 0;
    }
    if (nand->nandEndUpdateKey != kLayoutKey) {
        // The reset has to be complete before the reboot, hence the waiting call.
        RunAndWait(&CQDesktop::ResetSettings);
        api_power_reboot();
        return -1;
    }
    if (nand->flagFormat) {
        // The pending format is dropped from the stored settings if the environment's own flag is
        // set. Otherwise the flag stays, and the GUI task is told of a failed file system.
        if (Environment::m_FlagFormat) {
            nand->flagFormat = 0;
            saveNandConfig();
        } else {
            CScreenTimer::OnScreenUpdateTimer(false);
            CTask::PostMessage(TASK_KEY_GUI, CMD_NOTIFY, MSG_FS_INITFAIL, 0, 0, 0);
        }
    }
    return 0;
}

// Clears two files from the card as well as both sets of settings. If the files are absent, rm
// just fails and the rest still runs.
void CQDesktop::ResetSettings() {
    CMsgBox::get()->Full("msgbox/nand_reset.bmp", true, MSGBOX_FULL, 5);
    board_system("rm /mnt/sdcard/Configs/vexmora.log");
    board_system("rm /mnt/sdcard/Configs/sysenv.cfg");
    parameter_init_vexmora_recover_system();
    resetNandConfig();
}

// Runs one step on a thread of its own and blocks until it is done, so the object and the step's
// results are there for the caller. If no thread can be started, the step runs on the calling
// thread, so it is carried out either way.
void CQDesktop::RunAndWait(void (CQDesktop::*step)()) {
    try {
        std::thread worker([this, step] { (this->*step)(); });
        worker.join();
    } catch (const std::system_error& e) {
        DBG_ERROR(kPath, "cannot start a thread: %s", e.what());
        (this->*step)();
    }
}

// ---- window procedures ------------------------------------------------------------------------

int CQDesktop::WinProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CQDesktop*>(GetWindowAdditionalData(hWnd));
    // Messages that arrive before the object is attached get the default handling.
    if (!self) return DefaultMainWinProc(hWnd, message, wParam, lParam);
    return self->WinProc0(hWnd, message, wParam, lParam);
}

// Cases that break go on to the default procedure at the end; cases that return 0 are finished
// here. A new case has to choose between the two.
int CQDesktop::WinProc0(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case MSG_LBUTTONDOWN:
        DBG_INFO(kPath, "MSG_LBUTTONDOWN");
        break;
    case MSG_LBUTTONUP:
        DBG_INFO(kPath, "MSG_LBUTTONUP");
        // Taps are dropped while the ignition-off question is open or the screen is in its thermal
        // mode.
        if (!Environment::g_confirmAccOff && !Environment::m_ThermalLCDMode) OnButtonUp(wParam, lParam);
        break;
    case MSG_CREATE:
        // The result is not used, so a -1 from the start-up does not stop the window from being
        // created.
        OnCreate(hWnd, wParam, lParam);
        break;
    case MSG_DESTROY:
        DestroyAllControls(hWnd);
        return 0;
    case MSG_CLOSE:
        // The timers are stopped while their window still exists, and each only if it was
        // installed.
        if (IsTimerInstalled(hWnd, IDT_DESKTOP_STATUS)) KillTimer(hWnd, IDT_DESKTOP_STATUS);
        if (IsTimerInstalled(hWnd, IDT_DESKTOP_ADAS)) KillTimer(hWnd, IDT_DESKTOP_ADAS);
        DestroyMainWindow(hWnd);
        PostQuitMessage(hWnd);
        break;
    case MSG_PAINT: {
        HDC hdc = BeginPaint(hWnd);
        OnPaint(hWnd, hdc);
        EndPaint(hWnd, hdc);
        break;
    }
    case MSG_TIMER:
        OnTimer(hWnd, static_cast<int>(wParam));
        break;
    case MSG_DESKTOP_CREATE_DIALOG:
        OnCreateDialog(hWnd, wParam, lParam);
        return 0;
    case MSG_DESKTOP_CLOSE_DIALOG:
        OnCloseDialog(hWnd, wParam, lParam);
        return 0;
    case MSG_DESKTOP_PROCESS:
        // The same message means different work in factory mode, where it goes to a handler of its
        // own.
        if (getSysStatus()->manufacture)
            OnFactoryProcess(wParam, lParam);
        else
            OnProcess(wParam, lParam);
        break;
    case MSG_DESKTOP_DTSTATUS:
        UpdateDtStatus(wParam != 0);
        break;
    case MSG_DESKTOP_PARKDISP_UP:
        OnParkDisplayUp();
        return 0;
    case MSG_DESKTOP_GOTOOTHERPAGE:
        OnGotoOtherPage(static_cast<int>(wParam), static_cast<int>(lParam));
        return 0;
    // Lets other code change the colour key by sending the desktop a message.
    case MSG_DESKTOP_COLORKEY:
        SetColorKey(static_cast<int>(wParam), static_cast<unsigned long>(lParam));
        return 0;
    case MSG_THERMAL_LCDDISP_UP:
        OnThermalDisplayUp();
        return 0;
    case MSG_DESKTOP_RELEASE_PAGES:
        ReleaseClosedPages();
        return 0;
    default:
        break;
    }
    return DefaultMainWinProc(hWnd, message, wParam, lParam);
}

// Works for both levels of children: the desktop window carries the object from InitCreateInfo,
// and the quick bar carries it from CreateChild.
CQDesktop* CQDesktop::FromParent(HWND hWnd) {
    return reinterpret_cast<CQDesktop*>(GetWindowAdditionalData(GetParent(hWnd)));
}

int CQDesktop::StaticProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    CQDesktop* self = FromParent(hWnd);
    if (!self) return oldStaticProc ? oldStaticProc(hWnd, message, wParam, lParam) : 0;
    return self->StaticProc0(hWnd, message, wParam, lParam);
}

int CQDesktop::StaticProc0(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    if (message == MSG_ERASEBKGND) return 0;
    // The control's own picture is painted first and the message is still passed on. While either
    // ignition question is open the custom painting is left out.
    if (message == MSG_PAINT && !Environment::g_confirmAccOff && !Environment::g_confirmAccOn) OnStaticPaint(hWnd);
    return oldStaticProc ? oldStaticProc(hWnd, message, wParam, lParam) : 0;
}

int CQDesktop::ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    CQDesktop* self = FromParent(hWnd);
    if (!self) return oldButtonProc ? oldButtonProc(hWnd, message, wParam, lParam) : 0;
    return self->ButtonProc0(hWnd, message, wParam, lParam);
}

int CQDesktop::ButtonProc0(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case MSG_PAINT:
        OnButtonPaint(hWnd);
        return 0;
    // The quick bar is itself a button, and as the parent of the quick buttons it receives their
    // clicks here. Disabling it while the command runs keeps further taps on the bar from starting
    // another one.
    case MSG_COMMAND:
        EnableWindow(hWnd, FALSE);
        OnCommand(hWnd, static_cast<int>(LOWORD(wParam)), static_cast<int>(HIWORD(wParam)));
        EnableWindow(hWnd, TRUE);
        return 0;
    default:
        return oldButtonProc ? oldButtonProc(hWnd, message, wParam, lParam) : 0;
    }
}

void CQDesktop::QDesktopPrintMsg(char*, int) {}

// Judges a command by whether it prints anything: 1 for at least one byte, -1 for a null command,
// a failed start or silence. The exit status is not looked at, and neither is the text. The
// pointer closes the pipe on every path out.
int CQDesktop::cmd_runapp(char* cmd) {
    if (!cmd) return -1;
    std::unique_ptr<FILE, int (*)(FILE*)> out(board_popen(cmd, "r"), board_pclose);
    if (!out) return -1;
    char text[128];
    size_t n = fread(text, 1, sizeof text - 1, out.get());
    return n > 0 ? 1 : -1;
}
