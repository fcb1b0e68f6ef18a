#pragma once
// The information page: the program version, the factory reset of all settings (which ends
// in a format of the card) and the language. With an image-tuning folder on the card the
// version tile also switches on the front camera's debug mark until the process ends. The
// factory reset runs at most once in the life of the process.

#include "gui/pages/SettingsPage.h"

constexpr int IDC_INFO_VERSION = 2251;
constexpr int IDC_INFO_FACTORY = 2252;
constexpr int IDC_INFO_LANGUAGE = 2253;

class CInfo : public CSettingsPage {
public:
    // Chooses the template by the tuning folder as the page opens.
    CInfo();
    ~CInfo() override;

    void GetParms(HWND hWnd) override;
    // EXIT: the menu, or, when the stored language changed behind the page, the shown one
    // stored and a reboot requested.
    void SetParms(HWND hWnd) override;
    int RegisterImages() override;
    void UnRegisterImages() override;
    int CreateBmpLogFont() override;
    void DestoryBmpLogFont() override;
    void OnFactory(HWND hWnd);

    static int DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static int ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);

    static WNDPROC oldButtonProc;
    static const PageTable s_table;
    static const PageTable s_ispTable;

protected:
    using CSettingsPage::OnCommand;
    BOOL OnCommand(HWND hWnd, int id, int nc) override;

private:
    void OnPaintButtons(HWND hWnd);

    DEVFONT* m_NumFont = nullptr;
    PLOGFONT m_NumLogFont = nullptr;

    static DLGTEMPLATE s_dlgTemplate;
    static CTRLDATA s_dlgControls[5];
};
