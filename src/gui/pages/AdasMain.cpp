/*
 * Supplies the tables for a page whose behaviour comes from CSettingsPage. Two action controls
 * name the dialogs they lead to, and one option is tied to a SysParam field by its offset. The
 * static procedures only pass messages on to the family handlers.
 */
#include "gui/pages/AdasMain.h"

#include "framework/settings/SysParam.h"

#include <cstddef>

namespace {
#define SYS(field) static_cast<int>(offsetof(SysParam, field))
const PageControl kControls[] = {
    {IDC_COMMON_MENU, 0, 260, 80, 60, 12, ROLE_MENU, 0, 0, 0},
    {IDC_COMMON_EXIT, 80, 260, 80, 60, 13, ROLE_EXIT, 0, 0, 0},
    {IDC_COMMON_SAVE, 160, 260, 80, 60, 14, ROLE_SAVE, 0, 0, 0},
    {IDC_ADAS_BASESET, 0, 0, 160, 260, 3, ROLE_ACTION, 'A', 'D', ID_ADASBASIC_DIALOG},
    {IDC_ADAS_SPECSET, 160, 0, 160, 260, 3, ROLE_ACTION, 'B', 'E', ID_ADASSPECIAL_DIALOG},
    {IDC_ADAS_CARSET, 320, 0, 160, 260, 2, ROLE_OPTION, 0, 0, 0},
};
const PageOption kOptions[] = {
    {IDC_ADAS_CARSET, 41, 6, 2, SYS(adasCarType), 3, 'C', 'F'},
};
}  // namespace

WNDPROC CAdasMain::oldButtonProc = nullptr;
DLGTEMPLATE CAdasMain::s_dlgTemplate;
// Holds one entry for each of the six rows of kControls, so both must grow together.
CTRLDATA CAdasMain::s_dlgControls[6];
const PageTable CAdasMain::s_table = {
    "AdasMain", ID_ADAS_DIALOG, ID_MENU_DIALOG, ID_MENU_DIALOG,
    "./adas/itemfont.bmp", "./adas/title.bmp",
    "bmp-adas-rrncnn-160-111-ISO8859-1", "adas", 8, 160, 111, ITEMPOS_3ITEM,
    kControls, sizeof kControls / sizeof kControls[0], kOptions, sizeof kOptions / sizeof kOptions[0],
    SAVE_FILE_FIRST, false,
};

CAdasMain::CAdasMain()
    : CSettingsPage(s_table, {&oldButtonProc, &s_dlgTemplate, s_dlgControls, DefDlgProc, ButtonProc}) {}

CAdasMain::~CAdasMain() = default;

int CAdasMain::DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return FamilyDlgProc(hWnd, message, wParam, lParam);
}

int CAdasMain::ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    // The saved button procedure is a static of this class, so it has to be handed over with each
    // message.
    return FamilyButtonProc(oldButtonProc, hWnd, message, wParam, lParam);
}
