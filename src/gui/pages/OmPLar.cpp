/*
 * Puts one on/off option on a settings page by filling in tables; CSettingsPage does the building,
 * painting and saving from them. The two window procedures forward to the family's and add this
 * class's saved button procedure. On a save the recorder's file length is set from the option just
 * stored.
 */
#include "gui/pages/OmPLar.h"

#include "framework/parameter/parameter.h"
#include "framework/settings/SysParam.h"
#include "minigui/minigui.h"

#include <cstddef>
#include <cstdio>

namespace {
constexpr int kLongFileSeconds = 600;
constexpr int kShortFileSeconds = 60;

const PageControl kControls[] = {
    {IDC_COMMON_MENU, 0, 260, 80, 60, 12, ROLE_MENU, 0, 0, 0},
    {IDC_COMMON_EXIT, 80, 260, 80, 60, 13, ROLE_EXIT, 0, 0, 0},
    {IDC_COMMON_SAVE, 160, 260, 80, 60, 14, ROLE_SAVE, 0, 0, 0},
    {IDC_OM_PL_AR_SET, 0, 0, 240, 260, 0, ROLE_OPTION, 0, 0, 0},
    {IDC_EMPTY_PLACE, 240, 0, 240, 260, 1, ROLE_EMPTY, 0, 0, 0},
};
// One bit, bit 4 of NAND byte 48; the -1 means no SysParam copy. The position must be that of qel,
// which OnSaveRules reads by name.
const PageOption kOptions[] = {
    {IDC_OM_PL_AR_SET, 48, 4, 1, -1, 2, 'A', 'B'},
};
}  // namespace

WNDPROC COmPLar::oldButtonProc = nullptr;
DLGTEMPLATE COmPLar::s_dlgTemplate;
CTRLDATA COmPLar::s_dlgControls[5];
const PageTable COmPLar::s_table = {
    "OmPLar", ID_OMPLIR_DIALOG, ID_SYSTEM_DIALOG, ID_MENU_DIALOG,
    "./qel/itemfont.bmp", "./qel/title.bmp",
    "bmp-omplar-rrncnn-160-111-ISO8859-1", "omplar", 3, 160, 111, ITEMPOS_2ITEM,
    kControls, sizeof kControls / sizeof kControls[0], kOptions, sizeof kOptions / sizeof kOptions[0],
    SAVE_NAND_FIRST, true,
};

COmPLar::COmPLar()
    : CSettingsPage(s_table, {&oldButtonProc, &s_dlgTemplate, s_dlgControls, DefDlgProc, ButtonProc}) {}

COmPLar::~COmPLar() = default;

int COmPLar::DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return FamilyDlgProc(hWnd, message, wParam, lParam);
}

int COmPLar::ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return FamilyButtonProc(oldButtonProc, hWnd, message, wParam, lParam);
}

int COmPLar::RegisterImages() {
    for (const char* name : {s_table.itemFont, s_table.title}) {
        if (!RegisterResFromFile(HDC_INVALID, name)) {
            printf("can't register %s\n", name);
            return 0;
        }
    }
    return 1;
}

// SetParms calls this after StoreOptions, so qel already holds the new choice: 1 gives 600
// seconds, 0 gives 60.
void COmPLar::OnSaveRules(HWND) {
    parameter_save_recodetime(getNandConfig()->qel ? kLongFileSeconds : kShortFileSeconds);
}
