#pragma once
// The event keyboard driver: keys from Linux event devices, read as 16-byte event records.
// The single-device operations (Open, Read, ...) work on channel 0 and serve the kit's
// console engine; the per-channel operations (Opens, Reads, ...) serve "RKKeybroad", which
// opens a channel only when input device N, the one of event device N, reports keys.
// Device, sysfs and proc names are the board's, opened under the sandbox root. Used on the
// kit's input thread only.

#include "minigui/ial.h"

constexpr int KBD_CHANNELS = 6;

// The record handed to the kit: EVENT_Open, EVENT_Close, EVENT_GetModifierInfo, EVENT_Read,
// EVENT_Suspend, EVENT_Resume, EVENT_Opens, EVENT_Closes, EVENT_Reads, EVENT_Suspends and,
// for Resumes, a reopening of the channel's own device.
extern KBDDEVICE kbddev_event;

// The device EVENT_Resume opens; empty unless set.
extern char event_dev[];

int EVENT_Open(const char* device);
void EVENT_Close(void);
void EVENT_GetModifierInfo(int* modifiers);
// One key: the code's low 7 bits, 0x80 on release. 1 for a key, 0 for a synchronisation
// record or a failed read, -1 when the read would block or was interrupted.
int EVENT_Read(unsigned char* code, int* modifiers);
void EVENT_Suspend(void);
int EVENT_Resume(void);
// Opens the channel's device when input device `channel` reports keys; a missing or empty
// name is found by the device search. The descriptor, or -1.
int EVENT_Opens(int channel, const char* device);
void EVENT_Closes(int channel);
// One key: the code's low 8 bits, 0x8000 on release; results as EVENT_Read's.
int EVENT_Reads(int channel, int* code, int* modifiers);
void EVENT_Suspends(int channel);
// Reopens the channel's device (as last opened) read-only and non-blocking; -1 when it
// does not open.
int EVENT_Resumes(int channel);

// The device search: the first handler line of /proc/bus/input/devices that is no mouse and
// names an event device. Writes "/dev/input/eventN" into device, has the node made (its mknod
// line goes to the program's shell) and returns 0; -1 when nothing matches.
int EVENT_FindDevice(char* device, int size);
