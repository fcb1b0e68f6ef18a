#pragma once
// The one pop-up of the user interface: confirmations with OK and Cancel, notices that close
// themselves after some seconds, full-screen warnings and the parking alert with its two
// counters. Each pop-up is a window of the kit with a bitmap background chosen by the caller.
// A blocking pop-up runs its own message loop on the calling thread and returns the answer;
// a non-blocking one returns at once and stays open until a button, its time-out or Delete.
// Any thread that may own kit windows may ask (the pop-up then belongs to it); a try-lock
// keeps a request from stacking on an open blocking pop-up, and no caller ever waits for
// another pop-up. The window in front is disabled while a pop-up is open.
// A close acts on the window it is for: its image, the window it disabled, its answer. The
// record of the pop-up last opened (what Delete, getKinds and isRunning see) is cleared only
// while it is still that window's.

#include "framework/base/String.h"
#include "gui/MenuBase.h"

#include <map>
#include <mutex>
#include <string>

enum MSGBOX_KINDS {
    MSGBOX_NONE = 0,
    MSGBOX_BOX,            // 318 x 230 at (81, 58)
    MSGBOX_BOX_TOUCH,
    MSGBOX_FULL,
    MSGBOX_EVENT,
    MSGBOX_PARKALERT,      // 318 x 230 at (81, 58), with the two counters
    MSGBOX_SHUTDOWN,
    MSGBOX_TEMPSHUTDOWN,
    MSGBOX_DAMAGED,
    MSGBOX_FORMAT,
    MSGBOX_STARTFORMAT,    // 10
    MSGBOX_FACTORYSET,
    MSGBOX_RUNFACTORYSET,
    MSGBOX_MMCRATIO,
    MSGBOX_HOTLCDOFF,
    MSGBOX_KEEPFULL,       // 15
    MSGBOX_LOADING,
    MSGBOX_RCAM,
};

enum MSGBOX_BTN {
    MSGBOX_BTNNONE = 0,
    MSGBOX_BTNONE,   // OK
    MSGBOX_BTNTWO,   // Cancel and OK
};

constexpr int IDC_POPUP = 2449;
constexpr int IDC_POPUP_CANCEL = 2450;
constexpr int IDC_POPUP_OK = 2451;
constexpr int IDT_POPUP = 2452;

class CMsgBox : public CMenuBase {
public:
    // The process's pop-up; the first call registers its button and counter images and makes
    // the counter font (within a started kit). Never destroyed.
    static CMsgBox* get();

    // A pop-up with 0 to 2 buttons; p0 and p1 are the parking alert's counters. True for a
    // non-blocking request; for a blocking one only when OK closed it.
    bool Box(const char* image, bool blocking, MSGBOX_KINDS kind, int seconds, MSGBOX_BTN buttons,
             int p0 = 0, int p1 = 0);
    // A pop-up without buttons; true when it was shown. Refused (false) while a blocking
    // pop-up is open, and for a second parking alert.
    bool Full(const char* image, bool blocking, MSGBOX_KINDS kind, int seconds);
    // The blocking 2-second "msgbox/save.bmp" notice; always true.
    bool Save();
    // Closes the pop-up last opened, unless it is a parking alert.
    void Delete();
    // The nested loop of the pop-up last opened; returns at once when there is none.
    void MsgHandler();

    bool Event(int, int) { return true; }
    bool Damaged(int) { return true; }
    bool Format(int) { return true; }
    bool FactorySet(int) { return true; }
    bool Ratio(int) { return true; }
    bool KeepFull(int) { return true; }
    void setBgImage(const char*) {}
    void setBgImage(const String&) {}
    MSGBOX_KINDS getKinds();
    bool isRunning();

    static int DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    // The pop-up's buttons: the skin's half for the state, no background erase.
    static int ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);

    BOOL OnInitDialog(HWND hWnd) override;
    int RegisterImages() override;
    void UnRegisterImages() override;

protected:
    using CMenuBase::OnCommand;
    BOOL OnCommand(HWND hWnd, int id, int nc) override;

private:
    CMsgBox();
    ~CMsgBox() override = default;

    // What one open pop-up window needs for itself.
    struct COpenPopup {
        std::string image;
        HWND disabled = 0;   // the window in front when it opened
        MSGBOX_KINDS kind = MSGBOX_NONE;
        int params[2] = {0, 0};
        int selected = IDC_POPUP_CANCEL;
    };

    int DefDlgProc0(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    // Opens a pop-up (the caller holds guard). For a blocking one, runs its loop and returns
    // the button that closed it (IDC_POPUP_CANCEL for a time-out or another close); else
    // IDC_POPUP_OK. -1 when nothing was shown.
    int Open(const char* image, bool blocking, MSGBOX_KINDS kind, int seconds, MSGBOX_BTN buttons,
             int p0, int p1);
    HWND CreatePopup(MSGBOX_KINDS kind, MSGBOX_BTN buttons);
    void RunLoop(HWND hWnd);
    // Closes one pop-up window (MSG_CLOSE on it).
    void Close(HWND hWnd);
    void ClearRecord();
    bool ParkingAlertOpen();
    void OnPaintCounters(HWND hWnd, HDC hdc);
    void CreateFont();

    std::mutex guard;             // try-locked by Box, Full and Save for the whole call
    std::mutex m_RecordLock;      // the record below and m_Open, never held into the kit
    std::string m_bgImage;
    MSGBOX_KINDS m_Kinds = MSGBOX_NONE;
    int m_Duration = 0;
    MSGBOX_BTN m_Buttons = MSGBOX_BTNNONE;
    bool m_Blocking = false;
    int m_Params[2] = {0, 0};
    std::map<HWND, COpenPopup> m_Open;
    DEVFONT* m_BmpFont = nullptr;
    PLOGFONT m_BmpLogFont = nullptr;

    static std::mutex s_Create;
    static bool m_flag;
    static CMsgBox* m_pMsgBox;
};
