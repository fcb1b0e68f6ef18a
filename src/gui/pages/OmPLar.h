#pragma once
// The long-file page: with the option on, drive recordings are cut into 10-minute files
// instead of 1-minute ones. The option lives only in the NAND record; a save also sets the
// recorder's file length.

#include "gui/pages/SettingsPage.h"

constexpr int IDC_OM_PL_AR_SET = 2252;
constexpr int IDC_EMPTY_PLACE = 2253;

class COmPLar : public CSettingsPage {
public:
    COmPLar();
    ~COmPLar() override;

    static int DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static int ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);

    static WNDPROC oldButtonProc;
    static const PageTable s_table;

    // A missing image is a plain console line here.
    int RegisterImages() override;

protected:
    // The recorder's drive file length follows the option.
    void OnSaveRules(HWND hWnd) override;

private:
    static DLGTEMPLATE s_dlgTemplate;
    static CTRLDATA s_dlgControls[5];
};
