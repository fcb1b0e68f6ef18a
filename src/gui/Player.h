#pragma once
// The player page (118): plays one recording of the browser's list full screen. The video
// is the file player's, in the video layer; the page is a window of the colour-key colour
// over it with a status bar on top and six buttons at the bottom, which a tap on the
// picture hides or shows. Every button press is acted on a second later by a delayed call,
// the pressed button disabled meanwhile; the engine's events come from the desktop as
// MSG_VIDEOPLAYER_INFO, and the page returns to the browser when the user leaves or the list
// is exhausted.
// The page lives on the main thread; its delayed calls run on threads of their own and do
// nothing to a window that has gone. The browser's list (Environment::m_mediaFiles) is read
// on the main thread only.

#include "gui/MenuBase.h"

#include <atomic>
#include <cstdint>
#include <string>

constexpr int IDC_PLAYER_EXIT = 2249;
constexpr int IDC_PLAYER_REWIND = 2250;
constexpr int IDC_PLAYER_PAUSE = 2251;
constexpr int IDC_PLAYER_FORWARD = 2252;
constexpr int IDC_PLAYER_KEEP = 2253;
constexpr int IDC_PLAYER_REVERSAL = 2254;
constexpr int IDC_PLAYER_TOP = 2255;

class CPlayer : public CMenuBase {
public:
    CPlayer();
    ~CPlayer() override;

    BOOL OnInitDialog(HWND hWnd) override;
    void GetParms(HWND) override {}
    void SetParms(HWND) override {}
    int RegisterImages() override;
    void UnRegisterImages() override;
    using CMenuBase::OnCommand;
    BOOL OnCommand(HWND hWnd, int id, int nc) override;

    // Creates the page's window on the desktop (disabled) and starts playing the list's
    // file at Environment::m_mediaPos; Parent is the page that asked for this one.
    void Run(int Parent);
    void Play(HWND hWnd);
    void Stop();
    void Pause();
    // The engine's events: 88 the opened context, 76 the second played, 89 a file error,
    // 75 the end of a playback with its action.
    void OnUpdate(HWND hWnd, int event, unsigned long param);
    // Keeps a copy of the playing file in the keep folder and shows the notice (blocking,
    // on the calling thread). 1.
    int OnKeeping(HWND hWnd);

    static int DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static int ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static int StaticProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);

    // The status bar's two texts for a file's base name and the play position and duration in
    // seconds: the name's stamp "%04d.%02d.%02d/%02d:%02d:%02d" and "%02d:%02d/%02d:%02d".
    static void StatusTexts(const char* baseName, int playPos, int playTime, char date[32], char time[32]);
    // The row of a button's skin for its state.
    static int SkinRow(int id, bool pressed, bool paused);

    int PlayPos() const { return m_playPos; }
    int PlayTime() const { return m_PlayTime; }

    static WNDPROC oldButtonProc;
    static WNDPROC oldStaticProc;
    static std::atomic<bool> m_flagPause;

private:
    void OnStatusPaint(HWND hStatic);
    void OnToggleControl(HWND hWnd);
    void ShowControls(HWND hWnd, bool show);
    static void PauseIfPlaying();
    static void Repaint(HWND hWnd, int id);
    static void EnableButton(HWND hWnd, int id, bool enable);

    static void laterCall_rewind(HWND hWnd);
    static void laterCall_forward(HWND hWnd);
    static void laterCall_reversal(HWND hWnd);
    static void laterCall_exit(HWND hWnd);
    static void laterCall_keep(HWND hWnd);

    DEVFONT* m_BmpFont = nullptr;
    PLOGFONT m_BmpLogFont = nullptr;
    int m_playPos = 0;
    int m_PlayTime = 0;
};
