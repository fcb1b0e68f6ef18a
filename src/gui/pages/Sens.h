#pragma once
// The sensitivity page: the G-sensor levels while parked and while driving, and the parking
// motion-detection level. The parking tile stands left although its id is the last.

#include "gui/pages/SettingsPage.h"

constexpr int IDC_SENS_DRV = 2252;
constexpr int IDC_SENS_MOT = 2253;
constexpr int IDC_SENS_PARK = 2254;

class CSens : public CSettingsPage {
public:
    CSens();
    ~CSens() override;

    static int DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static int ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);

    static WNDPROC oldButtonProc;
    static const PageTable s_table;

private:
    static DLGTEMPLATE s_dlgTemplate;
    static CTRLDATA s_dlgControls[6];
};
