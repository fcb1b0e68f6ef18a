/*
 * Offers three sensitivity options through tables alone: CSettingsPage builds the buttons, loads
 * the levels and stores them, and no rule of this page runs on a save. The two window procedures
 * forward to the family's and add this class's saved button procedure.
 */
#include "gui/pages/Sens.h"

#include "framework/settings/SysParam.h"

#include <cstddef>

namespace {
#define SYS(field) static_cast<int>(offsetof(SysParam, field))
const PageControl kControls[] = {
    {IDC_COMMON_MENU, 0, 260, 80, 60, 12, ROLE_MENU, 0, 0, 0},
    {IDC_COMMON_EXIT, 80, 260, 80, 60, 13, ROLE_EXIT, 0, 0, 0},
    {IDC_COMMON_SAVE, 160, 260, 80, 60, 14, ROLE_SAVE, 0, 0, 0},
    {IDC_SENS_PARK, 0, 0, 160, 260, 3, ROLE_OPTION, 0, 0, 0},
    {IDC_SENS_DRV, 160, 0, 160, 260, 3, ROLE_OPTION, 0, 0, 0},
    {IDC_SENS_MOT, 320, 0, 160, 260, 2, ROLE_OPTION, 0, 0, 0},
};
const PageOption kOptions[] = {
    {IDC_SENS_DRV, 41, 3, 3, SYS(sensDrive), 6, 'B', 'I'},
    {IDC_SENS_MOT, 42, 0, 3, SYS(sensMotion), 5, 'C', 'J'},
    {IDC_SENS_PARK, 41, 0, 3, SYS(sensPark), 5, 'A', 'D'},
};
}  // namespace

WNDPROC CSens::oldButtonProc = nullptr;
DLGTEMPLATE CSens::s_dlgTemplate;
CTRLDATA CSens::s_dlgControls[6];
const PageTable CSens::s_table = {
    "Sens", ID_SENS_DIALOG, ID_SYSTEM_DIALOG, ID_MENU_DIALOG,
    "./sens/itemfont.bmp", "./sens/title.bmp",
    "bmp-sens-rrncnn-160-111-ISO8859-1", "sens", 14, 160, 111, ITEMPOS_3ITEM,
    kControls, sizeof kControls / sizeof kControls[0], kOptions, sizeof kOptions / sizeof kOptions[0],
    SAVE_NAND_FIRST, true,
};

CSens::CSens()
    : CSettingsPage(s_table, {&oldButtonProc, &s_dlgTemplate, s_dlgControls, DefDlgProc, ButtonProc}) {}

CSens::~CSens() = default;

int CSens::DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return FamilyDlgProc(hWnd, message, wParam, lParam);
}

int CSens::ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return FamilyButtonProc(oldButtonProc, hWnd, message, wParam, lParam);
}
