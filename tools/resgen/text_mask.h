#pragma once
// A line of text drawn from a TrueType font as a one-bit mask, for the logos and the user
// interface's pictures and glyph strips.

#include "font_raster.h"

#include <string>
#include <vector>

struct TextMask {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> on;   // height rows of width, 1 where the text is drawn
};

// The text at the font's size, height rows high with the line centred on its baseline.
// 0, or -1 when the font lacks a glyph.
int render_text(CFontRaster& font, const char* text, int height, TextMask& out);
// The largest size (from box_h down to 6 pixels) at which the text is no wider than box_w.
int fit_text(const std::string& font_path, const char* text, int box_w, int box_h, TextMask& out);
// The same, also keeping the whole line (ascender to descender) within box_h.
int fit_line(const std::string& font_path, const char* text, int box_w, int box_h, TextMask& out);
