#pragma once
// The kit's controls: "button" (a push button with a pressed state; it tells its parent, which
// may itself be a control, of a click with MSG_COMMAND) and "static" (text or a bitmap). A
// disabled control gets no taps, and its taps do not go to its parent either. A static takes no
// taps unless it has SS_NOTIFY: they go to the window beneath.

#include "minigui/common.h"
#include "minigui/window.h"

#define CTRL_BUTTON "button"
#define CTRL_STATIC "static"

// ---- button ----------------------------------------------------------------------------------
#define BS_PUSHBUTTON 0x00000000
#define BS_NOTIFY 0x00000100

// The board build's button messages.
#define BM_GETSTATE 0xF0F2    // the state: (state & BST_POSE_MASK) == BST_PUSHED while pressed
#define BM_SETSTATE 0xF0F3    // wParam 1 pressed, 0 released
#define BM_CLICK 0xF0F4       // as if tapped
#define BM_ENABLE 0xF0F6      // wParam 1 enables, 0 disables the button

#define BST_NORMAL 0x0000
#define BST_HILITE 0x0001
#define BST_PUSHED 0x0002
#define BST_DISABLE 0x0003
#define BST_POSE_MASK 0x0003
#define BST_FOCUS 0x0004

#define BN_CLICKED 0

// ---- static ----------------------------------------------------------------------------------
#define SS_LEFT 0x00000000
#define SS_CENTER 0x00000001
#define SS_RIGHT 0x00000002
#define SS_BITMAP 0x00000004
#define SS_BLACKRECT 0x00000005
#define SS_GRAYRECT 0x00000006
#define SS_WHITERECT 0x00000007
#define SS_SIMPLE 0x00000009
#define SS_TYPEMASK 0x0000000F
#define SS_NOTIFY 0x00000100

#define STM_SETIMAGE 0xF172   // wParam: the BITMAP* to show at (0, 0), null for none
#define STM_GETIMAGE 0xF173   // wParam: a BITMAP** that receives the bitmap shown
