#pragma once
// The phone link's face to the rest of the recorder: start and stop of the link (server and
// Wi-Fi driver), the link's commands, the wake-up of recording requests, and the posts the
// server makes to the recorder's tasks. The four entries are installed as the recorder
// control's oKarnCore_* hooks (link_hooks_install); the server they drive is made on first
// use and released at a clean end of the program.

#include <cstdint>

class oKarnServer;

// The one server, made on first call (its thread idles until Start).
oKarnServer& __OKARN_SERVER();

// Listens on the phone port, then switches the Wi-Fi driver on.
void oKarnCoreStart();
// Wi-Fi LED off, listening stopped, daemons stopped, driver off.
void oKarnCoreStop();
int oKarnCoreCommand(int nCmd, void* pArg, int nSize);
void oKarnCoreVexmoraSignal();

// Start or stop recording (the encoder-control task, 10030), and the dummy-temperature test
// on or off (the GUI task, 10010).
void oKarn_Record_Start();
void oKarn_Record_Stop();
void zoph_dummyTemperature(bool bFlagLCD);

// Posts a task message; tests put a recorder in its place (null restores the tasks' own).
using oKarnPostFn = void (*)(int key, int command, intptr_t p0);
void oKarnCore_SetPoster(oKarnPostFn fn);

void oKarnCore_Preview_Init();
void oKarnCore_Preview_Uninit();
int oKarnPreview_Init();

// A keeper of the access point that nothing starts: brings the driver and the access point
// up and, every 10 s, again when wlan0 is gone.
void* oKarnPreviewThreadFunc(void* arg);
