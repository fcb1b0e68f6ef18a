#pragma once
// The bitmap fonts compiled into the recorder, written as C++ sources: the stamp's 68
// glyphs of 8 x 16 and the 95 printable ASCII glyphs of 16 x 20 that text drawn into video
// frames uses. Rows run from the top; bit k of a row byte is column k (bit 0 leftmost).

#include <string>

// Writes wmk_glyph.cpp and ascii_font.cpp into dir. 0, or -1 with a message.
int write_glyph_tables(const std::string& font_dir, const std::string& dir);
