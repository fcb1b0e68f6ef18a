#pragma once
// Stands in for the board's frame-buffer library (librkfb). The layers live in ION memory
// of the process: the UI window (what the windowing kit draws into, RGB565 or BGRA 8888;
// its memory holds the largest output's picture, and /dev/fb0 answers the screen
// information, colour map and DMA-buf requests on it once the library is open)
// and two video windows (NV12, tight strides) that the preview and the player write and
// show in turn. The output device (0 the panel, 1 HDMI, 2 PAL and 3 NTSC composite), the
// colour key, flip, YUV range, backlight level and screen state are kept in memory, where
// tests and the board simulator read them (rk_fb_host_*). Safe from any thread.

#include "ion/video_ion.h"

#include <cstdint>

constexpr int RKFB_FORMAT_BGRA_8888 = 0x1000;
constexpr int RKFB_FORMAT_RGB_565 = 0x1001;
constexpr int RKFB_FORMAT_NV12 = 10;

struct win {
    int width;        // the shown size in pixels (for a video window: the output's)
    int height;
    int pixel;        // bytes per pixel of an RGB window; 0 for NV12
    int format;
    void* buffer;     // the window's memory (video_ion.buffer)
    struct video_ion video_ion;
};

struct fb {
    int fd;           // the frame-buffer device
    struct win win0;  // the UI window
};

// Opens the frame buffer with a UI window of the panel's size in format 0x1000 or 0x1001;
// null when the device or its memory is missing. A second call gives the same record.
struct fb* rk_fb_init(int format);
int rk_fb_deinit();
int rk_fb_get_pixel_format();

// The current output device; *w, *h get its size.
int rk_fb_get_out_device(int* w, int* h);
int rk_fb_set_out_device(int device);   // 0, or -1 for an unknown device
int rk_fb_get_hdmi_connect();

// The video window to write the next picture into; null when its memory is missing.
struct win* rk_fb_getvideowin();
int rk_fb_getvideowins(struct win** write, struct win** disp);
// Shows a video window (at the output size, or at w x h). -1 for a window not of this library.
int rk_fb_video_disp(struct win* w);
int rk_fb_video_disp_ex(struct win* w, int width, int height);
// Shows the UI window.
int rk_fb_ui_disp_ext();
int rk_fb_get_disphold();

int rk_fb_set_color_key(unsigned red, unsigned green, unsigned blue, int enable);
int rk_fb_set_yuv_range(int range);
int rk_fb_set_flip(int flip);
// The UI rotation for an angle: on the panel the flip setting adds 180 degrees; external
// outputs show the UI unturned.
int rk_fb_recalc_rotate(int angle);
int rk_fb_set_lcd_backlight(int level);
int rk_fb_screen_on();
int rk_fb_screen_off();
int rk_fb_get_screen_state();   // 1 on, 0 off

// Host controls and state for tests, tools and the board simulator.
struct rkfb_host_state {
    int out_device;
    int screen_on;
    int yuv_range;
    int flip;
    int backlight;
    unsigned key_red, key_green, key_blue;
    int key_enable;
    int disphold;
    int hdmi_connect;
    unsigned video_shows;        // rk_fb_video_disp calls that showed a window
    unsigned ui_shows;
    int shown_width, shown_height;   // size of the last shown video picture
    unsigned screen_offs;            // rk_fb_screen_off calls
};
void rk_fb_host_state_get(rkfb_host_state* out);
// Frees the layers and restores the start state (panel 320x480, screen on, no key).
void rk_fb_host_reset();
// The size an output device reports; the panel's by default 320 x 480, HDMI 1920 x 1080,
// PAL 720 x 576, NTSC 720 x 480. -1 when larger than 1920 x 1080 or unknown.
int rk_fb_host_set_out_size(int device, int w, int h);
void rk_fb_host_set_hdmi_connect(int connected);
// While set, rk_fb_set_color_key refuses (-1) as the driver does when its request fails.
void rk_fb_host_refuse_color_key(int refuse);
void rk_fb_host_set_disphold(int hold);

// Called after each video window shown, on the showing thread and outside the library's
// lock (it may call the library), with the window and the size it was shown at. Null
// removes it; rk_fb_host_reset removes it too.
typedef void (*rkfb_host_video_observer)(const struct win* w, int width, int height, void* arg);
void rk_fb_host_set_video_observer(rkfb_host_video_observer fn, void* arg);

enum rkfb_host_layer { RKFB_HOST_VIDEO, RKFB_HOST_UI, RKFB_HOST_SCREEN };
// Writes a layer as an RGB PNG at a host path: the last shown video picture, the UI window,
// or the screen (the video picture under the UI, the key colour letting the video through).
// 0, or -1 when the layer holds nothing or the file cannot be written.
// 16-bit UI pixels widen to 8 bits by repeating their top bits, and match the key at their
// own precision.
int rk_fb_host_dump_png(rkfb_host_layer layer, const char* host_path);
// The same picture turned clockwise by rotate degrees (0, 90, 180, 270) and then mirrored
// (mirror 1 left to right, 2 top to bottom; 0 none): the panel's picture seen the way up the
// user interface was drawn. -1 also for another angle or mirror.
int rk_fb_host_dump_png_turned(rkfb_host_layer layer, const char* host_path, int rotate,
                               int mirror);
