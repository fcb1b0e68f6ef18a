/*
 * Shows the chosen card split as a large picture, stores it and starts the format that makes it
 * take effect. The seven option buttons lie on top of each other and carry a preset in their
 * attribute: GetParms loads it, OnOptionPaint turns it into a picture, and ChosenPreset reads the
 * buttons for both SetParms and OnFormat. EXIT, SAVE and FORMAT all go through OnFormat, which
 * asks, stores and posts the format command to the main task.
 */
#include "gui/pages/SDCard.h"

#include "board/shell.h"
#include "framework/base/Task.h"
#include "framework/helper/Debug.h"
#include "framework/settings/Environment.h"
#include "framework/settings/NandConfig.h"
#include "framework/settings/SettingsLoad.h"
#include "framework/settings/SysConfigFile.h"
#include "framework/settings/SysParam.h"
#include "gui/MsgBox.h"
#include "gui/ScreenTimer.h"
#include "minigui/minigui.h"
#include "recorder/tasks/TaskCommands.h"

#include <cstddef>
#include <cstdio>

namespace {
constexpr const char* kPath = "vexmora/gui/tuvo/SDCard";
#define SYS(field) static_cast<int>(offsetof(SysParam, field))
constexpr const char* kBar = "./sdcard/bar.bmp";
constexpr const char* kFormat = "./sdcard/format.bmp";
constexpr const char* kStrip = "./sdcard/itemfont.bmp";
constexpr const char* kTitle = "./sdcard/title.bmp";
constexpr const char* kPictures[kSdcardPresets] = {
    "./sdcard/bg1.bmp", "./sdcard/bg2.bmp", "./sdcard/bg3.bmp", "./sdcard/bg4.bmp",
    "./sdcard/bg5.bmp", "./sdcard/bg6.bmp", "./sdcard/bg7.bmp",
};
constexpr const char* kImages[] = {kBar,          kPictures[0], kPictures[1], kPictures[2], kPictures[3], kPictures[4],
                                   kPictures[5], kPictures[6], kFormat,      kStrip,       kTitle};
constexpr unsigned kStripKey = 0x18E4;
constexpr int kQuestionSeconds = 5;
constexpr int kBarLowY = 256;
// Presets from here on give room to time-lapse and none to motion: 3 is 20/60/0/20, 4 is
// 50/0/40/10. The rows of kShares must keep this order, as SetParms derives the parking mode from
// it.
constexpr int kFirstTimelapsePreset = 4;

// Percent of the recording space: drive, motion, time-lapse, event.
constexpr int kShares[kSdcardPresets][4] = {
    {50, 40, 0, 10}, {80, 5, 0, 15}, {40, 40, 0, 20}, {20, 60, 0, 20},
    {50, 0, 40, 10}, {40, 0, 40, 20}, {20, 0, 60, 20},
};

#define OPTION_ROW(n) {IDC_SDCARD_OPTION1 + (n), 0, 0, 360, 260, -1, ROLE_OPTION, 0, 0, 0}
const PageControl kControls[] = {
    {IDC_COMMON_MENU, 0, 260, 80, 60, 12, ROLE_MENU, 0, 0, 0},
    {IDC_COMMON_EXIT, 80, 260, 80, 60, 13, ROLE_EXIT, 0, 0, 0},
    {IDC_COMMON_SAVE, 160, 260, 80, 60, 14, ROLE_SAVE, 0, 0, 0},
    OPTION_ROW(0), OPTION_ROW(1), OPTION_ROW(2), OPTION_ROW(3), OPTION_ROW(4), OPTION_ROW(5), OPTION_ROW(6),
    {IDC_SDCARD_FORMAT, 360, 0, 120, 260, -1, ROLE_ACTION, 0, 0, 0},
};
#undef OPTION_ROW
// Eight bits from bit 0 take the whole of NAND byte 38, so a stored value above 6 is possible and
// OnOptionPaint has to check for it. The zero letters mean no glyphs.
#define OPTION(n) {IDC_SDCARD_OPTION1 + (n), 38, 0, 8, SYS(sdcardRatio), kSdcardPresets, 0, 0}
const PageOption kOptions[] = {OPTION(0), OPTION(1), OPTION(2), OPTION(3), OPTION(4), OPTION(5), OPTION(6)};
#undef OPTION

const BITMAP* Image(const char* name) { return static_cast<const BITMAP*>(GetResource(Str2Key(name))); }

bool IsOption(int id) { return id >= IDC_SDCARD_OPTION1 && id <= IDC_SDCARD_OPTION7; }
}  // namespace

WNDPROC CSDCard::oldButtonProc = nullptr;
DLGTEMPLATE CSDCard::s_dlgTemplate;
CTRLDATA CSDCard::s_dlgControls[11];
const PageTable CSDCard::s_table = {
    "SDCard", ID_SDCARD_DIALOG, ID_MENU_DIALOG, ID_MENU_DIALOG,
    kStrip, kTitle,
    "bmp-sdcard-rrncnn-60-40-ISO8859-1", "sdcard", kSdcardPresets, 60, 40, ITEMPOS_3ITEM,
    kControls, sizeof kControls / sizeof kControls[0], kOptions, sizeof kOptions / sizeof kOptions[0],
    SAVE_NAND_FIRST, true,
};

CSDCard::CSDCard()
    : CSettingsPage(s_table, {&oldButtonProc, &s_dlgTemplate, s_dlgControls, DefDlgProc, ButtonProc}) {}

// Release has to run here: in the base destructor the virtual UnRegisterImages would no longer
// reach this class, and the pictures outside the base's two-name list would stay registered. Its
// flag turns the base destructor's own call into a no-op.
CSDCard::~CSDCard() { Release(); }

int CSDCard::DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return FamilyDlgProc(hWnd, message, wParam, lParam);
}

int CSDCard::ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    if (message == MSG_ERASEBKGND) return 0;
    if (message == MSG_PAINT) {
        PaintSkin(hWnd);
        return 0;
    }
    return oldButtonProc ? oldButtonProc(hWnd, message, wParam, lParam) : DefaultControlProc(hWnd, message, wParam, lParam);
}

// OnInitDialog puts this over ButtonProc on the option buttons. Without a page pointer nothing is
// drawn, but BeginPaint and EndPaint still run, so the update region is cleared and the paint
// message does not repeat.
int CSDCard::OptionButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    if (message == MSG_ERASEBKGND) return 0;
    if (message == MSG_PAINT) {
        HDC hdc = BeginPaint(hWnd);
        if (CSDCard* page = static_cast<CSDCard*>(OfButton(hWnd))) page->OnOptionPaint(hWnd, hdc);
        EndPaint(hWnd, hdc);
        return 0;
    }
    return oldButtonProc ? oldButtonProc(hWnd, message, wParam, lParam) : DefaultControlProc(hWnd, message, wParam, lParam);
}

int CSDCard::RegisterImages() { return RegisterImagesInOrder(kPath, kImages); }

void CSDCard::UnRegisterImages() { UnregisterImageList(kImages); }

// The strip is not const here, because the colour key is written into the registered bitmap itself
// before the font is made from it. The glyphs are '1' to '7', one for each preset.
int CSDCard::CreateBmpLogFont() {
    BITMAP* strip = static_cast<BITMAP*>(GetResource(Str2Key(kStrip)));
    if (!strip) return 0;
    strip->bmType |= BMP_TYPE_COLORKEY;
    strip->bmColorKey = kStripKey;
    m_BmpFont = CreateBMPDevFont(s_table.devFont, strip, "1", kSdcardPresets, s_table.glyphWidth);
    if (!m_BmpFont) return 0;
    m_BmpLogFont = CreateLogFont("bmp", s_table.family, "ISO8859-1", 'r', 'r', 'n', 'c', 'n', 'n', s_table.size, 0);
    return m_BmpLogFont ? 1 : 0;
}

BOOL CSDCard::OnInitDialog(HWND hWnd) {
    // Comes first: it saves the original button procedure, and run later it would overwrite the
    // skins and the option procedure set below.
    CSettingsPage::OnInitDialog(hWnd);
    for (int i = 0; i < kSdcardPresets; ++i) {
        HWND option = GetDlgItem(hWnd, IDC_SDCARD_OPTION1 + i);
        // The procedure this returns is ButtonProc, not the windowing kit's, so it must not go
        // into oldButtonProc.
        SetWindowCallbackProc(option, OptionButtonProc);
        SetWindowElementAttr(option, WE_ATTR_BUTTONSKIN, reinterpret_cast<DWORD>(kPictures[i]));
        SetWindowElementAttr(option, WE_ATTR_BKPICTURE, reinterpret_cast<DWORD>(kPictures[i]));
    }
    HWND format = GetDlgItem(hWnd, IDC_SDCARD_FORMAT);
    SetWindowElementAttr(format, WE_ATTR_BUTTONSKIN, reinterpret_cast<DWORD>(kFormat));
    SetWindowElementAttr(format, WE_ATTR_BKPICTURE, reinterpret_cast<DWORD>(kFormat));
    return TRUE;
}

// Each button gets the count in the high byte and the preset in the low one, as on the other
// settings pages: preset 3 becomes 0x703.
void CSDCard::GetParms(HWND hWnd) {
    const int stored = getNandConfig()->sdcardRatio;
    for (int i = 0; i < kSdcardPresets; ++i)
        SetWindowElementAttr(GetDlgItem(hWnd, IDC_SDCARD_OPTION1 + i), ATTR_OPTION_VALUE,
                             static_cast<DWORD>((kSdcardPresets << 8) | (stored & 0xFF)));
}

void CSDCard::OnOptionPaint(HWND hWnd, HDC hdc) {
    const int preset = OptionIndex(GetParent(hWnd), GetDlgCtrlID(hWnd));
    if (preset >= kSdcardPresets) {
        // A stored value past the table: no picture until a tap wraps it to the first.
        DBG_ERROR(kPath, "no preset %d", preset);
        return;
    }
    const int* share = kShares[preset];
    CDebug::Print("%02d %02d %02d %02d\n", share[0], share[1], share[2], share[3]);
    RECT client;
    GetClientRect(hWnd, &client);
    // Picture and bars are put together off screen and copied in one go, so the change does not
    // flicker. The kit's BitBlt takes the source first, hence mem before hdc.
    HDC mem = CreateCompatibleDC(hdc);
    if (Font()) SelectFont(mem, Font());
    if (const BITMAP* picture = Image(kPictures[preset]))
        FillBoxWithBitmap(mem, 0, 0, static_cast<int>(picture->bmWidth), static_cast<int>(picture->bmHeight), picture);
    m_sd_radio = preset;
    if (IsPushed(hWnd)) {
        if (const BITMAP* bar = Image(kBar)) {
            const int w = static_cast<int>(bar->bmWidth), h = static_cast<int>(bar->bmHeight);
            FillBoxWithBitmap(mem, 0, 0, w, h, bar);
            FillBoxWithBitmap(mem, 0, kBarLowY, w, h, bar);
        }
    }
    BitBlt(mem, 0, 0, RECTW(client), RECTH(client), hdc, 0, 0, 0);
    DeleteMemDC(mem);
}

// Calls CMenuBase directly, past CSettingsPage, whose EXIT and SAVE would open the next page even
// after a format request. MENU leaves without storing.
BOOL CSDCard::OnCommand(HWND hWnd, int id, int nc) {
    if (!CMenuBase::OnCommand(hWnd, id, nc)) return TRUE;   // the key click of a plain tap
    if (id == IDOK || id == IDCANCEL) {
        SendMessage(hWnd, MSG_CLOSE, 0, 0);
    } else if (id == IDC_COMMON_MENU) {
        OpenPage(ID_MENU_DIALOG);
    } else if (id == IDC_COMMON_EXIT || id == IDC_COMMON_SAVE) {
        // A 1 means a format has been requested and the page stays; 0 covers no change, a refusal
        // and an earlier format, and opens the menu.
        if (OnFormat(hWnd, id) == 0) OpenPage(ID_MENU_DIALOG);
    } else if (IsOption(id)) {
        UpdateParams(hWnd, id, -1);
    } else if (id == IDC_SDCARD_FORMAT) {
        OnFormat(hWnd, id);
    }
    return TRUE;
}

int CSDCard::ChosenPreset(HWND hWnd) const {
    int value = getNandConfig()->sdcardRatio;
    for (int i = 0; i < kSdcardPresets; ++i) {
        const int index = OptionIndex(hWnd, IDC_SDCARD_OPTION1 + i);
        if (index != value) value = index;
    }
    return value;
}

// The parking mode goes with the preset: 3 stores parkTimelapse 0, 4 stores 1. Both records are
// changed in memory before either is written, so NAND and file agree.
void CSDCard::SetParms(HWND hWnd) {
    const int value = ChosenPreset(hWnd);
    SysNandParam* nand = getNandConfig();
    if (value == nand->sdcardRatio) return;
    nand->sdcardRatio = static_cast<uint8_t>(value);
    getSysParam()->sdcardRatio = value;
    CDebug::Print("pNandParam->sdcardRatio = %d\n", value);
    const int timelapse = value >= kFirstTimelapsePreset ? 1 : 0;
    nand->parkTimelapse = static_cast<uint8_t>(timelapse);
    getSysParam()->parkTimelapse = timelapse;
    saveNandConfig();
    debugNandSum();
    if (saveSysConfigFile() == 0) DBG_ERROR(kPath, "%s not written", kSysConfigFile);
}

int CSDCard::OnFormat(HWND hWnd, int id) {
    // Set once a format has been requested and never cleared, so later calls return 0 before the
    // question and before SetParms.
    static bool fResultOnlyOne = false;
    if (fResultOnlyOne) return 0;
    const char* question = "msgbox/format_confirm.bmp";
    if (id == IDC_SDCARD_FORMAT) {
        CDebug::Print("CSDCard::OnFormat IDC_SDCARD_FORMAT\r");
    } else {
        // The change is judged by the preset the save would store, not by the picture that
        // happened to be painted last.
        if (ChosenPreset(hWnd) == getNandConfig()->sdcardRatio) return 0;
        question = "msgbox/sdcard_ratio.bmp";
    }
    if (!CMsgBox::get()->Box(question, true, MSGBOX_BOX, kQuestionSeconds, MSGBOX_BTNTWO)) return 0;
    // FORMAT stores through here as well. Preset and flags are in place before the command is
    // posted, since the main task may take it up at once.
    SetParms(hWnd);
    Environment::m_FlagFormat = true;
    Environment::m_bool_gps_ctrl = false;
    check_NandAndSys_Ratio();
    debugNandSum();
    initRecordTime();
    CScreenTimer::OnScreenUpdateTimer(false);
    board_system("rm /mnt/sdcard/Configs/vexmora.log");
    CTask::PostMessage(TASK_KEY_MAIN, CMD_FORMAT, 0, 0, 0, 0);
    fResultOnlyOne = true;
    return 1;
}
