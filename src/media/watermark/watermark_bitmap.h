#pragma once
// Decoded pictures of the stamp: a reader of Windows and OS/2 BMP files that always
// produces 16-bit RGB565 bitmaps, a nearest-neighbour scaler between bitmaps of the same
// pixel size, and a few pixel helpers. The files come from the card or the resources, so
// the reader refuses anything malformed (a size of 0 or over 8192, a palette outside
// 0..256, an offset inside the headers or past the end, a run past its row, a short file)
// without ever reading or writing outside its buffers.

#include "media/watermark/mg_rw_ops.h"

#include <cstdint>

struct bitmap {
    uint8_t bmType;            // 0x02 pixel alpha, 0x04 alpha channel, 0x10 colour key, 0x20 alpha mask
    uint8_t bmBitsPerPixel;
    uint8_t bmBytesPerPixel;
    uint8_t bmAlpha;
    uint32_t bmColorKey;
    uint32_t bmWidth;
    uint32_t bmHeight;
    uint32_t bmPitch;          // bytes per row, a multiple of 4
    uint8_t* bmBits;           // rows, top row first, pixels little-endian
    uint8_t* bmAlphaMask;
    uint32_t bmAlphaPitch;
};

constexpr uint8_t BMP_TYPE_ALPHA = 0x02;
constexpr uint8_t BMP_TYPE_ALPHACHANNEL = 0x04;
constexpr uint8_t BMP_TYPE_COLORKEY = 0x10;
constexpr uint8_t BMP_TYPE_ALPHA_MASK = 0x20;

struct rgb_t {
    uint8_t r, g, b, a;
};
typedef uint32_t pixel_t;

// Largest width or height the reader takes.
constexpr uint32_t kBitmapMaxSide = 8192;

// 0, or -1 ("watermark image is not BMP format." for a name not ending in ".bmp" in any
// case, "Wmk_RWFromFile error" when it cannot be opened). file_name is a device path.
int load_bitmap_from_file(bitmap* bmp, const char* file_name);
// 0 with bmp filled (RGB565, bmType 0), or -1 with nothing allocated. bmp must start
// zeroed or released.
int load_bitmapEx(mg_rw_ops* area, bitmap* bmp);
void unload_bitmap(bitmap* bmp);

// Fills dst (size, pitch and rows set by the caller) from src. true and nothing done when
// dst has no width or height; false when the two differ in bytes per pixel.
bool scale_bitmap(bitmap* dst, const bitmap* src);
// h x pitch, with the pitch (bytes per row, a multiple of 4) in *pitch_p; 0 when the size
// does not fit 32 bits.
uint32_t get_box_size(uint8_t bytesPerPixel, uint8_t bitsPerPixel, uint32_t w, uint32_t h,
                      uint32_t* pitch_p);
// 0 outside the bitmap.
pixel_t get_pixel_in_bitmap(const bitmap* bmp, int x, int y, uint8_t* alpha);
uint8_t* set_pixel(uint8_t* dst, int bpp, uint32_t pixel);
void pixel_to_rgbas(const pixel_t* pixels, rgb_t* rgbs, int count);
void delete_bitmap_alpha_pixel(bitmap* bmp);
bool check_bmp(mg_rw_ops* area);
