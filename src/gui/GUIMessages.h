#pragma once
// The user interface's shared vocabulary: the page ids, the window messages that reach the
// live-view desktop (and the player page), and the attributes the pages keep on their
// windows. Constants only. The framework threads reach the GUI through the GUI task, whose
// MSG_DESKTOP_PROCESS carries an event id and its packed arguments.

#include "minigui/window.h"

enum DialogID {
    ID_DESKTOP_DIALOG = 100,   // the live view itself
    ID_MENU_DIALOG,
    ID_SYSTEM_DIALOG,
    ID_TIME_DIALOG,
    ID_DISPLAY_DIALOG,
    ID_TOUCH_DIALOG,           // 105
    ID_PARK_DIALOG,
    ID_SENS_DIALOG,
    ID_WIFI_DIALOG,
    ID_SOUND_DIALOG,
    ID_CAMERA_DIALOG,          // 110
    ID_CAMERAFPS_DIALOG,
    ID_CAMERAQ_DIALOG,
    ID_CAMERAISP_DIALOG,
    ID_CAMERACIF_DIALOG,
    ID_CAMERAUVC_DIALOG,       // 115
    ID_INFO_DIALOG,
    ID_SDCARD_DIALOG,
    ID_PLAYER_DIALOG,
    ID_BROWSER_DIALOG,
    ID_ADAS_DIALOG,            // 120
    ID_ADASBASIC_DIALOG,
    ID_ADASSPECIAL_DIALOG,
    ID_CALIB_DIALOG,
    ID_MF_DIALOG,
    ID_OMPLIR_DIALOG,          // 125
    ID_MAX_DIALOG,             // the bound of the range, no page
};

// Window messages of the desktop (all sent or posted to the desktop window except
// MSG_VIDEOPLAYER_INFO, which goes to the player page).
enum {
    MSG_DESKTOP_ID = 2349,
    MSG_DESKTOP_CREATE_DIALOG,   // wParam parent page id (0 or a DialogID), lParam the page
    MSG_DESKTOP_CLOSE_DIALOG,    // wParam 100 back to the live view as well, lParam the page
    MSG_DESKTOP_PROCESS,         // wParam msg_id, lParam the packed arguments (GUI task only)
    MSG_DESKTOP_DTSTATUS,        // wParam nonzero forces the clock screen
    MSG_DESKTOP_PARKDISP_UP,     // a touch in parking
    MSG_DESKTOP_GOTOOTHERPAGE,   // wParam parent page id, lParam the page
    MSG_DESKTOP_COLORKEY,        // wParam enable, lParam the RGB565 colour
    MSG_VIDEOPLAYER_INFO,        // to the player page: wParam 75, 76, 88 or 89, lParam as received
    MSG_THERMAL_LCDDISP_UP,      // a touch while the heat state is 1
};
static_assert(MSG_DESKTOP_PROCESS == 2352 && MSG_THERMAL_LCDDISP_UP == 2358, "GUI messages");
static_assert(ID_MF_DIALOG == 124 && ID_MAX_DIALOG == 126, "page ids");

// Attributes kept on page windows and their controls (the kit stores any id per window).
constexpr int ATTR_OPTION_VALUE = 0x2000000;    // bits 8-15 the number of values, 0-7 the index
constexpr int ATTR_OPTION_GLYPHS = 0x4000000;   // bits 0-7 label glyph, 8-15 first value glyph
constexpr int ATTR_PAGE_STATE = 0x8000000;      // a page's scratch word
