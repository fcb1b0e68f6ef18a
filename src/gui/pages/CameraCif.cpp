/*
 * Describes the rear camera page as data: kControls places the keys and tiles, kOptions ties each
 * tile to a SysParam field, and CSettingsPage loads, steps and saves the values from them. The two
 * window procedures only pass messages on, the button one with the procedure pointer this class
 * keeps.
 */
#include "gui/pages/CameraCif.h"

#include "framework/settings/SysParam.h"

#include <cstddef>

namespace {
#define SYS(field) static_cast<int>(offsetof(SysParam, field))
const PageControl kControls[] = {
    {IDC_COMMON_MENU, 0, 260, 80, 60, 12, ROLE_MENU, 0, 0, 0},
    {IDC_COMMON_EXIT, 80, 260, 80, 60, 13, ROLE_EXIT, 0, 0, 0},
    {IDC_COMMON_SAVE, 160, 260, 80, 60, 14, ROLE_SAVE, 0, 0, 0},
    {IDC_CAMERACIF_BRIGHT, 0, 0, 240, 260, 0, ROLE_OPTION, 0, 0, 0},
    {IDC_CAMERACIF_FLIP, 240, 0, 240, 260, 1, ROLE_OPTION, 0, 0, 0},
};
// A tile's glyph is its base letter plus its index: brightness runs from 'C' to 'E' and mirroring
// shows 'F' or 'G', so a fourth brightness value would run into the mirroring glyphs.
const PageOption kOptions[] = {
    {IDC_CAMERACIF_BRIGHT, 47, 0, 2, SYS(camRBright), 3, 'A', 'C'},
    {IDC_CAMERACIF_FLIP, 44, 0, 1, SYS(camRNFlip), 2, 'B', 'F'},
};
}  // namespace

WNDPROC CCameraCif::oldButtonProc = nullptr;
DLGTEMPLATE CCameraCif::s_dlgTemplate;
CTRLDATA CCameraCif::s_dlgControls[5];
const PageTable CCameraCif::s_table = {
    "CameraCif", ID_CAMERACIF_DIALOG, ID_CAMERAQ_DIALOG, ID_MENU_DIALOG,
    "./cameracif/itemfont.bmp", "./cameracif/title.bmp",
    "bmp-cameracif-rrncnn-160-111-ISO8859-1", "cameracif", 7, 160, 111, ITEMPOS_2ITEM,
    kControls, sizeof kControls / sizeof kControls[0], kOptions, sizeof kOptions / sizeof kOptions[0],
    SAVE_FILE_FIRST, true,
};

CCameraCif::CCameraCif()
    : CSettingsPage(s_table, {&oldButtonProc, &s_dlgTemplate, s_dlgControls, DefDlgProc, ButtonProc}) {}

CCameraCif::~CCameraCif() = default;

int CCameraCif::DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return FamilyDlgProc(hWnd, message, wParam, lParam);
}

int CCameraCif::ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return FamilyButtonProc(oldButtonProc, hWnd, message, wParam, lParam);
}
