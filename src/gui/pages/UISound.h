#pragma once
// The sound page: the speaker volume, the key click and the event sounds. Each tap on the
// volume tile sets the level at once and clicks at it; leaving without a save puts the stored
// level back. All three ways out lead to the menu.

#include "gui/pages/SettingsPage.h"

constexpr int IDC_SOUND_SPEAKER = 2252;
constexpr int IDC_SOUND_TOUCH = 2253;
constexpr int IDC_SOUND_EVENT = 2254;

class CUISound : public CSettingsPage {
public:
    CUISound();
    ~CUISound() override;

    static int DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static int ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);

    static WNDPROC oldButtonProc;
    static const PageTable s_table;

protected:
    BOOL OnCommand(HWND hWnd, int id, int nc) override;

private:
    static DLGTEMPLATE s_dlgTemplate;
    static CTRLDATA s_dlgControls[6];
};
