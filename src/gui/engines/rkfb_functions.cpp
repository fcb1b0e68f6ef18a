// The plain functions over the frame-buffer library that the rest of the system calls.

#include "gui/engines/rkfb.h"
#include "gui/engines/rkfb_record.h"

#include "board/shell.h"
#include "minigui/host.h"

#include <cstdio>
#include <memory>

int rkfb_set_color_key(struct color_key* key) {
    if (!key) return -1;
    // The kit's key is set even when the library refuses, and the library's result is what the
    // caller gets.
    int rc = rk_fb_set_color_key(key->red, key->green, key->blue, key->enable);
    // The kit takes 8-bit components, so a larger value is cut to its low byte here while the
    // library receives it whole.
    mg_screen_set_color_key(static_cast<Uint8>(key->red), static_cast<Uint8>(key->green),
                            static_cast<Uint8>(key->blue), key->enable ? TRUE : FALSE);
    return rc;
}

int rkfb_get_screen_state() { return rk_fb_get_screen_state(); }
int rkfb_screen_on() { return rk_fb_screen_on(); }
int rkfb_screen_off() { return rk_fb_screen_off(); }
int rkfb_get_pixel_format() { return rk_fb_get_pixel_format(); }

int rkfb_get_resolution(int* w, int* h) {
    struct fb* record = rkfb_current_fb();
    if (!record) return -1;
    // Either pointer may be null when the caller wants one dimension.
    if (w) *w = record->win0.width;
    if (h) *h = record->win0.height;
    return 0;
}

int rkfb_video_disp(struct win* w) {
    // No result is passed on; callers get 0 whatever happens in the library.
    rk_fb_video_disp(w);
    return 0;
}

int rkfb_video_disp_ex(struct win* w, int width, int height) {
    rk_fb_video_disp_ex(w, width, height);
    return 0;
}

struct win* rkfb_video_getwin() { return rk_fb_getvideowin(); }

int rkfb_video_getwins(struct win** write, struct win** disp) {
    return rk_fb_getvideowins(write, disp);
}

int rkfb_video_close() {
    rk_fb_deinit();
    return 0;
}

int fb_runcmd(char* cmd) {
    if (!cmd) return -1;
    // The pointer's deleter runs board_pclose on every return below, and is not called when the
    // pipe failed to open.
    std::unique_ptr<FILE, int (*)(FILE*)> out(board_popen(cmd, "r"), board_pclose);
    if (!out) return -1;
    char text[4096];
    // One byte is left free for the terminator, as fread adds none.
    size_t n = fread(text, 1, sizeof text - 1, out.get());
    if (n == 0) return -1;
    text[n] = '\0';
    printf("%s, %s\n", "fb_runcmd", text);
    return 1;
}
