/*
 * Plays the files of Environment::m_mediaFiles one at a time behind a colour-key window and steps
 * through that list. Run registers the pictures, builds the window and calls Play, which hands the
 * file at m_mediaPos to the engine. Exit, rewind, forward and reversal pause the engine and
 * schedule a delayed call, which asks the engine to end with an action; OnUpdate turns the
 * reported action into the next position and another Play. Pause and keep act at once. The window
 * procedures are static and find their page through the window's additional data, while
 * m_flagPause and the replaced control procedures are shared by the whole class.
 */
#include "gui/Player.h"

#include "framework/api/api_types.h"
#include "framework/clock/clock.h"
#include "framework/helper/Debug.h"
#include "framework/settings/Environment.h"
#include "framework/tools/Tools.h"
#include "gui/KeepCopies.h"
#include "gui/MsgBox.h"
#include "gui/ScreenTimer.h"
#include "media/player/videoplay.h"
#include "minigui/control.h"
#include "minigui/minigui.h"
#include "recorder/device/Sound.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

namespace {
constexpr const char* kPath = "vexmora/gui/tuvo/Player";
constexpr int kDelayMs = 1000;
// Top edge of the button strip: 320 - 48 = 272, the same y as the buttons in s_dlgControls.
// DefDlgProc treats a tap at or below it differently, so the two must move together.
constexpr int kControlsTop = 272;
constexpr DWORD kPageStyle = WS_VISIBLE;
constexpr DWORD kButtonStyle = WS_VISIBLE | WS_CHILD | BS_PUSHBUTTON;
constexpr DWORD kStaticStyle = WS_VISIBLE | WS_CHILD | SS_LEFT;

constexpr const char* kExitImage = "./player/exit.bmp";
constexpr const char* kRewindImage = "./player/rewind.bmp";
constexpr const char* kPauseImage = "./player/pause.bmp";
constexpr const char* kForwardImage = "./player/forward.bmp";
constexpr const char* kKeepImage = "./player/keep.bmp";
constexpr const char* kReversalImage = "./player/reversal.bmp";
constexpr const char* kRecImage = "./player/rec.bmp";
constexpr const char* kFontImage = "./player/font.bmp";
constexpr const char* kTopImage = "./player/topbg.bmp";

// Bitmap finds a picture by name among the registered resources, so a picture the page draws has
// to be in this list. RegisterImages and UnRegisterImages both walk it, which keeps loading and
// releasing in step.
const char* const s_imgResource[] = {
    kExitImage, kRewindImage, kPauseImage, kForwardImage, kKeepImage,
    kReversalImage, "./player/play.bmp", kRecImage, kFontImage, kTopImage,
};

struct ButtonRow {
    int id;
    const char* image;
};
// The skin of each button. OnInitDialog stores the bare pointer in the window's attributes, so
// these names must outlive the window, as string literals do.
const ButtonRow kButtons[] = {
    {IDC_PLAYER_EXIT, kExitImage},         {IDC_PLAYER_REWIND, kRewindImage},
    {IDC_PLAYER_PAUSE, kPauseImage},       {IDC_PLAYER_FORWARD, kForwardImage},
    {IDC_PLAYER_KEEP, kKeepImage},         {IDC_PLAYER_REVERSAL, kReversalImage},
};

// Six buttons of 80 pixels fill the 480-pixel width: the last starts at 5 * 80 = 400. The captions
// are not seen, because ButtonProc paints from the skin alone.
CTRLDATA s_dlgControls[] = {
    DialogControl(CTRL_STATIC, kStaticStyle, 0, 0, 480, 25, IDC_PLAYER_TOP, "TOP"),
    DialogControl(CTRL_BUTTON, kButtonStyle, 0, 272, 80, 48, IDC_PLAYER_EXIT, "EXIT"),
    DialogControl(CTRL_BUTTON, kButtonStyle, 80, 272, 80, 48, IDC_PLAYER_REWIND, "REWIND"),
    DialogControl(CTRL_BUTTON, kButtonStyle, 160, 272, 80, 48, IDC_PLAYER_PAUSE, "PAUSE"),
    DialogControl(CTRL_BUTTON, kButtonStyle, 240, 272, 80, 48, IDC_PLAYER_FORWARD, "FORWARD"),
    DialogControl(CTRL_BUTTON, kButtonStyle, 320, 272, 80, 48, IDC_PLAYER_KEEP, ""),
    DialogControl(CTRL_BUTTON, kButtonStyle, 400, 272, 80, 48, IDC_PLAYER_REVERSAL, "REVERSAL"),
};

// The controls that a tap on the picture hides or shows as one group. A control added to
// s_dlgControls but not here would stay on screen over the video.
constexpr int kControlIds[] = {IDC_PLAYER_TOP,     IDC_PLAYER_EXIT, IDC_PLAYER_REWIND, IDC_PLAYER_PAUSE,
                               IDC_PLAYER_FORWARD, IDC_PLAYER_KEEP, IDC_PLAYER_REVERSAL};

// Number of equally high states stacked in a button's picture. ButtonProc divides the picture's
// height by it, so it must match the picture even where SkinRow never picks the last row, as with
// keep and reversal.
int RowCount(int id) {
    switch (id) {
    case IDC_PLAYER_PAUSE:
        return 4;
    case IDC_PLAYER_KEEP:
    case IDC_PLAYER_REVERSAL:
        return 3;
    default:
        return 2;
    }
}

// Cuts at the last slash of either kind: "/a/b/c.mp4" gives "c.mp4". A path without a slash comes
// back whole, and one that ends in a slash gives an empty name.
std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

CPlayer* PageOf(HWND hWnd) { return reinterpret_cast<CPlayer*>(GetWindowAdditionalData(hWnd)); }

// Both null and HWND_INVALID stand for "no window" here, so they are ruled out before the handle
// is looked up.
bool Alive(HWND hWnd) { return hWnd != 0 && hWnd != HWND_INVALID && IsWindow(hWnd); }

// Null for a null or empty name, and the callers then skip the drawing instead of failing.
const BITMAP* Bitmap(const char* name) {
    return name && *name ? static_cast<const BITMAP*>(GetResource(Str2Key(name))) : nullptr;
}
}  // namespace

// The procedures the controls had before OnInitDialog replaced them. ButtonProc and StaticProc
// pass on to them whatever they do not handle.
WNDPROC CPlayer::oldButtonProc = nullptr;
WNDPROC CPlayer::oldStaticProc = nullptr;
// Picks the pause button's picture. Atomic because laterCall_exit writes it from a delayed call's
// thread while the button may be painting on the main thread.
std::atomic<bool> CPlayer::m_flagPause{false};

CPlayer::CPlayer() {
    SetName("PLAYER");
    Environment::g_playerAlive = true;
    CScreenTimer::OnScreenUpdateTimer(false);
    oldButtonProc = nullptr;
    oldStaticProc = nullptr;
    m_PlayTime = 0;
    m_playPos = 0;
}

CPlayer::~CPlayer() {
    // The playback is told to end while the window still exists, and the window goes before the
    // pictures and fonts it paints with. Delayed calls still pending hold the old handle and find
    // through Alive that it has gone.
    Stop();
    if (Alive(m_hWnd)) {
        DestroyMainWindow(m_hWnd);
        MainWindowThreadCleanup(m_hWnd);
    }
    m_hWnd = HWND_INVALID;
    UnRegisterImages();
    if (m_BmpLogFont) DestroyLogFont(m_BmpLogFont);
    if (m_BmpFont) DestroyBMPFont(m_BmpFont);
    m_BmpLogFont = nullptr;
    m_BmpFont = nullptr;
    // Cleared after the window is destroyed, since the controls still pass their last messages
    // through these procedures.
    oldButtonProc = nullptr;
    oldStaticProc = nullptr;
    videoplay_deinit_vexmora(0);
    Environment::g_playerAlive = false;
}

int CPlayer::RegisterImages() { return RegisterImageList(kPath, s_imgResource); }

void CPlayer::UnRegisterImages() { UnregisterImageList(s_imgResource); }

void CPlayer::Run(int Parent) {
    RegisterImages();
    if (const BITMAP* glyphs = Bitmap(kFontImage)) {
        // The 13 glyphs run on from ".": the full stop, the slash, the ten digits and the colon,
        // which is just the set of characters StatusTexts prints. Another character in the status
        // bar would need a wider font picture.
        m_BmpFont = CreateBMPDevFont("bmp-player-rrncnn-10-11-ISO8859-1", glyphs, ".", 13, 10);
        if (m_BmpFont)
            m_BmpLogFont = CreateLogFont("bmp", "player", "ISO8859-1", 'r', 'r', 'n', 'c', 'n', 'n', 11, 0);
    }
    DLGTEMPLATE tmpl{};
    tmpl.dwStyle = kPageStyle;
    tmpl.x = 0;
    tmpl.y = 0;
    tmpl.w = 480;
    tmpl.h = 320;
    tmpl.caption = "PLAYER";
    tmpl.controlnr = static_cast<int>(sizeof s_dlgControls / sizeof s_dlgControls[0]);
    tmpl.controls = s_dlgControls;
    // Without a window nothing is played. The page object still exists and is deleted by its owner
    // as usual.
    if (RunPage(&tmpl, DefDlgProc, Parent) == HWND_INVALID) return;
    // Input stays off until MSG_SHOWWINDOW, or the end of a command, enables the window again.
    EnableWindow(m_hWnd, FALSE);
    Play(m_hWnd);
}

BOOL CPlayer::OnInitDialog(HWND hWnd) {
    for (const ButtonRow& row : kButtons) {
        HWND button = GetDlgItem(hWnd, row.id);
        WNDPROC old = SetWindowCallbackProc(button, ButtonProc);
        // The old procedure is stored unless it is already ButtonProc; otherwise ButtonProc would
        // pass messages on to itself without end.
        if (old != ButtonProc) oldButtonProc = old;
        // ButtonProc reads the picture's name back from this attribute each time it paints.
        SetWindowElementAttr(button, WE_ATTR_BUTTONSKIN, reinterpret_cast<DWORD>(row.image));
        SetWindowElementAttr(button, WE_ATTR_BKPICTURE, reinterpret_cast<DWORD>(row.image));
    }
    WNDPROC old = SetWindowCallbackProc(GetDlgItem(hWnd, IDC_PLAYER_TOP), StaticProc);
    if (old != StaticProc) oldStaticProc = old;
    GetParms(hWnd);
    return TRUE;
}

// Starts the file at m_mediaPos, or leaves the page when that index has run off the list. With
// three files, forward from 0 arrives here as -1: the position goes back to 0 and the page exits.
// Rewind from 2 arrives as 3, is put back to 2 and exits too. The exit is posted, so it runs as a
// command of its own after the current event has been handled.
void CPlayer::Play(HWND hWnd) {
    m_PlayTime = 0;
    m_playPos = 0;
    const int size = static_cast<int>(Environment::m_mediaFiles.size());
    int pos = Environment::m_mediaPos;
    if (pos < 0) {
        DBG_INFO(kPath, "Pos: %d", pos);
        Environment::m_mediaPos = 0;
        PostMessage(hWnd, MSG_COMMAND, IDC_PLAYER_EXIT, 0);
        return;
    }
    if (pos >= size) {
        DBG_INFO(kPath, "Pos: %d", pos);
        Environment::m_mediaPos = size - 1;
        PostMessage(hWnd, MSG_COMMAND, IDC_PLAYER_EXIT, 0);
        return;
    }
    const String& path = Environment::m_mediaFiles[static_cast<size_t>(pos)];
    // The status bar and the keep button take the current file from here, not from the list.
    Environment::m_mediaFile = path;
    Environment::m_playerExitLastPos = pos;
    DBG_INFO(kPath, "%d", pos);
    DBG_INFO(kPath, "%s", path.c_str());
    videoplay_init(path.c_str());
}

void CPlayer::Stop() { videoplay_exit_vexmora(VIDEOPLAY_ACTION_EXIT); }

void CPlayer::Pause() { videoplay_pause(); }

// The pause button sends the same videoplay_pause whatever the state, so this checks first and
// leaves a playback that is already paused alone.
void CPlayer::PauseIfPlaying() {
    if (is_videoplay_pause() == 0) videoplay_pause();
}

// Called from the main thread and from delayed calls, so the window may have gone by now. It marks
// the control for painting; ButtonProc or StaticProc does the drawing later.
void CPlayer::Repaint(HWND hWnd, int id) {
    if (!Alive(hWnd)) return;
    HWND control = GetDlgItem(hWnd, id);
    InvalidateRect(control, nullptr, TRUE);
}

void CPlayer::EnableButton(HWND hWnd, int id, bool enable) {
    if (!Alive(hWnd)) return;
    SendMessage(GetDlgItem(hWnd, id), BM_ENABLE, enable ? 1 : 0, 0);
}

BOOL CPlayer::OnCommand(HWND hWnd, int id, int nc) {
    // Code 0 is a click; other notifications are swallowed. The commands the page posts to itself
    // also carry 0 and so take the same path as a tap, click sound included.
    if (nc != 0) return TRUE;
    CSound::get()->Click();
    switch (id) {
    case IDC_PLAYER_EXIT:
        DBG_INFO(kPath, "IDC_PLAYER_EXIT");
        // Stays true until OnUpdate receives the engine's end event and clears it.
        Environment::g_boolPlayerExit = true;
        m_flagPause = false;
        PauseIfPlaying();
        Repaint(hWnd, IDC_PLAYER_PAUSE);
        Repaint(hWnd, IDC_PLAYER_EXIT);
        EnableButton(hWnd, IDC_PLAYER_EXIT, false);
        later(kDelayMs, true, laterCall_exit, hWnd);
        break;
    case IDC_PLAYER_REWIND:
        DBG_INFO(kPath, "IDC_PLAYER_REWIND");
        // The flag is cleared although the engine is about to be paused: the pause is just the
        // wait before the change of file, and the button should already show the picture for a
        // running playback.
        m_flagPause = false;
        Repaint(hWnd, IDC_PLAYER_PAUSE);
        Repaint(hWnd, IDC_PLAYER_REWIND);
        // Disabled until laterCall_rewind has asked for the change, so a second tap within the
        // delay cannot schedule another step.
        EnableButton(hWnd, IDC_PLAYER_REWIND, false);
        PauseIfPlaying();
        later(kDelayMs, true, laterCall_rewind, hWnd);
        break;
    case IDC_PLAYER_FORWARD:
        DBG_INFO(kPath, "IDC_PLAYER_FORWARD");
        m_flagPause = false;
        Repaint(hWnd, IDC_PLAYER_PAUSE);
        Repaint(hWnd, IDC_PLAYER_FORWARD);
        EnableButton(hWnd, IDC_PLAYER_FORWARD, false);
        PauseIfPlaying();
        later(kDelayMs, true, laterCall_forward, hWnd);
        break;
    case IDC_PLAYER_REVERSAL:
        m_flagPause = false;
        Repaint(hWnd, IDC_PLAYER_PAUSE);
        Repaint(hWnd, IDC_PLAYER_REVERSAL);
        EnableButton(hWnd, IDC_PLAYER_REVERSAL, false);
        PauseIfPlaying();
        later(kDelayMs, true, laterCall_reversal, hWnd);
        break;
    case IDC_PLAYER_PAUSE: {
        videoplay_pause();
        // The new state is read back from the engine instead of being flipped here, so the picture
        // follows what the engine really did.
        const int paused = is_videoplay_pause();
        printf("IDC_PLAYER_PAUSE : %d\n", paused);
        Environment::m_playerExitLastPos = Environment::m_mediaPos.load();
        m_flagPause = paused != 0;
        Repaint(hWnd, IDC_PLAYER_PAUSE);
        break;
    }
    case IDC_PLAYER_KEEP: {
        // The notice blocks on a thread of its own while this one waits: the page handles
        // nothing else meanwhile, and playback goes on.
        try {
            std::thread keeping([this, hWnd] { OnKeeping(hWnd); });
            keeping.join();
        } catch (const std::system_error& e) {
            // Reached when the thread cannot be started; no copy is made then, and the page
            // carries on.
            DBG_ERROR(kPath, "cannot keep: %s", e.what());
        }
        m_flagPause = false;
        Repaint(hWnd, IDC_PLAYER_PAUSE);
        Repaint(hWnd, IDC_PLAYER_KEEP);
        EnableButton(hWnd, IDC_PLAYER_KEEP, false);
        // Keeping does not touch the playback, so the flag is set again from the engine's own
        // state.
        m_flagPause = is_videoplay_pause() != 0;
        Repaint(hWnd, IDC_PLAYER_PAUSE);
        break;
    }
    case IDOK:
    case IDCANCEL:
        SendMessage(hWnd, MSG_CLOSE, 0, 0);
        break;
    default:
        break;
    }
    return TRUE;
}

int CPlayer::OnKeeping(HWND) {
    // One local copy serves both arguments below, so the path and the base name belong to the same
    // file.
    const std::string path = Environment::m_mediaFile.Get();
    printf("click keep file full path = %s\n", path.c_str());
    CKeepCopies::KeepNow(path, BaseName(path));
    CMsgBox::get()->Box("msgbox/keep_complete.bmp", true, MSGBOX_BOX, 5, MSGBOX_BTNNONE);
    return 1;
}

void CPlayer::OnUpdate(HWND hWnd, int event, unsigned long param) {
    switch (event) {
    case MSG_VIDEOPLAY_GETIC: {
        // The context is only read through the player, and only while it is still the
        // running playback's: this event may arrive after that playback has ended.
        int64_t us = 0;
        if (videoplay_get_duration(static_cast<intptr_t>(param), &us) != 0) return;
        // Microseconds become whole seconds, rounded down: 12900000 gives 12. A zero or negative
        // duration counts as 0.
        m_PlayTime = us > 0 ? static_cast<int>(us / 1000000) : 0;
        m_playPos = 0;
        InvalidateRect(GetDlgItem(hWnd, IDC_PLAYER_TOP), nullptr, FALSE);
        DBG_INFO(kPath, "duration: %d seconds", m_PlayTime);
        break;
    }
    case MSG_VIDEOPLAY_UPDATETIME:
        // Already in seconds, unlike the duration above.
        m_playPos = static_cast<int>(param);
        InvalidateRect(GetDlgItem(hWnd, IDC_PLAYER_TOP), nullptr, FALSE);
        DBG_INFO(kPath, "playtime: %d", m_playPos);
        break;
    case MSG_VIDEOPLAY_FILEERROR:
        DBG_INFO(kPath, "MSG_VIDEOPLAY_FILEERROR");
        CMsgBox::get()->Box("msgbox/corrupt.bmp", false, MSGBOX_BOX, 2, MSGBOX_BTNNONE);
        // After the notice a damaged file leaves the page by the same path as the exit button.
        PostMessage(hWnd, MSG_COMMAND, IDC_PLAYER_EXIT, 0);
        break;
    case MSG_VIDEOPLAY_EXIT: {
        const int action = static_cast<int>(param);
        // Read before the engine is shut down; the next position is worked out from this one
        // value.
        const int p = Environment::m_mediaPos;
        DBG_INFO(kPath, "MSG_VIDEOPLAY_EXIT: action: %d", action);
        Environment::g_boolPlayerExit = false;
        // The finished playback is released before Play starts the next one with videoplay_init.
        videoplay_deinit_vexmora(VIDEOPLAY_ACTION_QUIT);
        switch (action) {
        case VIDEOPLAY_ACTION_FORWARD:
            // Forward goes to the lower index and rewind to the higher one. Play does the range
            // check, so the value may lie one step outside the list for a moment.
            Environment::m_mediaPos = p - 1;
            Play(hWnd);
            break;
        case VIDEOPLAY_ACTION_REWIND:
            Environment::m_mediaPos = p + 1;
            Play(hWnd);
            break;
        case VIDEOPLAY_ACTION_REVERSAL:
            // The position is unchanged, so Play opens the file at the same index again.
            Play(hWnd);
            break;
        case VIDEOPLAY_ACTION_EXIT:
        case VIDEOPLAY_ACTION_QUIT:
            // An end that names no direction is treated as a press of forward, with its click and
            // its delay, so playback moves on to the next lower index.
            PostMessage(hWnd, MSG_COMMAND, IDC_PLAYER_FORWARD, 0);
            break;
        default:
            break;
        }
        break;
    }
    default:
        break;
    }
}

void CPlayer::StatusTexts(const char* baseName, int playPos, int playTime, char date[32], char time[32]) {
    // Zeroed first, so that fields strToTime leaves alone print from zero: 1900 for the year, 01
    // for the month and 00 for the day.
    struct tm stamp {};
    strToTime(baseName ? baseName : "", &stamp);
    snprintf(date, 32, "%04d.%02d.%02d/%02d:%02d:%02d", stamp.tm_year + 1900, stamp.tm_mon + 1, stamp.tm_mday,
             stamp.tm_hour, stamp.tm_min, stamp.tm_sec);
    // Minutes are not carried into hours. Position 75 of 3725 seconds prints "01:15/62:05".
    snprintf(time, 32, "%02d:%02d/%02d:%02d", playPos / 60, playPos % 60, playTime / 60, playTime % 60);
}

// The pause button has two pairs of rows: 0 and 1 while playing, 2 and 3 while paused, the odd one
// being pressed. Paused and pressed gives 2 + 1 = 3. Other buttons use rows 0 and 1 and ignore the
// paused state.
int CPlayer::SkinRow(int id, bool pressed, bool paused) {
    if (id == IDC_PLAYER_PAUSE) return (paused ? 2 : 0) + (pressed ? 1 : 0);
    return pressed ? 1 : 0;
}

void CPlayer::OnStatusPaint(HWND hStatic) {
    char date[32], time[32];
    const std::string name = BaseName(Environment::m_mediaFile.Get());
    StatusTexts(name.c_str(), m_playPos, m_PlayTime, date, time);
    HDC hdc = BeginPaint(hStatic);
    if (const BITMAP* top = Bitmap(kTopImage)) FillBoxWithBitmap(hdc, 0, 0, 0, 0, top);
    if (const BITMAP* rec = Bitmap(kRecImage)) FillBoxWithBitmap(hdc, 0, 0, 0, 0, rec);
    // Transparent text keeps the bar's picture visible between the glyphs.
    SetBkMode(hdc, BM_TRANSPARENT);
    if (m_BmpLogFont) SelectFont(hdc, m_BmpLogFont);
    RECT left = {30, 0, 240, 24};
    DrawText(hdc, date, -1, &left, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
    RECT right = {360, 0, 480, 24};
    DrawText(hdc, time, -1, &right, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
    EndPaint(hStatic, hdc);
}

void CPlayer::ShowControls(HWND hWnd, bool show) {
    for (int id : kControlIds) ShowWindow(GetDlgItem(hWnd, id), show ? SW_SHOW : SW_HIDE);
}

// The bar stands for the whole group, since ShowControls switches all the controls together.
void CPlayer::OnToggleControl(HWND hWnd) { ShowControls(hWnd, !IsWindowVisible(GetDlgItem(hWnd, IDC_PLAYER_TOP))); }

int CPlayer::DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    // Null until the window has been given its page; such early messages go to the default
    // procedure.
    CPlayer* page = PageOf(hWnd);
    if (!page) return DefaultDialogProc(hWnd, message, wParam, lParam);
    switch (message) {
    case MSG_LBUTTONUP:
        // The high word is the y coordinate. A tap in the button strip brings the controls back
        // but never hides them, so a near miss between buttons does not make them vanish; a tap
        // higher up toggles them.
        if (HIWORD(lParam) >= kControlsTop)
            page->ShowControls(hWnd, true);
        else
            page->OnToggleControl(hWnd);
        break;
    case MSG_CLOSE:
        SendMessage(GetDesktopHandle(), MSG_DESKTOP_CLOSE_DIALOG, 0, ID_MENU_DIALOG);
        SetColorKey(0, m_bkColor);
        return 0;
    case MSG_SHOWWINDOW: {
        const int parent = static_cast<int>(GetWindowAdditionalData2(hWnd));
        // The page that asked is closed now that this one is shown. A parent of 0 means there is
        // no page to close.
        if (parent) SendMessage(GetDesktopHandle(), MSG_DESKTOP_CLOSE_DIALOG, 0, static_cast<LPARAM>(parent));
        SetColorKey(1, m_bkColor);
        EnableWindow(hWnd, TRUE);
        break;
    }
    // No erasing, because MSG_PAINT below covers the full 480 x 320 area itself.
    case MSG_ERASEBKGND:
        return 0;
    case MSG_PAINT: {
        HDC hdc = BeginPaint(hWnd);
        // The whole page is filled with the key colour, which SetColorKey switched on when the
        // page was shown.
        SetBrushColor(hdc, static_cast<gal_pixel>(m_bkColor.load()));
        FillBox(hdc, 0, 0, 480, 320);
        EndPaint(hWnd, hdc);
        return 0;
    }
    case MSG_COMMAND:
        // The window takes no input while a command runs, which for keep lasts as long as its
        // notice.
        EnableWindow(hWnd, FALSE);
        page->OnCommand(hWnd, static_cast<int>(LOWORD(wParam)), static_cast<int>(HIWORD(wParam)));
        EnableWindow(hWnd, TRUE);
        return 0;
    case MSG_INITDIALOG:
        page->OnInitDialog(hWnd);
        return 0;
    case MSG_VIDEOPLAYER_INFO:
        page->OnUpdate(hWnd, static_cast<int>(wParam), static_cast<unsigned long>(lParam));
        return 0;
    default:
        break;
    }
    return DefaultDialogProc(hWnd, message, wParam, lParam);
}

int CPlayer::ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case MSG_ERASEBKGND:
        return 0;
    case MSG_PAINT: {
        HDC hdc = BeginPaint(hWnd);
        const char* name = reinterpret_cast<const char*>(GetWindowElementAttr(hWnd, WE_ATTR_BUTTONSKIN));
        if (const BITMAP* skin = Bitmap(name)) {
            const int id = GetDlgCtrlID(hWnd);
            // For a pause picture 192 pixels high, 192 / 4 = 48 per row, so row 3 is copied from y
            // = 144.
            const int rowHeight = static_cast<int>(skin->bmHeight) / RowCount(id);
            const int row = SkinRow(id, IsPushed(hWnd), m_flagPause);
            RECT client;
            GetClientRect(hWnd, &client);
            FillBoxWithBitmapPart(hdc, 0, 0, RECTW(client), rowHeight, 0, 0, skin, 0, row * rowHeight);
        }
        EndPaint(hWnd, hdc);
        return 0;
    }
    default:
        break;
    }
    return oldButtonProc ? oldButtonProc(hWnd, message, wParam, lParam)
                         : DefaultControlProc(hWnd, message, wParam, lParam);
}

int CPlayer::StaticProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case MSG_ERASEBKGND:
        return 0;
    case MSG_PAINT:
        // The control's parent is the page's window, which carries the page pointer. Without a
        // page the old procedure paints.
        if (CPlayer* page = PageOf(GetParent(hWnd))) {
            page->OnStatusPaint(hWnd);
            return 0;
        }
        break;
    default:
        break;
    }
    return oldStaticProc ? oldStaticProc(hWnd, message, wParam, lParam)
                         : DefaultControlProc(hWnd, message, wParam, lParam);
}

// The delayed calls belong to their page: once its window has gone they do nothing, so a
// late call never ends another page's playback nor touches a window that no longer exists.

void CPlayer::laterCall_rewind(HWND hWnd) {
    if (!Alive(hWnd)) return;
    videoplay_exit_vexmora(VIDEOPLAY_ACTION_REWIND);
    Repaint(hWnd, IDC_PLAYER_REWIND);
    EnableButton(hWnd, IDC_PLAYER_REWIND, true);
}

void CPlayer::laterCall_forward(HWND hWnd) {
    if (!Alive(hWnd)) return;
    videoplay_exit_vexmora(VIDEOPLAY_ACTION_FORWARD);
    Repaint(hWnd, IDC_PLAYER_FORWARD);
    EnableButton(hWnd, IDC_PLAYER_FORWARD, true);
}

void CPlayer::laterCall_reversal(HWND hWnd) {
    if (!Alive(hWnd)) return;
    // The engine is asked to reverse unless its action reads -1. The button is given back in
    // either case.
    if (is_videoplay_action() != -1) {
        PauseIfPlaying();
        videoplay_exit_vexmora(VIDEOPLAY_ACTION_REVERSAL);
    }
    Repaint(hWnd, IDC_PLAYER_REVERSAL);
    EnableButton(hWnd, IDC_PLAYER_REVERSAL, true);
}

void CPlayer::laterCall_exit(HWND hWnd) {
    if (!Alive(hWnd)) return;
    m_flagPause = false;
    // Paused a second time because the pause button stays usable during the delay and may have set
    // the playback going again.
    PauseIfPlaying();
    videoplay_exit_vexmora(VIDEOPLAY_ACTION_EXIT);
    // The desktop opens the browser here, with the player as the page that asked. That may end
    // this window, which is why the two calls after it check the handle again.
    SendMessage(GetDesktopHandle(), MSG_DESKTOP_CREATE_DIALOG, ID_PLAYER_DIALOG, ID_BROWSER_DIALOG);
    Repaint(hWnd, IDC_PLAYER_EXIT);
    EnableButton(hWnd, IDC_PLAYER_EXIT, true);
}

void CPlayer::laterCall_keep(HWND hWnd) {
    Repaint(hWnd, IDC_PLAYER_PAUSE);
    Repaint(hWnd, IDC_PLAYER_KEEP);
    EnableButton(hWnd, IDC_PLAYER_KEEP, true);
}
