#pragma once
// The kit's input-engine interface: an input engine is a record of operations that the kit's
// input thread drives. It waits with wait_event (the kit passes its own descriptors in the read
// set; the engine adds its own and returns the kinds of events ready), then reads the pointer
// with update_mouse / get_mouse_xy / get_mouse_button and keys with update_keyboard /
// get_keyboard_state. The kit turns changes into messages, runs the hooks and delivers them to
// the owner thread of the window under the pointer. The kit's own engine is "dummy", a queue
// that tests feed (host.h); the board's engines register themselves here.

#include "minigui/common.h"
#include <sys/select.h>
#include <sys/time.h>

#define IAL_MOUSEEVENT 0x01
#define IAL_KEYEVENT 0x02

#define IAL_MOUSE_LEFTBUTTON 0x01
#define IAL_MOUSE_RIGHTBUTTON 0x02

typedef struct tagINPUT {
    char id[17];
    BOOL (*init_input)(struct tagINPUT* input, const char* mdev, const char* mtype);
    void (*term_input)(void);
    int (*update_mouse)(void);                 // nonzero when the pointer state was read
    void (*get_mouse_xy)(int* x, int* y);
    void (*set_mouse_xy)(int x, int y);
    int (*get_mouse_button)(void);             // IAL_MOUSE_* bits
    void (*set_mouse_range)(int minx, int miny, int maxx, int maxy);
    void (*suspend_mouse)(void);
    int (*resume_mouse)(void);
    int (*update_keyboard)(void);              // entries of the key-state table, 0 no change
    const char* (*get_keyboard_state)(void);   // one byte per key code, nonzero pressed
    void (*suspend_keyboard)(void);
    int (*resume_keyboard)(void);
    void (*set_leds)(unsigned int leds);
    int (*wait_event)(int which, int maxfd, fd_set* in, fd_set* out, fd_set* except,
                      struct timeval* timeout);   // IAL_* kinds ready, 0 time-out, -1 error
    char mdev[MAX_PATH + 1];
} INPUT;

// The kit's keyboard-driver record, with the per-channel operations of the board's driver.
typedef struct _KBDDEVICE {
    int (*Open)(const char* device);
    void (*Close)(void);
    void (*GetModifierInfo)(int* modifiers);
    int (*Read)(unsigned char* code, int* modifiers);
    void (*Suspend)(void);
    int (*Resume)(void);
    int (*Opens)(int channel, const char* device);
    void (*Closes)(int channel);
    int (*Reads)(int channel, int* code, int* modifiers);
    void (*Suspends)(int channel);
    int (*Resumes)(int channel);
} KBDDEVICE;

// The keyboard driver behind the kit's "console" engine, which reads keys only, through the
// driver's single-device operations (Open on mdev, Read, Close). Without one "console" fails
// to start.
void IAL_SetKeyboardDriver(const KBDDEVICE* driver);

// For engines: true when a device descriptor will never give another event, so that it is
// left out of the wait instead of being read in a busy loop: a regular file or folder (read
// to its end), or a device that reports a hang-up or an error (a pty whose master is gone).
BOOL IAL_DeviceEnded(int fd);

// The table holds "auto" and "dummy" (the in-memory queue of host.h) and "console"; the
// program adds its own. Adds an engine to the table by name (up to 8; the same name replaces).
int IAL_RegisterEngine(const char* id, BOOL (*init_input)(INPUT*, const char*, const char*),
                       void (*term_input)(void));
// The kit's input start-up: the engine by MG_IAL_ENGINE or system.ial_engine, with system.mdev
// and system.mtype; prints "IAL: Init IAL engine failure.\n" and returns -1 when it fails.
int mg_InitIAL(void);
void mg_TerminateIAL(void);

// Turns engine coordinates into screen coordinates before routing (the shadow engine's
// rotation); null for none.
extern void (*__mg_ial_change_mouse_xy_hook)(int* x, int* y);
