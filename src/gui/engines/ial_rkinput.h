#pragma once
// The input engine "RKKeybroad": keys from up to six event devices ("/dev/input/event0" to
// "event5"), each a channel of the event keyboard driver, opened only when its input device
// reports keys. The key state has one entry per low byte of a key code. Runs on the kit's
// input thread.

#include "minigui/ial.h"

BOOL InitRKInput(INPUT* input, const char* mdev, const char* mtype);
void TermRKInput(void);
// The request entry of a second input mode, which nothing switches on: returns at once.
int mg_ial_ioctl(unsigned int cmd, unsigned int value);
