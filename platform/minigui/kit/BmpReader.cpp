/*
 * Turns a BMP file into a tightly packed RGB565 bitmap, top row first. The file is read whole into
 * memory, then its headers, masks, palette and pixel area are checked against the file's size
 * before any pixel is converted. Those checks are what allow the conversion loop to index rows and
 * palette without tests of its own. The caller's bitmap is written only on success and then owns
 * the pixel array.
 */
#include "kit/BmpReader.h"

#include "board/files.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A resource bigger than this is not one of the kit's skins or glyph strips.
constexpr size_t kMaxFile = 64u << 20;
// Bounds the output to 8192 * 8192 * 2 bytes, 128 MiB, and keeps the int arithmetic on widths and
// pitches from overflowing.
constexpr int kMaxSide = 8192;

// Assembles little-endian values byte by byte, since header fields and pixels need not be aligned.
// The top byte is widened first so that its shift cannot reach a sign bit.
uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The value of a masked channel scaled to 8 bits.
unsigned Channel(uint32_t v, uint32_t mask) {
    // An absent mask yields 0; the loop below needs at least one set bit to stop.
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    uint32_t m = mask >> shift;
    int bits = 0;
    while ((m >> bits) & 1) ++bits;
    uint32_t c = (v & mask) >> shift;
    if (bits >= 8) return c >> (bits - 8);
    // Spread the top bits into the low ones, so full scale stays full scale.
    unsigned out = 0;
    int filled = 0;
    // Repeats the value until 8 bits are filled. A 5-bit 31 becomes 1023 after two rounds, and
    // dropping the 2 extra bits gives 255; a 5-bit 16 becomes 528 and then 132.
    while (filled < 8) {
        out = (out << bits) | c;
        filled += bits;
    }
    return out >> (filled - 8);
}

uint16_t To565(unsigned r, unsigned g, unsigned b) {
    return static_cast<uint16_t>(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3));
}

// Returns -1 so that callers can report and leave in one statement; why may be null.
int Refuse(std::string* why, const char* reason) {
    if (why) *why = reason;
    return -1;
}

}  // namespace

int bmp_decode(const uint8_t* d, size_t size, BITMAP* bmp, std::string* why) {
    if (!d || !bmp) return Refuse(why, "no data");
    // 26 bytes are the 14-byte file header plus the shortest info header of 12, enough for the
    // fixed reads that follow.
    if (size < 26 || d[0] != 'B' || d[1] != 'M') return Refuse(why, "not a BMP file");
    uint32_t offBits = U32(d + 10);
    uint32_t hdrSize = U32(d + 14);
    if (hdrSize < 12 || 14 + static_cast<size_t>(hdrSize) > size) return Refuse(why, "short header");
    int32_t width, height;
    uint16_t planes, bpp;
    uint32_t compression = 0, colorsUsed = 0;
    uint32_t rmask = 0, gmask = 0, bmask = 0;
    const uint8_t* h = d + 14;
    // The 12-byte header stores its sizes in 16 bits and has no compression or colour count, so
    // those keep their zero defaults.
    if (hdrSize == 12) {
        width = static_cast<int16_t>(U16(h + 4));
        height = static_cast<int16_t>(U16(h + 6));
        planes = U16(h + 8);
        bpp = U16(h + 10);
    } else {
        if (hdrSize < 40) return Refuse(why, "short header");
        width = static_cast<int32_t>(U32(h + 4));
        height = static_cast<int32_t>(U32(h + 8));
        planes = U16(h + 12);
        bpp = U16(h + 14);
        compression = U32(h + 16);
        colorsUsed = U32(h + 32);
    }
    (void)planes;
    // A negative height marks rows stored from the top down.
    bool topDown = height < 0;
    // INT32_MIN has no positive counterpart, so it must be refused before the negation below.
    if (height == INT32_MIN || width <= 0 || height == 0) return Refuse(why, "bad size");
    if (topDown) height = -height;
    if (width > kMaxSide || height > kMaxSide) return Refuse(why, "too large");
    if (compression == 3) {   // bit fields: after a 40-byte header, or inside a longer one
        // The masks sit at bytes 54, 58 and 62 for either header length.
        size_t at = 14 + 40;
        if (at + 12 > size) return Refuse(why, "short bit fields");
        rmask = U32(d + at);
        gmask = U32(d + at + 4);
        bmask = U32(d + at + 8);
        if (bpp != 16 && bpp != 32) return Refuse(why, "bit fields need 16 or 32 bits");
    } else if (compression != 0) {
        return Refuse(why, "compressed BMP");
    }
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return Refuse(why, "unsupported depth");
    if (compression == 0 && bpp == 16) {
        rmask = 0x7C00; gmask = 0x03E0; bmask = 0x001F;
    }
    if (compression == 0 && bpp == 32) {
        rmask = 0xFF0000; gmask = 0x00FF00; bmask = 0x0000FF;
    }

    std::vector<uint16_t> palette;
    if (bpp <= 8) {
        // A colour count of 0 means the full palette for the depth, such as 16 entries at 4 bits.
        size_t entries = colorsUsed ? colorsUsed : (1u << bpp);
        if (entries > 256) return Refuse(why, "bad palette");
        // Entries are blue, green, red, with a fourth byte except under the 12-byte header.
        size_t esize = hdrSize == 12 ? 3 : 4;
        size_t at = 14 + hdrSize;
        if (at + entries * esize > size) return Refuse(why, "short palette");
        for (size_t i = 0; i < entries; ++i) {
            const uint8_t* e = d + at + i * esize;
            palette.push_back(To565(e[2], e[1], e[0]));
        }
        // Padded with black so that a pixel index beyond a short palette still reads a valid
        // entry.
        palette.resize(256, 0);
    }

    // Rows are padded to 4 bytes: 3 pixels at 24 bits are 72 bits, which take 12 bytes.
    size_t rowBytes = ((static_cast<size_t>(width) * bpp + 31) / 32) * 4;
    // offBits is tested first so that the subtraction cannot wrap.
    if (offBits > size || rowBytes * height > size - offBits) return Refuse(why, "short pixel data");

    std::unique_ptr<Uint8[]> bits(new Uint8[static_cast<size_t>(width) * height * 2]);
    uint16_t* out = reinterpret_cast<uint16_t*>(bits.get());
    for (int y = 0; y < height; ++y) {
        // Bottom-up files are read from their last stored row, so the output always starts at the
        // top.
        const uint8_t* row = d + offBits + rowBytes * (topDown ? y : height - 1 - y);
        uint16_t* o = out + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            switch (bpp) {
            // The leftmost pixel is in the highest bit, so x = 0 shifts by 7.
            case 1: o[x] = palette[(row[x >> 3] >> (7 - (x & 7))) & 1]; break;
            // Even columns take the high half of the byte, odd ones the low half.
            case 4: o[x] = palette[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F]; break;
            case 8: o[x] = palette[row[x]]; break;
            case 16: {
                uint32_t v = U16(row + x * 2);
                if (rmask == 0xF800 && gmask == 0x07E0 && bmask == 0x001F)
                    o[x] = static_cast<uint16_t>(v);   // already the screen's format
                else
                    o[x] = To565(Channel(v, rmask), Channel(v, gmask), Channel(v, bmask));
                break;
            }
            case 24: o[x] = To565(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]); break;
            case 32: {
                uint32_t v = U32(row + x * 4);
                o[x] = To565(Channel(v, rmask), Channel(v, gmask), Channel(v, bmask));
                break;
            }
            }
        }
    }
    memset(bmp, 0, sizeof *bmp);
    bmp->bmType = BMP_TYPE_NORMAL;
    bmp->bmBitsPerPixel = 16;
    bmp->bmBytesPerPixel = 2;
    bmp->bmAlpha = 255;
    bmp->bmWidth = static_cast<Uint32>(width);
    bmp->bmHeight = static_cast<Uint32>(height);
    bmp->bmPitch = static_cast<Uint32>(width * 2);
    // Ownership passes to the bitmap here, after the last step that could fail.
    bmp->bmBits = bits.release();
    return 0;
}

int bmp_read_file(const char* devpath, BITMAP* bmp, std::string* why) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(board_fopen(devpath, "rb"), fclose);
    if (!f) return Refuse(why, "cannot open");
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f.get())) > 0) {
        data.insert(data.end(), buf, buf + n);
        // Checked after each chunk, so the buffered data exceeds the limit by one 64 KiB chunk at
        // most.
        if (data.size() > kMaxFile) return Refuse(why, "too large");
    }
    return bmp_decode(data.data(), data.size(), bmp, why);
}

// Only for bits from new[], as bmp_decode makes them. Clearing the pointer makes a second call
// harmless.
void bmp_free(BITMAP* bmp) {
    if (!bmp) return;
    delete[] bmp->bmBits;
    bmp->bmBits = nullptr;
}
