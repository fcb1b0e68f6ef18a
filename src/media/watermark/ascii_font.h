#pragma once
// The font of text drawn straight into video frames: the 95 printable ASCII characters
// (0x20 to 0x7E) in 16 x 20 pixels, 40 bytes each: 20 rows from the top of 2 bytes, the
// first for columns 0-7 and the second for 8-15, bit k = column k of its half.

#include <cstdint>

constexpr int kAsciiGlyphCount = 95;
extern const uint8_t ascii[kAsciiGlyphCount][40];
