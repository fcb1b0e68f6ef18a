/*
 * Draws the logo for each size in kLogos and writes it as a 24-bit BMP. Every image starts out
 * filled with the key colour; draw_logo then paints an orange rounded badge at the left, a white V
 * on it and, where it fits, the name to its right. Text arrives as on/off masks, which draw_mask
 * turns into pixels. Pixels nobody paints keep the key colour and so end up transparent. The badge
 * has to come first, since it would cover the V.
 */
#include "watermark_logos.h"

#include "bmp_file.h"
#include "font_raster.h"
#include "text_mask.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <vector>

namespace {
// The stamp turns exactly this colour transparent; the others are palette colours, so
// that they survive the stamp's colour quantisation unchanged.
constexpr Rgb8 kKey = {8, 0, 0};
constexpr Rgb8 kWhite = {255, 255, 255};
constexpr Rgb8 kBlack = {0, 0, 0};
constexpr Rgb8 kOrange = {255, 135, 0};

struct LogoSize {
    const char* name;
    int width;
    int height;
};

// Each entry is three times as wide as it is high: the square badge takes one third and the name
// shares the rest with its gaps.
constexpr LogoSize kLogos[] = {
    {"watermark.bmp", 144, 48},      {"watermark_240p.bmp", 48, 16},
    {"watermark_360p.bmp", 48, 16},  {"watermark_480p.bmp", 72, 24},
    {"watermark_720p.bmp", 96, 32},  {"watermark_1080p.bmp", 144, 48},
    {"watermark_1440p.bmp", 192, 64},
};

void fill_badge(RgbImage& img, int size) {
    const int r = std::max(2, size / 5);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // dx and dy measure how far the pixel lies beyond the corner centres, and are 0
            // between them. With size 48, r is 9: (0, 9) gives 81 + 0 <= 81 and is painted, while
            // (0, 0) gives 162 and stays transparent.
            const int dx = std::max({r - x, x - (size - 1 - r), 0});
            const int dy = std::max({r - y, y - (size - 1 - r), 0});
            if (dx * dx + dy * dy <= r * r) img.at(x, y) = kOrange;
        }
}

// Draws the mask at (x0, 0) in colour, with a one-pixel outline in outline colour where
// it touches the transparent background.
void draw_mask(RgbImage& img, const TextMask& m, int x0, Rgb8 colour, bool outline) {
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x) {
            if (!m.on[size_t(y) * m.width + x]) continue;
            if (outline)
                for (int oy = -1; oy <= 1; ++oy)
                    for (int ox = -1; ox <= 1; ++ox) {
                        const int px = x0 + x + ox, py = y + oy;
                        // Replacing key pixels alone keeps the outline off the badge and off
                        // anything else already drawn.
                        if (img.inside(px, py) && img.at(px, py) == kKey) img.at(px, py) = kBlack;
                    }
        }
    // The outline pass also blackens key pixels under the glyphs themselves; this pass gives them
    // their colour.
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x)
            if (m.on[size_t(y) * m.width + x] && img.inside(x0 + x, y)) img.at(x0 + x, y) = colour;
}

int draw_logo(const std::string& font_dir, const LogoSize& size, RgbImage& img) {
    const std::string bold = font_dir + "/DejaVuSans-Bold.ttf";
    const int badge = size.height;
    fill_badge(img, badge);
    TextMask mark, name;
    if (fit_text(bold, "V", badge - badge / 4, badge - badge / 4, mark) != 0) return -1;
    // draw_mask has no vertical offset, so the V is copied into a mask of the badge's full height
    // with blank rows above and below. The V must not be taller than the badge, or top would be
    // negative.
    TextMask centred;
    centred.width = mark.width;
    centred.height = badge;
    centred.on.assign(size_t(mark.width) * badge, 0);
    const int top = (badge - mark.height) / 2;
    for (int y = 0; y < mark.height; ++y)
        for (int x = 0; x < mark.width; ++x)
            centred.on[size_t(y + top) * mark.width + x] = mark.on[size_t(y) * mark.width + x];
    draw_mask(img, centred, (badge - mark.width) / 2, kWhite, false);
    const int gap = std::max(1, badge / 8);
    // For 144x48 the gap is 6 and the name gets 144 - 48 - 12 = 84 pixels; for 48x16 the gap is 2
    // and 28 remain.
    const int text_w = size.width - badge - 2 * gap;
    // The smallest tiers have no room for a legible name: they carry the badge alone.
    if (fit_text(bold, "VEXMORA", text_w, badge, name) == 0)
        draw_mask(img, name, badge + gap + (text_w - name.width) / 2, kWhite, true);
    return 0;
}
}  // namespace

int write_watermark_logos(const std::string& font_dir, const std::string& res_dir) {
    const std::string dir = res_dir + "/watermark";
    ::mkdir(res_dir.c_str(), 0755);
    ::mkdir(dir.c_str(), 0755);
    for (const LogoSize& size : kLogos) {
        RgbImage img(size.width, size.height, kKey);
        // The first failure ends the run; logos written before it stay on disk.
        if (draw_logo(font_dir, size, img) != 0) {
            std::fprintf(stderr, "resgen: cannot draw %s\n", size.name);
            return -1;
        }
        if (bmp_write_rgb24(dir + "/" + size.name, img) != 0) return -1;
    }
    return 0;
}
