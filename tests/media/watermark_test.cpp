// The OSD stamp: geometry per frame size, the two buffers and their OSD records, text and
// logo rendering, the flip, and the copy into NV12 frames.
#include "framework/parameter/parameter.h"
#include "ion/ion.h"
#include "media/watermark/load_resources.h"
#include "media/watermark/watermark.h"
#include "media/watermark/watermark_palette.h"
#include "media/watermark/watermark_text.h"
#include "media/watermark/wmk_glyph.h"
#include "media_fixture.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {
// Gives each test the installed resources, the glyph codes, the video mark on and the licence
// plate off. A test then calls Start, or configures a stamp of its own, which it must release
// itself.
class WatermarkTest : public testing::Test {
protected:
    void SetUp() override {
        install_watermark_resources(m_Root.dir());
        ASSERT_EQ(load_resources(), 0);
        initWatermarkCharCode();
        parameter_save_video_mark(1);
        parameter_save_licence_plate_flag(0);
        // TearDown passes m_Wm to watermark_deinit even when a test never calls Start, so it must
        // not hold leftover bytes.
        std::memset(&m_Wm, 0, sizeof m_Wm);
    }
    void TearDown() override {
        watermark_deinit(&m_Wm);
        unload_resources();
        // Some tests switch the mark off, and the setting would otherwise carry over into whatever
        // runs next.
        parameter_save_video_mark(1);
    }
    // Configures and initialises the stamp for a frame size; the config's result.
    int Start(int w, int h) {
        const int ret = watermark_config(w, h, &m_Wm);
        // The buffers are set up only for a geometry that was accepted. watermark_init returns
        // nothing here; a failure in it shows as type 0.
        if (ret == 0) watermark_init(&m_Wm);
        return ret;
    }
    // The bytes are palette indexes, not colours. The text area comes first and the logo area
    // follows at logo_data_offset.
    const uint8_t* Buffer(int i) const { return static_cast<const uint8_t*>(m_Wm.watermark_data[i].buffer); }

    TestRoot m_Root;
    watermark_info m_Wm;
};

// The expected values give position and size in blocks of 16 pixels, followed by the area's byte
// offset in the buffer.
bool same_region(const MppEncOSDRegion& r, const MppEncOSDRegion& want) {
    return std::memcmp(&r, &want, sizeof r) == 0;
}
}  // namespace

TEST_F(WatermarkTest, GeometryByFrameWidth) {
    struct Case {
        int w, h, ret;
        uint32_t logo_index;
        // After x and y come the size that is drawn and then the size of its area, rounded up to
        // whole blocks of 16: 900 x 24 needs 912 x 32, and 1800 x 48 needs 1808 x 48.
        watermark_rect time, logo;
        const char* message;   // part of what is printed, "" when nothing
    };
    // 715 x 112 is the smallest accepted frame here, and one pixel less either way is refused. Its
    // text area starts at 107 and is 608 wide, so it ends exactly at 715.
    const Case cases[] = {
        {3840, 2160, 0, LOGO4K, {577, 32, 2400, 64, 2400, 64}, {3488, 32, 288, 96, 288, 96}, ""},
        {2560, 1440, 0, LOGO1440P, {384, 32, 1800, 48, 1808, 48}, {2336, 32, 192, 64, 192, 64}, ""},
        {1920, 1080, 0, LOGO1080P, {288, 32, 1200, 32, 1200, 32}, {1744, 32, 144, 48, 144, 48}, ""},
        {1280, 720, 0, LOGO720P, {191, 32, 900, 24, 912, 32}, {1152, 32, 96, 32, 96, 32}, ""},
        {715, 112, 0, LOGO480P, {107, 16, 600, 16, 608, 16}, {624, 16, 72, 24, 80, 32}, ""},
        {715, 111, -1, 0, {}, {}, "license coordinate cross-border"},
        {714, 400, -1, 0, {}, {}, "time coordinate cross-border"},
        {640, 360, -1, 0, {}, {}, "time coordinate cross-border"},
        {480, 272, -1, 0, {}, {}, "time coordinate cross-border"},
        {319, 240, -1, 0, {}, {}, ""},
    };
    for (const Case& c : cases) {
        watermark_info wm;
        testing::internal::CaptureStdout();
        EXPECT_EQ(watermark_config(c.w, c.h, &wm), c.ret) << c.w;
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("###video_width = " + std::to_string(c.w)), std::string::npos);
        if (*c.message) {
            EXPECT_NE(log.find(c.message), std::string::npos) << c.w << "x" << c.h;
        } else {
            EXPECT_EQ(log.find("cross-border"), std::string::npos) << c.w;
        }
        if (c.ret != 0) {
            // wm is an uninitialised local, and for widths under 320 the test makes no claim about
            // its type.
            if (c.w >= 320) {
                EXPECT_EQ(wm.type, 0) << "a failed stamp is no stamp";
            }
            continue;
        }
        EXPECT_EQ(wm.type, 0x11);
        EXPECT_EQ(wm.logo_index, c.logo_index);
        EXPECT_EQ(std::memcmp(&wm.coord_info.time_bmp, &c.time, sizeof c.time), 0) << c.w;
        EXPECT_EQ(std::memcmp(&wm.coord_info.logo_bmp, &c.logo, sizeof c.logo), 0) << c.w;
        EXPECT_EQ(wm.coord_info.license_bmp.width, 0u) << "kept only when its area is used";
        // Configuring marks both buffers as not allocated. No memory is taken until
        // watermark_init, so these local stamps need no deinit.
        EXPECT_EQ(wm.watermark_data[0].client, -1);
        EXPECT_EQ(wm.watermark_data[1].fd, -1);
    }
}

TEST_F(WatermarkTest, At1080TheBuffersAndRecordsAreTheStampsLayout) {
    ASSERT_EQ(Start(1920, 1080), 0);
    EXPECT_EQ(m_Wm.osd_data_offset.time_data_offset, 0u);
    // The text area takes 1200 * 32 = 38400 bytes, so the logo starts there. Its 144 * 48 = 6912
    // bytes bring the buffer to 45312.
    EXPECT_EQ(m_Wm.osd_data_offset.logo_data_offset, 38400u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(m_Wm.watermark_data[i].size, 45312u) << i;
        EXPECT_EQ(m_Wm.data_buffer[i].buf_size, 45312u);
        EXPECT_EQ(m_Wm.data_buffer[i].vir_addr, Buffer(i));
        EXPECT_EQ(m_Wm.data_buffer[i].phy_fd, m_Wm.watermark_data[i].fd);
        // The record points at data_buffer inside the same watermark_info, so an initialised stamp
        // can't be copied or moved without leaving the pointer behind.
        EXPECT_EQ(m_Wm.mpp_osd_data[i].buf, &m_Wm.data_buffer[i]);
        ASSERT_EQ(m_Wm.mpp_osd_data[i].num_region, 2u);
        // 18 * 16 = 288 and 2 * 16 = 32 give the box's corner, and 75 by 2 blocks its 1200 x 32
        // pixels. The logo's column 109 is 1744 / 16.
        EXPECT_TRUE(same_region(m_Wm.mpp_osd_data[i].region[0], {1, 0, 18, 2, 75, 2, 0}));
        EXPECT_TRUE(same_region(m_Wm.mpp_osd_data[i].region[1], {1, 0, 109, 2, 9, 3, 38400}));
    }
    EXPECT_EQ(m_Wm.osd_num_region, 2u);
    EXPECT_EQ(watermark_get_buffer_index(&m_Wm), 0u);
    EXPECT_EQ(m_Wm.color_info.text_color, 0xFFFF);
    EXPECT_EQ(m_Wm.color_info.image_transparent_color, 0x0800);
    // The text box: only text (white) and box (dark grey) indexes, some of each.
    std::set<int> text_indexes(Buffer(0), Buffer(0) + 38400);
    EXPECT_EQ(text_indexes, (std::set<int>{kPaletteWhite, kPaletteTextBox}));
    // The logo: transparent key pixels and opaque palette colours; none outside its size.
    std::set<int> logo_indexes(Buffer(0) + 38400, Buffer(0) + 38400 + 144 * 48);
    EXPECT_TRUE(logo_indexes.count(kPaletteTransparent));
    EXPECT_GT(logo_indexes.size(), 2u);
    // The logo has to be the same in both buffers, or it would flicker whenever the time update
    // flips them.
    EXPECT_EQ(std::memcmp(Buffer(0) + 38400, Buffer(1) + 38400, 144 * 48), 0);
}

TEST_F(WatermarkTest, BufferSizesAndRecordsOfEachTier) {
    struct Case {
        int w, h;
        size_t buffer;
        MppEncOSDRegion time, logo;
    };
    // Positions are cut down to a whole block: x 577 gives column 36, 191 gives 11 and 107 gives
    // 6. The buffer is the sum of both areas, for 2560 wide 1808 * 48 + 192 * 64 = 99072.
    const Case cases[] = {
        {3840, 2160, 181248, {1, 0, 36, 2, 150, 4, 0}, {1, 0, 218, 2, 18, 6, 153600}},
        {2560, 1440, 99072, {1, 0, 24, 2, 113, 3, 0}, {1, 0, 146, 2, 12, 4, 86784}},
        {1920, 1080, 45312, {1, 0, 18, 2, 75, 2, 0}, {1, 0, 109, 2, 9, 3, 38400}},
        {1280, 720, 32256, {1, 0, 11, 2, 57, 2, 0}, {1, 0, 72, 2, 6, 2, 29184}},
        {715, 112, 12288, {1, 0, 6, 1, 38, 1, 0}, {1, 0, 39, 1, 5, 2, 9728}},
    };
    for (const Case& c : cases) {
        watermark_info wm;
        ASSERT_EQ(watermark_config(c.w, c.h, &wm), 0) << c.w;
        watermark_init(&wm);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(wm.watermark_data[i].size, c.buffer) << c.w;
            ASSERT_EQ(wm.mpp_osd_data[i].num_region, 2u) << c.w;
            EXPECT_TRUE(same_region(wm.mpp_osd_data[i].region[0], c.time)) << c.w;
            EXPECT_TRUE(same_region(wm.mpp_osd_data[i].region[1], c.logo)) << c.w;
        }
        // TearDown releases m_Wm alone, so this local stamp must free its two buffers before the
        // next size.
        watermark_deinit(&wm);
    }
}

TEST_F(WatermarkTest, At720TheTextIsRenderedIntoAWiderArea) {
    ASSERT_EQ(Start(1280, 720), 0);
    const MppEncOSDRegion& time = m_Wm.mpp_osd_data[0].region[0];
    EXPECT_TRUE(same_region(time, {1, 0, 11, 2, 57, 2, 0}));
    const uint8_t* area = Buffer(0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 912; ++x) {
            // Rows are 912 bytes apart although 900 are drawn. The 12 columns on the right and 8
            // rows below must be transparent, or the block rounding would show as a wider box.
            const bool rendered = x < 900 && y < 24;
            ASSERT_EQ(area[y * 912 + x] != kPaletteTransparent, rendered) << x << "," << y;
        }
}

TEST_F(WatermarkTest, At1440TheLastColumnsOfTheTextAreaStayTransparent) {
    ASSERT_EQ(Start(2560, 1440), 0);
    for (int y = 0; y < 48; ++y) {
        // Column 1799 is the last one drawn; the 8 after it only fill the area up to 113 blocks.
        ASSERT_NE(Buffer(0)[y * 1808 + 1799], kPaletteTransparent);
        for (int x = 1800; x < 1808; ++x) ASSERT_EQ(Buffer(0)[y * 1808 + x], kPaletteTransparent);
    }
}

TEST_F(WatermarkTest, The4KStampDrawsTheLargestLogo) {
    ASSERT_EQ(Start(3840, 2160), 0);
    const uint8_t* logo = Buffer(0) + m_Wm.osd_data_offset.logo_data_offset;
    int opaque_inside = 0, opaque_outside = 0;
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 288; ++x) {
            const bool opaque = logo[y * 288 + x] != kPaletteTransparent;
            (x < 192 && y < 64 ? opaque_inside : opaque_outside) += opaque;
        }
    EXPECT_GT(opaque_inside, 0);
    EXPECT_EQ(opaque_outside, 0);
}

TEST_F(WatermarkTest, PaletteAnchorsAndNearestColour) {
    // The top byte is the opacity and the low byte the luma, with neutral chroma of 0x80 between
    // them: index 0 is white with luma 235, index 236 a dark grey with luma 40.
    EXPECT_EQ(yuv444_palette_table[0], 0xFF8080EBu);
    EXPECT_EQ(yuv444_palette_table[236], 0xFF808028u);
    EXPECT_EQ((yuv444_palette_table[189] >> 8) & 0xFF, 114u);
    EXPECT_EQ(yuv444_palette_table[255] >> 24, 0u);
    EXPECT_EQ(rgb888_palette_table[0], 0xFFFFFFFFu);
    EXPECT_EQ(rgb888_palette_table[215], 0x000000FFu);
    struct Grey {
        int index, level;
    };
    for (Grey g : {Grey{216, 238}, Grey{226, 138}, Grey{227, 118}, Grey{236, 28}, Grey{238, 8}})
        EXPECT_EQ(rgb888_palette_table[g.index], 0xFFu | uint32_t(g.level) * 0x01010100u) << g.index;
    struct Case {
        uint8_t r, g, b;
        int index;
    };
    // The nearest entry wins, and the first one on a tie. (8, 0, 8) differs from grey 8 in green
    // alone but from black in two channels. White must give 0, because 255 has the same colour but
    // is invisible.
    const Case cases[] = {
        {255, 255, 255, 0},   // exact, and before the transparent white of 255
        {0, 0, 0, 215},
        {8, 0, 8, 238},       // grey 8
        {28, 28, 28, 236},
        {255, 135, 0, 23},    // the logos' orange
        {0, 215, 135, 189},
        {128, 128, 128, 246},
        {250, 250, 250, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(find_color(c.r, c.g, c.b), c.index) << int(c.r);
}

TEST_F(WatermarkTest, TextIsStretchedToItsBoxByNearestNeighbour) {
    ASSERT_EQ(Start(1920, 1080), 0);
    const watermark_rect rect = m_Wm.coord_info.time_bmp;
    std::vector<uint32_t> codes(60);
    for (size_t i = 0; i < codes.size(); ++i) codes[i] = uint32_t(i % 68);
    // 0x77 is neither expected index, so a pixel the renderer left out would be found.
    std::vector<uint8_t> area(1200 * 32, 0x77);
    ASSERT_EQ(watermark_update_rect_bmp(codes.data(), 60, rect, area.data(), m_Wm.color_info), 0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 1200; ++x) {
            // 60 codes of 8 pixels make a line of 480 x 16, stretched to 1200 x 32 in steps of 480
            // * 65536 / 1200, cut to 26214. Column 1199 still reads source column 479, the last
            // one.
            const int sx = int((uint64_t(x) * 26214) >> 16), sy = y / 2;
            // sx / 8 picks the character and sx % 8 the bit in its glyph row, where the lowest bit
            // is the leftmost pixel.
            const bool on = (wmk_glyph[codes[size_t(sx / 8)]][sy] >> (sx % 8)) & 1;
            ASSERT_EQ(area[size_t(y) * 1200 + x], on ? kPaletteWhite : kPaletteTextBox) << x << "," << y;
        }
    // The longest line squeezes into the same box.
    std::vector<uint32_t> longest(127, 3);
    EXPECT_EQ(watermark_update_rect_bmp(longest.data(), 127, rect, area.data(), m_Wm.color_info), 0);
    // A code without a glyph, or no code at all, leaves the area as it was.
    std::vector<uint8_t> before = area;
    // The bad code comes after seven good ones, so the unchanged area shows that nothing is drawn
    // into it until the whole line has been rendered.
    codes[7] = uint32_t(-1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(watermark_update_rect_bmp(codes.data(), 60, rect, area.data(), m_Wm.color_info), -1);
    EXPECT_EQ(watermark_update_rect_bmp(codes.data(), 0, rect, area.data(), m_Wm.color_info), -1);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("one_glyph_to_bitmap: input number error -1"), std::string::npos);
    EXPECT_NE(log.find("watermark_update_rect_bmp: String2Bmp error"), std::string::npos);
    EXPECT_NE(log.find("watermark_update_rect_bmp: update src len = 0, error"), std::string::npos);
    EXPECT_EQ(area, before);
    // A rendering larger than its area is refused instead of running into the next one.
    watermark_rect wide = rect;
    // The drawn width becomes 1216 in an area 1200 wide. These ten codes are valid, so the size is
    // the reason for the refusal.
    wide.w = rect.width + 16;
    EXPECT_EQ(watermark_update_rect_bmp(longest.data(), 10, wide, area.data(), m_Wm.color_info), -1);
}

TEST_F(WatermarkTest, BuffersFlipOnlyAfterASuccessfulRender) {
    ASSERT_EQ(Start(1920, 1080), 0);
    std::vector<uint32_t> ones(20, 1), twos(20, 2);
    // An update draws into the buffer that isn't current and then makes it current, so the index
    // goes from 0 to 1 and back to 0. The encoder's buffer isn't drawn over while it is being
    // shown.
    ASSERT_EQ(watermark_update_time(&m_Wm, ones.data(), 20), 0);
    EXPECT_EQ(watermark_get_buffer_index(&m_Wm), 1u);
    const std::vector<uint8_t> shown(Buffer(1), Buffer(1) + 38400);
    ASSERT_EQ(watermark_update_time(&m_Wm, twos.data(), 20), 0);
    EXPECT_EQ(watermark_get_buffer_index(&m_Wm), 0u);
    EXPECT_NE(std::memcmp(Buffer(0), shown.data(), 38400), 0);
    // A line that cannot be drawn keeps the current buffer and leaves the other alone.
    const std::vector<uint8_t> back(Buffer(1), Buffer(1) + 38400);
    // 68 has no glyph, and the three codes before it are valid.
    twos[3] = 68;
    testing::internal::CaptureStdout();
    EXPECT_EQ(watermark_update_time(&m_Wm, twos.data(), 20), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(watermark_get_buffer_index(&m_Wm), 0u);
    EXPECT_EQ(std::memcmp(Buffer(1), back.data(), 38400), 0);
    // The logo areas are drawn once and never touched by the time updates.
    EXPECT_EQ(std::memcmp(Buffer(0) + 38400, Buffer(1) + 38400, 6912), 0);
}

TEST_F(WatermarkTest, TheVideoMarkSettingAndRegionCounts) {
    parameter_save_video_mark(0);
    ASSERT_EQ(Start(1920, 1080), 0);
    for (int i = 0; i < 2; ++i) {
        // With the mark off, the regions stay in the records and the stamp disappears because both
        // areas are filled with the transparent index.
        for (size_t k = 0; k < 38400 + 6912; ++k) ASSERT_EQ(Buffer(i)[k], kPaletteTransparent) << k;
        EXPECT_EQ(m_Wm.mpp_osd_data[i].num_region, m_Wm.osd_num_region);
    }
    // Both the time and the logo region stay listed: the licence region is the one that
    // the licence count leaves out, and this stamp has none.
    EXPECT_EQ(m_Wm.osd_num_region, 2u);
    // Switching the mark on draws text and logo again into both buffers, so a later flip can't
    // bring back an empty one.
    watermark_update_osd_num_region(VIDEO_MARK, 1, &m_Wm);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NE(Buffer(i)[0], kPaletteTransparent);
        EXPECT_NE(std::count(Buffer(i) + 38400, Buffer(i) + 38400 + 6912, kPaletteTransparent), 6912);
    }
    struct Step {
        watermark_format mark;
        int onoff;
        uint32_t count;
    };
    // The licence count moves by one on each call and doesn't remember whether the mark was
    // already on, so repeated calls add up. It stops at 0 and doesn't wrap, and an unknown mark
    // leaves it alone.
    const Step steps[] = {
        {LICENSE_PLATE_MARK, 1, 3}, {LICENSE_PLATE_MARK, 0, 2}, {LICENSE_PLATE_MARK, 0, 1},
        {LICENSE_PLATE_MARK, 0, 0}, {LICENSE_PLATE_MARK, 0, 0}, {watermark_format(9), 1, 0},
    };
    for (const Step& s : steps) {
        watermark_update_osd_num_region(s.mark, s.onoff, &m_Wm);
        EXPECT_EQ(m_Wm.mpp_osd_data[0].num_region, s.count);
        EXPECT_EQ(m_Wm.mpp_osd_data[1].num_region, s.count);
    }
    testing::internal::CaptureStdout();
    // A null stamp is reported on stdout and otherwise ignored by both calls.
    watermark_update_osd_num_region(VIDEO_MARK, 1, nullptr);
    watermark_deinit(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "watermark_update_osd_num_region: error, watermark is NULL\n"
              "watermark_deinit: error, watermark is NULL\n");
}

TEST_F(WatermarkTest, AFailedSecondBufferLeavesNoStampAndNoLeak) {
    // Two buffers would need 90624 bytes, so the second allocation fails after the first has
    // succeeded.
    ion_host_set_heap_size(50000);   // room for one buffer of 45,312 bytes
    ASSERT_EQ(watermark_config(1920, 1080, &m_Wm), 0);
    testing::internal::CaptureStdout();
    watermark_init(&m_Wm);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("watermark_init alloc watermark_data err, no memory!"),
              std::string::npos);
    // Type 0 marks the stamp as absent, the same state a refused geometry leaves.
    EXPECT_EQ(m_Wm.type, 0);
    EXPECT_EQ(m_Wm.watermark_data[0].buffer, nullptr);
    video_ion again = VIDEO_ION_INIT;
    // 2832 * 16 is again 45312 bytes. With the first buffer still held, just 4688 of the 50000
    // would be free and this would fail.
    EXPECT_EQ(video_ion_alloc_rational(&again, 2832, 16, 1, 1), 0) << "the first buffer was kept";
    video_ion_free(&again);
    // The heap size isn't part of the fixture, so it has to be raised again for the tests that
    // follow.
    ion_host_set_heap_size(512u << 20);
}

TEST_F(WatermarkTest, TheStampIsCopiedIntoNV12FramesWhereItFits) {
    ASSERT_EQ(Start(1920, 1080), 0);
    std::vector<uint8_t> frame(1920 * 1080 * 3 / 2, 128);
    watermark_draw_on_nv12(&m_Wm, frame.data(), 1920, 1080);
    const uint8_t* area = Buffer(0);
    // The frame gets the low byte of the palette entry, its luma. Rows 31 and 64, checked
    // afterwards, lie directly above and below the 32 rows of text.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 1200; ++x)
            ASSERT_EQ(frame[size_t(32 + y) * 1920 + 288 + x], yuv444_palette_table[area[y * 1200 + x]] & 0xFF);
    EXPECT_EQ(frame[31 * 1920 + 300], 128);
    EXPECT_EQ(frame[64 * 1920 + 300], 128);
    // Chroma of each 2 x 2 from its top-left pixel: the box's grey is neutral.
    EXPECT_EQ(frame[1920 * 1080 + 16 * 1920 + 288], 128);
    const uint8_t* logo = area + 38400;
    int checked = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 144; ++x) {
            const uint8_t idx = logo[y * 144 + x];
            const uint8_t got = frame[size_t(32 + y) * 1920 + 1744 + x];
            // Transparent pixels must leave the frame's own value of 128; the opaque ones are
            // counted so that an empty logo can't pass.
            if (idx == kPaletteTransparent) {
                ASSERT_EQ(got, 128);
            } else {
                ASSERT_EQ(got, yuv444_palette_table[idx] & 0xFF);
                ++checked;
            }
        }
    EXPECT_GT(checked, 0);

    // A frame whose width equals the logo's right edge: the logo is refused, the text is not.
    std::vector<uint8_t> narrow(1888 * 1080 * 3 / 2, 128);
    testing::internal::CaptureStdout();
    watermark_draw_on_nv12(&m_Wm, narrow.data(), 1888, 1080);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "draw_on_nv12 error input number or position.\n");
    EXPECT_NE(narrow[40 * 1888 + 300], 128);
    for (int y = 32; y < 80; ++y)
        for (int x = 1744; x < 1888; ++x) ASSERT_EQ(narrow[size_t(y) * 1888 + x], 128);

    // With the video mark off nothing is copied; a stamp that failed its set-up neither.
    parameter_save_video_mark(0);
    std::vector<uint8_t> plain(1920 * 1080 * 3 / 2, 128);
    watermark_draw_on_nv12(&m_Wm, plain.data(), 1920, 1080);
    parameter_save_video_mark(1);
    watermark_info none;
    // The refused geometry leaves type 0, which is what makes the draw call below do nothing.
    watermark_config(640, 360, &none);
    watermark_draw_on_nv12(&none, plain.data(), 640, 360);
    for (uint8_t b : plain) ASSERT_EQ(b, 128);
}

TEST_F(WatermarkTest, RefreshPlacesTheSameGeometryForANewWidth) {
    ASSERT_EQ(Start(1920, 1080), 0);
    // 2000 wide keeps the sizes for 1920, so the buffers still fit and only positions change. The
    // logo stays 176 pixels from the right edge: 1920 - 176 = 1744 and 2000 - 176 = 1824, which is
    // block column 114.
    watermark_refresh(2000, 1080, &m_Wm);
    EXPECT_EQ(m_Wm.coord_info.time_bmp.x, 300u);
    EXPECT_EQ(m_Wm.coord_info.logo_bmp.x, 1824u);
    EXPECT_EQ(m_Wm.mpp_osd_data[0].num_region, 2u);
    EXPECT_TRUE(same_region(m_Wm.mpp_osd_data[1].region[1], {1, 0, 114, 2, 9, 3, 38400}));
    EXPECT_NE(Buffer(1)[0], kPaletteTransparent);
    // A null stamp must be accepted without a crash.
    watermark_refresh(2000, 1080, nullptr);
}

TEST(WatermarkShowTime, NineteenCodesOfDateAndTime) {
    struct tm t = {};
    // struct tm counts years from 1900 and months from 0, so month 4 has to come out as 05.
    t.tm_year = 2024 - 1900;
    t.tm_mon = 4;
    t.tm_mday = 1;
    t.tm_hour = 8;
    t.tm_min = 5;
    t.tm_sec = 9;
    uint32_t codes[19] = {};
    watermark_get_show_time(codes, &t, 19);
    // Digits are their own codes, with leading zeros kept. 10 separates the parts of the date, 12
    // the date from the time and 11 the parts of the time: 10 + 1 + 8 codes make 19.
    const uint32_t want[19] = {2, 0, 2, 4, 10, 0, 5, 10, 0, 1, 12, 0, 8, 11, 0, 5, 11, 0, 9};
    for (int i = 0; i < 19; ++i) EXPECT_EQ(codes[i], want[i]) << i;
    uint32_t untouched[18] = {};
    testing::internal::CaptureStdout();
    // One code too few is refused outright; the line isn't cut short, and the array keeps its
    // zeros.
    watermark_get_show_time(untouched, &t, 18);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "watermark_get_show_time: the length of the time-buffer is too small\n");
    for (uint32_t c : untouched) EXPECT_EQ(c, 0u);
}
