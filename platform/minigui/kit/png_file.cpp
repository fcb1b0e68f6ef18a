// PNG files of RGB565 pixels (libpng), for snapshots and for tests reading them back.

#include "minigui/host.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>

namespace {

using CFile = std::unique_ptr<FILE, int (*)(FILE*)>;

}  // namespace

// Writes tightly packed RGB565 rows, width pixels each, as an 8-bit RGB PNG, converting one row at
// a time. mg_png_read_rgb565 is the way back. Both return 0 or -1, and CFile closes the file on
// every return.
int mg_png_write_rgb565(const char* host_path, const uint16_t* pixels, int width, int height) {
    if (!host_path || !pixels || width <= 0 || height <= 0) return -1;
    CFile f(fopen(host_path, "wb"), fclose);
    if (!f) return -1;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return -1;
    png_infop info = png_create_info_struct(png);
    std::vector<png_byte> row(static_cast<size_t>(width) * 3);
    // libpng reports errors by jumping back to this point, so one branch cleans up for all the
    // calls below. The file and the row buffer are created before it, so a jump skips no
    // destructor.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return -1;
    }
    png_init_io(png, f.get());
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint16_t c = pixels[static_cast<size_t>(y) * width + x];
            // Each channel is widened by repeating its top bits in the low ones, so the full range
            // is reached: red 31 becomes 248 | 7 = 255, red 16 becomes 128 | 4 = 132, and 0 stays
            // 0.
            unsigned r = (c >> 11) & 0x1F, g = (c >> 5) & 0x3F, b = c & 0x1F;
            row[x * 3 + 0] = static_cast<png_byte>((r << 3) | (r >> 2));
            row[x * 3 + 1] = static_cast<png_byte>((g << 2) | (g >> 4));
            row[x * 3 + 2] = static_cast<png_byte>((b << 3) | (b >> 2));
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered data may only reach the disk here, so a late write error still turns into -1.
    return fflush(f.get()) == 0 ? 0 : -1;
}

// Reads a PNG into RGB565, resizing pixels to width times height. The size pointers may be null
// and are written only on success.
int mg_png_read_rgb565(const char* host_path, std::vector<uint16_t>* pixels, int* width,
                       int* height) {
    if (!host_path || !pixels) return -1;
    CFile f(fopen(host_path, "rb"), fclose);
    if (!f) return -1;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return -1;
    png_infop info = png_create_info_struct(png);
    std::vector<png_byte> row;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return -1;
    }
    png_init_io(png, f.get());
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    int type = png_get_color_type(png, info);
    // Bring every kind of PNG to 8-bit RGB.
    png_set_strip_16(png);
    // Alpha is dropped, not blended, so a transparent pixel keeps its stored colour.
    png_set_strip_alpha(png);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (png_get_bit_depth(png, info) < 8) png_set_packing(png);
    // Makes libpng apply the conversions requested above to its row information; the row size
    // tested next depends on it.
    png_read_update_info(png, info);
    // At most 16384 pixels a side are accepted. The row size must be exactly three bytes a pixel,
    // because png_read_row fills a buffer of that length.
    if (w == 0 || h == 0 || w > 16384 || h > 16384 || png_get_rowbytes(png, info) != w * 3) {
        png_destroy_read_struct(&png, &info, nullptr);
        return -1;
    }
    row.resize(static_cast<size_t>(w) * 3);
    // From here on a damaged file can leave pixels partly filled although -1 is returned.
    pixels->assign(static_cast<size_t>(w) * h, 0);
    for (png_uint_32 y = 0; y < h; ++y) {
        png_read_row(png, row.data(), nullptr);
        // Keeps the top 5, 6 and 5 bits of the channels. This undoes the widening of
        // mg_png_write_rgb565 exactly: red 132 gives 132 >> 3 = 16 again.
        for (png_uint_32 x = 0; x < w; ++x) {
            (*pixels)[static_cast<size_t>(y) * w + x] = static_cast<uint16_t>(
                ((row[x * 3] & 0xF8) << 8) | ((row[x * 3 + 1] & 0xFC) << 3) | (row[x * 3 + 2] >> 3));
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (width) *width = static_cast<int>(w);
    if (height) *height = static_cast<int>(h);
    return 0;
}
