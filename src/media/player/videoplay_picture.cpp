// Single pictures in the video window without a playback: the first picture of a
// recording, and a JPEG photo. Either is turned as the playback turns its pictures; what
// cannot be shown leaves the window black.

#include "media/player/videoplay.h"

#include "board/files.h"
#include "camera/ion/video_ion_alloc.h"
#include "camera/vpu/vpu_decode.h"
#include "fb/rkfb.h"
#include "media/player/decoder_demuxer.h"
#include "media/player/videoplay_state.h"
#include "rga/rga.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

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

// Larger pictures than the hardware decodes are not asked of it.
constexpr int kMaxJpegSide = 8192;
constexpr long kMaxJpegFile = 64L << 20;

// The picture size from the first baseline frame header (FF C0, length, precision, height,
// width), taken only when the whole header lies inside the data; false without one.
bool jpeg_sof0_size(const uint8_t* data, size_t size, int* width, int* height) {
    for (size_t i = 0; i + 1 < size; ++i) {
        if (data[i] != 0xFF || data[i + 1] != 0xC0) continue;
        if (i + 9 > size) return false;
        *height = (data[i + 5] << 8) | data[i + 6];
        *width = (data[i + 7] << 8) | data[i + 8];
        return true;
    }
    return false;
}

struct FileData {
    std::unique_ptr<uint8_t, decltype(&free)> bytes{nullptr, free};
    size_t size = 0;
};

// The whole file; false when it cannot be read.
bool read_whole(FILE* f, FileData* out) {
    if (fseek(f, 0, SEEK_END) != 0) return false;
    const long size = ftell(f);
    if (size <= 0 || size > kMaxJpegFile || fseek(f, 0, SEEK_SET) != 0) return false;
    out->bytes.reset(static_cast<uint8_t*>(malloc(size_t(size))));
    if (!out->bytes) {
        printf("no memory!\n");
        return false;
    }
    out->size = size_t(size);
    return fread(out->bytes.get(), 1, out->size, f) == out->size;
}

// Decodes the picture into an ION buffer of its own and turns it into the video window. 0,
// or -1 after saying what failed; whatever was set up is released.
int show_jpeg(vpu_decode* dec, FileData& data) {
    int w = 0, h = 0;
    if (!jpeg_sof0_size(data.bytes.get(), data.size, &w, &h)) {
        printf("SOF0 of JPEG not exist\n");
        return -1;
    }
    if (w <= 0 || h <= 0 || w > kMaxJpegSide || h > kMaxJpegSide) {
        printf("%s, JPEG size %dx%d not supported\n", "videoplay_decode_jpeg", w, h);
        return -1;
    }
    if (vpu_decode_jpeg_init(dec, w, h) != 0) {
        printf("%s vpu_decode_jpeg_init fail\n", "videoplay_decode_jpeg");
        return -1;
    }
    video_ion ion = VIDEO_ION_INIT;
    int ret = -1;
    if (video_ion_alloc_rational(&ion, w, h, 2, 1) != 0) {
        printf("%s video_ion_alloc fail!\n", "videoplay_decode_jpeg");
    } else if (vpu_decode_jpeg_doing(dec, data.bytes.get(), int32_t(data.size), ion.fd, ion.buffer) != 0) {
        printf("vpu_decode_jpeg_doing err\n");
    } else {
        const int format = dec->fmt == MPP_FMT_YUV422SP ? RK_FORMAT_YCbCr_422_SP : RK_FORMAT_YCbCr_420_SP;
        int out_w = 0, out_h = 0;
        rk_fb_get_out_device(&out_w, &out_h);
        const int rotate = display_rotation();
        struct win* window = rk_fb_getvideowin();
        const int rga_fd = rk_rga_open();
        if (window && rga_fd > 0 &&
            rk_rga_ionfd_to_ionfd_rotate_ext(rga_fd, ion.fd, w, h, format, window->video_ion.fd, out_w, out_h,
                                             RK_FORMAT_YCbCr_420_SP, rotate) == 0) {
            ret = 0;
            if (rk_fb_video_disp_ex(window, out_w, out_h) != 0) printf("rk_fb_video_disp_ex err\n");
        }
        if (rga_fd > 0) rk_rga_close(rga_fd);
    }
    video_ion_free(&ion);
    vpu_decode_jpeg_done(dec);
    return ret;
}

}  // namespace

void videoplay_decode_jpeg(const char* filepath) {
    std::unique_ptr<vpu_decode, decltype(&free)> dec(static_cast<vpu_decode*>(calloc(1, sizeof(vpu_decode))), free);
    if (!dec) {
        printf("no memory!\n");
        return;
    }
    FILE* f = filepath ? board_fopen(filepath, "rb") : nullptr;
    if (!f) {
        printf("JEPG file no exist!\n");
        return;
    }
    FileData data;
    const int ret = read_whole(f, &data) ? show_jpeg(dec.get(), data) : -1;
    fclose(f);
    if (ret != 0 && !show_black_window()) printf("rk_fb_video_disp_ex err\n");
}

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
