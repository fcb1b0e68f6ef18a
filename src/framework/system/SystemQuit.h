#pragma once
// The last step of every power-off or reboot: reboot the board, set the board driver's
// recovery flag, or switch the supply off through the power controller two seconds later
// from a detached thread, so that the caller returns and can finish.
// Callers run it at most once per power-off (the main task lets only one run).

enum SYSTEM_QUIT_REASON {
    SYSTEM_QUIT_REASON_NONE = 0,
    SYSTEM_QUIT_REASON_JACKOUT = 1,
    SYSTEM_QUIT_REASON_SHUTDOWN = 2,
    SYSTEM_QUIT_REASON_PARKOFF = 3,
    SYSTEM_QUIT_REASON_REBOOT = 4,
    SYSTEM_QUIT_REASON_UPDATE = 5,
    SYSTEM_QUIT_REASON_THREMAL = 6,
    SYSTEM_QUIT_USBJACKOUT_REBOOT = 7,
    SYSTEM_QUIT_REASON_NOSDCARD = 8,
};

// Ends the system for a SYSTEM_QUIT_REASON. 4 and 7 reboot; 5 sets the recovery flag unless
// a card format was requested in this run; 1, 2, 3, 6 and 8 return at once and cut the
// supply about 2,000 ms later; any other value only reports "power reason none".
void SystemQuit(int reason);

// Switches the supply off through the power controller's shutdown attribute.
void later_shutdown();
