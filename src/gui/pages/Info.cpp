/*
 * Shows the program's version and the language, and offers the factory reset. The constructor
 * picks one of two tables by whether the tuning folder exists; ButtonProc takes over painting so
 * that the version can be drawn as text. EXIT runs SetParms, which either opens the menu or stores
 * the shown language and asks for a restart, while MENU leaves without storing. OnFactory resets
 * and saves the settings first and only then asks the main task to format.
 */
#include "gui/pages/Info.h"

#include "board/shell.h"
#include "framework/api/api_types.h"
#include "framework/base/Task.h"
#include "framework/board/board_services.h"
#include "framework/helper/Debug.h"
#include "framework/parameter/parameter.h"
#include "framework/settings/Environment.h"
#include "framework/settings/NandConfig.h"
#include "framework/settings/SettingsLoad.h"
#include "framework/settings/SysConfigFile.h"
#include "framework/settings/SysParam.h"
#include "framework/system/SystemQuit.h"
#include "gui/MsgBox.h"
#include "gui/ScreenTimer.h"
#include "minigui/minigui.h"
#include "recorder/tasks/TaskCommands.h"

#include <cstdio>

namespace {
constexpr const char* kPath = "vexmora/gui/tuvo/Info";
constexpr const char* kTuningFolder = "/mnt/sdcard/IQ";
constexpr const char* kTileGlyphs = "./info/itemfont.bmp";
constexpr const char* kDigits = "./info/number.bmp";
constexpr const char* kTitle = "./info/title.bmp";
constexpr const char* kImages[] = {kTileGlyphs, kDigits, kTitle};
constexpr int kVersion[3] = {3, 5, 3};
constexpr int kQuestionSeconds = 5;
constexpr int kRebootNoticeSeconds = 5;
// Both rectangles are in the tile's own coordinates and span its full width of 160: the label
// above, the version below.
constexpr RECT kLabelRect = {0, 5, 160, 91};
constexpr RECT kValueRect = {0, 111, 160, 222};

// The two templates differ only in VERSION, which reacts only with the tuning folder.
#define INFO_CONTROLS(versionRole)                                               \
    {IDC_COMMON_MENU, 0, 260, 80, 60, 12, ROLE_MENU, 0, 0, 0},                   \
    {IDC_COMMON_EXIT, 80, 260, 80, 60, 13, ROLE_EXIT, 0, 0, 0},                  \
    {IDC_INFO_VERSION, 0, 0, 160, 260, 3, versionRole, 'A', 'D', 0},             \
    {IDC_INFO_FACTORY, 160, 0, 160, 260, 3, ROLE_ACTION, 'B', 'E', 0},           \
    {IDC_INFO_LANGUAGE, 320, 0, 160, 260, 2, ROLE_EMPTY, 'C', 'F', 0}
const PageControl kControls[] = {INFO_CONTROLS(ROLE_EMPTY)};
const PageControl kIspControls[] = {INFO_CONTROLS(ROLE_ACTION)};
#undef INFO_CONTROLS

// Looks an image up by the key of its name; callers check for null before they draw or build a
// font with it.
const BITMAP* Image(const char* name) { return static_cast<const BITMAP*>(GetResource(Str2Key(name))); }
}  // namespace

WNDPROC CInfo::oldButtonProc = nullptr;
DLGTEMPLATE CInfo::s_dlgTemplate;
// Five entries, enough for either control table, as both have the same five rows.
CTRLDATA CInfo::s_dlgControls[5];
#define INFO_TABLE(controls)                                                                   \
    {"Info", ID_INFO_DIALOG, ID_MENU_DIALOG, ID_MENU_DIALOG, kTileGlyphs, kTitle,              \
     "bmp-info-rrncnn-120-74-ISO8859-1", "info", 7, 120, 74, ITEMPOS_3ITEM,                    \
     controls, sizeof controls / sizeof controls[0], nullptr, 0, SAVE_NAND_FIRST, true}
const PageTable CInfo::s_table = INFO_TABLE(kControls);
const PageTable CInfo::s_ispTable = INFO_TABLE(kIspControls);
#undef INFO_TABLE

// The folder is checked once for each object, so one that appears later has no effect on a page
// already constructed.
CInfo::CInfo()
    : CSettingsPage(isDirectory(kTuningFolder) ? s_ispTable : s_table,
                    {&oldButtonProc, &s_dlgTemplate, s_dlgControls, DefDlgProc, ButtonProc}) {}

// Release is called while the object is still a CInfo: in the base destructor a virtual call would
// no longer reach overrides such as UnRegisterImages.
CInfo::~CInfo() { Release(); }

int CInfo::DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return FamilyDlgProc(hWnd, message, wParam, lParam);
}

int CInfo::ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    if (message == MSG_PAINT) {
        // A button without a page falls through to the shared procedure. The cast relies on this
        // procedure serving CInfo buttons alone.
        if (CInfo* page = static_cast<CInfo*>(OfButton(hWnd))) {
            page->OnPaintButtons(hWnd);
            return 0;
        }
    }
    return FamilyButtonProc(oldButtonProc, hWnd, message, wParam, lParam);
}

int CInfo::RegisterImages() { return RegisterImagesInOrder(kPath, kImages); }

// Walks the same list as RegisterImages, so an image added to kImages is both loaded and released.
void CInfo::UnRegisterImages() {
    for (const char* name : kImages) {
        CDebug::Print("%s\n", name);
        UnregisterRes(name);
    }
}

int CInfo::CreateBmpLogFont() {
    if (!CSettingsPage::CreateBmpLogFont()) return 0;
    const BITMAP* digits = Image(kDigits);
    if (!digits) return 0;
    // The strip starts at '.' and has 12 glyphs, character codes 46 to 57: '.', '/' and the ten
    // digits, which covers a version such as 3.5.3. The device font must exist before
    // CreateLogFont can find it by the family name "number". A step that fails returns 0 and
    // leaves what was made to DestoryBmpLogFont.
    m_NumFont = CreateBMPDevFont("bmp-number-rrncnn-18-21-ISO8859-1", digits, ".", 12, 18);
    if (!m_NumFont) return 0;
    m_NumLogFont = CreateLogFont("bmp", "number", "ISO8859-1", 'r', 'r', 'n', 'c', 'n', 'n', 21, 0);
    return m_NumLogFont ? 1 : 0;
}

void CInfo::DestoryBmpLogFont() {
    if (m_NumFont) DestroyBMPFont(m_NumFont);
    if (m_NumLogFont) DestroyLogFont(m_NumLogFont);
    // With the pointers cleared, a second call skips both fonts and OnPaintButtons does not select
    // a destroyed one.
    m_NumFont = nullptr;
    m_NumLogFont = nullptr;
    CSettingsPage::DestoryBmpLogFont();
}

void CInfo::GetParms(HWND hWnd) {
    struct Tile {
        int id;
        int count, index;
    };
    // The first two tiles have no value and get count 0. Language gets count 1 and the stored
    // language as its index, which SetParms later reads back from the tile.
    const Tile tiles[] = {
        {IDC_INFO_VERSION, 0, 0},
        {IDC_INFO_FACTORY, 0, 0},
        {IDC_INFO_LANGUAGE, 1, getNandConfig()->language},
    };
    for (const Tile& t : tiles) {
        const PageControl* c = ControlOf(t.id);
        // A language of 1 is packed as (1 << 8) | 1 = 0x101; the mask keeps a larger index out of
        // the count.
        SetWindowElementAttr(GetDlgItem(hWnd, t.id), ATTR_OPTION_VALUE, static_cast<DWORD>((t.count << 8) | (t.index & 0xFF)));
        SetGlyphs(hWnd, t.id, c->label, c->base);
    }
}

// The version tile shows the program's version in the digit font where the others show their
// value glyph.
void CInfo::OnPaintButtons(HWND hWnd) {
    if (GetDlgCtrlID(hWnd) != IDC_INFO_VERSION) {
        OnPaintButton(hWnd, Font(), ITEMPOS_3ITEM);
        return;
    }
    HDC hdc = BeginPaint(hWnd);
    const char* name = reinterpret_cast<const char*>(GetWindowElementAttr(hWnd, WE_ATTR_BUTTONSKIN));
    // The skin holds two pictures one above the other, the released look on top and the pushed one
    // below: with a height of 520, a pushed tile is drawn from row 260. Without a name or a loaded
    // image the background is left out.
    if (const BITMAP* skin = name ? Image(name) : nullptr) {
        const int half = static_cast<int>(skin->bmHeight / 2);
        FillBoxWithBitmapPart(hdc, 0, 0, static_cast<int>(skin->bmWidth), half, 0, 0, skin, 0, IsPushed(hWnd) ? half : 0);
    }
    // The label's character is in the low byte; while no glyphs are set, neither label nor version
    // is drawn.
    const long glyphs = static_cast<long>(GetWindowElementAttr(hWnd, ATTR_OPTION_GLYPHS));
    if (glyphs > 0) {
        SetBkMode(hdc, BM_TRANSPARENT);
        if (Font()) SelectFont(hdc, Font());
        const char label[2] = {static_cast<char>(glyphs & 0xFF), '\0'};
        RECT rc = kLabelRect;
        DrawText(hdc, label, 1, &rc, kDtFormatCentred);
        char version[16];
        snprintf(version, sizeof version, "%d.%d.%d", kVersion[0], kVersion[1], kVersion[2]);
        // If the digit font could not be made, the version is drawn in the font already selected.
        if (m_NumLogFont) SelectFont(hdc, m_NumLogFont);
        rc = kValueRect;
        DrawText(hdc, version, -1, &rc, kDtFormatCentred);
    }
    // Reached on each path after BeginPaint, as the two calls must be paired; an early return
    // added above would break that.
    EndPaint(hWnd, hdc);
}

BOOL CInfo::OnCommand(HWND hWnd, int id, int nc) {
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
        // Leaving is up to SetParms, which opens the menu itself when the language is unchanged.
        SetParms(hWnd);
        break;
    case IDC_INFO_VERSION:
        // Stores 1 and does not toggle, so a second tap writes the same value.
        parameter_save_debug_effect_watermark(1);
        break;
    case IDC_INFO_FACTORY:
        OnFactory(hWnd);
        break;
    default:
        break;
    }
    return TRUE;
}

void CInfo::SetParms(HWND hWnd) {
    const int shown = OptionIndex(hWnd, IDC_INFO_LANGUAGE);
    SysNandParam* nand = getNandConfig();
    if (nand->language == shown) {
        OpenPage(ID_MENU_DIALOG);
        return;
    }
    // The phone link wrote another language meanwhile: the shown one is stored and the
    // device restarts with it.
    nand->language = static_cast<uint8_t>(shown);
    // Saved before the restart is requested, since a change held only in memory would be lost with
    // it. No page is opened on this path.
    saveNandConfig();
    CMsgBox::get()->Save();
    CMsgBox::get()->Full("/vexmora/res/ko/msgbox/lang_reboot.bmp", false, MSGBOX_FULL, kRebootNoticeSeconds);
    CTask::PostMessage(TASK_KEY_MAIN, CMD_POWEROFF, SYSTEM_QUIT_REASON_REBOOT, 0, 0, 0);
}

void CInfo::OnFactory(HWND) {
    static bool fResultOnlyOne = false;
    // Set at the end of a confirmed reset and kept until the program ends, so the reset runs once;
    // a declined question leaves it clear and can be asked again.
    if (fResultOnlyOne) return;
    if (!CMsgBox::get()->Box("msgbox/factory.bmp", true, MSGBOX_BOX, kQuestionSeconds, MSGBOX_BTNTWO)) return;
    parameter_init_vexmora_recover_system();
    parameter_init_vexmora_recover_nandflash();
    // Runs after both resets and before the saves, so that whatever it changes is in what gets
    // written.
    checkNandAndSys();
    Environment::m_FlagFormat = true;
    saveNandConfig();
    debugNandSum();
    initRecordTime();
    // A result of 0 counts as failure; it is only logged, and the reset carries on.
    if (saveSysConfigFile() == 0) DBG_ERROR(kPath, "%s not written", kSysConfigFile);
    board_system("rm /mnt/sdcard/Configs/vexmora.log");
    CScreenTimer::OnScreenUpdateTimer(false);
    // Posted last, once the settings are written and the screen timer call is made, because the
    // main task handles the format on its own from here.
    CTask::PostMessage(TASK_KEY_MAIN, CMD_FORMAT, 0, 0, 0, 0);
    fResultOnlyOne = true;
}
