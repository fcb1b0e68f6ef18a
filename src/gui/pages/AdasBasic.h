#pragma once
// The driver-assistance basic page: the whole function and its three warnings on and off
// (index 0 is on). With the function off the three warnings are off, dimmed and take no taps;
// switching the third warning off switches the function off. Leaving by EXIT or SAVE sets the
// driver-assistance LED from the stored switch, saved or not.

#include "gui/pages/SettingsPage.h"

constexpr int IDC_ADASB_SET = 2252;
constexpr int IDC_ADASB_LDWS = 2253;
constexpr int IDC_ADASB_FCWS = 2254;
constexpr int IDC_ADASB_FVDW = 2255;

class CAdasBasic : public CSettingsPage {
public:
    CAdasBasic();
    ~CAdasBasic() override;

    static int DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static int ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);

    static WNDPROC oldButtonProc;
    static const PageTable s_table;

    void GetParms(HWND hWnd) override;
    // The three warnings dimmed, off and disabled (dim), or normal, on and enabled.
    void OnDimButtons(HWND hWnd, bool dim);

protected:
    BOOL OnCommand(HWND hWnd, int id, int nc) override;
    // Tells the recorder whether any warning is left to run.
    void OnSaveRules(HWND hWnd) override;

private:
    void OnWarningTapped(HWND hWnd, int id);
    void SaveAndLeave(HWND hWnd, bool ask);

    static DLGTEMPLATE s_dlgTemplate;
    static CTRLDATA s_dlgControls[7];
};
