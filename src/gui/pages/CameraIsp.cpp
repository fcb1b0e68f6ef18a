/*
 * Chooses the front camera's tuning mode and keeps the night-vision tile in step with it. GetParms
 * and OnCommand both call OnDimButtons, which forces that tile's look and value from the mode,
 * while OnSaveRules derives the stored night flag from the mode again and copies both fields into
 * SysParam. A mode's number serves as tile index and as stored value, and kNightMode is compared
 * with both.
 */
#include "gui/pages/CameraIsp.h"

#include "framework/card/iqfile.h"
#include "framework/helper/Debug.h"
#include "framework/settings/SysParam.h"
#include "minigui/control.h"

#include <cstddef>
#include <cstdio>

namespace {
#define SYS(field) static_cast<int>(offsetof(SysParam, field))
constexpr const char* kPath = "vexmora/gui/tuvo/CameraIsp";
constexpr int kNightMode = 3;

const PageControl kControls[] = {
    {IDC_COMMON_MENU, 0, 260, 80, 60, 12, ROLE_MENU, 0, 0, 0},
    {IDC_COMMON_EXIT, 80, 260, 80, 60, 13, ROLE_EXIT, 0, 0, 0},
    {IDC_COMMON_SAVE, 160, 260, 80, 60, 14, ROLE_SAVE, 0, 0, 0},
    {IDC_CAMERAISP_BRIGHT, 0, 0, 240, 260, 0, ROLE_OPTION, 0, 0, 0},
    {IDC_CAMERAISP_NVISION, 240, 0, 240, 260, 1, ROLE_OPTION, 0, 0, 0},
};
// Mode glyphs run from 'G' to 'J' (index 3), followed by 'K' and 'L' for the night tile; the
// dimmed set in OnDimButtons starts after them at 'M'.
const PageOption kOptions[] = {
    {IDC_CAMERAISP_BRIGHT, 43, 5, 2, SYS(camFBright), 4, 'D', 'G'},
    {IDC_CAMERAISP_NVISION, 43, 7, 1, SYS(camFNVision), 2, 'E', 'K'},
};
}  // namespace

WNDPROC CCameraIsp::oldButtonProc = nullptr;
DLGTEMPLATE CCameraIsp::s_dlgTemplate;
CTRLDATA CCameraIsp::s_dlgControls[5];
const PageTable CCameraIsp::s_table = {
    "CameraIsp", ID_CAMERAISP_DIALOG, ID_CAMERAQ_DIALOG, ID_MENU_DIALOG,
    "./cameraisp/itemfont.bmp", "./cameraisp/title.bmp",
    "bmp-cameraisp-rrncnn-160-111-ISO8859-1", "cameraisp", 14, 160, 111, ITEMPOS_2ITEM,
    kControls, sizeof kControls / sizeof kControls[0], kOptions, sizeof kOptions / sizeof kOptions[0],
    SAVE_FILE_FIRST, true,
};

CCameraIsp::CCameraIsp()
    : CSettingsPage(s_table, {&oldButtonProc, &s_dlgTemplate, s_dlgControls, DefDlgProc, ButtonProc}) {}

CCameraIsp::~CCameraIsp() = default;

int CCameraIsp::DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return FamilyDlgProc(hWnd, message, wParam, lParam);
}

int CCameraIsp::ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return FamilyButtonProc(oldButtonProc, hWnd, message, wParam, lParam);
}

void CCameraIsp::GetParms(HWND hWnd) {
    CSettingsPage::GetParms(hWnd);
    const SysNandParam* nand = getNandConfig();
    printf("GetParms camFBright %d,camFNVision %d\n", nand->camFBright, nand->camFNVision);
    const bool night = nand->camFBright == kNightMode;
    // Mode 3 gives the normal look with value 1, the other modes the dimmed look with value 0;
    // either way the tile takes no taps.
    OnDimButtons(hWnd, !night, night, false, true);
}

void CCameraIsp::OnDimButtons(HWND hWnd, bool bStyleEnable, bool bEnable, bool btnTouchEnable, bool bForcedActivate) {
    if (bStyleEnable)
        SetGlyphs(hWnd, IDC_CAMERAISP_NVISION, 'F', 'M');
    else
        SetGlyphs(hWnd, IDC_CAMERAISP_NVISION, 'E', 'K');
    // Without the force the tile keeps its index. With it, mode 3 shows 'K' + 1 = 'L' and the
    // other modes 'M' + 0.
    if (bForcedActivate) UpdateParams(hWnd, IDC_CAMERAISP_NVISION, bEnable ? 1 : 0);
    SendMessage(GetDlgItem(hWnd, IDC_CAMERAISP_NVISION), BM_ENABLE, btnTouchEnable ? 1 : 0, 0);
}

BOOL CCameraIsp::OnCommand(HWND hWnd, int id, int nc) {
    if (id != IDC_CAMERAISP_BRIGHT && id != IDC_CAMERAISP_NVISION) return CSettingsPage::OnCommand(hWnd, id, nc);
    if (!CMenuBase::OnCommand(hWnd, id, nc)) return TRUE;
    // Steps the tile the command names; if that is the night tile, the calls below put its value
    // back to what the mode demands.
    UpdateParams(hWnd, id, -1);
    // Read after the step, so this is the new mode.
    if (OptionIndex(hWnd, IDC_CAMERAISP_BRIGHT) == kNightMode)
        OnDimButtons(hWnd, false, true, false, true);
    else
        OnDimButtons(hWnd, true, false, false, true);
    UpdateWindow(hWnd, FALSE);
    return TRUE;
}

void CCameraIsp::OnSaveRules(HWND) {
    SysParam* sys = getSysParam();
    SysNandParam* nand = getNandConfig();
    DBG_INFO(kPath, "SetParms Bright[%d], Nvision[%d]", sys->camFBright, sys->camFNVision);
    sys->camFSharp = 1;
    sys->parameter.video_3dnr = 1;
    sys->video_3dnr = 1;
    const int mode = nand->camFBright;
    // Taken from the mode and not from the tile: 3 stores 1, and 0 to 2 store 0. It has to come
    // before the copy into sys, or SysParam would get the older flag.
    nand->camFNVision = mode == kNightMode ? 1 : 0;
    IQfileSet(mode);
    sys->camFBright = nand->camFBright;
    sys->camFNVision = nand->camFNVision;
    printf("camFBright %d,camFNVision %d\n", nand->camFBright, nand->camFNVision);
}
