#pragma once
// The display page: how the screen behaves when nobody touches it (LCD), how the status
// LED behaves (LED), and the way to the touch calibration page (TOUCH), which drops the edits.

#include "gui/pages/SettingsPage.h"

constexpr int IDC_DISPLAY_LCD = 2252;
constexpr int IDC_DISPLAY_LED = 2253;
constexpr int IDC_DISPLAY_TOUCH = 2254;

class CDisplay : public CSettingsPage {
public:
    CDisplay();
    ~CDisplay() override;

    static int DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static int ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);

    static WNDPROC oldButtonProc;
    static const PageTable s_table;

private:
    static DLGTEMPLATE s_dlgTemplate;
    static CTRLDATA s_dlgControls[6];
};
