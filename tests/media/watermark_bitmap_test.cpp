// The stamp's BMP reader and scaler.
#include "media/watermark/watermark_bitmap.h"
#include "media_fixture.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {
using Bytes = std::vector<uint8_t>;

// Appends the low 16 bits with the low byte first, the order BMP fields use. Higher bits are
// dropped, so 0x12345678 adds 0x78, then 0x56.
void put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
// Sends the low half first, so the four bytes come out little-endian: 0x12345678 becomes 78 56 34
// 12.
void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A BMP file: file header, a Windows header of header_size bytes (or OS/2 for 12), the
// palette, then the rows as given (already bottom-up and padded).
struct BmpSpec {
    // The defaults describe an uncompressed 4 x 2 picture of 24 bits, so a test sets just what
    // differs. The rows have no default and must be built to suit the width, height and depth.
    int32_t width = 4;
    int32_t height = 2;
    uint16_t bits = 24;
    // 0 is uncompressed, 1 is RLE8, 2 is RLE4 and 3 is bit fields described by the masks. The
    // 12-byte header has no place for this value.
    uint32_t compression = 0;
    uint32_t header_size = 40;
    std::vector<uint32_t> palette;     // 0x00RRGGBB
    std::vector<uint32_t> masks;       // written after a 40-byte header, or inside a longer one
    Bytes rows;
    int64_t offset = -1;               // data offset; -1: right after the palette
};

// Builds the info header, masks and palette first, because the file header in front of them needs
// their total length for the file size and the default data offset. Nothing is validated, so a
// spec may describe a file that contradicts itself; the refusal tests depend on that.
Bytes make_bmp(const BmpSpec& s) {
    Bytes info;
    if (s.header_size == 12) {
        put32(info, 12);
        put16(info, uint16_t(s.width));
        put16(info, uint16_t(s.height));
        put16(info, 1);
        put16(info, s.bits);
    } else {
        put32(info, s.header_size);
        put32(info, uint32_t(s.width));
        put32(info, uint32_t(s.height));
        put16(info, 1);
        put16(info, s.bits);
        put32(info, s.compression);
        // These zero fields include the count of colours used, so the palette's length shows only
        // in the distance from the headers to the data offset.
        for (int i = 0; i < 5; ++i) put32(info, 0);
        // In both branches the masks begin 40 bytes into the info header, at file byte 54. The
        // longer header counts them in its own size and is then filled with zeros up to that size.
        if (s.header_size > 40) {
            for (uint32_t m : s.masks) put32(info, m);
            while (info.size() < s.header_size) info.push_back(0);
        } else {
            for (uint32_t m : s.masks) put32(info, m);
        }
    }
    for (uint32_t c : s.palette) {
        info.push_back(uint8_t(c));
        info.push_back(uint8_t(c >> 8));
        info.push_back(uint8_t(c >> 16));
        // A palette entry is three bytes after the 12-byte header and four bytes after the others.
        if (s.header_size != 12) info.push_back(0);
    }
    // A given offset is written as it stands. Beyond the headers, the gap is filled with zeros;
    // inside them, such as 40 against 54 bytes of headers, nothing is moved and the rows still
    // follow the headers.
    const uint32_t offset = s.offset >= 0 ? uint32_t(s.offset) : uint32_t(14 + info.size());
    Bytes file = {'B', 'M'};
    put32(file, uint32_t(14 + info.size() + s.rows.size()));
    put32(file, 0);
    put32(file, offset);
    file.insert(file.end(), info.begin(), info.end());
    while (s.offset >= 0 && file.size() < offset) file.push_back(0);
    file.insert(file.end(), s.rows.begin(), s.rows.end());
    return file;
}

// 24-bit rows, bottom-up, padded to 4 bytes: the colour of pixel (x, y) from f.
Bytes rows24(int w, int h, const std::function<uint32_t(int, int)>& f) {
    Bytes rows;
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) {
            const uint32_t c = f(x, y);
            // Blue goes first, so 0x102030 is stored as 30 20 10. Padding can be measured from the
            // start of the whole vector because the rows before this one already end on a multiple
            // of 4: 13 pixels take 39 bytes plus one zero.
            rows.push_back(uint8_t(c));
            rows.push_back(uint8_t(c >> 8));
            rows.push_back(uint8_t(c >> 16));
        }
        while (rows.size() % 4) rows.push_back(0);
    }
    return rows;
}

// Keeps the top 5, 6 and 5 bits of red, green and blue without rounding. 0x080000 has red 8, 8 >>
// 3 is 1, and 1 << 11 gives 0x0800.
uint16_t rgb565(uint32_t rgb) {
    const uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

uint16_t pixel(const bitmap& bmp, int x, int y) {
    return uint16_t(get_pixel_in_bitmap(&bmp, x, y, nullptr));
}

// Holds one bitmap per test. Load replaces it and TearDown releases the last one, so a test can
// load several files in a row without freeing anything itself.
class BitmapTest : public testing::Test {
protected:
    void TearDown() override { unload_bitmap(&m_Bmp); }
    // Writes the bytes as a device file and loads it.
    int Load(const Bytes& file, const char* name = "/mnt/sdcard/t.bmp") {
        m_Root.write(name, std::string(file.begin(), file.end()));
        // The old pixels are released before the memset, which would otherwise lose their pointer.
        // Starting from zero also lets a test tell that a failed load left bmBits null.
        unload_bitmap(&m_Bmp);
        std::memset(&m_Bmp, 0, sizeof m_Bmp);
        return load_bitmap_from_file(&m_Bmp, name);
    }

    TestRoot m_Root;
    // Must start zeroed, because unload_bitmap is called on it before the first load.
    bitmap m_Bmp = {};
};
}  // namespace

TEST_F(BitmapTest, A24BitLogoLoadsTopRowFirstAsRgb565) {
    BmpSpec s;
    s.width = 144;
    s.height = 48;
    // Pixel (0, 0) is stored in the last row of the file, so finding its special colour there
    // shows that the rows were turned over. The formula alone would give 0 at that place, which
    // looks the same as an unwritten pixel.
    s.rows = rows24(144, 48, [](int x, int y) { return y == 0 && x == 0 ? 0x080000u : uint32_t(x * 0x010203 + y); });
    ASSERT_EQ(Load(make_bmp(s)), 0);
    EXPECT_EQ(m_Bmp.bmWidth, 144u);
    EXPECT_EQ(m_Bmp.bmHeight, 48u);
    EXPECT_EQ(m_Bmp.bmPitch, 288u);
    EXPECT_EQ(m_Bmp.bmBytesPerPixel, 2);
    EXPECT_EQ(m_Bmp.bmBitsPerPixel, 16);
    EXPECT_EQ(m_Bmp.bmType, 0);
    EXPECT_EQ(pixel(m_Bmp, 0, 0), 0x0800);   // red 8: the stamp's transparent key
    // 10 * 0x010203 + 47 is 0x0A144D, which becomes 0x08A9: red 1, green 5, blue 9.
    EXPECT_EQ(pixel(m_Bmp, 10, 47), rgb565(10 * 0x010203 + 47));
    // Column 144 is the first one outside the picture. Outside coordinates read as 0, which is
    // also black, so the result alone can't tell the two apart.
    EXPECT_EQ(get_pixel_in_bitmap(&m_Bmp, 144, 0, nullptr), 0u);
    EXPECT_EQ(get_pixel_in_bitmap(&m_Bmp, 0, -1, nullptr), 0u);
}

TEST_F(BitmapTest, EveryDepthMatchesFFmpegsOwnDecoding) {
    // One picture, written by ffmpeg in each form the reader takes, decoded by ffmpeg and
    // by the reader: the two must agree once both are in RGB565.
    const int w = 13, h = 7;   // odd: every row has padding
    std::string raw;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The black diagonals give strong contrast even at 1 bit. The other values stay within
            // a byte: red falls to 147, green rises to 180 and blue to 188.
            const bool dark = (x + y) % 3 == 0;
            raw += char(dark ? 0 : 255 - x * 9);
            raw += char(dark ? 0 : y * 30);
            raw += char(dark ? 0 : 128 + x * 5);
        }
    CTempFile src(".rgb");
    src.Write(Bytes(raw.begin(), raw.end()));
    struct Case {
        const char* pix_fmt;
        const char* what;
        // For 5-5-5, a stored 17 is widened by ffmpeg to 140 but shifted by the reader to 136. In
        // six bits of green these are 35 and 34, so the low three bits are masked off before
        // comparing.
        uint32_t keep;   // bits of ffmpeg's 8-bit values that the file really holds
    };
    const Case cases[] = {
        {"bgr24", "24-bit", 0xFFFFFF},
        {"bgra", "32-bit", 0xFFFFFF},
        // ffmpeg widens 5-bit values by repeating their top bits; the reader shifts them.
        {"rgb555le", "16-bit 5-5-5", 0xF8F8F8},
        {"rgb565le", "16-bit 5-6-5 bit fields", 0xFFFFFF},
        {"pal8", "8-bit palette", 0xFFFFFF},
        {"rgb4_byte", "4-bit palette", 0xFFFFFF},
        {"monob", "1-bit", 0xFFFFFF},
    };
    for (const Case& c : cases) {
        // ffmpeg needs the host path, while the reader opens the same file by its device path.
        const std::string host = m_Root.path("/mnt/sdcard/d.bmp");
        run_text("ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s 13x7 -i " + src.path() +
                 " -pix_fmt " + c.pix_fmt + " " + host);
        const std::string ref = run_text("ffmpeg -v error -i " + host + " -f rawvideo -pix_fmt rgb24 -");
        // The reference has no row padding: 13 * 7 * 3 is 273 bytes. A failed ffmpeg run stops
        // here, before the loop below would index past a short string.
        ASSERT_EQ(ref.size(), size_t(w) * h * 3) << c.what;
        unload_bitmap(&m_Bmp);
        std::memset(&m_Bmp, 0, sizeof m_Bmp);
        ASSERT_EQ(load_bitmap_from_file(&m_Bmp, "/mnt/sdcard/d.bmp"), 0) << c.what;
        // Mismatches are counted so that a broken format gives one message and not up to 91.
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = reinterpret_cast<const uint8_t*>(ref.data()) + (size_t(y) * w + x) * 3;
                wrong += pixel(m_Bmp, x, y) != rgb565((uint32_t(p[0]) << 16 | p[1] << 8 | p[2]) & c.keep);
            }
        EXPECT_EQ(wrong, 0) << c.what;
    }
}

TEST_F(BitmapTest, RunLengthCodedRows) {
    // 6 x 3, bottom row first. RLE8: a run, an absolute run of odd length (padded), a delta.
    BmpSpec s8;
    s8.width = 6;
    s8.height = 3;
    s8.bits = 8;
    s8.compression = 1;
    s8.palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    // Pairs are count and colour. A count of 0 starts an escape: 0 ends the row, 1 ends the
    // picture, 2 is a delta with its x and y steps, and 3 or more is that many literal pixels,
    // padded to an even number of bytes.
    s8.rows = {6, 1, 0, 0,                    // row 2 (bottom): six of colour 1
               2, 2, 0, 3, 3, 1, 2, 0, 1, 3, 0, 0,   // row 1: 2 2 | 3 1 2 (+pad) | 3
               0, 2, 4, 0, 2, 3, 0, 1};        // row 0: skip 4 (keeps row 1's bytes), 3 3, end
    ASSERT_EQ(Load(make_bmp(s8)), 0);
    const uint16_t red = rgb565(0xFF0000), green = rgb565(0x00FF00), blue = rgb565(0x0000FF);
    // The first four pixels of the top row repeat the row below it, since the delta skips them and
    // the reader's row still holds the previous bytes. Only the last two are written by the run of
    // colour 3.
    const uint16_t want8[3][6] = {{green, green, blue, red, blue, blue},
                                  {green, green, blue, red, green, blue},
                                  {red, red, red, red, red, red}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(pixel(m_Bmp, x, y), want8[y][x]) << x << "," << y;

    // RLE4: a run alternating two nibbles, an absolute run of 5 nibbles (three words).
    BmpSpec s4 = s8;
    s4.bits = 4;
    s4.compression = 2;
    // A run takes its high nibble first, so 6, 0x12 gives 1 2 1 2 1 2. Five literal nibbles fill
    // three bytes, and a zero byte pads them to four.
    s4.rows = {6, 0x12, 0, 0,                       // row 1 (bottom): 1 2 1 2 1 2
               0, 5, 0x31, 0x23, 0x10, 0x00, 1, 0x20, 0, 1};   // row 0: 3 1 2 3 1, then 2
    s4.height = 2;
    ASSERT_EQ(Load(make_bmp(s4)), 0);
    const uint16_t want4[2][6] = {{blue, red, green, blue, red, green},
                                  {red, green, red, green, red, green}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(pixel(m_Bmp, x, y), want4[y][x]) << x << "," << y;
}

TEST_F(BitmapTest, HeadersOfOtherShapes) {
    const auto colours = [](int x, int y) { return uint32_t(0x102030 * (x + 1) + y); };
    // OS/2 header, 24-bit.
    BmpSpec os2;
    // This header stores 16-bit sizes and has no compression field. The pixel checked below is
    // 0x102030 * 4 + 1, or 0x4080C1, which becomes 0x4418.
    os2.header_size = 12;
    os2.rows = rows24(4, 2, colours);
    ASSERT_EQ(Load(make_bmp(os2)), 0);
    EXPECT_EQ(pixel(m_Bmp, 3, 1), rgb565(colours(3, 1)));
    // A longer header with its own 5-6-5 masks, and a gap before the pixels.
    BmpSpec v5;
    v5.header_size = 124;
    v5.bits = 16;
    v5.compression = 3;
    v5.masks = {0xF800, 0x07E0, 0x001F};
    v5.rows = {0x1F, 0x00, 0xE0, 0x07, 0x00, 0xF8, 0xFF, 0xFF};   // blue, green, red, white
    v5.width = 4;
    v5.height = 1;
    // The headers end at byte 138 and the pixels start at 158. A reader that ignored the offset
    // would take the 20 zero bytes between them for black pixels.
    v5.offset = 14 + 124 + 20;
    ASSERT_EQ(Load(make_bmp(v5)), 0);
    EXPECT_EQ(pixel(m_Bmp, 0, 0), 0x001F);
    EXPECT_EQ(pixel(m_Bmp, 1, 0), 0x07E0);
    EXPECT_EQ(pixel(m_Bmp, 2, 0), 0xF800);
    EXPECT_EQ(pixel(m_Bmp, 3, 0), 0xFFFF);
    // A 2-bit file: a depth the reader does not convert; its rows stay zero.
    BmpSpec two;
    two.bits = 2;
    // With an all-white palette, converted pixels would be 0xFFFF, so the 0 read below shows that
    // the rows were not converted although the load succeeds.
    two.palette = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF};
    two.rows = {0xFF, 0, 0, 0, 0xFF, 0, 0, 0};
    ASSERT_EQ(Load(make_bmp(two)), 0);
    EXPECT_EQ(pixel(m_Bmp, 0, 0), 0);
}

TEST_F(BitmapTest, MalformedFilesAreRefusedWithoutReadingPastThem) {
    BmpSpec good;
    good.rows = rows24(4, 2, [](int, int) { return 0x808080u; });
    const Bytes base = make_bmp(good);
    // The unchanged file has to load first; otherwise the refusals of its altered copies would
    // prove nothing.
    ASSERT_EQ(Load(base), 0);

    BmpSpec rle;
    rle.width = 4;
    rle.height = 1;
    rle.bits = 8;
    rle.compression = 1;
    rle.palette = {0, 0xFFFFFF};
    // Takes the spec by value, so one case's changes don't reach the next.
    auto with = [](BmpSpec s, const std::function<void(BmpSpec&)>& change) {
        change(s);
        return make_bmp(s);
    };
    auto cut = [&](size_t n) { return Bytes(base.begin(), base.begin() + long(std::min(n, base.size()))); };
    // Overwrites a 32-bit header field: 10 is the data offset, 14 the header size, 18 the width,
    // 22 the height and 30 the compression. A height of -2 is stored as FE FF FF FF.
    auto patched = [&](size_t at, uint32_t v) {
        Bytes b = base;
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
        b[at + 2] = uint8_t(v >> 16);
        b[at + 3] = uint8_t(v >> 24);
        return b;
    };
    struct Case {
        const char* what;
        Bytes file;
    };
    // The base file is 78 bytes: 54 of headers and two rows of 12. The run cases write 5 or 6
    // pixels into a row of 4, and the huge area would need 201,326,592 bytes of rows where 24 are
    // present.
    const std::vector<Case> cases = {
        {"empty", {}},
        {"file header only", cut(14)},
        {"headers without rows", cut(54)},
        {"last row short by a byte", cut(base.size() - 1)},
        {"not BM", [&] { Bytes b = base; b[0] = 'P'; return b; }()},
        {"header of 20 bytes", patched(14, 20)},
        {"width 0", patched(18, 0)},
        {"height 0", patched(22, 0)},
        {"width over 8192", patched(18, 8193)},
        {"height over 8192", patched(22, 8193)},
        {"top-down", patched(22, uint32_t(-2))},
        {"offset inside the headers", patched(10, 30)},
        {"offset past the end", patched(10, 4096)},
        {"compression 5", patched(30, 5)},
        {"depth 0", with(good, [](BmpSpec& s) { s.bits = 0; })},
        {"depth 64", with(good, [](BmpSpec& s) { s.bits = 64; })},
        {"palette of 257", with(good, [](BmpSpec& s) { s.bits = 8; s.palette.assign(257, 0); s.rows.assign(8, 0); })},
        {"palette before its header ends", with(good, [](BmpSpec& s) { s.bits = 8; s.offset = 40; s.rows.assign(8, 0); })},
        {"run past the row", with(rle, [](BmpSpec& s) { s.rows = {5, 1, 0, 1}; })},
        {"absolute run past the row", with(rle, [](BmpSpec& s) { s.rows = {0, 5, 1, 1, 1, 1, 1, 0, 0, 1}; })},
        {"delta past the row", with(rle, [](BmpSpec& s) { s.rows = {0, 2, 5, 0, 0, 1}; })},
        {"runs cut short", with(rle, [](BmpSpec& s) { s.rows = {2, 1, 0}; })},
        {"RLE8 on a 4-bit picture", with(rle, [](BmpSpec& s) { s.bits = 4; s.rows = {4, 1, 0, 1}; })},
        {"RLE4 run past the row", with(rle, [](BmpSpec& s) { s.bits = 4; s.compression = 2; s.rows = {5, 0x11, 0, 1}; })},
        {"RLE4 absolute run past the row", with(rle, [](BmpSpec& s) { s.bits = 4; s.compression = 2; s.rows = {0, 6, 0x11, 0x11, 0x11, 0, 0, 1}; })},
        {"huge area", with(good, [](BmpSpec& s) { s.width = 8192; s.height = 8192; })},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Load(c.file), -1) << c.what;
        EXPECT_EQ(m_Bmp.bmBits, nullptr) << c.what;
    }
}

TEST_F(BitmapTest, OnlyBmpNamesAreTaken) {
    BmpSpec s;
    // The content is a valid BMP under each name, so the two refusals below come from the name
    // alone.
    s.rows = rows24(4, 2, [](int, int) { return 0u; });
    const Bytes file = make_bmp(s);
    EXPECT_EQ(Load(file, "/mnt/sdcard/logo.BMP"), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Load(file, "/mnt/sdcard/logo.png"), -1);
    EXPECT_EQ(Load(file, "/mnt/sdcard/logo"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "watermark image is not BMP format.\nwatermark image is not BMP format.\n");
    testing::internal::CaptureStdout();
    // This name passes the extension check and fails at opening, hence the different messages.
    EXPECT_EQ(load_bitmap_from_file(&m_Bmp, "/mnt/sdcard/missing.bmp"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "MISC>RWOps: Couldn't open /mnt/sdcard/missing.bmp\nWmk_RWFromFile error\n");
}

namespace {
// A bitmap whose pixels belong to the vector. It isn't passed to unload_bitmap, and a copy's
// bmBits would still point into the first object's vector.
struct OwnedBits {
    bitmap bmp = {};
    std::vector<uint8_t> bits;
    OwnedBits(uint32_t w, uint32_t h, uint8_t bpp) {
        bmp.bmWidth = w;
        bmp.bmHeight = h;
        bmp.bmBytesPerPixel = bpp;
        bmp.bmBitsPerPixel = uint8_t(8 * bpp);
        get_box_size(bpp, uint8_t(8 * bpp), w, h, &bmp.bmPitch);
        bits.assign(size_t(bmp.bmPitch) * h, 0);
        bmp.bmBits = bits.data();
    }
};
}  // namespace

TEST(BitmapScaler, NearestNeighbourWithSixteenBitSteps) {
    OwnedBits src(480, 16, 2), dst(1200, 32, 2);
    // Each source pixel has its own value, and the largest, 15479, fits 16 bits, so a wrong row or
    // column can't go unnoticed.
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 480; ++x) set_pixel(src.bmp.bmBits + y * src.bmp.bmPitch + 2 * x, 2, y * 1000 + x);
    // The column step is 480 * 65536 / 1200, cut to 26214. Column 5 therefore reads source column
    // 131070 >> 16 = 1, where the exact ratio would give 2. Rows double evenly.
    ASSERT_TRUE(scale_bitmap(&dst.bmp, &src.bmp));
    for (uint32_t i = 0; i < 32; ++i)
        for (uint32_t j = 0; j < 1200; ++j)
            ASSERT_EQ(get_pixel_in_bitmap(&dst.bmp, int(j), int(i), nullptr), (i / 2) * 1000 + ((j * 26214) >> 16))
                << j << "," << i;

    // One byte per pixel against two in the source is refused before anything is written, which
    // the 0x5A filling shows.
    OwnedBits bytes(10, 10, 1);
    std::fill(bytes.bits.begin(), bytes.bits.end(), 0x5A);
    EXPECT_FALSE(scale_bitmap(&bytes.bmp, &src.bmp));
    for (uint8_t b : bytes.bits) ASSERT_EQ(b, 0x5A);
    // A width of 0 counts as success with nothing to draw; a step of 480 / 0 must not be computed.
    OwnedBits empty(0, 10, 2);
    EXPECT_TRUE(scale_bitmap(&empty.bmp, &src.bmp));
}

TEST(BitmapScaler, PixelHelpers) {
    uint32_t pitch = 0;
    EXPECT_EQ(get_box_size(2, 16, 900, 24, &pitch), 43200u);
    EXPECT_EQ(pitch, 1800u);
    EXPECT_EQ(get_box_size(1, 1, 9, 2, &pitch), 8u);    // 2 bytes a row, padded to 4
    EXPECT_EQ(get_box_size(1, 4, 9, 1, &pitch), 8u);    // 5 bytes, padded to 8
    // One row would need 4 * 0x40000000 = 2^32 bytes, which doesn't fit 32 bits, so the size comes
    // back as 0 and not as a wrapped value.
    EXPECT_EQ(get_box_size(4, 32, 0x40000000u, 1, &pitch), 0u);
    uint8_t px[4] = {};
    // Writes the low three bytes, lowest first, and returns the address of the next pixel. The
    // fourth byte has to stay 0.
    EXPECT_EQ(set_pixel(px, 3, 0xAABBCCDD), px + 3);
    EXPECT_EQ(px[0], 0xDD);
    EXPECT_EQ(px[2], 0xBB);
    EXPECT_EQ(px[3], 0);
    const pixel_t p[2] = {0x0800, 0xFFFF};
    rgb_t c[2];
    pixel_to_rgbas(p, c, 2);
    EXPECT_EQ(c[0].r, 8);
    EXPECT_EQ(c[0].g, 0);
    // Green 63 is shifted to 63 << 2 = 252; the low bits aren't filled in to reach 255.
    EXPECT_EQ(c[1].g, 252);
    EXPECT_EQ(c[1].a, 255);
}

TEST(BitmapReader, RandomCorruptionsNeverCrashOrOverrun) {
    // Valid files of each decoding path, then bytes flipped and tails cut at random.
    BmpSpec rgb;
    rgb.width = 7;
    rgb.height = 5;
    rgb.rows = rows24(7, 5, [](int x, int y) { return uint32_t(x * 0x111111 + y); });
    BmpSpec pal = rgb;
    pal.bits = 8;
    pal.palette.assign(16, 0x336699);
    pal.rows.assign(8 * 5, 3);
    BmpSpec rle8 = pal;
    rle8.compression = 1;
    rle8.rows = {7, 1, 0, 0, 0, 3, 1, 2, 3, 0, 0, 2, 2, 0, 0, 0, 0, 1};
    BmpSpec rle4 = pal;
    rle4.bits = 4;
    rle4.compression = 2;
    rle4.rows = {7, 0x12, 0, 0, 0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 0, 1};
    BmpSpec bf = rgb;
    bf.bits = 16;
    bf.compression = 3;
    bf.masks = {0xF800, 0x07E0, 0x001F};
    bf.rows.assign(16 * 5, 0x5A);
    // The fixed seed repeats the same corruptions on each run, so a failure can be reproduced.
    std::mt19937 rng(11);
    int loaded = 0;
    for (const BmpSpec& spec : {rgb, pal, rle8, rle4, bf}) {
        const Bytes base = make_bmp(spec);
        for (int trial = 0; trial < 3000; ++trial) {
            Bytes b = base;
            const int flips = 1 + int(rng() % 4);
            for (int k = 0; k < flips; ++k) b[rng() % b.size()] = uint8_t(rng());
            if (rng() % 4 == 0) b.resize(rng() % b.size());
            // The stream reads b directly, so b must live until the area is closed. fmemopen may
            // reject a length of 0, so an emptied file is passed as one byte long.
            FILE* fp = fmemopen(b.data(), b.size() ? b.size() : 1, "rb");
            ASSERT_NE(fp, nullptr);
            mg_rw_ops* area = rw_from_fp(fp, 1);
            bitmap bmp = {};
            const int ret = load_bitmapEx(area, &bmp);
            area->close(area);
            ASSERT_TRUE(ret == 0 || ret == -1);
            if (ret == 0) {
                ++loaded;
                ASSERT_LE(bmp.bmWidth, kBitmapMaxSide);
                ASSERT_LE(bmp.bmHeight, kBitmapMaxSide);
                // A corrupted file may still load, and its pixels must be freed here because the
                // next trial starts with a fresh bitmap.
                unload_bitmap(&bmp);
            } else {
                ASSERT_EQ(bmp.bmBits, nullptr);
            }
        }
    }
    // Without at least one success, the trials would have tested the refusals alone.
    EXPECT_GT(loaded, 0);
}
