#pragma once
// The horizon calibration page: over the live front picture (the page is transparent where it
// paints the colour key) the user moves the bottom line of the lane finder's road region and
// saves it with the top line. The page starts the recording pipeline when it opens and stops
// it on the way out; it is left only once the pipeline reports the stop, which the desktop
// hands to OnProcess, as it hands the buffers' readiness to BufferReady.
// Opened only by the driver-assistance special page, in the special mode. Main thread only;
// the desktop may delete the page inside the stop notice's loop, so nothing of the page is
// touched once that notice returns.

#include "gui/MenuBase.h"

constexpr int IDC_CALIB_MENU = 2249;
constexpr int IDC_CALIB_EXIT = 2250;
constexpr int IDC_CALIB_SAVE = 2251;
constexpr int IDC_CALIB_TITLE = 2252;
constexpr int IDC_CALIB_MESSAGE = 2253;
constexpr int IDC_CALIB_DOWN = 2254;
constexpr int IDC_CALIB_UP = 2255;
constexpr int IDC_CALIB_TOP_LINE = 2256;
constexpr int IDC_CALIB_BOT_LINE = 2257;

class CCalib : public CMenuBase {
public:
    CCalib();
    ~CCalib() override;
    using CMenuBase::OnCommand;

    // Registers the images, starts the pipeline, shows the record-start notice once per
    // start, creates the page (disabled) and enables it once no pop-up is left.
    void Run(int parent);
    int CreateBmpLogFont() { return 1; }

    BOOL OnInitDialog(HWND hWnd) override;
    void GetParms(HWND hWnd) override;
    // Stores a moved bottom line (and the top line as 128); a line left where the page placed
    // it is unchanged.
    void SetParms(HWND hWnd) override;
    int RegisterImages() override;
    void UnRegisterImages() override;

    // The desktop's entry points: the camera buffers ready (or not), and the pipeline's reports.
    void BufferReady(int ready);
    int OnProcess(unsigned event, unsigned long lParam);
    void OnEncodeStop(int id);
    void OnVideoStop();

    int TopLineY() const { return m_TopHLineYPoint; }
    int BottomLineY() const { return m_BottomHLineYPoint; }

    static int DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static int ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);

    static WNDPROC oldButtonProc;

protected:
    BOOL OnCommand(HWND hWnd, int id, int nc) override;
    int OnCreatePage(HWND hWnd) override;
    void ClosePage(HWND hWnd) override;
    bool ErasesBackground() const override { return true; }

private:
    void MoveBottomLine(HWND hWnd, int y);
    void PlaceLine(HWND hWnd, int id, int y);
    void Leave(HWND hWnd, int id);

    int m_TopHLineYPoint = 0;
    int m_BottomHLineYPoint = 0;
    int m_PlacedBottom = 0;   // where the page put the bottom line from the stored value
    bool m_bEnableSavePopup = false;

    static DLGTEMPLATE s_dlgTemplate;
    static CTRLDATA s_dlgControls[9];
};
