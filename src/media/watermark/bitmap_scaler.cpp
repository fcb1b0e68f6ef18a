// Scaling and pixel helpers of the stamp's bitmaps.
#include "media/watermark/watermark_bitmap.h"

#include <cstdlib>
#include <cstring>

// Returns the bytes of a whole bitmap with rows padded to 4 bytes: 5 x 3 pixels of 2 bytes give a
// pitch of 12 and a size of 36. A result of 0 means too large, and *pitch_p is then left
// unwritten.
uint32_t get_box_size(uint8_t bytesPerPixel, uint8_t bitsPerPixel, uint32_t w, uint32_t h,
                      uint32_t* pitch_p) {
    uint64_t line = uint64_t(bytesPerPixel) * w;
    if (bitsPerPixel == 1)
        line = (line + 7) / 8;
    else if (bitsPerPixel == 4)
        line = (line + 1) / 2;
    const uint64_t pitch = (line + 3) & ~uint64_t(3);
    const uint64_t size = pitch * h;
    // Both tests are needed: a wrapped product could look small, but it can only wrap when the
    // pitch itself exceeds 32 bits.
    if (pitch > 0xFFFFFFFFu || size > 0xFFFFFFFFu) return 0;
    if (pitch_p) *pitch_p = uint32_t(pitch);
    return uint32_t(size);
}

// Writes the low byte first and returns the address of the next pixel. An unsupported bpp writes
// nothing but still advances.
uint8_t* set_pixel(uint8_t* dst, int bpp, uint32_t pixel) {
    if (bpp < 1 || bpp > 4) return dst + bpp;
    for (int i = 0; i < bpp; ++i) dst[i] = uint8_t(pixel >> (8 * i));
    return dst + bpp;
}

// Outside the bitmap the result is 0 and *alpha keeps its value, as it does when there is no mask.
pixel_t get_pixel_in_bitmap(const bitmap* bmp, int x, int y, uint8_t* alpha) {
    if (!bmp || !bmp->bmBits || x < 0 || y < 0 || uint32_t(x) >= bmp->bmWidth ||
        uint32_t(y) >= bmp->bmHeight)
        return 0;
    if (alpha && bmp->bmAlphaMask && (bmp->bmType & BMP_TYPE_ALPHA_MASK))
        *alpha = bmp->bmAlphaMask[size_t(y) * bmp->bmAlphaPitch + x];
    const int bpp = bmp->bmBytesPerPixel;
    if (bpp < 1 || bpp > 4) return 0;
    const uint8_t* p = bmp->bmBits + size_t(y) * bmp->bmPitch + size_t(x) * bpp;
    pixel_t v = 0;
    for (int i = 0; i < bpp; ++i) v |= pixel_t(p[i]) << (8 * i);
    return v;
}

void pixel_to_rgbas(const pixel_t* pixels, rgb_t* rgbs, int count) {
    for (int i = 0; i < count; ++i) {
        const pixel_t p = pixels[i];
        // The fields move to the top of each byte with zeros below, so 0xFFFF becomes 248, 252,
        // 248.
        rgbs[i] = rgb_t{uint8_t(((p >> 11) & 0x1F) << 3), uint8_t(((p >> 5) & 0x3F) << 2),
                        uint8_t((p & 0x1F) << 3), 255};
    }
}

void delete_bitmap_alpha_pixel(bitmap* bmp) {
    if (!bmp || !(bmp->bmType & BMP_TYPE_ALPHA_MASK)) return;
    std::free(bmp->bmAlphaMask);
    // Clearing the pointer and the flag together turns a second call into a no-op.
    bmp->bmAlphaMask = nullptr;
    bmp->bmType &= uint8_t(~BMP_TYPE_ALPHA_MASK);
}

namespace {
struct scaler_info {
    bitmap* dst;
    int last_y;   // the source row most recently built
};

// Builds destination row i from source row sy, or copies the previous destination row
// when it maps to the same source row.
void wmk_line_scaled_scalebitmap(scaler_info& info, const bitmap* src, uint32_t i, uint32_t sy,
                                 uint64_t x_step) {
    bitmap* dst = info.dst;
    uint8_t* out = dst->bmBits + size_t(i) * dst->bmPitch;
    const int bpp = dst->bmBytesPerPixel;
    // When enlarging, neighbouring rows often share a source row, and copying the finished one
    // saves the sampling.
    if (i > 0 && int(sy) == info.last_y) {
        std::memcpy(out, out - dst->bmPitch, size_t(dst->bmWidth) * bpp);
        return;
    }
    const uint8_t* in = src->bmBits + size_t(sy) * src->bmPitch;
    for (uint32_t j = 0; j < dst->bmWidth; ++j) {
        const uint64_t sx = (j * x_step) >> 16;
        std::memcpy(out + size_t(j) * bpp, in + sx * bpp, bpp);
    }
    info.last_y = int(sy);
}

void scale_alpha(bitmap* dst, const bitmap* src, uint64_t x_step, uint64_t y_step) {
    for (uint32_t i = 0; i < dst->bmHeight; ++i) {
        const uint64_t sy = (i * y_step) >> 16;
        for (uint32_t j = 0; j < dst->bmWidth; ++j) {
            const uint64_t sx = (j * x_step) >> 16;
            dst->bmAlphaMask[size_t(i) * dst->bmAlphaPitch + j] =
                src->bmAlphaMask[sy * src->bmAlphaPitch + sx];
        }
    }
}
}  // namespace

bool scale_bitmap(bitmap* dst, const bitmap* src) {
    if (!dst || !src) return false;
    if (dst->bmWidth == 0 || dst->bmHeight == 0) return true;
    if (dst->bmBytesPerPixel != src->bmBytesPerPixel) return false;
    const int bpp = dst->bmBytesPerPixel;
    if (bpp < 1 || bpp > 4 || !dst->bmBits || !src->bmBits || src->bmWidth == 0 ||
        src->bmHeight == 0)
        return false;
    // Steps are 16.16 fixed point: 4 pixels stretched to 8 give 32768, and column 5 reads source
    // column 2. Division rounds down, so the last column stays inside the source.
    const uint64_t x_step = (uint64_t(src->bmWidth) << 16) / dst->bmWidth;
    const uint64_t y_step = (uint64_t(src->bmHeight) << 16) / dst->bmHeight;
    scaler_info info{dst, -1};
    for (uint32_t i = 0; i < dst->bmHeight; ++i)
        wmk_line_scaled_scalebitmap(info, src, i, uint32_t((i * y_step) >> 16), x_step);
    // The mask uses the same steps as the colours, so each alpha value stays with its pixel.
    if ((src->bmType & BMP_TYPE_ALPHA_MASK) && src->bmAlphaMask && dst->bmAlphaMask)
        scale_alpha(dst, src, x_step, y_step);
    return true;
}
