#include "fb/rkfb.h"
#include "fb/rkfb_layer.h"

#include <cstdio>
#include <png.h>
#include <vector>

namespace {

uint8_t clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// BT.601; the studio range is stretched, as the panel does for recorded video.
void nv12_to_rgb(const RkfbLayerCopy& c, std::vector<uint8_t>* rgb) {
    rgb->resize(static_cast<size_t>(c.width) * c.height * 3);
    const uint8_t* y = c.bytes.data();
    const uint8_t* uv = y + static_cast<size_t>(c.width) * c.height;
    const bool limited = c.yuv_range == 0;
    for (int j = 0; j < c.height; ++j)
        for (int i = 0; i < c.width; ++i) {
            int yy = y[j * c.width + i];
            const uint8_t* s = uv + (j / 2) * c.width + (i / 2) * 2;
            int u = s[0] - 128, v = s[1] - 128;
            int l = limited ? (yy - 16) * 298 : yy * 256;
            int r = limited ? (l + 409 * v + 128) >> 8 : (l + 359 * v + 128) >> 8;
            int g = limited ? (l - 100 * u - 208 * v + 128) >> 8 : (l - 88 * u - 183 * v + 128) >> 8;
            int b = limited ? (l + 516 * u + 128) >> 8 : (l + 454 * u + 128) >> 8;
            uint8_t* d = rgb->data() + (static_cast<size_t>(j) * c.width + i) * 3;
            d[0] = clamp(r);
            d[1] = clamp(g);
            d[2] = clamp(b);
        }
}

// One UI pixel as 0xRRGGBB; *clear is set for a pixel that lets the video through.
uint32_t ui_pixel(const RkfbLayerCopy& c, size_t k, bool* clear) {
    const uint8_t* p = c.bytes.data();
    if (c.format == RKFB_FORMAT_RGB_565) {
        unsigned v = p[2 * k] | (p[2 * k + 1] << 8);
        unsigned r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
        *clear = false;
        return ((r * 255 / 31) << 16) | ((g * 255 / 63) << 8) | (b * 255 / 31);
    }
    const uint8_t* s = p + 4 * k;   // B, G, R, A in memory
    *clear = s[3] == 0;
    return (s[2] << 16) | (s[1] << 8) | s[0];
}

int write_png(const char* path, int w, int h, const std::vector<uint8_t>& rgb) {
    FILE* f = fopen(path, "wb");
    if (!f) return -1;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return -1;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int j = 0; j < h; ++j)
        png_write_row(png, const_cast<png_bytep>(rgb.data() + static_cast<size_t>(j) * w * 3));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return fclose(f) == 0 ? 0 : -1;
}

}  // namespace

int rk_fb_host_dump_png(rkfb_host_layer layer, const char* host_path) {
    if (!host_path) return -1;
    RkfbLayerCopy video, ui;
    uint32_t key = 0;
    bool keyed = false;
    bool has_video = layer != RKFB_HOST_UI && rkfb_copy_video(&video);
    bool has_ui = layer != RKFB_HOST_VIDEO && rkfb_copy_ui(&ui, &key, &keyed);
    std::vector<uint8_t> rgb;
    if (layer == RKFB_HOST_VIDEO || (layer == RKFB_HOST_SCREEN && !has_ui)) {
        if (!has_video) return -1;
        nv12_to_rgb(video, &rgb);
        return write_png(host_path, video.width, video.height, rgb);
    }
    if (!has_ui) return -1;
    // The UI lies over the video only where both have the panel's size.
    bool under = layer == RKFB_HOST_SCREEN && has_video && video.width == ui.width &&
                 video.height == ui.height;
    if (under) nv12_to_rgb(video, &rgb);
    else rgb.assign(static_cast<size_t>(ui.width) * ui.height * 3, 0);
    for (size_t k = 0; k < static_cast<size_t>(ui.width) * ui.height; ++k) {
        bool clear = false;
        uint32_t px = ui_pixel(ui, k, &clear);
        if (under && (clear || (keyed && px == key))) continue;
        rgb[3 * k] = static_cast<uint8_t>(px >> 16);
        rgb[3 * k + 1] = static_cast<uint8_t>(px >> 8);
        rgb[3 * k + 2] = static_cast<uint8_t>(px);
    }
    return write_png(host_path, ui.width, ui.height, rgb);
}
