#pragma once
// The board's engines in the windowing kit's tables: "rkfb" and "shadow" among the display
// engines, "tslib" and "RKKeybroad" among the input engines, and the event keyboard driver
// behind the kit's "console" engine. Called once before the kit starts (InitGUI).

// 0, or -1 when a table is full.
int gui_engines_register(void);
