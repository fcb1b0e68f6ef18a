#pragma once
// The base of every screen of the user interface: the live-view desktop, the message box and
// every page. It holds the page's name and window, the process-wide handles of the desktop and
// of the window in front, the colour-key colour of the UI layer, option stepping and the
// owner-drawn option buttons, and the page skeleton (create, show, command and close) that the
// pages share. Everything runs on the thread that owns the page's window, normally the main
// thread; the static handles may be read from any thread.

#include "gui/GUIMessages.h"
#include "minigui/gdi.h"
#include "minigui/window.h"

#include <atomic>
#include <string>

// The glyph layout of an option button.
enum ITEMPOS {
    ITEMPOS_2ITEM = 0,
    ITEMPOS_3ITEM = 1,
    ITEMPOS_4ITEM = 2,
    ITEMPOS_SENITEM = 3,
    ITEMPOS_SYSITEM = 4,
};

// The resources' only language and its folder under /vexmora/res/.
constexpr int LANGUAGE_KO = 0;
constexpr int kCommonImageCount = 23;
constexpr int kDtFormatCentred = DT_CENTER | DT_VCENTER | DT_SINGLELINE;   // 0x25

// One control of a page's dialog template.
CTRLDATA DialogControl(const char* cls, DWORD style, int x, int y, int w, int h, int id, const char* caption);

class CMenuBase {
public:
    CMenuBase() = default;
    virtual ~CMenuBase() = default;
    CMenuBase(const CMenuBase&) = delete;
    CMenuBase& operator=(const CMenuBase&) = delete;

    virtual BOOL OnInitDialog(HWND hWnd);
    virtual BOOL OnCommand(HWND hWnd, WPARAM wParam, LPARAM lParam);
    // MSG_COMMAND and MSG_INITDIALOG go to the two above and then to the kit's dialog
    // procedure; MSG_CLOSE ends the dialog with 2.
    virtual int DlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    virtual void GetParms(HWND hWnd);
    virtual void SetParms(HWND hWnd);
    // Steps (manual < 0) or sets the option of control id and returns the new index: past the
    // last value it wraps to the first; a control without values keeps 0.
    virtual int UpdateParams(HWND hWnd, int id, int manual);
    virtual int RegisterImages();
    virtual void UnRegisterImages();

    void SetName(const char* name);   // a null name is ignored
    const char* GetName() const { return m_myName.c_str(); }
    HWND GetHandle() const { return m_hWnd; }

    static void SetActiveHandle(HWND hWnd) { m_hActive = hWnd; }
    static HWND GetActiveHandle() { return m_hActive; }
    static void SetDesktopHandle(HWND hWnd) { m_hDesktop = hWnd; }
    // The live-view desktop's window; HWND_INVALID until the desktop's creation sets it.
    static HWND GetDesktopHandle() { return m_hDesktop; }

    // The language folder of the resources, "ko". A stored language other than Korean is put
    // back to it in the NAND record, which is then saved.
    static const char* GetLanguageStr();

    // Paints an option button (the kit's paint message of a page's button procedure): the
    // half of its skin for its state, then its label and value glyphs in font by pos.
    static void OnPaintButton(HWND hWnd, PLOGFONT font, ITEMPOS pos);
    // Paints the half of a button's skin (WE_ATTR_BUTTONSKIN) for its pushed state.
    static void PaintSkin(HWND hWnd);
    // Gives a button a skin image (both skin attributes) and the given procedure; the kit's own
    // procedure is kept once in oldButtonProc for the procedures to chain to.
    static void SkinButton(HWND button, const char* image, WNDPROC proc);
    // A page's button procedure: the skin for the paint message, the kit's for the rest.
    static int SkinButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static bool IsPushed(HWND button);

    static std::atomic<unsigned long> m_bkColor;   // the UI colour key, 0x2926 once the desktop runs
    static WNDPROC oldButtonProc;

protected:
    // Registers every named picture, logging under path each that fails; -1 if any failed. The
    // others stay registered, so that a page opens with what it has.
    static int RegisterImageList(const char* path, const char* const* names, int count);
    static void UnregisterImageList(const char* const* names, int count);
    template <int N>
    static int RegisterImageList(const char* path, const char* const (&names)[N]) {
        return RegisterImageList(path, names, N);
    }
    template <int N>
    static void UnregisterImageList(const char* const (&names)[N]) {
        UnregisterImageList(names, N);
    }
    // Registers the named pictures in order up to the first that fails, which is logged under
    // path: 1 when all are registered, else 0 (those before it stay registered).
    static int RegisterImagesInOrder(const char* path, const char* const* names, int count);
    template <int N>
    static int RegisterImagesInOrder(const char* path, const char* const (&names)[N]) {
        return RegisterImagesInOrder(path, names, N);
    }

    // The page skeleton. RunPage creates the page's window from its template (the object as
    // additional data, the desktop as owner, proc as procedure) and keeps the parent page id as
    // the window's second additional data. A refused window is logged ("create dialog error")
    // and left as HWND_INVALID in m_hWnd.
    HWND RunPage(PDLGTEMPLATE tmpl, WNDPROC proc, int parent);
    // The messages every page handles alike; a page's procedure calls it with its object.
    // MSG_SHOWWINDOW asks the desktop to delete the parent page, MSG_COMMAND runs OnCommand
    // with the page disabled, MSG_CLOSE asks the desktop to close (ClosePage).
    static int PageProc(CMenuBase* page, HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    // A page's command (id, notification code); the click sound is the page's to play.
    virtual BOOL OnCommand(HWND hWnd, int id, int nc);
    virtual int OnCreatePage(HWND) { return 0; }
    virtual void OnPaint(HWND, HDC) {}
    // The close request of MSG_CLOSE: most pages send (0, 101), the menu and the factory page
    // (100, their own id).
    virtual void ClosePage(HWND hWnd);
    virtual bool ErasesBackground() const { return false; }

    std::string m_myName;
    int m_Selected = 0;
    HWND m_hWnd = 0;

private:
    static std::atomic<HWND> m_hDesktop;
    static std::atomic<HWND> m_hActive;
};

// Switches the colour key of the UI layer: where the UI paints rgb565 while it is on, the video
// layer shows. A refusal of the frame buffer is logged ("rkfb_set_color_key error").
void SetColorKey(int enable, unsigned long rgb565);

// The common skin images: their names until RegisterCommonImages, then their full paths.
char* getCommImageName(int index);   // 0..22; null outside
// Registers the 23 common images by full path; 1, or 0 at the first that fails (logged).
int RegisterCommonImages();
