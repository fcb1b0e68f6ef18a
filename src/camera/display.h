#pragma once
// The live-preview composer. A layout is an array of window rectangles (one per position,
// in pixels of the 480 x 320 panel) and an array of per-position flags, both the caller's
// and kept, not copied. Each camera's display unit hands every frame to
// display_the_window, which turns it with the scaler into a buffer of its own for the
// camera's position; the composer thread ("display_thread") copies those buffers into the
// frame buffer's video layer every 30 ms, position 0 first, and shows it. While an
// external output is attached the composer uses a layout of its own for it, and the panel
// layout again when it goes. The composer runs only while a picture is shown.
// Every function may be called from any thread; display_exit and the installers must not
// be called from the composer's callbacks.

#include "framework/camera_hooks/camera_hooks.h"

// Builds an external output's layout: (windows, at most max of them, screen width and
// height, positions of the current layout).
using display_out_window_fn = void (*)(display_window* win, int max, int width, int height, int num);
// After each composed picture: the video layer's descriptor and the output size.
using display_callback_fn = void (*)(int fd, int width, int height);

// Installs a layout: every picture is removed (the layer blanked twice after each), the
// composer stops, and the rotation is taken anew from the output device and the flip
// setting. This is the composer's side of the framework's set_display_window.
void display_set_window(display_window* win, int num, bool* pos);
// Installs the current layout again (after a change of the flip setting).
void reset_display_window();

// One frame (ION descriptor, size, scaler format, stride size) for a position.
void display_the_window(int position, int src_fd, int src_w, int src_h, int src_fmt, int vir_w,
                        int vir_h);
// Removes a position's picture, with black non-zero blanking the layer twice; the last
// picture removed stops the composer.
void shield_the_window(int position, int black);

// Claims the first free position; -1 when all are taken or no layout is installed.
int display_set_position();
// Frees a position; an invalid one is ignored.
void display_reset_position(int pos);
// Swaps two cameras' positions.
void display_switch_pos(int* a, int* b);

// Frames are shown only once the pipeline is ready (set by the desktop).
void vexmora_display_set_ready(unsigned ready);
// A position's flag: 0, or -1 without a layout or for a position outside it.
int vexmora_display_set_position(int pos, unsigned on);
// 1 when the position is taken and shown, 0 otherwise (also for an invalid one).
int vexmora_display_get_position(int pos);

int display_get_rotate_angle();
void display_set_out_window_callback(display_out_window_fn fn);
void display_set_display_callback(display_callback_fn fn);

// Fills the video layer with black at the output's size and shows it.
void display_black();
// Stops the composer and closes its scaler, once it is no longer wanted; returns when the
// composer thread has ended.
void display_exit();

// Host counters for tools and tests: layers the composer has shown, and blank layers.
unsigned display_composed_layers();
unsigned display_blanks();
