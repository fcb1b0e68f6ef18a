#pragma once
// The factory test page, the first screen of a device started with the factory marker on its
// card: tiles with the program version, the G-sensor axes, the supply voltage and the clock,
// refreshed every half second, a way to the touch calibration and a speaker and microphone
// test. With an HDMI display connected it shows the camera picture there instead. The desktop
// hands it every framework event (OnProcess).
// Main thread only; the desktop deletes the page when the touch page it opened has shown, so
// nothing of the page is touched after that request.

#include "gui/MenuBase.h"

constexpr int IDC_MF_ONE = 2249;
constexpr int IDC_MF_TWO = 2250;
constexpr int IDC_MF_THREE = 2251;
constexpr int IDC_MF_FOCUS = 2252;
constexpr int IDC_MF_PAGE_ONE = 2253;
constexpr int IDC_MF_VERSION = 2254;
constexpr int IDC_MF_SOUND = 2255;
constexpr int IDC_MF_GSENSOR = 2256;
constexpr int IDC_MF_VOLTAGE = 2257;
constexpr int IDC_MF_TOUCH = 2258;
constexpr int IDC_MF_GPS = 2259;
constexpr int IDC_MF_PAGE_TWO = 2260;
constexpr int IDC_MF_FOCUSISP = 2261;
constexpr int IDC_MF_FOCUSCIF = 2262;
constexpr int IDC_MF_FOCUSUVC = 2263;
constexpr int IDT_MF_REFRESH = 2264;


class CManufacture : public CMenuBase {
public:
    CManufacture();
    ~CManufacture() override;
    using CMenuBase::OnCommand;

    void Run(int parent);
    int CreateBmpLogFont();
    void DestroyBmpLogFont();

    BOOL OnInitDialog(HWND hWnd) override;
    int RegisterImages() override;
    void UnRegisterImages() override;

    // A framework event routed here by the desktop; 0.
    int OnProcess(unsigned event, unsigned long lParam);
    // Switches the picture between the HDMI output and the panel (no caller in the program).
    void OnFocus();

    static int DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static int ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);

    static WNDPROC oldButtonProc;

protected:
    BOOL OnCommand(HWND hWnd, int id, int nc) override;
    int OnCreatePage(HWND hWnd) override;
    void ClosePage(HWND hWnd) override;

private:
    void MakeGroups(HWND hWnd);
    void OnSound();
    void videoDisplayOn();
    void ShowBottomButtons(bool show);
    void OnButtonPaint(HWND hWnd, HDC hdc);
    void DrawValue(HWND hWnd, HDC mem);

    DEVFONT* m_BmpFont = nullptr;
    PLOGFONT m_BmpLogFont = nullptr;
    DEVFONT* m_numFont = nullptr;
    PLOGFONT m_numLogFont = nullptr;

    static DLGTEMPLATE s_dlgTemplate;
    static CTRLDATA s_dlgControls[4];
};
