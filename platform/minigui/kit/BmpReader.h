#pragma once
// Reads Windows BMP files into the kit's RGB565 bitmaps: uncompressed 1, 4 and 8 bits with a
// palette, 16 bits (555, or any masks given as bit fields), 24 and 32 bits, bottom-up or
// top-down. Everything else (compressed files, absurd sizes, short files) is refused.

#include "minigui/gdi.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Fills bmp (bmBits from new[]; free with bmp_free). 0, or -1 with the reason in *why.
int bmp_decode(const uint8_t* data, size_t size, BITMAP* bmp, std::string* why);
int bmp_read_file(const char* devpath, BITMAP* bmp, std::string* why);
void bmp_free(BITMAP* bmp);
