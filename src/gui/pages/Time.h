#pragma once
// The date and time page: the device clock (year, month, day, hour, minute) and the UTC offset
// in whole hours, edited with UP and DOWN on a clock of the page's own that keeps running
// while the user edits. SAVE hands that clock to the process clock and the RTC and stores the
// offset in both settings records; EXIT leaves without setting anything.
// Runs on the windowing kit's main thread like every page.

#include "gui/MenuBase.h"

#include <ctime>

constexpr int IDC_TIME_YEAR = 2252;
constexpr int IDC_TIME_MONTH = 2253;
constexpr int IDC_TIME_DAY = 2254;
constexpr int IDC_TIME_AMPM = 2255;
constexpr int IDC_TIME_HOUR = 2256;
constexpr int IDC_TIME_MINUTE = 2257;
constexpr int IDC_TIME_UTC = 2258;
constexpr int IDC_TIME_UP = 2259;
constexpr int IDC_TIME_DOWN = 2260;
constexpr int IDT_TIME_TIMER = 2261;

// The offsets the page offers, in hours: entry i is i - 12, stored as the index i.
constexpr int kTimeUtcEntries = 25;

class CTime : public CMenuBase {
public:
    CTime();
    ~CTime() override;

    // Registers the images, makes the fonts and creates the page's window; parent is the page
    // that asked, deleted once this one shows.
    void Run(int parent);
    bool CreateFont();
    void DestoryFont();

    BOOL OnInitDialog(HWND hWnd) override;
    void GetParms(HWND) override {}
    // Stores the offset's index when it changed (NAND, then the card file), then the notice.
    void SetParms(HWND hWnd) override;
    int RegisterImages() override;
    void UnRegisterImages() override;

    // Redraws the fields whose value differs between the two times.
    void SetTime(const struct tm* now, const struct tm* old);
    void OnTimer(int id);

    time_t Clock() const { return m_vClock; }
    int UtcOffset() const { return m_UtcOffset; }

    static int DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static int ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static int TimeButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);

    static WNDPROC oldButtonProc;

protected:
    using CMenuBase::OnCommand;
    BOOL OnCommand(HWND hWnd, int id, int nc) override;

private:
    void Step(int delta);
    void Select(int id);
    void Redraw(int id);
    void PaintField(HWND field);
    void EraseBackground(HWND hWnd);
    void OpenPage(int target);

    time_t m_vClock = 0;
    int m_UtcOffset = 0;
    DEVFONT* m_utcFont = nullptr;
    PLOGFONT m_utcLogFont = nullptr;
    DEVFONT* m_numFont = nullptr;
    PLOGFONT m_numLogFont = nullptr;

    static DLGTEMPLATE s_dlgTemplate;
    static CTRLDATA s_dlgControls[12];
};
