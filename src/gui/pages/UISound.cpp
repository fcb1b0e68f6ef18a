/*
 * Supplies the shared settings-page base with constant tables and overrides only the handling of
 * taps. The tables reach the CSettingsPage constructor through s_table, along with the addresses
 * of the static template, control array and saved button procedure, so that state belongs to the
 * class and not to an instance. Window messages enter by the two static procedures, which pass
 * them to the base's family handlers. OnCommand sets the order of volume change, click, store and
 * page change for each key.
 */
#include "gui/pages/UISound.h"

#include "framework/settings/SysParam.h"
#include "recorder/device/Sound.h"

#include <cstddef>

namespace {
// Byte offset of a field in SysParam, so that a constant row can name a setting without holding a
// pointer to it.
#define SYS(field) static_cast<int>(offsetof(SysParam, field))
const PageControl kControls[] = {
    {IDC_COMMON_MENU, 0, 260, 80, 60, 12, ROLE_MENU, 0, 0, 0},
    {IDC_COMMON_EXIT, 80, 260, 80, 60, 13, ROLE_EXIT, 0, 0, 0},
    {IDC_COMMON_SAVE, 160, 260, 80, 60, 14, ROLE_SAVE, 0, 0, 0},
    {IDC_SOUND_SPEAKER, 0, 0, 160, 260, 3, ROLE_OPTION, 0, 0, 0},
    {IDC_SOUND_TOUCH, 160, 0, 160, 260, 3, ROLE_OPTION, 0, 0, 0},
    {IDC_SOUND_EVENT, 320, 0, 160, 260, 2, ROLE_OPTION, 0, 0, 0},
};
const PageOption kOptions[] = {
    {IDC_SOUND_SPEAKER, 42, 3, 3, SYS(sndSpeaker), 5, 'A', 'D'},
    {IDC_SOUND_TOUCH, 42, 6, 1, SYS(sndTouch), 2, 'B', 'I'},
    {IDC_SOUND_EVENT, 42, 7, 1, SYS(sndEvent), 2, 'C', 'K'},
};
}  // namespace

WNDPROC CUISound::oldButtonProc = nullptr;
DLGTEMPLATE CUISound::s_dlgTemplate;
// One entry for each row of kControls: a new row there needs a larger size here and in the header.
CTRLDATA CUISound::s_dlgControls[6];
const PageTable CUISound::s_table = {
    "UISound", ID_SOUND_DIALOG, ID_MENU_DIALOG, ID_MENU_DIALOG,
    "./sound/itemfont.bmp", "./sound/title.bmp",
    "bmp-sound-rrncnn-160-111-ISO8859-1", "sound", 12, 160, 111, ITEMPOS_3ITEM,
    kControls, sizeof kControls / sizeof kControls[0], kOptions, sizeof kOptions / sizeof kOptions[0],
    SAVE_NAND_FIRST, true,
};

CUISound::CUISound()
    : CSettingsPage(s_table, {&oldButtonProc, &s_dlgTemplate, s_dlgControls, DefDlgProc, ButtonProc}) {}

CUISound::~CUISound() = default;

int CUISound::DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return FamilyDlgProc(hWnd, message, wParam, lParam);
}

int CUISound::ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return FamilyButtonProc(oldButtonProc, hWnd, message, wParam, lParam);
}

// The key click is placed case by case: the volume tile clicks after the new level is in force,
// so that the user hears it; the dialog's own keys do not click.
BOOL CUISound::OnCommand(HWND hWnd, int id, int nc) {
    if (nc != 0) return TRUE;
    CSound* sound = CSound::get();
    switch (id) {
    case IDOK:
    case IDCANCEL:
        SendMessage(hWnd, MSG_CLOSE, 0, 0);
        break;
    case IDC_COMMON_MENU:
        // Taps on the volume tile may have changed the level without a store, so the stored one
        // comes back before the click.
        sound->Volume(getSysParam()->sndSpeaker);
        sound->Click();
        OpenPage(ID_MENU_DIALOG);
        break;
    case IDC_COMMON_EXIT:
        m_bEnableSavePopup = true;
        sound->Click();
        SetParms(hWnd);
        // Read after SetParms, so the level put in force is the one sndSpeaker holds, whether or
        // not the choice was stored.
        sound->Volume(getSysParam()->sndSpeaker);
        OpenPage(ID_MENU_DIALOG);
        break;
    case IDC_COMMON_SAVE:
        m_bEnableSavePopup = false;
        sound->Click();
        SetParms(hWnd);
        OpenPage(ID_MENU_DIALOG);
        break;
    case IDC_SOUND_SPEAKER:
        sound->Volume(UpdateParams(hWnd, id, -1));
        sound->Click();
        break;
    case IDC_SOUND_TOUCH:
    case IDC_SOUND_EVENT:
        sound->Click();
        UpdateParams(hWnd, id, -1);
        break;
    default:
        break;
    }
    return TRUE;
}
