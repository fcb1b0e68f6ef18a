#pragma once
// The screen timer and the touch hook. The timer decides what a screen left alone does: an
// open page goes back to the live view, and in drive the LCD goes off, shows the clock or
// stays on, as the display setting says. The hook sees every touch before any window: it
// re-arms the timer, wakes the LCD over an open page and asks the desktop for the parking or
// over-temperature display.
// One timer serves the process: any thread may arm it (the desktop, the pages, the desktop's
// workers and the encoder-control task); it expires on the thread that runs the windowing
// kit's loop. The hook runs on the kit's input thread and only posts, arms and switches the
// LCD.

#include "minigui/window.h"

class CScreenTimer {
public:
    static constexpr int IDT_GUI_TIMER = 2549;

    // Arms or re-arms the timer: active with its expiry action, else without (the screen then
    // never sleeps until the next arming with true). In thermal LCD mode the LCD goes off and
    // the timer is left; while the player page lives it is left too.
    static void OnScreenUpdateTimer(bool active);
    // The expiry; FALSE makes the kit remove the timer (while the player page lives).
    static BOOL OnScreenTimer(HWND hWnd, int id, DWORD tick);
    // The kit's mouse hook; always lets the message go on to its window.
    static int HookMouseProc(void* context, HWND target, int message, WPARAM wParam, LPARAM lParam);

    // The period for the display setting, in kit ticks of 10 ms.
    static unsigned PeriodTicks();
};
