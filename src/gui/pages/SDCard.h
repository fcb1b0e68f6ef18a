#pragma once
// The SD card page: chooses one of seven fixed splits of the card between drive, motion,
// time-lapse and event recordings, shown as a picture, and formats the card. A new split takes
// effect only through a format, so leaving with a changed split asks for one; FORMAT formats
// with the split as it is. The page makes one format request in the life of the process.

#include "gui/pages/SettingsPage.h"

constexpr int IDC_SDCARD_OPTION1 = 2252;
constexpr int IDC_SDCARD_OPTION7 = 2258;
constexpr int IDC_SDCARD_FORMAT = 2259;
constexpr int kSdcardPresets = 7;

class CSDCard : public CSettingsPage {
public:
    CSDCard();
    ~CSDCard() override;

    BOOL OnInitDialog(HWND hWnd) override;
    void GetParms(HWND hWnd) override;
    // Stores the option buttons' preset, when it differs, with the parking mode it implies
    // (NAND, then the card file); no question, no notice.
    void SetParms(HWND hWnd) override;
    int RegisterImages() override;
    void UnRegisterImages() override;
    int CreateBmpLogFont() override;

    // Asks, stores the preset and has the main task format the card: 1 when it did.
    int OnFormat(HWND hWnd, int id);
    // The preset SetParms would store: the first option button, in id order, whose value
    // differs from the stored one.
    int ChosenPreset(HWND hWnd) const;

    static int DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static int ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static int OptionButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);

    static WNDPROC oldButtonProc;
    static const PageTable s_table;

protected:
    using CSettingsPage::OnCommand;
    BOOL OnCommand(HWND hWnd, int id, int nc) override;

private:
    void OnOptionPaint(HWND hWnd, HDC hdc);

    int m_sd_radio = 0;

    static DLGTEMPLATE s_dlgTemplate;
    static CTRLDATA s_dlgControls[11];
};
