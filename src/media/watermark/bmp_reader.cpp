// The BMP reader of the stamp: headers, palette and rows into a 16-bit RGB565 bitmap.
#include "media/watermark/watermark_bitmap.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {
constexpr uint16_t kSignature = 0x4D42;   // "BM"
// Limit on width * height * 2; a picture of 8192 x 4096 meets it exactly.
constexpr uint64_t kMaxPixelBytes = 64ull << 20;

enum { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3 };

// What the header reader keeps for the row decoder.
struct wmk_init_info {
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t rmask = 0x001F;
    // read_row16 tests only this mask. The default stands for five green bits, so a 16-bit file
    // without masks is read as 5-5-5.
    uint32_t gmask = 0x03E0;
    uint32_t bmask = 0x7C00;
    bool masks_read = false;   // taken from a header long enough to hold them
    uint32_t data_offset = 0;
};

// The decoder's line buffer, one row at a time.
struct mybitmap {
    uint32_t flags = 0;
    int frames = 1;
    uint8_t depth = 16;
    uint32_t w = 0;
    uint32_t h = 0;
    uint32_t pitch = 0;
    std::vector<uint8_t> bits;
};

struct load_bitmap_info {
    bitmap* bmp = nullptr;
    // Entries the file does not supply stay zero, so a pixel index beyond its palette decodes as
    // black.
    rgb_t pal[256] = {};
};

// Exact reads over the stream, counting the bytes consumed.
class CBmpInput {
public:
    explicit CBmpInput(mg_rw_ops* area) : m_Area(area) {}
    bool Read(void* p, size_t n) {
        if (n == 0) return true;
        // The element size is 1, so the result counts bytes; a short read fails and leaves m_Pos
        // unchanged.
        if (m_Area->read(m_Area, p, 1, n) != n) return false;
        m_Pos += n;
        return true;
    }
    bool U8(uint8_t& v) { return Read(&v, 1); }
    bool U16(uint16_t& v) {
        uint8_t b[2];
        if (!Read(b, 2)) return false;
        // Built byte by byte, so the value does not depend on the host's byte order.
        v = uint16_t(b[0] | b[1] << 8);
        return true;
    }
    bool U32(uint32_t& v) {
        uint8_t b[4];
        if (!Read(b, 4)) return false;
        v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        return true;
    }
    // Skips by reading, which needs no seek, keeps m_Pos exact and notices a truncated file. 600
    // bytes go as 256, 256 and 88.
    bool Skip(uint64_t n) {
        uint8_t chunk[256];
        while (n > 0) {
            size_t k = size_t(std::min<uint64_t>(n, sizeof(chunk)));
            if (!Read(chunk, k)) return false;
            n -= k;
        }
        return true;
    }
    uint64_t Pos() const { return m_Pos; }

private:
    mg_rw_ops* m_Area;
    uint64_t m_Pos = 0;
};

uint32_t round4(uint64_t n) { return uint32_t((n + 3) & ~uint64_t(3)); }

// Entries are stored blue, green, red, with a fourth byte in the Windows form that is dropped. The
// caller must keep count within the 256 entries of pal.
bool read_bmp_icolors(CBmpInput& in, uint32_t count, bool windows, rgb_t* pal) {
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t c[4] = {};
        if (!in.Read(c, windows ? 4 : 3)) return false;
        pal[i] = rgb_t{c[2], c[1], c[0], 255};
    }
    return true;
}

// Reads the file header, the picture header and, up to 8 bits per pixel, the palette. Everything
// load_bmp and the allocation depend on is checked here, before any pixel memory exists; the
// stream is left just behind the last part read.
int init_bmp(CBmpInput& in, wmk_init_info& info, load_bitmap_info& load) {
    uint16_t sig = 0, reserved = 0;
    uint32_t file_size = 0, offset = 0, header = 0;
    if (!in.U16(sig) || sig != kSignature) return -1;
    if (!in.U32(file_size) || !in.U16(reserved) || !in.U16(reserved) || !in.U32(offset))
        return -1;
    if (!in.U32(header)) return -1;
    uint64_t palette_count = 0;
    bool windows = false;
    if (header >= 40) {
        uint32_t w, h, rest[5];
        uint16_t planes, bits;
        if (!in.U32(w) || !in.U32(h) || !in.U16(planes) || !in.U16(bits) ||
            !in.U32(info.biCompression))
            return -1;
        // These five words complete the 40-byte header and are read only to get past them.
        for (uint32_t& v : rest)
            if (!in.U32(v)) return -1;
        info.biWidth = int32_t(w);
        info.biHeight = int32_t(h);
        info.biBitCount = bits;
        // What is left of a longer header: 84 bytes for a header of 124, or 72 once the three
        // masks are taken. The test for 52 keeps the subtraction of 12 from wrapping.
        uint64_t extra = header - 40;
        if (header >= 52 && info.biCompression == BI_BITFIELDS) {
            // Longer headers carry the masks themselves; the bytes after them are pixels.
            if (!in.U32(info.rmask) || !in.U32(info.gmask) || !in.U32(info.bmask)) return -1;
            info.masks_read = true;
            extra -= 12;
        }
        if (!in.Skip(extra)) return -1;
        // The pixels cannot start inside the headers, and without this test the subtraction below
        // would wrap. The palette fills the gap: offset 1078 with a 40-byte header gives 1024 / 4
        // = 256 entries.
        if (uint64_t(offset) < uint64_t(header) + 14) return -1;
        palette_count = (uint64_t(offset) - header - 14) / 4;
        windows = true;
    } else if (header == 12) {
        uint16_t w, h, planes, bits;
        if (!in.U16(w) || !in.U16(h) || !in.U16(planes) || !in.U16(bits)) return -1;
        info.biWidth = w;
        info.biHeight = h;
        info.biBitCount = bits;
        info.biCompression = BI_RGB;
        // 26 is the 14-byte file header plus this 12-byte one; palette entries here have 3 bytes,
        // so offset 794 gives 256.
        if (offset < 26) return -1;
        palette_count = (uint64_t(offset) - 26) / 3;
    } else {
        return -1;
    }
    info.data_offset = offset;
    if (info.biHeight < 0) return -1;   // top-down files are not taken
    if (info.biWidth <= 0 || info.biHeight == 0 || uint32_t(info.biWidth) > kBitmapMaxSide ||
        uint32_t(info.biHeight) > kBitmapMaxSide ||
        uint64_t(info.biWidth) * uint64_t(info.biHeight) * 2 > kMaxPixelBytes)
        return -1;
    if (info.biBitCount == 0 || info.biBitCount > 32) return -1;
    switch (info.biCompression) {
        case BI_RGB:
        case BI_BITFIELDS: break;
        // A run-length code only makes sense at its own depth; any other would write runs
        // of bytes into a line buffer sized for nibbles, or the reverse.
        case BI_RLE8:
            if (info.biBitCount != 8) return -1;
            break;
        case BI_RLE4:
            if (info.biBitCount != 4) return -1;
            break;
        default: return -1;
    }
    // Deeper pictures carry colours directly, so their gap before the pixels is not treated as a
    // palette and its size is not limited.
    if (info.biBitCount <= 8) {
        if (palette_count > 256) return -1;
        if (!read_bmp_icolors(in, uint32_t(palette_count), windows, load.pal)) return -1;
    }
    return 0;
}

// Bytes of the line buffer for the depth (16-bit rows are expanded to 24 bits).
uint32_t line_bytes(uint16_t bits, uint32_t w) {
    // The 16-bit depth falls into the 3-byte branch because read_row16 expands it. Five pixels at
    // 4 bits need 3 bytes, padded to 4.
    uint64_t n;
    if (bits == 1) n = (uint64_t(w) + 7) / 8;
    else if (bits <= 4) n = (4 * uint64_t(w) + 7) / 8;
    else if (bits <= 8) n = w;
    else if (bits <= 24) n = 3 * uint64_t(w);
    else n = 4 * uint64_t(w);
    return round4(n);
}

uint16_t rgb565(uint8_t r, uint8_t g, uint8_t b) {
    // Keeps the top 5, 6 and 5 bits: 255, 128, 0 packs to 0xFC00.
    return uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

// One decoded line into destination row y.
void wmk_cb_load_bitmap_sl(load_bitmap_info& load, const mybitmap& line, uint16_t bits,
                           uint32_t y) {
    bitmap* bmp = load.bmp;
    uint8_t* row = bmp->bmBits + size_t(y) * bmp->bmPitch;
    const uint8_t* src = line.bits.data();
    for (uint32_t x = 0; x < line.w; ++x) {
        rgb_t c;
        switch (bits) {
            // The leftmost pixel sits in the highest bit: x = 10 is bit 5 of byte 1.
            case 1: c = load.pal[(src[x / 8] >> (7 - x % 8)) & 1]; break;
            case 4: c = load.pal[(x & 1) ? src[x / 2] & 0x0F : src[x / 2] >> 4]; break;
            case 8: c = load.pal[src[x]]; break;
            // Rows of 16 bits arrive here already expanded by read_row16, so they share the 24-bit
            // layout.
            case 16:
            case 24: c = rgb_t{src[3 * x + 2], src[3 * x + 1], src[3 * x], 255}; break;
            case 32: c = rgb_t{src[4 * x + 2], src[4 * x + 1], src[4 * x], 255}; break;
            default: return;   // other depths leave the row zero
        }
        const uint16_t p = rgb565(c.r, c.g, c.b);
        // Low byte first, the order in which get_pixel_in_bitmap puts a pixel together.
        row[2 * x] = uint8_t(p);
        row[2 * x + 1] = uint8_t(p >> 8);
    }
}

// A 16-bit file row expanded to blue, green, red bytes.
bool read_row16(CBmpInput& in, const wmk_init_info& info, mybitmap& line) {
    const uint32_t w = line.w;
    // Includes the row's padding, 8 bytes for 3 pixels, so that the next read starts on the next
    // row.
    std::vector<uint8_t> raw(round4(uint64_t(w) * 2));
    if (!in.Read(raw.data(), raw.size())) return false;
    // Any other green mask is taken as 5-6-5. The red and blue masks are not consulted.
    const bool is555 = info.gmask == 0x03E0;
    for (uint32_t x = 0; x < w; ++x) {
        const uint16_t v = uint16_t(raw[2 * x] | raw[2 * x + 1] << 8);
        uint8_t* d = &line.bits[3 * x];
        // Shifted to the top of the byte; rgb565 later shifts it back, so the five bits survive
        // unchanged.
        d[0] = uint8_t((v & 0x1F) << 3);
        if (is555) {
            d[1] = uint8_t(((v >> 5) & 0x1F) << 3);
            d[2] = uint8_t(((v >> 10) & 0x1F) << 3);
        } else {
            d[1] = uint8_t(((v >> 5) & 0x3F) << 2);
            d[2] = uint8_t(((v >> 11) & 0x1F) << 3);
        }
    }
    return true;
}

// How a run-length row ended: Row goes on to the next one, Picture stops the decoding
// successfully, Error fails the load.
enum class RleEnd { Row, Picture, Error };

void put_nibble(mybitmap& line, uint32_t x, uint8_t v) {
    uint8_t& b = line.bits[x / 2];
    // Even pixels use the high half of the byte; the neighbour in the other half is preserved.
    b = (x & 1) ? uint8_t((b & 0xF0) | (v & 0x0F)) : uint8_t((b & 0x0F) | (v << 4));
}

// One row of run-length codes into the line buffer; every write is checked against the
// row's width.
RleEnd read_rle_row(CBmpInput& in, bool rle4, mybitmap& line) {
    const uint32_t w = line.w;
    uint32_t x = 0;
    for (;;) {
        // Codes come in pairs: a non-zero n repeats v, while n = 0 makes v an end code, a move or
        // the length of a literal run. A row filled to its width still needs its end code, since
        // nothing else but an error leaves the loop.
        uint8_t n, v;
        if (!in.U8(n) || !in.U8(v)) return RleEnd::Error;
        if (n > 0) {
            if (uint64_t(x) + n > w) return RleEnd::Error;
            for (uint32_t k = 0; k < n; ++k, ++x) {
                // A 4-bit run alternates the two halves of v: n = 5 with 0x12 writes 1, 2, 1, 2,
                // 1.
                if (rle4)
                    put_nibble(line, x, (k & 1) ? (v & 0x0F) : (v >> 4));
                else
                    line.bits[x] = v;
            }
            continue;
        }
        if (v == 0) return RleEnd::Row;
        if (v == 1) return RleEnd::Picture;
        if (v == 2) {
            uint8_t dx, dy;
            if (!in.U8(dx) || !in.U8(dy)) return RleEnd::Error;
            if (uint64_t(x) + dx > w) return RleEnd::Error;
            x += dx;
            continue;
        }
        // An absolute run of v pixels.
        if (uint64_t(x) + v > w) return RleEnd::Error;
        if (rle4) {
            // Literal 4-bit runs are padded to 2-byte words of four pixels. Five pixels take 2
            // words, and the three spare nibbles are read but not stored.
            const uint32_t words = (uint32_t(v) + 3) / 4;
            for (uint32_t i = 0, k = 0; i < words; ++i) {
                uint8_t b[2];
                if (!in.Read(b, 2)) return RleEnd::Error;
                const uint8_t nib[4] = {uint8_t(b[0] >> 4), uint8_t(b[0] & 0x0F),
                                        uint8_t(b[1] >> 4), uint8_t(b[1] & 0x0F)};
                for (int j = 0; j < 4 && k < v; ++j, ++k, ++x) put_nibble(line, x, nib[j]);
            }
        } else {
            // The width check above keeps this direct read inside the line buffer, which has at
            // least one byte per pixel at 8 bits.
            if (!in.Read(&line.bits[x], v)) return RleEnd::Error;
            x += v;
            uint8_t pad;
            // Literal runs fill an even number of bytes, so a run of 3 is followed by one padding
            // byte.
            if ((v & 1) && !in.U8(pad)) return RleEnd::Error;
        }
    }
}

int load_bmp(CBmpInput& in, const wmk_init_info& info_in, load_bitmap_info& load) {
    // A private copy, because the masks may still have to be filled in here.
    wmk_init_info info = info_in;
    if (info.biCompression == BI_BITFIELDS && !info.masks_read) {
        if (!in.U32(info.rmask) || !in.U32(info.gmask) || !in.U32(info.bmask)) return -1;
    }
    // Rows start at the data offset; an offset inside what was already read is corrupt.
    if (info.data_offset < in.Pos() || !in.Skip(info.data_offset - in.Pos())) return -1;

    mybitmap line;
    line.w = uint32_t(info.biWidth);
    line.h = uint32_t(info.biHeight);
    line.flags = 0x20000 | 0x10 | 4;
    line.depth = info.biBitCount == 16 ? 24 : uint8_t(info.biBitCount);
    line.pitch = line_bytes(info.biBitCount, line.w);
    // Bytes one uncompressed row occupies in the file, padding included: 3 pixels at 24 bits take
    // 9, stored as 12.
    const uint32_t file_row = round4((uint64_t(line.w) * info.biBitCount + 7) / 8);
    // Has to hold the decoded row as well as the stored one; 5 pixels at 16 bits need 16 bytes
    // decoded and 12 stored.
    line.bits.assign(std::max(line.pitch, file_row), 0);

    const bool rle = info.biCompression == BI_RLE8 || info.biCompression == BI_RLE4;
    for (uint32_t r = 0; r < line.h; ++r) {
        // Rows are stored from the bottom up: of three rows, the first one read becomes row 2.
        const uint32_t y = line.h - 1 - r;
        if (rle) {
            RleEnd end = read_rle_row(in, info.biCompression == BI_RLE4, line);
            if (end == RleEnd::Error) return -1;
            // Stored before the end is examined, so pixels that precede the end-of-picture code
            // are kept.
            wmk_cb_load_bitmap_sl(load, line, info.biBitCount, y);
            if (end == RleEnd::Picture) break;   // the rows above stay zero
        } else if (info.biBitCount == 16) {
            if (!read_row16(in, info, line)) return -1;
            wmk_cb_load_bitmap_sl(load, line, 16, y);
        } else {
            if (!in.Read(line.bits.data(), file_row)) return -1;
            wmk_cb_load_bitmap_sl(load, line, info.biBitCount, y);
        }
    }
    return 0;
}
}  // namespace

// Returns 0 with a bitmap whose pixels the caller releases through unload_bitmap, or -1. Earlier
// contents of bmp are overwritten without being freed, so a loaded bitmap must be unloaded first.
int load_bitmapEx(mg_rw_ops* area, bitmap* bmp) {
    if (!area || !bmp) return -1;
    CBmpInput in(area);
    wmk_init_info info;
    load_bitmap_info load;
    if (init_bmp(in, info, load) != 0) return -1;
    const uint32_t w = uint32_t(info.biWidth), h = uint32_t(info.biHeight);
    uint32_t pitch = 0;
    const uint32_t size = get_box_size(2, 16, w, h, &pitch);
    if (size == 0) return -1;
    // Zeroed memory matters: rows after an early end of picture, and depths the row decoder does
    // not handle, are never written.
    uint8_t* bits = static_cast<uint8_t*>(std::calloc(1, size));
    if (!bits) return -1;
    std::memset(bmp, 0, sizeof(*bmp));
    bmp->bmBytesPerPixel = 2;
    bmp->bmBitsPerPixel = 16;
    bmp->bmType = 0;
    bmp->bmWidth = w;
    bmp->bmHeight = h;
    bmp->bmPitch = pitch;
    bmp->bmBits = bits;
    load.bmp = bmp;
    if (load_bmp(in, info, load) != 0) {
        std::free(bmp->bmBits);
        // Clearing the whole struct leaves no dangling pointer for a later unload_bitmap.
        std::memset(bmp, 0, sizeof(*bmp));
        return -1;
    }
    return 0;
}

int load_bitmap_from_file(bitmap* bmp, const char* file_name) {
    const char* dot = file_name ? std::strrchr(file_name, '.') : nullptr;
    // The extension is compared without regard to case, so "a.BMP" passes; a null name or one
    // without a dot is refused with the same message.
    if (!dot || strcasecmp(dot + 1, "bmp") != 0) {
        std::printf("watermark image is not BMP format.\n");
        return -1;
    }
    mg_rw_ops* area = rw_from_file(file_name, "rb");
    if (!area) {
        std::printf("Wmk_RWFromFile error\n");
        return -1;
    }
    int ret = load_bitmapEx(area, bmp);
    // Closed on success and failure alike, as the bitmap has its own pixel memory and no longer
    // needs the stream.
    area->close(area);
    return ret;
}

void unload_bitmap(bitmap* bmp) {
    if (!bmp) return;
    delete_bitmap_alpha_pixel(bmp);
    std::free(bmp->bmBits);
    // A second call then frees nothing, and get_pixel_in_bitmap returns 0 although the size fields
    // remain.
    bmp->bmBits = nullptr;
}

// Tests the signature only. load_bitmapEx reads it again itself, so it must be given a stream
// standing at the first byte.
bool check_bmp(mg_rw_ops* area) {
    return area && read_le16(area) == kSignature;
}
