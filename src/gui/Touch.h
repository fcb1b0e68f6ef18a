#pragma once
// The touch calibration page (page 105). A tap starts the sampling thread (CCalibrate), which
// shows the pointer at five targets and fits a new calibration from the raw touches; the user
// then taps the five targets once more, and only when every tap lands within 50 pixels is the
// new calibration kept: saved in the NAND record and made the active calibration file. Else,
// and whenever the page goes before its check passed, the previous file is put back.
// Opened by the desktop (parent 0, from the live view), the display page (104) or the factory
// page (124); everything but the sampling thread runs on the page window's thread.

#include "gui/MenuBase.h"

#include <atomic>

class CCalibrate;

constexpr int IDC_COMMON_MENU = 2249;
constexpr int IDC_COMMON_EXIT = 2250;
constexpr int IDC_TOUCH_TITLE = 2251;
constexpr int IDC_TOUCH_POINTER = 2252;

// The page's own window messages (the values of the desktop's, sent only to the page).
enum {
    MSG_TOUCH_ID = 2349,
    MSG_TOUCH_NEXT,       // wParam the target's position, 1 to 5
    MSG_TOUCH_COMPLETE,   // wParam 6 the fit is done, 7 it failed
};

// A target: where the pointer shows on the 480 x 320 screen, the same point in the panel's
// own 320 x 480 frame (the fit's target: x = screen y, y = 480 - screen x), its slot in the
// fit's record and its name.
struct TouchTarget {
    int screen_x, screen_y;
    int panel_x, panel_y;
    int slot;
    const char* name;
};
// Position 1 to 5; null outside.
const TouchTarget* TouchTargetAt(int position);

// The calibration at boot: the NAND record's seven numbers become the calibration file tslib
// reads (/tmp/pointercal), which tslib loads again when its input engine runs. Called once by
// Main after the settings are loaded, before the GUI task exists (TouchConfig.cpp).
void configTouch();

class CTouch : public CMenuBase {
public:
    // Taps are taken at once with a nonzero touchdelay, else after 3 seconds.
    explicit CTouch(int touchdelay);
    ~CTouch() override;

    // Creates the page's window. From the live view (parent 0) the active calibration file is
    // named again and reloaded first ("Restore CALIBFILE: /tmp/pointercal").
    HWND Run(int parent);

    BOOL OnInitDialog(HWND hWnd) override;
    int RegisterImages() override;
    void UnRegisterImages() override;
    BOOL OnCommand(HWND hWnd, int id, int nc) override;

    int CurrentStep() const { return m_CurrPoint; }
    bool Verifying() const { return m_Verify; }
    static bool TapsAccepted() { return m_touchtimer; }

private:
    friend class CCalibrate;

    static int DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    int DefDlgProc0(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    void OnPaint(HWND hWnd, HDC hdc) override;
    void OnTap(HWND hWnd, int x, int y);
    void OnNext(HWND hWnd, int position);
    void OnComplete(HWND hWnd, int result);
    void OnVerify(int x, int y);
    bool Check();
    void StartSampling(HWND hWnd);
    void ShowControls(bool buttons);
    // The candidate of a fit goes; the active calibration file is named again and loaded.
    void RestoreCalibFile();

    int m_CurrPoint = 0;
    CCalibrate* m_pCalibrate = nullptr;
    bool m_Verify = false;
    POINT verify_points[6] = {};
    int m_TS[7] = {};
    bool m_CandidateActive = false;   // the candidate file is the one tslib reads
    bool m_ImagesRegistered = false;

    static std::atomic<bool> m_touchtimer;   // taps and commands are accepted
};
