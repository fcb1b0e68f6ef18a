#pragma once
// The Wi-Fi page: switches the access point, and with it the phone link, on or off. The save
// looks for the USB adapter first: with it the phone-link core is started or stopped after a
// short notice; without it the setting is stored as off, whatever the user chose.

#include "gui/pages/SettingsPage.h"

constexpr int IDC_WIFI_SET = 2252;
constexpr int IDC_WIFI_PW = 2253;

class CWifi : public CSettingsPage {
public:
    CWifi();
    ~CWifi() override;

    // Stores WifiOn (NAND, then the card file) after the question of EXIT, as the adapter
    // allows.
    void SetParms(HWND hWnd) override;
    // The PW tile's question; its answer changes nothing.
    void OnFactory(HWND hWnd);

    static int DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static int ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);

    static WNDPROC oldButtonProc;
    static const PageTable s_table;

protected:
    using CSettingsPage::OnCommand;
    BOOL OnCommand(HWND hWnd, int id, int nc) override;

private:
    static DLGTEMPLATE s_dlgTemplate;
    static CTRLDATA s_dlgControls[5];
};
