/*
 * Supplies the data for a page of navigation tiles and hands it to the shared settings-page class,
 * which builds and runs the window. The constructor passes the table and the addresses of the
 * statics, and both window procedures only forward to the shared ones.
 */
#include "gui/pages/System.h"

#include <cstddef>

namespace {
// IDC_SYSTEM_QEL has the same number as IDC_COMMON_SAVE, 2251, so a SAVE button could not join
// this page without renumbering.
const PageControl kControls[] = {
    {IDC_COMMON_MENU, 0, 260, 80, 60, 12, ROLE_MENU, 0, 0, 0},
    {IDC_COMMON_EXIT, 80, 260, 80, 60, 13, ROLE_EXIT, 0, 0, 0},
    {IDC_SYSTEM_QEL, 0, 0, 160, 130, 7, ROLE_ACTION, 'A', 0, ID_OMPLIR_DIALOG},
    {IDC_SYSTEM_DISPLAY, 0, 130, 160, 130, 9, ROLE_ACTION, 'B', 0, ID_DISPLAY_DIALOG},
    {IDC_SYSTEM_PARK, 160, 0, 160, 130, 7, ROLE_ACTION, 'C', 0, ID_PARK_DIALOG},
    {IDC_SYSTEM_SENS, 320, 0, 160, 130, 8, ROLE_ACTION, 'D', 0, ID_SENS_DIALOG},
    {IDC_SYSTEM_WIFI, 160, 130, 160, 130, 9, ROLE_ACTION, 'E', 0, ID_WIFI_DIALOG},
    {IDC_SYSTEM_TIME, 320, 130, 160, 130, 10, ROLE_ACTION, 'F', 0, ID_TIME_DIALOG},
};
}  // namespace

WNDPROC CSystem::oldButtonProc = nullptr;
DLGTEMPLATE CSystem::s_dlgTemplate;
// One entry per row of kControls; a ninth row there needs a larger array here.
CTRLDATA CSystem::s_dlgControls[8];
const PageTable CSystem::s_table = {
    "System", ID_SYSTEM_DIALOG, ID_MENU_DIALOG, ID_MENU_DIALOG,
    "./system/itemfont.bmp", "./system/title.bmp",
    "bmp-system-rrncnn-160-111-ISO8859-1", "system", 6, 160, 111, ITEMPOS_SYSITEM,
    kControls, sizeof kControls / sizeof kControls[0], nullptr, 0,
    SAVE_FILE_FIRST, false,
};

CSystem::CSystem()
    : CSettingsPage(s_table, {&oldButtonProc, &s_dlgTemplate, s_dlgControls, DefDlgProc, ButtonProc}) {}

CSystem::~CSystem() = default;

int CSystem::DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return FamilyDlgProc(hWnd, message, wParam, lParam);
}

int CSystem::ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return FamilyButtonProc(oldButtonProc, hWnd, message, wParam, lParam);
}
