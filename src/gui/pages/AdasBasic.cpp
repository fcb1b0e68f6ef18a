/*
 * Feeds the shared settings page with tables and adds the coupling between one main switch and
 * three warnings. OnCommand steps the tapped option and then brings the others into line through
 * OnDimButtons, which GetParms also uses when the stored switch is off. SaveAndLeave runs SetParms
 * first and only then reads the configuration for the LED.
 */
#include "gui/pages/AdasBasic.h"

#include "framework/parameter/parameter.h"
#include "framework/settings/SysParam.h"
#include "minigui/control.h"
#include "recorder/device/Leds.h"

#include <cstddef>

namespace {
#define SYS(field) static_cast<int>(offsetof(SysParam, field))
constexpr int kOff = 1;
// Shares its order with kWarningGlyphs, because OnDimButtons walks both with one index.
constexpr int kWarnings[] = {IDC_ADASB_LDWS, IDC_ADASB_FCWS, IDC_ADASB_FVDW};

struct WarningGlyphs {
    char label, base, dimLabel, dimBase;
};
// The first two letters repeat the pair in kOptions, so undimming restores the usual look: the
// LDWS row goes from B and H to E and J and back.
constexpr WarningGlyphs kWarningGlyphs[] = {{'B', 'H', 'E', 'J'}, {'C', 'H', 'F', 'J'}, {'D', 'H', 'G', 'J'}};

const PageControl kControls[] = {
    {IDC_COMMON_MENU, 0, 260, 80, 60, 12, ROLE_MENU, 0, 0, 0},
    {IDC_COMMON_EXIT, 80, 260, 80, 60, 13, ROLE_EXIT, 0, 0, 0},
    {IDC_COMMON_SAVE, 160, 260, 80, 60, 14, ROLE_SAVE, 0, 0, 0},
    {IDC_ADASB_SET, 0, 0, 120, 260, 5, ROLE_OPTION, 0, 0, 0},
    {IDC_ADASB_LDWS, 120, 0, 120, 260, 5, ROLE_OPTION, 0, 0, 0},
    {IDC_ADASB_FCWS, 240, 0, 120, 260, 5, ROLE_OPTION, 0, 0, 0},
    {IDC_ADASB_FVDW, 360, 0, 120, 260, 4, ROLE_OPTION, 0, 0, 0},
};
// In the order a save writes them.
const PageOption kOptions[] = {
    {IDC_ADASB_SET, 44, 4, 1, SYS(adasSet), 2, 'A', 'H'},
    {IDC_ADASB_LDWS, 44, 5, 1, SYS(adasLdws), 2, 'B', 'H'},
    {IDC_ADASB_FCWS, 44, 6, 1, SYS(adasFcws), 2, 'C', 'H'},
    {IDC_ADASB_FVDW, 44, 7, 1, SYS(adasFvdw), 2, 'D', 'H'},
};
}  // namespace

WNDPROC CAdasBasic::oldButtonProc = nullptr;
DLGTEMPLATE CAdasBasic::s_dlgTemplate;
// One slot for each of the seven rows of kControls; a new row there needs a larger array here.
CTRLDATA CAdasBasic::s_dlgControls[7];
const PageTable CAdasBasic::s_table = {
    "AdasBasic", ID_ADASBASIC_DIALOG, ID_ADAS_DIALOG, ID_MENU_DIALOG,
    "./adas_b/itemfont.bmp", "./adas_b/title.bmp",
    "bmp-adasb-rrncnn-120-74-ISO8859-1", "adasb", 11, 120, 74, ITEMPOS_4ITEM,
    kControls, sizeof kControls / sizeof kControls[0], kOptions, sizeof kOptions / sizeof kOptions[0],
    SAVE_FILE_FIRST, true,
};

CAdasBasic::CAdasBasic()
    : CSettingsPage(s_table, {&oldButtonProc, &s_dlgTemplate, s_dlgControls, DefDlgProc, ButtonProc}) {}

CAdasBasic::~CAdasBasic() = default;

int CAdasBasic::DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return FamilyDlgProc(hWnd, message, wParam, lParam);
}

int CAdasBasic::ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return FamilyButtonProc(oldButtonProc, hWnd, message, wParam, lParam);
}

void CAdasBasic::GetParms(HWND hWnd) {
    CSettingsPage::GetParms(hWnd);
    // Runs after the base has loaded the options, since dimming overrides the three warnings with
    // off.
    if (getNandConfig()->adasSet == kOff) OnDimButtons(hWnd, true);
}

void CAdasBasic::OnDimButtons(HWND hWnd, bool dim) {
    for (size_t i = 0; i < sizeof kWarnings / sizeof kWarnings[0]; ++i) {
        const WarningGlyphs& g = kWarningGlyphs[i];
        if (dim)
            SetGlyphs(hWnd, kWarnings[i], g.dimLabel, g.dimBase);
        else
            SetGlyphs(hWnd, kWarnings[i], g.label, g.base);
        // Sets the index outright, where a tap passes -1 to step it. Switching the function on
        // again therefore puts all three warnings on, whatever they were before.
        UpdateParams(hWnd, kWarnings[i], dim ? kOff : 0);
        SendMessage(GetDlgItem(hWnd, kWarnings[i]), BM_ENABLE, dim ? 0 : 1, 0);
    }
}

BOOL CAdasBasic::OnCommand(HWND hWnd, int id, int nc) {
    if (id != IDC_ADASB_SET && id != IDC_ADASB_LDWS && id != IDC_ADASB_FCWS && id != IDC_ADASB_FVDW &&
        id != IDC_COMMON_EXIT && id != IDC_COMMON_SAVE)
        return CSettingsPage::OnCommand(hWnd, id, nc);
    // The handled ids go straight to CMenuBase and skip the handling in CSettingsPage; a false
    // result ends the command here.
    if (!CMenuBase::OnCommand(hWnd, id, nc)) return TRUE;
    switch (id) {
    case IDC_ADASB_SET:
        // The result is taken as the new index: 0 is on and undims, 1 is off and dims.
        OnDimButtons(hWnd, UpdateParams(hWnd, id, -1) != 0);
        break;
    case IDC_COMMON_EXIT:
        SaveAndLeave(hWnd, true);
        break;
    case IDC_COMMON_SAVE:
        SaveAndLeave(hWnd, false);
        break;
    default:
        OnWarningTapped(hWnd, id);
        break;
    }
    return TRUE;
}

void CAdasBasic::OnWarningTapped(HWND hWnd, int id) {
    UpdateParams(hWnd, id, -1);
    // One warning still on ends the check. With indexes 1, 0, 1 the second one returns and the
    // main switch stays on.
    for (int warning : kWarnings)
        if (OptionIndex(hWnd, warning) != kOff) return;
    OnDimButtons(hWnd, true);
    // OnDimButtons touches only the warnings, so the main switch is set separately.
    UpdateParams(hWnd, IDC_ADASB_SET, kOff);
    UpdateWindow(hWnd, FALSE);
}

void CAdasBasic::SaveAndLeave(HWND hWnd, bool ask) {
    m_bEnableSavePopup = ask;
    SetParms(hWnd);
    // Must follow SetParms, which may change the stored switch read here.
    CLeds().Adas(getNandConfig()->adasSet != kOff);
    OpenPage(ID_ADAS_DIALOG);
}

void CAdasBasic::OnSaveRules(HWND) {
    const SysNandParam* nand = getNandConfig();
    const bool allOff = nand->adasLdws == kOff && nand->adasFcws == kOff && nand->adasFvdw == kOff;
    // Passes 1 only if the switch and at least one warning are on: switch 0 with warnings 1, 0, 1
    // gives 1, and warnings 1, 1, 1 give 0.
    parameter_save_video_adas(nand->adasSet == kOff || allOff ? 0 : 1);
}
