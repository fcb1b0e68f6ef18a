#pragma once
// What the recorder control asks of the subsystems above it: the GUI's language folder,
// screen-off timer and desktop window, the phone link, the USB gadget and the Wi-Fi service.
// Each function is defined here once, under its own name; the issue that builds the callee
// installs it at start-up (the GUI's start-up from main, the phone link's
// link_hooks_install()). Until then each does the least its callers need: "ko", nothing,
// HWND_INVALID, 0. Safe from any thread.

#include "minigui/common.h"

struct recorder_hooks {
    const char* (*GetLanguageStr)();
    void (*OnScreenUpdateTimer)(bool active);
    HWND (*desktop_window_handle)();
    void (*oKarnCore_Start)();
    void (*oKarnCore_Stop)();
    int (*oKarnCore_Command)(int nCmd, void* pArg, int nSize);
    void (*oKarnCore_Vexmora_Signal)();
    void (*android_usb_init)();
    void (*wifi_management_stop)();
    void (*wifi_management_start)();
};

// Installs the non-null members of hooks; a null member keeps the hook it replaces. A null
// hooks pointer puts every default back.
void recorder_hooks_install(const recorder_hooks* hooks);

// The GUI's resource language folder ("ko" until the GUI installs its own).
const char* GetLanguageStr();
// Re-arms the GUI's screen-off timer (true: with its expiry action).
void OnScreenUpdateTimer(bool active);
// The live-view desktop's window. Callers take HWND_INVALID and 0 alike as "no desktop".
HWND desktop_window_handle();

// The phone link: server start and stop, one command of its set (answers 0 until
// installed), and the wake-up of its thread after a change it should report.
void oKarnCore_Start();
void oKarnCore_Stop();
int oKarnCore_Command(int nCmd, void* pArg, int nSize);
void oKarnCore_Vexmora_Signal();

// The USB gadget's identity and functions.
void android_usb_init();

// The Wi-Fi service. Stopping one that never started says so and returns.
void wifi_management_stop();
void wifi_management_start();
