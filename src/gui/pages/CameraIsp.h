#pragma once
// The front camera page: one of four image-tuning modes of the front camera, the last of
// which is night vision. The night-vision tile follows the mode and never takes a tap. A save
// installs the mode's tuning file.

#include "gui/pages/SettingsPage.h"

constexpr int IDC_CAMERAISP_BRIGHT = 2252;
constexpr int IDC_CAMERAISP_NVISION = 2253;

class CCameraIsp : public CSettingsPage {
public:
    CCameraIsp();
    ~CCameraIsp() override;

    static int DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static int ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);

    static WNDPROC oldButtonProc;
    static const PageTable s_table;

    void GetParms(HWND hWnd) override;
    // The night-vision tile: its dimmed look (bStyleEnable), its value set to bEnable when
    // bForcedActivate, and whether it takes taps (btnTouchEnable).
    void OnDimButtons(HWND hWnd, bool bStyleEnable, bool bEnable, bool btnTouchEnable, bool bForcedActivate);

protected:
    BOOL OnCommand(HWND hWnd, int id, int nc) override;
    // The sharpness and noise reduction on, the mode's tuning file installed.
    void OnSaveRules(HWND hWnd) override;

private:
    static DLGTEMPLATE s_dlgTemplate;
    static CTRLDATA s_dlgControls[5];
};
