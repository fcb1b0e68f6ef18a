#pragma once
// The driver-assistance special page: the speed steps and the warning volume, and the way to
// the horizon calibration, which it opens in the driver-assistance special mode without
// saving. Every other way out clears that mode.

#include "gui/pages/SettingsPage.h"

constexpr int IDC_ADASS_SPEED = 2252;
constexpr int IDC_ADASS_FCWS_SPEED = 2253;
constexpr int IDC_ADASS_SENSSET = 2254;
constexpr int IDC_ADASS_SOUND = 2255;

class CAdasSpeical : public CSettingsPage {
public:
    CAdasSpeical();
    ~CAdasSpeical() override;

    static int DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static int ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);

    static WNDPROC oldButtonProc;
    static const PageTable s_table;

protected:
    BOOL OnCommand(HWND hWnd, int id, int nc) override;

private:
    static DLGTEMPLATE s_dlgTemplate;
    static CTRLDATA s_dlgControls[7];
};
