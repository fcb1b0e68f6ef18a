#pragma once
// The driver-assistance, calibration and factory pages' own pictures, as RGB565 BMPs in the language folder.

#include <string>

// Writes them under dir (the language folder), with the text drawn from font. 0, or -1 with a
// message.
int write_adas_bitmaps(const std::string& font, const std::string& dir);
