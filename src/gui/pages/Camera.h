#pragma once
// The camera hub: the way to the frame-rate page and to the picture-quality hub. It holds
// no setting; MENU and EXIT lead back to the menu.

#include "gui/pages/SettingsPage.h"

constexpr int IDC_CAMERA_FPS = 2251;
constexpr int IDC_CAMERA_QUALITY = 2252;

class CCamera : public CSettingsPage {
public:
    CCamera();
    ~CCamera() override;

    static int DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static int ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);

    static WNDPROC oldButtonProc;
    static const PageTable s_table;

private:
    static DLGTEMPLATE s_dlgTemplate;
    static CTRLDATA s_dlgControls[4];
};
