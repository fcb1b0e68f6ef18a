/*
 * Builds the camera hub from tables: kControls lays out two bar keys and two large tiles, and
 * CSettingsPage does the work from them. A tap on a tile opens the page named at the end of its
 * row. There are no options, so the table passes a null list with count 0.
 */
#include "gui/pages/Camera.h"

#include <cstddef>

namespace {
const PageControl kControls[] = {
    {IDC_COMMON_MENU, 0, 260, 80, 60, 12, ROLE_MENU, 0, 0, 0},
    {IDC_COMMON_EXIT, 80, 260, 80, 60, 13, ROLE_EXIT, 0, 0, 0},
    {IDC_CAMERA_FPS, 0, 0, 240, 260, 0, ROLE_ACTION, 'A', 'B', ID_CAMERAFPS_DIALOG},
    {IDC_CAMERA_QUALITY, 240, 0, 240, 260, 1, ROLE_ACTION, 'A', 'C', ID_CAMERAQ_DIALOG},
};
}  // namespace

WNDPROC CCamera::oldButtonProc = nullptr;
DLGTEMPLATE CCamera::s_dlgTemplate;
// One entry for each of the four rows of kControls; a new row needs a new entry here.
CTRLDATA CCamera::s_dlgControls[4];
const PageTable CCamera::s_table = {
    "Camera", ID_CAMERA_DIALOG, ID_MENU_DIALOG, ID_MENU_DIALOG,
    "./camera/itemfont.bmp", "./camera/title.bmp",
    "bmp-camera-rrncnn-160-111-ISO8859-1", "camera", 3, 160, 111, ITEMPOS_2ITEM,
    kControls, sizeof kControls / sizeof kControls[0], nullptr, 0,
    SAVE_FILE_FIRST, true,
};

CCamera::CCamera()
    : CSettingsPage(s_table, {&oldButtonProc, &s_dlgTemplate, s_dlgControls, DefDlgProc, ButtonProc}) {}

CCamera::~CCamera() = default;

int CCamera::DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return FamilyDlgProc(hWnd, message, wParam, lParam);
}

int CCamera::ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return FamilyButtonProc(oldButtonProc, hWnd, message, wParam, lParam);
}
