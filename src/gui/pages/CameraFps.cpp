/*
 * Lets the user pick both frame rates and carries them into the recorder's parameters. GetParms
 * sets the tiles from the stored settings, OnCommand steps the rear tile with its own glyph base,
 * StoredValue turns the rear index into 0 or 1, and OnSaveRules translates the stored choices into
 * frames a second. The front tile goes through the shared CSettingsPage handling.
 */
#include "gui/pages/CameraFps.h"

#include "framework/parameter/parameter.h"
#include "framework/settings/SysParam.h"

#include <cstddef>
#include <cstdint>

namespace {
#define SYS(field) static_cast<int>(offsetof(SysParam, field))
const PageControl kControls[] = {
    {IDC_COMMON_MENU, 0, 260, 80, 60, 12, ROLE_MENU, 0, 0, 0},
    {IDC_COMMON_EXIT, 80, 260, 80, 60, 13, ROLE_EXIT, 0, 0, 0},
    {IDC_COMMON_SAVE, 160, 260, 80, 60, 14, ROLE_SAVE, 0, 0, 0},
    {IDC_CAMERAFPS_ISP, 0, 0, 240, 260, 0, ROLE_OPTION, 0, 0, 0},
    {IDC_CAMERAFPS_CIF, 240, 0, 240, 260, 1, ROLE_OPTION, 0, 0, 0},
};
// The rear tile stands at index 4 for 30 frames, so that from the front tile's base it shows
// the front tile's glyph of the same rate; after a tap its base moves so that 1 shows it.
constexpr int kRearAt30 = 4;
// At 30 frames the page opens with 'C' + 4 = 'G' and shows 'F' + 1 = 'G' after a tap; at 15 it is
// 'C' + 0 both times.
constexpr char kRearBase15 = 'C';
constexpr char kRearBase30 = 'F';
constexpr uint16_t kFrontRates[] = {15, 25, 27, 29};

const PageOption kOptions[] = {
    {IDC_CAMERAFPS_ISP, 43, 0, 3, SYS(camFFps), 5, 'A', 'C'},
    {IDC_CAMERAFPS_CIF, 43, 3, 1, SYS(camRFps), 2, 'B', 'C'},
};
}  // namespace

WNDPROC CCameraFps::oldButtonProc = nullptr;
DLGTEMPLATE CCameraFps::s_dlgTemplate;
CTRLDATA CCameraFps::s_dlgControls[5];
const PageTable CCameraFps::s_table = {
    "CameraFps", ID_CAMERAFPS_DIALOG, ID_CAMERA_DIALOG, ID_MENU_DIALOG,
    "./camerafps/itemfont.bmp", "./camerafps/title.bmp",
    "bmp-camerafps-rrncnn-160-111-ISO8859-1", "camerafps", 7, 160, 111, ITEMPOS_2ITEM,
    kControls, sizeof kControls / sizeof kControls[0], kOptions, sizeof kOptions / sizeof kOptions[0],
    SAVE_FILE_FIRST, true,
};

CCameraFps::CCameraFps()
    : CSettingsPage(s_table, {&oldButtonProc, &s_dlgTemplate, s_dlgControls, DefDlgProc, ButtonProc}) {}

CCameraFps::~CCameraFps() = default;

int CCameraFps::DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return FamilyDlgProc(hWnd, message, wParam, lParam);
}

int CCameraFps::ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return FamilyButtonProc(oldButtonProc, hWnd, message, wParam, lParam);
}

void CCameraFps::GetParms(HWND hWnd) {
    CSettingsPage::GetParms(hWnd);
    int rear = getNandConfig()->camRFps ? kRearAt30 : 0;
    // The count stands above the low byte and the index in it, so 30 frames gives (2 << 8) | 4 =
    // 0x204. This follows the base call so that the 4 is what remains.
    SetWindowElementAttr(GetDlgItem(hWnd, IDC_CAMERAFPS_CIF), ATTR_OPTION_VALUE, static_cast<DWORD>((2 << 8) | rear));
}

BOOL CCameraFps::OnCommand(HWND hWnd, int id, int nc) {
    if (id != IDC_CAMERAFPS_CIF) return CSettingsPage::OnCommand(hWnd, id, nc);
    if (!CMenuBase::OnCommand(hWnd, id, nc)) return TRUE;
    // -1 asks for the next value instead of a given one; the glyph base is then chosen from the
    // result.
    int value = UpdateParams(hWnd, id, -1);
    SetGlyphs(hWnd, id, 'B', value == 1 ? kRearBase30 : kRearBase15);
    UpdateWindow(hWnd, FALSE);
    return TRUE;
}

int CCameraFps::StoredValue(const PageOption& option, int index) const {
    // An untouched tile at 30 still has index 4; stored as it is, it would fail the comparison
    // with 1 in OnSaveRules and be saved as 15.
    if (option.id == IDC_CAMERAFPS_CIF) return index != 0 ? 1 : 0;
    return CSettingsPage::StoredValue(option, index);
}

void CCameraFps::OnSaveRules(HWND) {
    const SysNandParam* nand = getNandConfig();
    // A copy of the whole record is changed and saved, so its other fields stay as they were. A
    // camFFps of 2 gives 27, and 4 or more gives 30.
    video_param front = *parameter_get_video_frontcamera_reso();
    front.fps = nand->camFFps < 4 ? kFrontRates[nand->camFFps] : 30;
    parameter_save_video_frontcamera_reso(&front);
    video_param rear = *parameter_get_video_cifcamera_reso();
    rear.fps = nand->camRFps == 1 ? 30 : 15;
    parameter_save_video_cifcamera_reso(&rear);
}
