#pragma once
// A line of text drawn as a one-bit mask from a TrueType font, for the generated pictures.

#include "font_raster.h"

#include <string>
#include <vector>

struct TextMask {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> on;   // height x width, 1 where the text is drawn
};

// The text at the font's size, vertically centred in a mask of the given height. 0, or -1
// when the font lacks a glyph.
int render_text(CFontRaster& font, const char* text, int height, TextMask& out);
// The largest size at which the text fits the box. 0, or -1.
int fit_text(const std::string& font_path, const char* text, int box_w, int box_h, TextMask& out);
