#include "fb/rkfb.h"
#include "fb/rkfb_layer.h"

#include <cstdio>
#include <cstring>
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

// Widens 5 or 6 bits to 8 by repeating the top bits, as the windowing kit's snapshots do.
uint32_t widen(unsigned v, int bits) { return (v << (8 - bits)) | (v >> (2 * bits - 8)); }

// One UI pixel as 0xRRGGBB; *keyed is set for a pixel that lets the video through: a clear
// one, or one of the key colour compared at the UI format's own precision (a 16-bit pixel
// holds only the top bits of the key's 8-bit components).
uint32_t ui_pixel(const RkfbLayerCopy& c, size_t k, bool key_on, uint32_t key, bool* keyed) {
    const uint8_t* p = c.bytes.data();
    if (c.format == RKFB_FORMAT_RGB_565) {
        unsigned v = p[2 * k] | (p[2 * k + 1] << 8);
        unsigned key565 = ((key >> 8) & 0xF800) | ((key >> 5) & 0x07E0) | ((key >> 3) & 0x001F);
        *keyed = key_on && v == key565;
        return (widen((v >> 11) & 31, 5) << 16) | (widen((v >> 5) & 63, 6) << 8) | widen(v & 31, 5);
    }
    const uint8_t* s = p + 4 * k;   // B, G, R, A in memory
    uint32_t px = (s[2] << 16) | (s[1] << 8) | s[0];
    *keyed = s[3] == 0 || (key_on && px == key);
    return px;
}

// Turns a picture clockwise by rotate degrees, then mirrors it (1 left to right, 2 top to
// bottom).
void turn(std::vector<uint8_t>* rgb, int* w, int* h, int rotate, int mirror) {
    const int sw = *w, sh = *h;
    const bool swap = rotate == 90 || rotate == 270;
    const int dw = swap ? sh : sw, dh = swap ? sw : sh;
    std::vector<uint8_t> out(rgb->size());
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) {
            int dx = x, dy = y;
            if (rotate == 90) { dx = sh - 1 - y; dy = x; }
            else if (rotate == 180) { dx = sw - 1 - x; dy = sh - 1 - y; }
            else if (rotate == 270) { dx = y; dy = sw - 1 - x; }
            if (mirror == 1) dx = dw - 1 - dx;
            if (mirror == 2) dy = dh - 1 - dy;
            memcpy(&out[(static_cast<size_t>(dy) * dw + dx) * 3],
                   &(*rgb)[(static_cast<size_t>(y) * sw + x) * 3], 3);
        }
    rgb->swap(out);
    *w = dw;
    *h = dh;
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

int rk_fb_host_dump_png_turned(rkfb_host_layer layer, const char* host_path, int rotate,
                               int mirror) {
    if (!host_path || (rotate != 0 && rotate != 90 && rotate != 180 && rotate != 270) ||
        mirror < 0 || mirror > 2)
        return -1;
    RkfbLayerCopy video, ui;
    uint32_t key = 0;
    bool key_on = false;
    bool has_video = layer != RKFB_HOST_UI && rkfb_copy_video(&video);
    bool has_ui = layer != RKFB_HOST_VIDEO && rkfb_copy_ui(&ui, &key, &key_on);
    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    if (layer == RKFB_HOST_VIDEO || (layer == RKFB_HOST_SCREEN && !has_ui)) {
        if (!has_video) return -1;
        nv12_to_rgb(video, &rgb);
        w = video.width;
        h = video.height;
    } else {
        if (!has_ui) return -1;
        // The UI lies over the video only where both have the panel's size.
        bool under = layer == RKFB_HOST_SCREEN && has_video && video.width == ui.width &&
                     video.height == ui.height;
        if (under) nv12_to_rgb(video, &rgb);
        else rgb.assign(static_cast<size_t>(ui.width) * ui.height * 3, 0);
        for (size_t k = 0; k < static_cast<size_t>(ui.width) * ui.height; ++k) {
            bool keyed = false;
            uint32_t px = ui_pixel(ui, k, key_on, key, &keyed);
            if (under && keyed) continue;
            rgb[3 * k] = static_cast<uint8_t>(px >> 16);
            rgb[3 * k + 1] = static_cast<uint8_t>(px >> 8);
            rgb[3 * k + 2] = static_cast<uint8_t>(px);
        }
        w = ui.width;
        h = ui.height;
    }
    if (rotate || mirror) turn(&rgb, &w, &h, rotate, mirror);
    return write_png(host_path, w, h, rgb);
}

int rk_fb_host_dump_png(rkfb_host_layer layer, const char* host_path) {
    return rk_fb_host_dump_png_turned(layer, host_path, 0, 0);
}
