#pragma once
// Making and unmaking windows: main windows with their surfaces, controls of a registered
// class, and destruction of a window with everything inside it.

#include "minigui/window.h"

// A main window owned by the calling thread; MSG_CREATE (lParam the creation record) is
// handled before it returns. HWND_INVALID when the record is bad or MSG_CREATE refuses.
HWND kit_create_main(const MAINWINCREATE* info, const char* renderer,
                     const WINDOW_ELEMENT_ATTR* attrs, gal_pixel defaultBk, bool useInfoBk);
// Destroys hwnd and what it contains (MSG_DESTROY first, children before parents).
BOOL kit_destroy_window(HWND hwnd, bool mainOnly);
// Registers the kit's "button" and "static" classes (once per start).
void kit_register_controls();
// The erase that the default procedures do: the background colour, then the background
// picture (WE_ATTR_BKPICTURE) at (0, 0), unless the window is transparent.
int kit_erase_background(HWND hwnd, HDC hdc, const RECT* rc);

int kit_button_proc(HWND hwnd, int message, WPARAM wparam, LPARAM lparam);
int kit_static_proc(HWND hwnd, int message, WPARAM wparam, LPARAM lparam);
