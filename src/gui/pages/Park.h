#pragma once
// The parking page: which cameras record while parked, the supply voltage below which the
// device switches itself off, how long parking recording may last and whether it is
// continuous or time-lapse. The cut-off and the time-out are tied together at the save; a
// change of the recording mode changes the card's split, which the page has the main task
// format after asking.

#include "gui/pages/SettingsPage.h"

constexpr int IDC_PARK_REAR = 2252;
constexpr int IDC_PARK_LOWVOLT = 2253;
constexpr int IDC_PARK_TIME = 2254;
constexpr int IDC_PARK_TIMELAPSE = 2255;

class CPark : public CSettingsPage {
public:
    // Chooses the glyph strip of the vehicle's supply system (12 V or 24 V).
    CPark();
    ~CPark() override;

    // Stores the four settings with their ties (file, then NAND) after the question of EXIT;
    // a new recording mode is kept only when the format is accepted.
    void SetParms(HWND hWnd) override;

    static int DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static int ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);

    static WNDPROC oldButtonProc;
    static const char* SKIN_IDB_PARK_ITEMFONT;
    static PageTable s_table;

private:
    struct Settings {
        int rear, voltage, time, timelapse;
    };
    static Settings Stored();
    static void Store(const Settings& s);
    static void ApplyTies();

    static DLGTEMPLATE s_dlgTemplate;
    static CTRLDATA s_dlgControls[7];
};
