/*
 * Supplies the tables for a page of three options and one action, and keeps a global mode flag in
 * step with the way the page is left. OnCommand settles the flag first and then lets CSettingsPage
 * carry out the command.
 */
#include "gui/pages/AdasSpeical.h"

#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"

#include <cstddef>

namespace {
#define SYS(field) static_cast<int>(offsetof(SysParam, field))
const PageControl kControls[] = {
    {IDC_COMMON_MENU, 0, 260, 80, 60, 12, ROLE_MENU, 0, 0, 0},
    {IDC_COMMON_EXIT, 80, 260, 80, 60, 13, ROLE_EXIT, 0, 0, 0},
    {IDC_COMMON_SAVE, 160, 260, 80, 60, 14, ROLE_SAVE, 0, 0, 0},
    {IDC_ADASS_SPEED, 0, 0, 120, 260, 5, ROLE_OPTION, 0, 0, 0},
    {IDC_ADASS_FCWS_SPEED, 120, 0, 120, 260, 5, ROLE_OPTION, 0, 0, 0},
    {IDC_ADASS_SENSSET, 240, 0, 120, 260, 5, ROLE_ACTION, 'C', 'I', ID_CALIB_DIALOG},
    {IDC_ADASS_SOUND, 360, 0, 120, 260, 4, ROLE_OPTION, 0, 0, 0},
};
// IDC_ADASS_SENSSET has no row here: it is an action, stores no value, and carries its glyph
// letters and target dialog in kControls.
const PageOption kOptions[] = {
    {IDC_ADASS_SPEED, 45, 0, 2, SYS(adasSpeed), 3, 'A', 'E'},
    {IDC_ADASS_FCWS_SPEED, 45, 2, 2, SYS(adasFcwsSpeed), 3, 'B', 'E'},
    {IDC_ADASS_SOUND, 45, 5, 2, SYS(adasSound), 4, 'D', 'J'},
};
}  // namespace

WNDPROC CAdasSpeical::oldButtonProc = nullptr;
DLGTEMPLATE CAdasSpeical::s_dlgTemplate;
// Sized to the seven rows of kControls; the two must change together.
CTRLDATA CAdasSpeical::s_dlgControls[7];
const PageTable CAdasSpeical::s_table = {
    "AdasSpeical", ID_ADASSPECIAL_DIALOG, ID_ADAS_DIALOG, ID_MENU_DIALOG,
    "./adas_s/itemfont.bmp", "./adas_s/title.bmp",
    "bmp-adass-rrncnn-120-74-ISO8859-1", "adass", 13, 120, 74, ITEMPOS_4ITEM,
    kControls, sizeof kControls / sizeof kControls[0], kOptions, sizeof kOptions / sizeof kOptions[0],
    SAVE_FILE_FIRST, true,
};

CAdasSpeical::CAdasSpeical()
    : CSettingsPage(s_table, {&oldButtonProc, &s_dlgTemplate, s_dlgControls, DefDlgProc, ButtonProc}) {}

CAdasSpeical::~CAdasSpeical() = default;

int CAdasSpeical::DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return FamilyDlgProc(hWnd, message, wParam, lParam);
}

int CAdasSpeical::ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return FamilyButtonProc(oldButtonProc, hWnd, message, wParam, lParam);
}

BOOL CAdasSpeical::OnCommand(HWND hWnd, int id, int nc) {
    // The calibration page runs in the special mode; every other way out ends it. The flag is
    // set before the family acts, as the calibration page reads it while it opens.
    if (nc == 0) {
        // Only a zero notification code, the plain click, reaches this. Tapping an option such as
        // IDC_ADASS_SPEED leaves the flag as it was.
        if (id == IDC_ADASS_SENSSET) Environment::m_boolAdasSpecialMode = true;
        if (id == IDC_COMMON_MENU || id == IDC_COMMON_EXIT || id == IDC_COMMON_SAVE)
            Environment::m_boolAdasSpecialMode = false;
    }
    // Runs for each command, whether or not the flag was touched, so the options and the menu bar
    // keep the family's behaviour.
    return CSettingsPage::OnCommand(hWnd, id, nc);
}
