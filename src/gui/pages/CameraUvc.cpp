/*
 * Describes a page of four narrow option tiles, 120 wide, and leaves loading, stepping and saving
 * to CSettingsPage. Three tiles are tied to SysParam fields by offset; the night-vision row has -1
 * in place of the offset, as it has two values to show but no field behind it. EXIT goes to the
 * picture-quality hub and MENU to the menu.
 */
#include "gui/pages/CameraUvc.h"

#include "framework/settings/SysParam.h"

#include <cstddef>

namespace {
#define SYS(field) static_cast<int>(offsetof(SysParam, field))
const PageControl kControls[] = {
    {IDC_COMMON_MENU, 0, 260, 80, 60, 12, ROLE_MENU, 0, 0, 0},
    {IDC_COMMON_EXIT, 80, 260, 80, 60, 13, ROLE_EXIT, 0, 0, 0},
    {IDC_COMMON_SAVE, 160, 260, 80, 60, 14, ROLE_SAVE, 0, 0, 0},
    {IDC_CAMERAUVC_BRIGHT, 0, 0, 120, 260, 5, ROLE_OPTION, 0, 0, 0},
    {IDC_CAMERAUVC_NBRIGHT, 120, 0, 120, 260, 5, ROLE_OPTION, 0, 0, 0},
    {IDC_CAMERAUVC_SHARP, 240, 0, 120, 260, 5, ROLE_OPTION, 0, 0, 0},
    {IDC_CAMERAUVC_NVISION, 360, 0, 120, 260, 4, ROLE_OPTION, 0, 0, 0},
};
// The first three rows share base 'E', so equal levels look alike: index 1 shows 'F' on each of
// them. The night-vision tile shows 'H' or 'I'.
const PageOption kOptions[] = {
    {IDC_CAMERAUVC_BRIGHT, 44, 1, 2, SYS(camIBright), 3, 'A', 'E'},
    // Two values: the field has one bit, so a third would be stored as the first.
    {IDC_CAMERAUVC_NBRIGHT, 44, 3, 1, SYS(camINBright), 2, 'B', 'E'},
    {IDC_CAMERAUVC_SHARP, 48, 0, 2, SYS(camISharp), 3, 'C', 'E'},
    {IDC_CAMERAUVC_NVISION, -1, 0, 0, -1, 2, 'D', 'H'},
};
}  // namespace

WNDPROC CCameraUvc::oldButtonProc = nullptr;
DLGTEMPLATE CCameraUvc::s_dlgTemplate;
// Seven entries for the seven rows of kControls.
CTRLDATA CCameraUvc::s_dlgControls[7];
const PageTable CCameraUvc::s_table = {
    "CameraUvc", ID_CAMERAUVC_DIALOG, ID_CAMERAQ_DIALOG, ID_MENU_DIALOG,
    "./camerauvc/itemfont.bmp", "./camerauvc/title.bmp",
    "bmp-camerauvc-rrncnn-120-74-ISO8859-1", "camerauvc", 9, 120, 74, ITEMPOS_4ITEM,
    kControls, sizeof kControls / sizeof kControls[0], kOptions, sizeof kOptions / sizeof kOptions[0],
    SAVE_FILE_FIRST, true,
};

CCameraUvc::CCameraUvc()
    : CSettingsPage(s_table, {&oldButtonProc, &s_dlgTemplate, s_dlgControls, DefDlgProc, ButtonProc}) {}

CCameraUvc::~CCameraUvc() = default;

int CCameraUvc::DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return FamilyDlgProc(hWnd, message, wParam, lParam);
}

int CCameraUvc::ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return FamilyButtonProc(oldButtonProc, hWnd, message, wParam, lParam);
}
