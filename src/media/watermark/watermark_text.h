#pragma once
// The stamp's text line and the map from its characters to the stamp font's glyph codes.
// The line shows the firmware version, both cameras' brightness settings, the supply
// voltage (or "JOUT" while the supply jack is out), the microphone state, the local date
// and time and the GPS speed; the debug variant shows two temperatures instead of the
// microphone and the speed. Callable from any thread once the map is filled.

#include <cstdint>

// Glyph codes of the stamp font (68 glyphs).
constexpr int kWatermarkGlyphCount = 68;
// Longest line, in characters.
constexpr int kWatermarkLineMax = 127;

// Fills the character map (once; later calls change nothing).
void initWatermarkCharCode();
// The glyph code of c, or (uint32_t)-1 when c has none or the map is not filled yet.
uint32_t getWatermarkChar(char c);
// Formats the current line and writes one glyph code per character into outstr (which
// holds at least 127 codes). Returns the number of characters.
uint32_t genWatermarkString(uint32_t* outstr);
// The same line as text (at most 127 characters, terminated) into out[128].
int formatWatermarkString(char* out, int size);
