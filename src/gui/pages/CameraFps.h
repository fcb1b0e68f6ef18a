#pragma once
// The frame-rate page: the front camera's rate (15 to 30 frames a second) and the rear
// camera's (15 or 30). A save also writes both rates into the recorder parameters, which the
// cameras take when recording next starts.

#include "gui/pages/SettingsPage.h"

constexpr int IDC_CAMERAFPS_ISP = 2252;
constexpr int IDC_CAMERAFPS_CIF = 2253;

class CCameraFps : public CSettingsPage {
public:
    CCameraFps();
    ~CCameraFps() override;

    static int DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static int ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);

    static WNDPROC oldButtonProc;
    static const PageTable s_table;

    void GetParms(HWND hWnd) override;

protected:
    BOOL OnCommand(HWND hWnd, int id, int nc) override;
    // The rear tile's index is 0 (15) or nonzero (30).
    int StoredValue(const PageOption& option, int index) const override;
    // Both recorder frame rates from the stored choices.
    void OnSaveRules(HWND hWnd) override;

private:
    static DLGTEMPLATE s_dlgTemplate;
    static CTRLDATA s_dlgControls[5];
};
