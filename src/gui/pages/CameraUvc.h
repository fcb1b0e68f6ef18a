#pragma once
// The inside camera page: brightness, night brightness and sharpness of a USB inside camera,
// stored for the phone link; and a night-vision tile that opens at its first value and is
// never stored.

#include "gui/pages/SettingsPage.h"

constexpr int IDC_CAMERAUVC_BRIGHT = 2252;
constexpr int IDC_CAMERAUVC_NBRIGHT = 2253;
constexpr int IDC_CAMERAUVC_SHARP = 2254;
constexpr int IDC_CAMERAUVC_NVISION = 2255;

class CCameraUvc : public CSettingsPage {
public:
    CCameraUvc();
    ~CCameraUvc() override;

    static int DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static int ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);

    static WNDPROC oldButtonProc;
    static const PageTable s_table;

private:
    static DLGTEMPLATE s_dlgTemplate;
    static CTRLDATA s_dlgControls[7];
};
