#pragma once
// The menu: eight picture tiles that lead back to the live view or on to the camera, sound,
// SD card, system, file browser, driver-assistance and information pages. Opened from the
// live view it drops every tap for its first three seconds; opened from a page it takes the
// first tap at once. It switches the colour key off, so the live video does not show through.
// Runs on the windowing kit's main thread.

#include "gui/MenuBase.h"

constexpr int IDC_MENU_LIVE = 2249;
constexpr int IDC_MENU_CAMERA = 2250;
constexpr int IDC_MENU_SOUND = 2251;
constexpr int IDC_MENU_SDCARD = 2252;
constexpr int IDC_MENU_SYSTEM = 2253;
constexpr int IDC_MENU_PLAYER = 2254;
constexpr int IDC_MENU_ADAS = 2255;
constexpr int IDC_MENU_INFO = 2256;
constexpr int kMenuTileCount = 8;

class CMenu : public CMenuBase {
public:
    // Menudelay: the id of the page that asks, 0 for the live view, which closes the gate.
    explicit CMenu(int Menudelay);
    ~CMenu() override;

    void Run(int parent);
    void setTimer(bool open) { m_menutimer = open; }
    static bool GateOpen() { return m_menutimer; }

    BOOL OnInitDialog(HWND hWnd) override;
    int RegisterImages() override { return 1; }

    static int DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static int ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);

    static WNDPROC oldButtonProc;

protected:
    using CMenuBase::OnCommand;
    BOOL OnCommand(HWND hWnd, int id, int nc) override;
    int OnCreatePage(HWND hWnd) override;
    void ClosePage(HWND hWnd) override;

private:
    static bool m_menutimer;   // the command gate: true while the menu takes taps
    static DLGTEMPLATE s_dlgTemplate;
    static CTRLDATA s_dlgControls[kMenuTileCount];
};
