#pragma once
// The picture-quality hub: the way to the front camera page and to the rear camera page.
// It holds no setting; EXIT leads back to the camera hub, MENU to the menu.

#include "gui/pages/SettingsPage.h"

constexpr int IDC_CAMERAQ_ISP = 2251;
constexpr int IDC_CAMERAQ_CIF = 2252;

class CCameraQ : public CSettingsPage {
public:
    CCameraQ();
    ~CCameraQ() override;

    static int DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static int ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);

    static WNDPROC oldButtonProc;
    static const PageTable s_table;

private:
    static DLGTEMPLATE s_dlgTemplate;
    static CTRLDATA s_dlgControls[4];
};
