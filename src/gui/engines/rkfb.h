#pragma once
// The board's display engine "rkfb": the kit draws straight into the UI window of the
// display controller, which the frame-buffer library sets up, so that the video layers
// below show through where the colour key lets them. It serves as the kit's engine by
// itself or as the real engine under "shadow", which turns the screen. Beside the engine,
// plain functions over the frame-buffer library for the rest of the system; they act on the
// frame buffer the engine opened and may be called from any thread.

#include "fb/rkfb.h"
#include "minigui/gal.h"

struct color_key {
    unsigned red;     // 8-bit components
    unsigned green;
    unsigned blue;
    unsigned char enable;
};

// The table entry: "rkfb", "Linux Framebuffer Console".
extern const GAL_VideoBootStrap FB_bootstrap;

// The library's colour key, and the kit's screen key with it. The library's result: -1
// when it refuses.
int rkfb_set_color_key(struct color_key* key);
// 1 on, 0 off; the kit asks it before handing keys on.
int rkfb_get_screen_state();
int rkfb_screen_on();
int rkfb_screen_off();
int rkfb_get_pixel_format();
// The UI window's size of the engine's frame buffer. -1 while the engine is not running.
int rkfb_get_resolution(int* w, int* h);
int rkfb_video_disp(struct win* w);
int rkfb_video_disp_ex(struct win* w, int width, int height);
struct win* rkfb_video_getwin();
int rkfb_video_getwins(struct win** write, struct win** disp);
int rkfb_video_close();
// Runs cmd through the program's shell and prints the first 4095 bytes of its output as
// "fb_runcmd, <output>". 1, or -1 when it printed nothing or did not run.
int fb_runcmd(char* cmd);
