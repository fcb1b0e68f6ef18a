/*
 * Sets up a hub with two tiles, each opening the page named at the end of its kControls row, and
 * leaves the behaviour to CSettingsPage. It has no options, so the table passes a null list with
 * count 0. The ways out differ here: the table names the camera hub for EXIT, then the menu for
 * MENU.
 */
#include "gui/pages/CameraQ.h"

#include <cstddef>

namespace {
const PageControl kControls[] = {
    {IDC_COMMON_MENU, 0, 260, 80, 60, 12, ROLE_MENU, 0, 0, 0},
    {IDC_COMMON_EXIT, 80, 260, 80, 60, 13, ROLE_EXIT, 0, 0, 0},
    {IDC_CAMERAQ_ISP, 0, 0, 240, 260, 0, ROLE_ACTION, 'A', 'C', ID_CAMERAISP_DIALOG},
    {IDC_CAMERAQ_CIF, 240, 0, 240, 260, 1, ROLE_ACTION, 'B', 'D', ID_CAMERACIF_DIALOG},
};
}  // namespace

WNDPROC CCameraQ::oldButtonProc = nullptr;
DLGTEMPLATE CCameraQ::s_dlgTemplate;
// Must have as many entries as kControls has rows, four.
CTRLDATA CCameraQ::s_dlgControls[4];
const PageTable CCameraQ::s_table = {
    "CameraQ", ID_CAMERAQ_DIALOG, ID_CAMERA_DIALOG, ID_MENU_DIALOG,
    "./cameraq/itemfont.bmp", "./cameraq/title.bmp",
    "bmp-cameraq-rrncnn-160-111-ISO8859-1", "cameraq", 4, 160, 111, ITEMPOS_2ITEM,
    kControls, sizeof kControls / sizeof kControls[0], nullptr, 0,
    SAVE_FILE_FIRST, true,
};

CCameraQ::CCameraQ()
    : CSettingsPage(s_table, {&oldButtonProc, &s_dlgTemplate, s_dlgControls, DefDlgProc, ButtonProc}) {}

CCameraQ::~CCameraQ() = default;

int CCameraQ::DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return FamilyDlgProc(hWnd, message, wParam, lParam);
}

int CCameraQ::ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return FamilyButtonProc(oldButtonProc, hWnd, message, wParam, lParam);
}
