/*
 * Lays out the display page: two option tiles tied to SysParam fields and a third tile that opens
 * the touch page. CSettingsPage does the work from the tables, and the procedures here only pass
 * messages to it. The touch tile appears in kControls but not in kOptions, as it has no value to
 * store.
 */
#include "gui/pages/Display.h"

#include "framework/settings/SysParam.h"

#include <cstddef>

namespace {
#define SYS(field) static_cast<int>(offsetof(SysParam, field))
const PageControl kControls[] = {
    {IDC_COMMON_MENU, 0, 260, 80, 60, 12, ROLE_MENU, 0, 0, 0},
    {IDC_COMMON_EXIT, 80, 260, 80, 60, 13, ROLE_EXIT, 0, 0, 0},
    {IDC_COMMON_SAVE, 160, 260, 80, 60, 14, ROLE_SAVE, 0, 0, 0},
    {IDC_DISPLAY_LCD, 0, 0, 160, 260, 3, ROLE_OPTION, 0, 0, 0},
    {IDC_DISPLAY_LED, 160, 0, 160, 260, 3, ROLE_OPTION, 0, 0, 0},
    {IDC_DISPLAY_TOUCH, 320, 0, 160, 260, 2, ROLE_ACTION, 'C', 'K', ID_TOUCH_DIALOG},
};
// Glyphs are base plus index: the LCD's four values take 'D' to 'G' and the LED's three 'H' to
// 'J'. 'K' belongs to the touch tile, so added values would need the later letters moved.
const PageOption kOptions[] = {
    {IDC_DISPLAY_LCD, 39, 2, 2, SYS(lcdStatus), 4, 'A', 'D'},
    {IDC_DISPLAY_LED, 39, 4, 2, SYS(ledStatus), 3, 'B', 'H'},
};
}  // namespace

WNDPROC CDisplay::oldButtonProc = nullptr;
DLGTEMPLATE CDisplay::s_dlgTemplate;
CTRLDATA CDisplay::s_dlgControls[6];
const PageTable CDisplay::s_table = {
    "Display", ID_DISPLAY_DIALOG, ID_SYSTEM_DIALOG, ID_MENU_DIALOG,
    "./display/itemfont.bmp", "./display/title.bmp",
    "bmp-display-rrncnn-160-111-ISO8859-1", "display", 11, 160, 111, ITEMPOS_3ITEM,
    kControls, sizeof kControls / sizeof kControls[0], kOptions, sizeof kOptions / sizeof kOptions[0],
    SAVE_FILE_FIRST, true,
};

CDisplay::CDisplay()
    : CSettingsPage(s_table, {&oldButtonProc, &s_dlgTemplate, s_dlgControls, DefDlgProc, ButtonProc}) {}

CDisplay::~CDisplay() = default;

int CDisplay::DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return FamilyDlgProc(hWnd, message, wParam, lParam);
}

int CDisplay::ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return FamilyButtonProc(oldButtonProc, hWnd, message, wParam, lParam);
}
