#pragma once
// The live-view desktop: the first and only main window of the windowing kit in the process.
// The cameras' pictures lie in the display layers beneath its UI layer and show wherever it
// paints the colour-key colour. It carries the title bar, the status window and the quick
// bar, owns one object per page, and receives every framework event that reaches the GUI as
// MSG_DESKTOP_PROCESS, which it turns into pop-ups, format and power-off requests to the main
// task and the answers to drive, park and menu.
// Construction, Create, the create handler and every window procedure run on the main thread
// (Create builds the window, whose create handler runs the start-up checks and ends by
// starting the main task); Send is the one member the GUI task's thread calls. The format
// prompts run on threads of their own while the main thread waits for them; delayed calls run
// on detached threads and do nothing once the desktop window is gone.

#include "gui/MenuBase.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <vector>

#include "framework/base/String.h"
#include "recorder/device/Adas.h"

enum QDESKTOP_FONT {
    QDESKTOP_FONT_TOPBAR = 0,
    QDESKTOP_FONT_GPS,
    QDESKTOP_FONT_ASCII,
    QDESKTOP_FONT_HOUR,
    QDESKTOP_FONT_MINUTE,
    QDESKTOP_FONT_INFO,
    QDESKTOP_FONT_MAX,
};

// The display layout (SysStatus.dtStatus).
enum QDESKTOP_STATUS {
    QDESKTOP_STATUS_PIP_FRONT = 0,
    QDESKTOP_STATUS_FRONT,
    QDESKTOP_STATUS_REAR,
    QDESKTOP_STATUS_CLOCK,
    QDESKTOP_STATUS_MAX,
};

enum ADAS_CATION { ADAS_NONE = 0, ADAS_CATION_LDWS, ADAS_CATION_FCWS, ADAS_CATION_FVDW, ADAS_CATION_LDWS_RIGHT };

enum ENUM_SDCARD_FORMAT_MODE { NORMAL = 0, EXFAT_FIND, AUTO_VFAT, RATIO_RECOVERY };

// Children of the desktop and its timers.
constexpr int IDC_DESKTOP_TITLEWND = 2249;
constexpr int IDC_DESKTOP_QUICK_WIDEWND = 2250;
constexpr int IDC_DESKTOP_STATUSWND = 2251;
constexpr int IDC_QUICK_QUICK = 2252;
constexpr int IDC_QUICK_MENU = 2253;
constexpr int IDC_QUICK_PARK = 2254;
constexpr int IDC_QUICK_WIFI = 2255;
constexpr int IDC_QUICK_MIC = 2256;
constexpr int IDC_QUICK_REC = 2257;
constexpr int IDT_DESKTOP_STATUS = 2258;
constexpr int IDT_DESKTOP_ADAS = 2259;

// Posted to the desktop by the router: deletes the pages closed meanwhile, each after the
// handler that closed it has returned.
constexpr int MSG_DESKTOP_RELEASE_PAGES = MSG_USER + 0x129;

// The parking alert's record: event and motion times of a parking period.
struct QParkAlert {
    bool flag = false;
    time_t start = 0;
    time_t end = 0;
    int ignore = 0;
    std::vector<long> e;
    std::vector<long> m;
};

class CQDesktop : public CMenuBase {
public:
    CQDesktop();
    ~CQDesktop() override;

    // Builds the resources, the fonts and the main window (whose create handler runs the rest
    // of the start-up). 0, or -1 when the window cannot be made.
    int Create();
    HWND GetHandle() const { return GetDesktopHandle(); }
    // The GUI task's thread: posts MSG_DESKTOP_PROCESS with the event and its packed arguments.
    // The post's result; never blocks.
    int Send(int message, intptr_t p2, intptr_t p3);
    // The packing: p2 whole for 58, 75, 76, 88, 89 and 94; else p3's and p2's low 16 bits.
    static LPARAM PackArguments(int message, intptr_t p2, intptr_t p3);
    // Destroys the window and frees the images and fonts.
    void Destroy();

    static int WinProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static int StaticProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static int ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);

    // Steps of the creation.
    void InitCreateInfo();
    int CreateBmpLogFont();
    void DestoryBmpLogFont();
    int RegisterImages() override;
    void UnRegisterImages() override;
    int OnCreate(HWND hWnd, WPARAM wParam, LPARAM lParam);
    void OnCreateWndGroup(HWND hWnd);
    void OnCreateQuickWnd(HWND hQuick);
    int guiPrepare();
    // Whether a firmware image's path names the Korean image: longer than 34 characters, with
    // "KO.img" as its fourth "_"-separated piece.
    static bool IsKoreanFirmwareName(const char* path);

    // Event dispatch and operating modes.
    int OnProcess(WPARAM wParam, LPARAM lParam);
    void OnOperChanged();
    void OnVideoStart(WPARAM wParam, LPARAM lParam);
    void OnVideoStop(WPARAM wParam, LPARAM lParam);
    void BufferReady(int status, int bootComplete);
    int OnFileNewNotify(int status);

    // Painting: screens, title bar, status, quick bar and overlays.
    void OnPaint(HWND hWnd, HDC hdc) override;
    void OnStaticPaint(HWND hWnd);
    void OnButtonPaint(HWND hWnd);
    void OnTimer(HWND hWnd, int id);
    void OnClockPaint(HDC hdc);
    void OnAdasPaint(HDC hdc);
    void OnMonitorPaint(HDC hdc);
    // Takes the driver-assistance result and turns its boxes' sizes into right and bottom. 0.
    int OnUpdateAdas();

    // Quick-bar commands, taps, layout and page switching.
    using CMenuBase::OnCommand;
    BOOL OnCommand(HWND hWnd, int id, int nc) override;
    void OnButtonUp(WPARAM wParam, LPARAM lParam);
    void OnLButtonUp(int posx, int posy);
    void UpdateDtStatus(bool isTimer);
    void setDtWindows(bool show);
    int OnGotoOtherPage(int parentPage, int targetPage);
    int OnCreateDialog(HWND hWnd, WPARAM wParam, LPARAM lParam);
    int OnCloseDialog(HWND hWnd, WPARAM wParam, LPARAM lParam);
    void ReleaseClosedPages();

    // Parking alerts, LEDs and LCD timers; keep copies of high collisions.
    void OnParkDisplayUp();
    void OnThermalDisplayUp();
    void ParkDisplayStart();
    void OnThermalLcd(WPARAM wParam, LPARAM lParam);
    void OnLcdNormal(WPARAM wParam, LPARAM lParam);
    void OnDualSave(WPARAM wParam, LPARAM lParam);
    void LedControl();
    // Appends the high collision's recording to the pending keep copies.
    void QueueHighCollisionCopy();
    // The parking-alert record: 0 arm, 1 mark (an event when opt), 2 finish.
    int SetParkAlert(int mode, bool opt);
    int GetParkAlert(long end);

    // Delayed calls: each runs on a detached thread and does nothing once the desktop window
    // it was scheduled for is gone.
    static void laterCall_motionAndEvent(HWND hDesktop);
    static void laterCall_Lcd_On(HWND hDesktop);
    static void laterCall_Lcd_Off(HWND hDesktop);
    static void laterCall_Lcd_Delay_Off(HWND hDesktop);
    static void laterCall_Thermal_Lcd_Delay_Off(HWND hDesktop);
    static void laterCall_Leds(HWND hDesktop);
    static void laterCall_allLedsOff(HWND hDesktop);
    static void laterCall_powerKey(HWND hDesktop);
    static void laterCall_GotoBrowser(HWND hDesktop);

    // The calibration and factory pages' share of the events (their pages hold them).
    void OnCalibBufferReady(int status);
    void HandCalibTheReadiness();
    void OnCalibProcess(WPARAM wParam, LPARAM lParam);
    void OnFactoryProcess(WPARAM wParam, LPARAM lParam);

    static void QDesktopPrintMsg(char* str, int val);
    // Runs cmd through the shell with its output read; 1 when it printed anything, else -1.
    static int cmd_runapp(char* cmd);

    // The page last asked for; 100 after a return to the live view.
    static std::atomic<int> m_DlgID;
    static WNDPROC oldStaticProc;

    // The state, read by the handlers of the later parts and by tests.
    QParkAlert m_ParkAlert;
    std::atomic<int> m_AdasCation{ADAS_NONE};
    adas_process_output m_adasProcess{};   // main thread: the last result, boxes as right/bottom
    int m_channel = 1;
    std::atomic<bool> m_flagSDCardFormatter{false};
    std::atomic<bool> m_flagSDCardExFat{false};
    std::atomic<int> m_sdcard_formatstart_mode{NORMAL};
    std::atomic<bool> m_flagGps{false};
    std::atomic<bool> m_flag_Touch_ToPark{false};
    std::atomic<bool> m_flag_thermalLCD_touchLock{false};
    std::atomic<bool> m_firstFlagParkTouchUp{false};
    std::atomic<bool> m_flagQuickbar{false};
    std::atomic<bool> m_flagSdcardAllocationError{false};
    std::atomic<bool> m_flagParkReady{false};
    std::atomic<bool> m_flagShutdownLeds{false};
    bool m_statusBlink = false;   // main thread: the status window's picture every other paint

    // One object per page while it exists (the page classes come with their pages).
    CMenuBase* m_pMenu = nullptr;
    CMenuBase* m_pSystem = nullptr;
    CMenuBase* m_pTime = nullptr;
    CMenuBase* m_pDisplay = nullptr;
    CMenuBase* m_pTouch = nullptr;
    CMenuBase* m_pPark = nullptr;
    CMenuBase* m_pSens = nullptr;
    CMenuBase* m_pWifi = nullptr;
    CMenuBase* m_pUISound = nullptr;
    CMenuBase* m_pCamera = nullptr;
    CMenuBase* m_pCameraFps = nullptr;
    CMenuBase* m_pCameraQ = nullptr;
    CMenuBase* m_pCameraIsp = nullptr;
    CMenuBase* m_pCameraCif = nullptr;
    CMenuBase* m_pOmplar = nullptr;
    CMenuBase* m_pCameraUvc = nullptr;
    CMenuBase* m_pInfo = nullptr;
    CMenuBase* m_pSDCard = nullptr;
    CMenuBase* m_pPlayer = nullptr;
    CMenuBase* m_pBrowser = nullptr;
    CMenuBase* m_pAdasMain = nullptr;
    CMenuBase* m_pAdasBasic = nullptr;
    CMenuBase* m_pAdasSpecial = nullptr;
    CMenuBase* m_pCalib = nullptr;
    // While the calibration page opens (its start notice runs the loop before the page is
    // in its slot), the buffers' readiness is kept for it: -1 none came, else the status.
    // The page gets it, or the readiness already known, once it is in its slot.
    bool m_CalibOpening = false;
    int m_CalibReadyHeld = -1;
    CMenuBase* m_pManufacture = nullptr;
    std::vector<CMenuBase*> m_closedPages;   // main thread: closed, deleted at the next release

    DEVFONT* m_BmpFont[QDESKTOP_FONT_MAX] = {};
    PLOGFONT m_BmpLogFont[QDESKTOP_FONT_MAX] = {};
    MAINWINCREATE m_hCreateInfo{};

    // The pending keep copies are CKeepCopies' (gui/KeepCopies.h), which outlive the desktop.

private:
    int WinProc0(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    int StaticProc0(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    int ButtonProc0(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static CQDesktop* FromParent(HWND hWnd);

    HWND Child(int id) const;
    void ShowChild(int id, bool show);
    // Start-up checks of the create handler.
    void ShutdownWithoutParking();
    int CheckFirmwareImage();
    void ResetSettings();

    // The format prompts; each runs on a thread of its own while the main thread waits.
    void RunAndWait(void (CQDesktop::*step)());
    void FormatConfirm();
    void InitFailure();
    void OnFormatChosen(bool confirmed, bool armTimer);
    void OnBoxThenPowerOff(const char* image, int reason);

    static void laterCall_Gps_start(HWND hDesktop);
    // The desktop a delayed call was scheduled for, while its window still exists. Callers
    // hold s_DelayedCalls, which Destroy takes around the window's end, so the object cannot
    // go while a delayed call uses it.
    static CQDesktop* Alive(HWND hDesktop);
    static std::mutex s_DelayedCalls;

    void ScheduleLeds(int mode, int* lastMode);
    void PaintDriveScreen(HDC hdc, bool debugText);
    void PaintParkScreen(HDC hdc);
    void PaintTitle(HWND hWnd, HDC hdc);
    void PaintStatus(HDC hdc);
    void ApplyCameraLayout(int layout);
    void ToggleSetting(int id);
    void OnQuickMenu();
    void OnQuickRec();
    void OnQuickWifi();
    CMenuBase** PageSlot(int id);
    CMenuBase* NewPage(int id, int parent);
};
