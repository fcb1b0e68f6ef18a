#pragma once
// The two 256-entry palettes of the stamp: the same colours as RGB words
// (A + R << 8 + G << 16 + B << 24) and as YUV words (Y + U << 8 + V << 16 + A << 24, BT.709
// studio swing). Entries 0-215 are a 6 x 6 x 6 cube (levels 255, 215, 175, 135, 95, 0; entry
// 0 white), 216-238 greys, 239-254 extra colours, 255 transparent white. The encoder takes
// the YUV table as its OSD palette; the copy into NV12 frames reads it too.

#include <array>
#include <cstdint>

extern const std::array<uint32_t, 256> rgb888_palette_table;
extern const std::array<uint32_t, 256> yuv444_palette_table;

// Palette entries the stamp draws with.
constexpr uint8_t kPaletteWhite = 0;
constexpr uint8_t kPaletteTextBox = 236;     // dark grey (28, 28, 28) behind the text
constexpr uint8_t kPaletteTransparent = 255;
