#pragma once
// The driver-assistance hub: the vehicle type and the ways to the basic and special pages.
// EXIT and SAVE go back to the menu, as the hub has no hub of its own.

#include "gui/pages/SettingsPage.h"

constexpr int IDC_ADAS_BASESET = 2252;
constexpr int IDC_ADAS_SPECSET = 2253;
constexpr int IDC_ADAS_CARSET = 2254;

class CAdasMain : public CSettingsPage {
public:
    CAdasMain();
    ~CAdasMain() override;

    static int DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static int ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);

    static WNDPROC oldButtonProc;
    static const PageTable s_table;

private:
    static DLGTEMPLATE s_dlgTemplate;
    static CTRLDATA s_dlgControls[6];
};
