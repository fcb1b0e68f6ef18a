// BMP files into RGB565 bitmaps, the refusal of broken files, and resources by name.

#include "kit/BmpReader.h"
#include "kit_fixture.h"

#include <climits>
#include <string>
#include <vector>

using namespace kit_test;

namespace {

// Stores the value lowest byte first, as BMP headers need it: 54 becomes 36 00 00 00 in hex. The
// string must already reach to at + 4.
void Put32(std::string* s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A BMP with a 40-byte header, the given palette or bit fields, and raw rows as stored.
std::string Bmp(int w, int h, int bpp, uint32_t compression, const std::string& extra,
                const std::string& rows) {
    // 14 bytes of file header and 40 of info header, zeroed so that fields not set below read as
    // 0.
    std::string s(54, '\0');
    s[0] = 'B';
    s[1] = 'M';
    // The pixels start behind the palette or the masks: 12 bytes of masks put them at 66. The rows
    // are appended as given, so the caller pads each one to a multiple of four bytes.
    uint32_t off = static_cast<uint32_t>(54 + extra.size());
    Put32(&s, 2, static_cast<uint32_t>(off + rows.size()));
    Put32(&s, 10, off);
    Put32(&s, 14, 40);
    Put32(&s, 18, static_cast<uint32_t>(w));
    // A negative height keeps its bit pattern: -2 is stored as 0xFFFFFFFE and marks rows stored
    // top first.
    Put32(&s, 22, static_cast<uint32_t>(h));
    s[26] = 1;
    s[28] = static_cast<char>(bpp);
    Put32(&s, 30, compression);
    return s + extra + rows;
}

// Takes numbers rather than a string literal, which would end at its first zero byte when turned
// into a string.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s.push_back(static_cast<char>(v));
    return s;
}

int Decode(const std::string& file, BITMAP* bmp) {
    std::string why;
    return bmp_decode(reinterpret_cast<const uint8_t*>(file.data()), file.size(), bmp, &why);
}

// Steps by bmPitch, the length of a row in bytes, as a row may be longer than its pixels. A pixel
// takes two bytes, low byte first.
uint16_t At(const BITMAP& b, int x, int y) {
    const uint8_t* p = b.bmBits + y * b.bmPitch + x * 2;
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

TEST(KitBmp, DecodesTheDepthsAndOrders) {
    const std::string masks565 = Bytes({0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0});
    // An entry is stored as blue, green, red and an unused byte, so 0, 0, 0xFF, 0 is red.
    const std::string palette = Bytes({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0xFF, 0});   // black white red
    std::string eightBit = Bmp(2, 2, 8, 0, palette, Bytes({0, 1, 0, 0, 2, 1, 0, 0}));
    // Offset 46 holds the number of colours in use. Left at 0 it would stand for 256 entries at
    // this depth, far more than the file has.
    Put32(&eightBit, 46, 3);   // three palette entries in use
    struct Case {
        const char* what;
        std::string file;
        uint16_t topLeft, topRight, bottomLeft;
    };
    // Most rows here describe one picture: red and white on top, blue at the lower left. In the
    // 555 case 0x7C00 has to widen to 0xF800. The 24-bit rows hold 6 bytes of pixels and 2 of
    // padding. In the 1-bit case the top row's 0x80 gives a white pixel, then a black one, as the
    // highest bit is the leftmost pixel.
    const Case cases[] = {
        // Rows are stored bottom first unless the height is negative.
        {"16-bit 565 bit fields", Bmp(2, 2, 16, 3, masks565, Bytes({0x1F, 0, 0xE0, 0x07, 0x00, 0xF8, 0xFF, 0xFF})),
         0xF800, 0xFFFF, 0x001F},
        {"16-bit 555", Bmp(2, 2, 16, 0, "", Bytes({0x1F, 0, 0xE0, 0x03, 0x00, 0x7C, 0xFF, 0x7F})), 0xF800, 0xFFFF,
         0x001F},
        {"24-bit", Bmp(2, 2, 24, 0, "", Bytes({0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0})),
         0xF800, 0xFFFF, 0x001F},
        {"32-bit top-down", Bmp(2, -2, 32, 0, "", Bytes({0, 0, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0})),
         0xF800, 0xFFFF, 0x001F},
        {"8-bit palette", eightBit, 0xF800, 0xFFFF, 0x0000},
        {"1-bit", Bmp(2, 2, 1, 0, palette.substr(0, 8), Bytes({0x40, 0, 0, 0, 0x80, 0, 0, 0})), 0xFFFF, 0x0000,
         0x0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BITMAP b;
        ASSERT_EQ(0, Decode(c.file, &b));
        EXPECT_EQ(2u, b.bmWidth);
        EXPECT_EQ(2u, b.bmHeight);
        EXPECT_EQ(16, b.bmBitsPerPixel);
        EXPECT_EQ(c.topLeft, At(b, 0, 0));
        EXPECT_EQ(c.topRight, At(b, 1, 0));
        // The left corners differ in each case, so rows decoded upside down would fail here.
        EXPECT_EQ(c.bottomLeft, At(b, 0, 1));
        bmp_free(&b);
    }
}

TEST(KitBmp, RefusesBrokenFiles) {
    const std::string row = Bytes({0x1F, 0, 0xE0, 0x07});
    std::string shortRows = Bmp(2, 2, 16, 0, "", row);   // two rows promised, one there
    std::string hugeOffset = Bmp(1, 1, 24, 0, "", Bytes({0, 0, 0, 0}));
    // The file is 58 bytes long, while this offset lies just below the 32-bit limit.
    Put32(&hugeOffset, 10, 0xFFFFFFF0u);
    std::string manyColours = Bmp(1, 1, 8, 0, "", Bytes({0, 0, 0, 0}));
    Put32(&manyColours, 46, 100000);
    struct Case {
        const char* what;
        std::string file;
    };
    // The most negative height has no positive counterpart in an int, so it cannot simply be
    // negated. The absurd size needs 30,000,000,000 bytes of pixels, more than 32 bits can count.
    // The run-length file has a full palette of 1024 bytes, so its missing colours cannot be the
    // reason for the refusal.
    const Case cases[] = {
        {"empty", ""},
        {"magic only", "BM"},
        {"not a BMP", std::string(64, 'x')},
        {"short pixel data", shortRows},
        {"offset past the end", hugeOffset},
        {"zero width", Bmp(0, 1, 24, 0, "", Bytes({0, 0, 0, 0}))},
        {"most negative height", Bmp(1, INT_MIN, 24, 0, "", Bytes({0, 0, 0, 0}))},
        {"absurd size", Bmp(100000, 100000, 24, 0, "", "")},
        {"run-length compressed", Bmp(1, 1, 8, 1, std::string(1024, '\0'), Bytes({0, 0}))},
        {"bit fields missing", Bmp(1, 1, 16, 3, "", "")},
        {"depth 7", Bmp(1, 1, 7, 0, "", Bytes({0, 0, 0, 0}))},
        {"palette larger than 256", manyColours},
    };
    for (const Case& c : cases) {
        // Zeroed beforehand, so the null check below shows that a refused file leaves no pixel
        // memory to release.
        BITMAP b{};
        EXPECT_EQ(-1, Decode(c.file, &b)) << c.what;
        EXPECT_EQ(nullptr, b.bmBits) << c.what;
    }
}

class KitResources : public KitTest {};

TEST_F(KitResources, OneResourceByEveryNameAndCountedRegistrations) {
    WriteRes("touch/title.bmp", 2, 1, {0xF800, 0x07E0});
    // The short name, the one with ./ and the full path under /vexmora/res/ko stand for one
    // resource, so a bitmap registered by one name is found by the others.
    EXPECT_TRUE(RegisterResFromFile(HDC_INVALID, "./touch/title.bmp"));
    void* a = GetResource(Str2Key("./touch/title.bmp"));
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, GetResource(Str2Key("touch/title.bmp")));
    EXPECT_EQ(a, GetResource(Str2Key("/vexmora/res/ko/touch/title.bmp")));
    EXPECT_TRUE(RegisterResFromFile(HDC_INVALID, "/vexmora/res/ko/touch/title.bmp"));
    EXPECT_EQ(a, GetResource(Str2Key("touch/title.bmp"))) << "a second registration keeps the bitmap";
    // Two registrations were made, so the bitmap outlasts the first removal and goes with the
    // second; a third has nothing left and returns false. The names used to remove it need not be
    // those used to register it.
    EXPECT_TRUE(UnregisterRes("touch/title.bmp"));
    EXPECT_EQ(a, GetResource(Str2Key("touch/title.bmp")));
    EXPECT_TRUE(UnregisterRes("./touch/title.bmp"));
    EXPECT_EQ(nullptr, GetResource(Str2Key("touch/title.bmp")));
    EXPECT_FALSE(UnregisterRes("touch/title.bmp"));
}

TEST_F(KitResources, MissingBrokenAndEscapingNamesAreRefused) {
    m_Root.write("/vexmora/res/ko/broken.bmp", "BM not really");
    // A well-formed bitmap exactly where ../../../ leads from the resource folder, so the refusal
    // must come from the path and not from a missing or broken file.
    m_Root.write("/secret.bmp", Bmp565(1, 1, {0xFFFF}));
    for (const char* name : {"missing.bmp", "broken.bmp", "../../../secret.bmp", "", "./"}) {
        EXPECT_FALSE(RegisterResFromFile(HDC_INVALID, name)) << name;
        EXPECT_EQ(nullptr, GetResource(Str2Key(name))) << name;
    }
    // Stands apart from the loop, which also turns its names into keys and prints them.
    EXPECT_FALSE(RegisterResFromFile(HDC_INVALID, nullptr));
    BITMAP b{};
    EXPECT_EQ(-1, LoadBitmapFromFile(HDC_INVALID, &b, "missing.bmp"));
}

}  // namespace
