/*
 * Derives both palettes from one index-to-colour function, so an index names the same colour in
 * either table. One maker packs that colour as an RGB word, the other converts it to YUV first;
 * both run as constant expressions to fill the exported tables.
 */
#include "media/watermark/watermark_palette.h"


namespace {
struct Rgb {
    int r, g, b, a;
};

constexpr Rgb palette_colour(int i) {
    constexpr int kLevels[6] = {255, 215, 175, 135, 95, 0};
    constexpr Rgb kExtras[16] = {
        {128, 0, 0, 255},     {0, 128, 0, 255},     {128, 128, 0, 255},   {0, 0, 128, 255},
        {128, 0, 128, 255},   {0, 128, 128, 255},   {192, 192, 192, 255}, {128, 128, 128, 255},
        {204, 255, 255, 255}, {204, 204, 204, 255}, {204, 204, 153, 255}, {204, 153, 153, 255},
        {204, 102, 51, 255},  {204, 51, 0, 255},    {204, 0, 51, 255},    {204, 255, 0, 255},
    };
    // Red changes slowest and blue fastest: index 40 takes levels 1, 0 and 4, giving (215, 255,
    // 95), and 215 is black.
    if (i < 216) return Rgb{kLevels[i / 36], kLevels[(i / 6) % 6], kLevels[i % 6], 255};
    if (i < 239) {
        // 238 down to 8 in steps of 10, leaving out 128.
        int grey = 238 - 10 * (i - 216);
        // From index 227 on, the extra step skips 128: 226 gives 138, 227 gives 118 and 238 ends
        // at 8.
        if (grey <= 128) grey -= 10;
        return Rgb{grey, grey, grey, 255};
    }
    if (i < 255) return kExtras[i - 239];
    return Rgb{255, 255, 255, 0};
}

constexpr int round_half_up(double v) { return v >= 0 ? int(v + 0.5) : -int(-v + 0.5); }

constexpr int clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

constexpr std::array<uint32_t, 256> make_rgb() {
    std::array<uint32_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        const Rgb c = palette_colour(i);
        t[i] = uint32_t(c.a) | uint32_t(c.r) << 8 | uint32_t(c.g) << 16 | uint32_t(c.b) << 24;
    }
    return t;
}

// Studio-swing BT.709 with four-decimal coefficients.
constexpr std::array<uint32_t, 256> make_yuv() {
    std::array<uint32_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        const Rgb c = palette_colour(i);
        // The offset of 16 is added before rounding: black gives 16, and white gives 234.994,
        // rounded to 235.
        const int y = clamp255(round_half_up(0.1826 * c.r + 0.6142 * c.g + 0.0620 * c.b + 16));
        const int u = clamp255(round_half_up(-0.1006 * c.r - 0.3386 * c.g + 0.4392 * c.b + 128));
        const int v = clamp255(round_half_up(0.4392 * c.r - 0.3989 * c.g - 0.0403 * c.b + 128));
        // Alpha goes in the top byte here but in the lowest of the RGB words, so the tables need
        // different unpacking.
        t[i] = uint32_t(y) | uint32_t(u) << 8 | uint32_t(v) << 16 | uint32_t(c.a) << 24;
    }
    return t;
}

}  // namespace

// Constant-initialised: usable from any static constructor.
const std::array<uint32_t, 256> rgb888_palette_table = make_rgb();
const std::array<uint32_t, 256> yuv444_palette_table = make_yuv();
