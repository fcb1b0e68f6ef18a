#pragma once
// The rear camera page: the brightness and the mirroring of the analogue rear camera, which
// the camera takes when recording next starts.

#include "gui/pages/SettingsPage.h"

constexpr int IDC_CAMERACIF_BRIGHT = 2252;
constexpr int IDC_CAMERACIF_FLIP = 2253;

class CCameraCif : public CSettingsPage {
public:
    CCameraCif();
    ~CCameraCif() override;

    static int DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static int ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);

    static WNDPROC oldButtonProc;
    static const PageTable s_table;

private:
    static DLGTEMPLATE s_dlgTemplate;
    static CTRLDATA s_dlgControls[5];
};
