#pragma once
// Windows, messages, dialogs from templates, timers and the mouse hook.
// Threads: a window belongs to the thread that created it (a control to its parent's thread),
// and that thread's loops (PeekMessageEx, GetMessage, a SendMessage waiting on another thread)
// run its procedures. Any thread may post to any window without blocking; SendMessage to a
// window of another thread waits until that thread has handled it. The state calls (show,
// enable, move, invalidate, attributes, data) never wait for the owner thread. Handles are
// never reused, so IsWindow tells whether a window still exists.

#include "minigui/common.h"
#include "minigui/gdi.h"

// ---- messages --------------------------------------------------------------------------------
#define MSG_NULL 0x0000

// Pointer messages: wParam the button state, lParam MAKELONG(x, y) in the receiver's client
// coordinates (screen coordinates for the mouse hook).
#define MSG_FIRSTMOUSEMSG 0x0001
#define MSG_LBUTTONDOWN 0x0001
#define MSG_LBUTTONUP 0x0002
#define MSG_LBUTTONDBLCLK 0x0003
#define MSG_MOUSEMOVE 0x0004
#define MSG_RBUTTONDOWN 0x0005
#define MSG_RBUTTONUP 0x0006
#define MSG_LASTMOUSEMSG 0x000F
#define KS_LEFTBUTTON 0x00001000
#define KS_RIGHTBUTTON 0x00002000

// Key messages (wParam the scan code). The kit's desktop hands them to the registered main
// window, except while the screen is off.
#define MSG_FIRSTKEYMSG 25
#define MSG_KEYDOWN 25
#define MSG_CHAR 26
#define MSG_KEYUP 27
#define MSG_SYSKEYDOWN 28
#define MSG_SYSCHAR 29
#define MSG_LASTKEYMSG 29

#define MSG_CREATE 0x0060      // lParam: the creation record (MAINWINCREATE*) or control data
#define MSG_DESTROY 0x0061
#define MSG_CLOSE 0x0062
#define MSG_INITDIALOG 0x0063  // wParam: the first control, lParam: the creator's parameter
#define MSG_SHOWWINDOW 0x0064  // queued when a window becomes visible or hidden; wParam: show cmd
#define MSG_ENABLE 0x0065      // queued when enabled (wParam 1) or disabled (0)
#define MSG_SIZECHANGED 0x0066
#define MSG_SETFOCUS 0x0067
#define MSG_KILLFOCUS 0x0068
#define MSG_ACTIVE 0x0069

#define MSG_PAINT 0x00B0
#define MSG_ERASEBKGND 0x00B1  // wParam: the DC, lParam: the rectangle to erase (RECT*)

#define MSG_COMMAND 0x0120     // wParam: MAKELONG(control id, notification code), lParam: control
#define MSG_TIMER 0x0121       // wParam: timer id, lParam: tick count
#define MSG_QUIT 0x0150

#define MSG_USER 0x0800

// ---- styles ----------------------------------------------------------------------------------
#define WS_NONE 0x00000000
#define WS_CHILD 0x40000000
#define WS_VISIBLE 0x08000000
#define WS_DISABLED 0x04000000
#define WS_TABSTOP 0x00010000
#define WS_GROUP 0x00020000
#define WS_BORDER 0x00400000
#define WS_CAPTION 0x20000000

#define WS_EX_NONE 0x00000000
#define WS_EX_AUTOSECONDARYDC 0x00001000
#define WS_EX_TRANSPARENT 0x00002000   // not erased: the parent shows under unpainted pixels
#define WS_EX_TOPMOST 0x00004000       // stays above the other main windows

#define SW_HIDE 0x0000
#define SW_SHOW 0x0010
#define SW_SHOWNORMAL 0x0100

#define IDOK 1
#define IDCANCEL 2

// ---- element attributes ----------------------------------------------------------------------
// Any id can be stored per window; these two name a registered bitmap that the kit paints.
#define WE_ATTR_BKPICTURE 0x5000     // painted at (0, 0) when the background is erased
#define WE_ATTR_BUTTONSKIN 0x5010    // a push button's skin: upper half normal, lower pushed

typedef struct _WINDOW_ELEMENT_ATTR {
    int we_attr_id;     // -1 ends a list
    DWORD we_attr;
} WINDOW_ELEMENT_ATTR;

// ---- records ---------------------------------------------------------------------------------
typedef int (*WNDPROC)(HWND hwnd, int message, WPARAM wparam, LPARAM lparam);
typedef WNDPROC MAINWINPROC;

typedef struct _MSG {
    HWND hwnd;
    int message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;        // tick count when it was queued
} MSG;
typedef MSG* PMSG;

typedef struct _MAINWINCREATE {
    DWORD dwStyle;
    DWORD dwExStyle;
    const char* spCaption;
    HMENU hMenu;
    HCURSOR hCursor;
    HICON hIcon;
    MAINWINPROC MainWindowProc;
    int lx, ty, rx, by;    // screen rectangle (right, bottom exclusive)
    gal_pixel iBkColor;
    DWORD dwAddData;
    DWORD dwReserved;
    HWND hHosting;
} MAINWINCREATE;
typedef MAINWINCREATE* PMAINWINCREATE;

typedef struct _CTRLDATA {
    const char* class_name;
    DWORD dwStyle;
    int x, y, w, h;
    int id;
    const char* caption;
    DWORD dwAddData;
    DWORD dwExStyle;
    const char* werdr_name;
    const WINDOW_ELEMENT_ATTR* we_attrs;
} CTRLDATA;
typedef CTRLDATA* PCTRLDATA;

typedef struct _DLGTEMPLATE {
    DWORD dwStyle;
    DWORD dwExStyle;
    int x, y, w, h;
    const char* caption;
    HICON hIcon;
    HMENU hMenu;
    int controlnr;
    PCTRLDATA controls;
    DWORD dwAddData;
} DLGTEMPLATE;
typedef DLGTEMPLATE* PDLGTEMPLATE;

// ---- the loop --------------------------------------------------------------------------------
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

// The next message of the calling thread's queue. hwnd only names a window of this thread; when
// it names no window any more the call returns FALSE at once. Messages sent from other threads
// are handled inside the call. Returns FALSE for MSG_QUIT (filled into msg) and, without
// waiting, when nothing is there.
BOOL PeekMessageEx(PMSG msg, HWND hwnd, int filter_min, int filter_max, BOOL wait, UINT remove);
BOOL PeekMessage(PMSG msg, HWND hwnd, int filter_min, int filter_max, UINT remove);
BOOL GetMessage(PMSG msg, HWND hwnd);
BOOL TranslateMessage(const MSG* msg);
int DispatchMessage(const MSG* msg);

int PostMessage(HWND hwnd, int message, WPARAM wparam, LPARAM lparam);   // ERR_OK or error
int SendMessage(HWND hwnd, int message, WPARAM wparam, LPARAM lparam);
// Direct for a window of this thread, posted for another thread's: never waits.
int SendNotifyMessage(HWND hwnd, int message, WPARAM wparam, LPARAM lparam);
// Ends the loop of the thread that owns hwnd (the calling thread's for HWND_DESKTOP).
int PostQuitMessage(HWND hwnd);

// ---- main windows and dialogs ----------------------------------------------------------------
HWND CreateMainWindowEx(PMAINWINCREATE create_info, const char* werdr_name,
                        const WINDOW_ELEMENT_ATTR* we_attrs, const char* window_name,
                        const char* layer_name);
HWND CreateMainWindow(PMAINWINCREATE create_info);
// A main window hosted by owner with the template's controls as children: MSG_CREATE, the
// controls, then MSG_INITDIALOG are handled during the call; when the template is visible the
// MSG_SHOWWINDOW that showing produces is queued and handled after the call. HWND_INVALID when
// MSG_CREATE refuses (nonzero) or the template is bad.
HWND CreateMainWindowIndirectParamEx(PDLGTEMPLATE dlg_template, HWND owner, WNDPROC proc,
                                     LPARAM lparam, const char* werdr_name,
                                     const WINDOW_ELEMENT_ATTR* we_attrs,
                                     const char* window_name, const char* layer_name);
HWND CreateMainWindowIndirectParam(PDLGTEMPLATE dlg_template, HWND owner, WNDPROC proc,
                                   LPARAM lparam);
// A modal dialog: disables owner, runs its own loop on the calling thread until EndDialog.
int DialogBoxIndirectParam(PDLGTEMPLATE dlg_template, HWND owner, WNDPROC proc, LPARAM lparam);
// Ends a modal dialog with result; a window that is not modal is destroyed.
BOOL EndDialog(HWND dlg, int result);
// Destroys the window and its controls (MSG_DESTROY to each, children first). Called from
// another thread it waits for the owner to handle those, as SendMessage does.
BOOL DestroyMainWindow(HWND hwnd);
BOOL DestroyMainWindowIndirect(HWND hwnd);
// Frees what the kit keeps for the calling thread once its windows are gone.
void MainWindowThreadCleanup(HWND hwnd);
int DefaultMainWinProc(HWND hwnd, int message, WPARAM wparam, LPARAM lparam);
int DefaultDialogProc(HWND hwnd, int message, WPARAM wparam, LPARAM lparam);
int DefaultControlProc(HWND hwnd, int message, WPARAM wparam, LPARAM lparam);

// The main window that receives the key messages of the kit's desktop.
BOOL RegisterMainWindow(HWND hwnd);
BOOL UnregisterMainWindow(HWND hwnd);

// ---- controls --------------------------------------------------------------------------------
HWND CreateWindowEx2(const char* class_name, const char* caption, DWORD style, DWORD ex_style,
                     int id, int x, int y, int w, int h, HWND parent, const char* werdr_name,
                     const WINDOW_ELEMENT_ATTR* we_attrs, DWORD add_data);
HWND CreateWindowEx(const char* class_name, const char* caption, DWORD style, DWORD ex_style,
                    int id, int x, int y, int w, int h, HWND parent, DWORD add_data);
HWND CreateWindow(const char* class_name, const char* caption, DWORD style, int id, int x,
                  int y, int w, int h, HWND parent, DWORD add_data);
BOOL DestroyWindow(HWND hwnd);
void DestroyAllControls(HWND hwnd);
HWND GetDlgItem(HWND dlg, int id);
int GetDlgCtrlID(HWND hwnd);
HWND GetParent(HWND hwnd);           // a control's parent; a main window's host
HWND GetMainWindowHandle(HWND hwnd);

typedef struct _WNDCLASS {
    const char* spClassName;
    DWORD dwStyle;
    DWORD dwExStyle;
    gal_pixel iBkColor;
    WNDPROC WinProc;
} WNDCLASS;
BOOL RegisterWindowClass(const WNDCLASS* wnd_class);

// ---- state (safe from any thread, never waits for the owner) ---------------------------------
BOOL IsWindow(HWND hwnd);
BOOL ShowWindow(HWND hwnd, int cmd_show);
BOOL IsWindowVisible(HWND hwnd);
BOOL EnableWindow(HWND hwnd, BOOL enable);   // returns whether it was enabled before
BOOL IsWindowEnabled(HWND hwnd);
BOOL MoveWindow(HWND hwnd, int x, int y, int w, int h, BOOL paint);
BOOL GetWindowRect(HWND hwnd, RECT* rc);    // parent's client coordinates; screen for main
BOOL GetClientRect(HWND hwnd, RECT* rc);
BOOL InvalidateRect(HWND hwnd, const RECT* rc, BOOL erase);   // whole client for null rc
// Paints now when called on the owner thread; queues the paint otherwise.
void UpdateWindow(HWND hwnd, BOOL erase);
const char* GetWindowCaption(HWND hwnd);
BOOL SetWindowCaption(HWND hwnd, const char* caption);
int GetWindowText(HWND hwnd, char* buf, int max);
BOOL SetWindowText(HWND hwnd, const char* text);
gal_pixel SetWindowBkColor(HWND hwnd, gal_pixel color);
gal_pixel GetWindowBkColor(HWND hwnd);
DWORD GetWindowStyle(HWND hwnd);
DWORD GetWindowExStyle(HWND hwnd);
BOOL IncludeWindowStyle(HWND hwnd, DWORD style);
BOOL ExcludeWindowStyle(HWND hwnd, DWORD style);
PLOGFONT SetWindowFont(HWND hwnd, PLOGFONT font);
PLOGFONT GetWindowFont(HWND hwnd);
HWND SetActiveWindow(HWND hwnd);
HWND GetActiveWindow(void);
HWND SetFocus(HWND hwnd);
HWND GetFocus(HWND parent);
HWND SetCapture(HWND hwnd);
HWND GetCapture(void);
void ReleaseCapture(void);

DWORD SetWindowAdditionalData(HWND hwnd, DWORD data);    // the previous value
DWORD GetWindowAdditionalData(HWND hwnd);
DWORD SetWindowAdditionalData2(HWND hwnd, DWORD data);
DWORD GetWindowAdditionalData2(HWND hwnd);
WNDPROC SetWindowCallbackProc(HWND hwnd, WNDPROC proc);  // the previous procedure
WNDPROC GetWindowCallbackProc(HWND hwnd);
DWORD SetWindowElementAttr(HWND hwnd, int we_attr_id, DWORD we_attr);   // previous; 0 unset
DWORD GetWindowElementAttr(HWND hwnd, int we_attr_id);                  // 0 when unset

// Renderers are remembered by name; this kit draws one look.
BOOL SetDefaultWindowElementRenderer(const char* name);
BOOL SetWindowElementRenderer(HWND hwnd, const char* werdr_name,
                              const WINDOW_ELEMENT_ATTR* we_attrs);

// ---- painting --------------------------------------------------------------------------------
// The DC of the part of the window that needs painting (MSG_ERASEBKGND is handled first when an
// erase was asked for); EndPaint marks it painted and puts it on the screen.
HDC BeginPaint(HWND hwnd);
void EndPaint(HWND hwnd, HDC hdc);

// ---- timers (ticks of 10 ms of the clock seam) -----------------------------------------------
// A timer's callback returns FALSE to remove the timer. Timers of a window run in its owner
// thread's loop; timers of HWND_DESKTOP (0) are the process's, run by the InitGUI thread.
typedef BOOL (*TIMERPROC)(HWND hwnd, int id, DWORD tick);
BOOL SetTimer(HWND hwnd, int id, unsigned int speed);                 // delivers MSG_TIMER
BOOL SetTimerEx(HWND hwnd, int id, unsigned int speed, TIMERPROC proc);   // FALSE if installed
BOOL ResetTimerEx(HWND hwnd, int id, unsigned int speed, TIMERPROC proc); // FALSE if not
int KillTimer(HWND hwnd, int id);        // id 0: every timer of hwnd; the number removed
BOOL IsTimerInstalled(HWND hwnd, int id);
DWORD GetTickCount(void);

// ---- hooks -----------------------------------------------------------------------------------
#define HOOK_GOON 0
#define HOOK_STOP 1
// Runs on the kit's input thread before the message reaches dst (screen coordinates in lparam).
typedef int (*MSGHOOK)(void* context, HWND dst, int message, WPARAM wparam, LPARAM lparam);
MSGHOOK RegisterMouseMsgHook(void* context, MSGHOOK hook);   // the previous hook
// The mouse hook in place and its context (null for none), for code that reads touches the
// kit never sees and has them seen as the kit would.
MSGHOOK GetMouseMsgHook(void** context);
MSGHOOK RegisterKeyMsgHook(void* context, MSGHOOK hook);
