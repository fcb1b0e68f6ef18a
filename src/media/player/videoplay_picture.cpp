// Single pictures in the video window without a playback: the first picture of a
// recording, and a JPEG photo. Either is turned as the playback turns its pictures; what
// cannot be shown leaves the window black.

#include "media/player/videoplay.h"

#include "camera/ion/video_ion_alloc.h"
#include "fb/rkfb.h"
#include "media/player/decoder_demuxer.h"
#include "media/player/videoplay_state.h"
#include "rga/rga.h"

#include <cstdio>

using namespace videoplay;

namespace {

// Blackens the window and shows it at the output size; false when the show failed.
bool show_black_window() {
    int out_w = 0, out_h = 0;
    rk_fb_get_out_device(&out_w, &out_h);
    struct win* window = rk_fb_getvideowin();
    if (!window) return false;
    video_ion_buffer_black(&window->video_ion, out_w, out_h);
    return rk_fb_video_disp_ex(window, out_w, out_h) == 0;
}

// The recording's first picture on screen: 0, or the failure.
int show_first_picture(int rga_fd, void* ctx) {
    DataBuffer_VPU_t handle = {};
    int w = 0, h = 0, coded_w = 0, coded_h = 0;
    AVPixelFormat fmt = AV_PIX_FMT_NONE;
    int ret = decode_one_video_frame(ctx, &handle, &w, &h, &coded_w, &coded_h, &fmt);
    if (ret == 0) ret = handle.image_buf.phy_fd > 0 ? display(rga_fd, handle.image_buf.phy_fd, w, h, coded_w, coded_h, fmt) : -1;
    // Also a picture that could not be shown goes back before its decoder closes.
    vpu_image_release(&handle);
    return ret;
}

}  // namespace

int videoplay_decode_one_frame(const char* filepath) {
    if (!filepath) return -1;
    const int rga_fd = rk_rga_open();
    if (rga_fd <= 0) return -1;
    void* ctx = nullptr;
    int ret = decode_init_context(&ctx, filepath);
    if (ret == 0) ret = show_first_picture(rga_fd, ctx);
    decode_deinit_context(&ctx);
    rk_rga_close(rga_fd);
    if (ret != 0 && !show_black_window()) printf("rk_fb_video_disp_ex draw_black_to_screen err.\n");
    return ret;
}
