// Text drawn straight into NV12 frames, and the licence-plate helpers.
#include "framework/parameter/parameter.h"
#include "media/watermark/ascii_font.h"
#include "media/watermark/license_plate.h"
#include "media/watermark/show_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {
constexpr int kW = 640, kH = 360;

// One 640 x 360 picture in a single buffer of 345600 bytes: 230400 of luma, then 115200 of
// interleaved chroma. Chroma starts at 90, so the neutral 128 that text writes can be told from
// untouched bytes.
struct Frame {
    std::vector<uint8_t> pixels;
    explicit Frame(uint8_t luma) : pixels(size_t(kW) * kH * 3 / 2, luma) {
        std::memset(pixels.data() + kW * kH, 90, kW * kH / 2);
    }
    uint8_t Y(int x, int y) const { return pixels[size_t(y) * kW + x]; }
    uint8_t C(int x, int row) const { return pixels[size_t(kW) * kH + size_t(row) * kW + x]; }
};

// Reads the font table the way the drawing should: two bytes a row, low byte first, bit 0 at the
// left, so column 9 is bit 1 of the second byte. The table begins at the space, so c must be 0x20
// or above.
bool glyph_bit(char c, int col, int row) {
    const uint8_t* g = ascii[c - 0x20];
    return ((g[2 * row] | g[2 * row + 1] << 8) >> col) & 1;
}
}  // namespace

TEST(ShowString, GlyphsLandAtTheirBoxInTheContrastingLuma) {
    struct Case {
        uint8_t background;
        uint8_t text;
    };
    // Video black (16) lies in the dark range too: its text is light, never black on black.
    const Case cases[] = {{16, 160}, {30, 160}, {1, 160}, {49, 160}, {50, 16}, {0, 16}, {200, 16}};
    // The pairs 49/50 and 0/1 sit on either side of the points where the text changes between
    // light and dark.
    for (const Case& c : cases) {
        Frame f(c.background);
        show_string("A8", 2, 100, 40, kW, kH, f.pixels.data());
        for (int k = 0; k < 2; ++k)
            for (int row = 0; row < 20; ++row)
                for (int col = 0; col < 16; ++col) {
                    const bool on = glyph_bit("A8"[k], col, row);
                    ASSERT_EQ(f.Y(100 + 16 * k + col, 40 + row), on ? c.text : c.background)
                        << int(c.background) << " " << col << "," << row;
                    // Two luma rows share one chroma row, so only the even glyph rows are checked
                    // for the neutral colour.
                    if (on && row % 2 == 0) {
                        ASSERT_EQ(f.C(100 + 16 * k + col, 20 + row / 2), 128);
                    }
                }
        // Two characters fill columns 100 to 131; the columns just outside must keep the
        // background.
        EXPECT_EQ(f.Y(99, 40), c.background);
        EXPECT_EQ(f.Y(132, 40), c.background);
    }
}

TEST(ShowString, CharactersThatDoNotFitOrPrintAreSkippedAndThePenMovesOn) {
    Frame f(100);
    testing::internal::CaptureStdout();
    // x 608: its box ends at 624, inside; the next at 624 touches the edge and is refused.
    show_string("\x7f" "AA", 3, 592, 0, kW, kH, f.pixels.data());
    // One message is for 0x7f at 592, the other for the second A at 624. The refused first
    // character still moves the pen by 16, which puts the first A at 608.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "error input ascii or position.\nerror input ascii or position.\n");
    bool drawn_at_592 = false, drawn_at_608 = false;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 16; ++x) {
            drawn_at_592 |= f.Y(592 + x, y) != 100;
            drawn_at_608 |= f.Y(608 + x, y) != 100;
        }
    EXPECT_FALSE(drawn_at_592);
    EXPECT_TRUE(drawn_at_608);
    for (int y = 0; y < 20; ++y)
        for (int x = 624; x < kW; ++x) ASSERT_EQ(f.Y(x, y), 100);
    Frame g(100);
    testing::internal::CaptureStdout();
    // 623 + 16 = 639 stays inside, so this call prints nothing; the two messages come from the
    // calls after it.
    show_string("A", 1, 623, 0, kW, kH, g.pixels.data());
    show_string("A", 1, 0, 340, kW, kH, g.pixels.data());   // 340 + 20 reaches the bottom
    show_string("A", 1, -1, 0, kW, kH, g.pixels.data());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "error input ascii or position.\nerror input ascii or position.\n");
}

TEST(LicensePlate, PlaceholdersAndTableIndexes) {
    char plate[24] = {};
    for (int s = 0; s < 8; ++s) plate[3 * s] = '-';
    EXPECT_FALSE(is_licenseplate_valid(plate));
    // Byte 9 is the start of slot 3, as slots are three bytes each. One slot other than a dash is
    // enough.
    plate[9] = 'A';
    EXPECT_TRUE(is_licenseplate_valid(plate));
    EXPECT_FALSE(is_licenseplate_valid(nullptr));

    // Placeholders come out with the flag at 0 and a last argument of false. Further down, either
    // the flag at 1 or a last argument of true brings out the stored plate.
    parameter_save_licence_plate_flag(0);
    char out[24];
    std::memset(out, 0x55, sizeof out);
    uint32_t pos[8];
    get_licenseplate_and_pos(out, 24, pos, false);
    // The first slot has a table of its own, so its dash is number 36, while the other seven give
    // 38, the place of "-" in g_license_char.
    const uint32_t dashes[8] = {36, 38, 38, 38, 38, 38, 38, 38};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(out[3 * i], '-');
        EXPECT_EQ(out[3 * i + 1], 0);
        EXPECT_EQ(pos[i], dashes[i]) << i;
    }

    // A stored plate: the region character in GB2312 (Beijing) and seven ASCII slots.
    const char stored[24] = {'\xbe', '\xa9', 0, 'A', 0, 0, '1', 0, 0, '2', 0, 0,
                             'Z', 0, 0, '*', 0, 0, ' ', 0, 0, 'x', 0, 0};
    ASSERT_EQ(parameter_save_licence_plate(stored, 8), 0);
    parameter_save_licence_plate_flag(1);
    // A size beyond the plate is held at its 8 slots.
    char big[64];
    std::memset(big, 0x55, sizeof big);
    get_licenseplate_and_pos(big, 1000, pos, false);
    EXPECT_EQ(std::memcmp(big, stored, 24), 0);
    // Byte 24 is the first one past the plate; the fill still there shows that the copy stopped in
    // time.
    EXPECT_EQ(static_cast<unsigned char>(big[24]), 0x55);
    const uint32_t want[8] = {1, 11, 2, 3, 36, 37, 0, 0};   // "x" has no entry: 0
    for (int i = 0; i < 8; ++i) EXPECT_EQ(pos[i], want[i]) << i;
    parameter_save_licence_plate_flag(0);
    get_licenseplate_and_pos(out, 24, pos, true);   // set from the phone: the stored plate
    EXPECT_EQ(pos[0], 1u);
    EXPECT_EQ(std::string(g_license_chinese[34]), "\xcc\xa8");
    EXPECT_EQ(std::string(g_license_char[38]), "-");
}
