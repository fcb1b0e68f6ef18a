#pragma once
// The browser page (119): lists the recordings of the card newest first, four to a page,
// under six folder tabs (two of them with a box of sub-folders), and opens the player page
// on the file whose row is tapped. Back from the player it shows the page of the file played
// last with a mark on that row, once. The recording folders' lists are the file-system
// manager's, read under its lock; the keep folder is read from the folder itself.
// The page lives on the main thread; the paging buttons' re-enable calls run on threads of
// their own and do nothing once the page's window has gone.

#include "gui/MenuBase.h"

#include <atomic>
#include <string>

constexpr int IDC_BROWSER_EXIT = 2249;
constexpr int IDC_BROWSER_PPREV = 2250;
constexpr int IDC_BROWSER_PREV = 2251;
constexpr int IDC_BROWSER_PAGE = 2252;
constexpr int IDC_BROWSER_NEXT = 2253;
constexpr int IDC_BROWSER_NNEXT = 2254;
constexpr int IDC_BROWSER_ITEM_00 = 2255;
constexpr int IDC_BROWSER_ITEM_03 = 2258;
constexpr int IDC_BROWSER_ALL = 2259;
constexpr int IDC_BROWSER_DRV = 2260;
constexpr int IDC_BROWSER_PRK = 2261;
constexpr int IDC_BROWSER_EVT = 2262;
constexpr int IDC_BROWSER_CAM = 2263;
constexpr int IDC_BROWSER_KEEP = 2264;
constexpr int IDC_BROWSER_DIRBOX_BTN00 = 2265;
constexpr int IDC_BROWSER_DIRBOX_BTN01 = 2266;
constexpr int IDC_BROWSER_DIRBOX_BTN02 = 2267;

// The lists a tab or a sub-folder shows; 10 to 15 are the storage folder types.
enum BrowserFolderID {
    FOLDER_ID_ALL = 0,
    FOLDER_ID_PARK_ALL = 17,
    FOLDER_ID_EVENT_ALL = 18,
    FOLDER_ID_EVENT_DRIVE = 19,
    FOLDER_ID_EVENT_PARK = 20,
};

enum BROWSER_FONT { BROWSER_FONT_NORMAL = 0, BROWSER_FONT_PRESSED, BROWSER_FONT_PAGE, BROWSER_FONT_MAX };

class CBrowser : public CMenuBase {
public:
    explicit CBrowser(int Parent);
    ~CBrowser() override;

    BOOL OnInitDialog(HWND hWnd) override;
    void GetParms(HWND) override {}
    void SetParms(HWND) override {}
    int RegisterImages() override;
    void UnRegisterImages() override;
    using CMenuBase::OnCommand;
    BOOL OnCommand(HWND hWnd, int id, int nc) override;

    // Lists every folder and creates the page's window on the desktop (disabled).
    void Run(int Parent);

    // Fills Environment::m_mediaFiles with a folder list (emptied first when reset), newest
    // first: hidden files, ".pre" names and, with time-lapse recording off, the time-lapse
    // folder are left out.
    static void GetFiles(bool reset, int type);
    // The keep folder's files, newest first, hidden ones left out.
    static void GetKeepFiles();
    void UpdateFunctions(HWND hWnd, int tab, int type);
    void DirBoxShowWindow(HWND hWnd, int nID, int iCmdShow);
    bool isDirBoxVisible() const;
    void UpdateItems(HWND hWnd);
    // The texts of a row of the page shown: false for an empty row. The stamp is what the
    // name's time text gives; a name too short to hold the camera count counts one camera.
    static bool getParsedString(int row, int* channels, char* date, char* time);
    // The page counter's text for a list position and size.
    static void PageText(int pos, int size, char text[16]);

    static int DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static int ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static int ListButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static int StaticProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);

    static WNDPROC oldButtonProc;
    static WNDPROC oldStaticProc;
    static std::atomic<bool> m_browsertimer;
    static std::atomic<int> m_LastFolderCmd;
    static std::atomic<bool> m_FlagPlayerExit;
    static std::atomic<int> m_playerSelectPage;

private:
    void OnPaintItem(HWND hWnd, int id, HDC hdc);
    void OnPaintPage(HWND hWnd, HDC hdc);
    int CreateBmpLogFont();
    void DestroyBmpLogFont();
    void Page(HWND hWnd, int id, int position);
    static void SetPressed(HWND hWnd, int id, bool pressed);
    static void laterCall_pageButton(HWND hWnd, int id);

    DEVFONT* m_BmpFont[BROWSER_FONT_MAX] = {};
    PLOGFONT m_BmpLogFont[BROWSER_FONT_MAX] = {};
    int m_DirID;
};
