#pragma once
// The system hub: six tiles that lead to the long-file, display, parking, sensitivity,
// Wi-Fi and date and time pages. It holds no setting; MENU and EXIT lead back to the menu.

#include "gui/pages/SettingsPage.h"

constexpr int IDC_SYSTEM_QEL = 2251;
constexpr int IDC_SYSTEM_DISPLAY = 2252;
constexpr int IDC_SYSTEM_PARK = 2253;
constexpr int IDC_SYSTEM_SENS = 2254;
constexpr int IDC_SYSTEM_WIFI = 2255;
constexpr int IDC_SYSTEM_TIME = 2256;

class CSystem : public CSettingsPage {
public:
    CSystem();
    ~CSystem() override;

    static int DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static int ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);

    static WNDPROC oldButtonProc;
    static const PageTable s_table;

private:
    static DLGTEMPLATE s_dlgTemplate;
    static CTRLDATA s_dlgControls[8];
};
