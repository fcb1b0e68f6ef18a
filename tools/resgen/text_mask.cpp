/*
 * Lays out a line of text as a one-byte-per-pixel mask and searches for the largest font size that
 * suits a box. Both fitting functions open a fresh font for each size, going down from the box
 * height to 6, and keep the first mask narrow enough. The output is assigned only on success, and
 * a box lower than 6 always fails.
 */
#include "text_mask.h"

int render_text(CFontRaster& font, const char* text, int height, TextMask& out) {
    std::vector<GlyphBitmap> glyphs;
    int width = 0;
    for (const char* p = text; *p; ++p) {
        GlyphBitmap g;
        // Each byte is taken as one character code, without UTF-8 decoding; the cast keeps bytes
        // above 127 from turning negative.
        if (font.Draw((unsigned char)*p, g) != 0) return -1;
        width += g.advance;
        glyphs.push_back(g);
    }
    out.width = width;
    out.height = height;
    out.on.assign(size_t(width) * height, 0);
    // Centres the ascender-to-descender span in the height: with 20, 15 and 4 the baseline is row
    // 15, so the span starts at row 0.
    const int baseline = (height + font.Ascender() - font.Descender()) / 2;
    int pen = 0;
    for (const GlyphBitmap& g : glyphs) {
        for (int y = 0; y < g.rows; ++y)
            for (int x = 0; x < g.width; ++x) {
                const int tx = pen + g.left + x, ty = baseline - g.top + y;
                // Ink may reach past the advance widths or the box height, for instance with a
                // negative left offset, so such pixels are clipped.
                if (g.on[size_t(y) * g.width + x] && tx >= 0 && tx < width && ty >= 0 && ty < height)
                    out.on[size_t(ty) * width + tx] = 1;
            }
        pen += g.advance;
    }
    return 0;
}

// The largest size at which the text fits the box, from the bold face.
int fit_text(const std::string& font_path, const char* text, int box_w, int box_h, TextMask& out) {
    for (int size = box_h; size >= 6; --size) {
        CFontRaster font;
        if (font.Open(font_path, size) != 0) return -1;
        TextMask mask;
        if (render_text(font, text, box_h, mask) != 0) return -1;
        if (mask.width <= box_w) {
            out = mask;
            return 0;
        }
    }
    return -1;
}


int fit_line(const std::string& font_path, const char* text, int box_w, int box_h, TextMask& out) {
    for (int size = box_h; size >= 6; --size) {
        CFontRaster font;
        if (font.Open(font_path, size) != 0) return -1;
        // Unlike fit_text, which lets tall glyphs be clipped, this skips sizes whose full line
        // height exceeds the box, before any drawing is done.
        if (font.Ascender() + font.Descender() > box_h) continue;
        TextMask mask;
        if (render_text(font, text, box_h, mask) != 0) return -1;
        if (mask.width <= box_w) {
            out = mask;
            return 0;
        }
    }
    return -1;
}
