/*
 * Stamps glyphs pixel by pixel into the caller's frame, choosing the text brightness anew for each
 * character and leaving the pixels around the strokes as they are.
 */
#include "media/watermark/show_string.h"

#include "media/watermark/ascii_font.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

void show_string(const char* str, int size, int x_pos, int y_pos, int width, int height,
                 void* dstbuf) {
    if (!str || !dstbuf) return;
    uint8_t* luma = static_cast<uint8_t*>(dstbuf);
    uint8_t* chroma = luma + size_t(width) * height;
    for (int i = 0; i < size; ++i, x_pos += 16) {
        const uint8_t ch = uint8_t(str[i]);
        // A box touching the right or bottom edge is refused as well.
        if (ch < 0x20 || ch > 0x7E || x_pos < 0 || y_pos < 0 || x_pos + 16 >= width ||
            y_pos + 20 >= height) {
            std::printf("error input ascii or position.\n");
            continue;
        }
        const uint8_t under = luma[size_t(y_pos) * width + x_pos];
        const uint8_t value = (under >= 1 && under <= 49) ? 160 : 16;
        const uint8_t* glyph = ascii[ch - 0x20];
        for (int r = 0; r < 20; ++r) {
            // A glyph row is two bytes, low byte first, and bit 0 is the leftmost pixel.
            const unsigned bits = glyph[2 * r] | unsigned(glyph[2 * r + 1]) << 8;
            for (int c = 0; c < 16; ++c) {
                if (!((bits >> c) & 1)) continue;
                luma[size_t(y_pos + r) * width + x_pos + c] = value;
                // Chroma has half the rows, so even glyph rows are enough: y_pos 10 and r 4 reach
                // chroma row 7. The value 128 is neutral and removes the colour under the stroke.
                if ((r & 1) == 0) chroma[size_t(y_pos / 2 + r / 2) * width + x_pos + c] = 128;
            }
        }
    }
}
