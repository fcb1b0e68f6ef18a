#pragma once
// The stamp font: 68 glyphs of 8 x 16 pixels in the code order of the text line's
// character map, 16 bytes each, rows from the top, bit k of a row byte = column k.

#include <cstdint>

constexpr int kWmkGlyphCount = 68;
extern const uint8_t wmk_glyph[kWmkGlyphCount][16];
