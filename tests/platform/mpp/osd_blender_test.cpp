// The coder's OSD: palette-indexed regions over a packed NV12 picture.
#include "mpp/mpp_buffer.h"
#include "mpp/osd_blender.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
constexpr int kW = 64, kH = 48;

struct OsdFixture {
    std::vector<uint8_t> indexes;
    MppBuffer buf = nullptr;
    // The buffer wraps the vector's own memory, one palette index per pixel. The destructor body
    // puts the handle before the members go, so the fixture's reference ends while the bytes still
    // exist.
    explicit OsdFixture(size_t size, uint8_t fill) : indexes(size, fill) {
        MppBufferInfo info = {};
        info.type = MPP_BUFFER_TYPE_ION;
        info.size = size;
        info.ptr = indexes.data();
        info.fd = -1;
        mpp_buffer_import(&buf, &info);
    }
    ~OsdFixture() { mpp_buffer_put(buf); }
};

void palette(COsdBlender& osd) {
    uint32_t plt[256];
    for (uint32_t& e : plt) e = 0x00808010u;   // transparent
    // From the top byte down an entry holds alpha, V, U, Y: FF is opaque, 30 is V 48, 10 is U 16
    // and C8 is Y 200.
    plt[1] = 0xFF3010C8u;                       // Y 200, U 16, V 48
    plt[2] = 0x80808080u;                       // half alpha: not opaque
    osd.SetPalette(plt);
}

uint8_t luma(const std::vector<uint8_t>& f, int x, int y) { return f[size_t(y) * kW + x]; }
// x is a byte position in the interleaved row, so even x reads U and odd x reads V. For (17, 16)
// the offset is 3072 + 8 * 64 + 17, the V of the pair whose U is at x 16.
uint8_t chroma(const std::vector<uint8_t>& f, int x, int y) {
    return f[size_t(kW) * kH + size_t(y / 2) * kW + x];
}
}  // namespace

TEST(OsdBlender, OpaqueEntriesReplacePixelsAndTopLeftPixelsGiveChroma) {
    COsdBlender osd;
    palette(osd);
    OsdFixture area(16 * 16, 1);
    area.indexes[0] = 2;                         // top-left pixel not opaque: its 2x2 keeps chroma
    // Index 19 is row 1, column 3 of the region, which lands on pixel (19, 17). Its 2x2 group
    // starts at (18, 16), which is opaque, so the group still takes the new chroma.
    area.indexes[16 + 3] = 255;                  // a transparent pixel inside
    MppEncOSDData data = {};
    data.buf = area.buf;
    data.num_region = 1;
    // Position and size count blocks of 16 pixels, so this region covers (16, 16) to (31, 31).
    data.region[0] = MppEncOSDRegion{1, 0, 1, 1, 1, 1, 0};
    ASSERT_EQ(osd.SetData(&data), MPP_OK);
    ASSERT_TRUE(osd.Pending());
    std::vector<uint8_t> f(size_t(kW) * kH * 3 / 2, 100);
    osd.Blend(f.data(), kW, kH);
    EXPECT_EQ(luma(f, 15, 15), 100);   // outside
    EXPECT_EQ(luma(f, 16, 16), 100);   // half alpha is skipped
    EXPECT_EQ(luma(f, 17, 16), 200);
    EXPECT_EQ(luma(f, 19, 17), 100);   // transparent index
    EXPECT_EQ(luma(f, 31, 31), 200);
    EXPECT_EQ(luma(f, 32, 32), 100);
    EXPECT_EQ(chroma(f, 16, 16), 100);   // its top-left pixel was not opaque
    EXPECT_EQ(chroma(f, 17, 16), 100);
    EXPECT_EQ(chroma(f, 18, 16), 16);
    EXPECT_EQ(chroma(f, 19, 16), 48);
    osd.Release();
    EXPECT_FALSE(osd.Pending());
}

TEST(OsdBlender, BadRegionsNeverReachOutsideThePictureOrTheBuffer) {
    struct Case {
        const char* what;
        MppEncOSDRegion region;
        size_t buffer;
        int painted;   // pixels expected to change
    };
    // The first region starts at (48, 32) and is 32x32, of which 16x16 lies inside the 64x48
    // picture. The buffer one byte short rejects its whole region, not just the last row. The last
    // offset plus 256 bytes is 2^32, and 0x10000000 blocks of 16 pixels are also 2^32, so both
    // would wrap to 0 in 32-bit arithmetic and appear to fit.
    const Case cases[] = {
        {"clipped at the right and bottom", {1, 0, 3, 2, 2, 2, 0}, 32 * 32, 16 * 16},
        {"wholly outside", {1, 0, 10, 10, 1, 1, 0}, 16 * 16, 0},
        {"rows past its buffer", {1, 0, 0, 0, 2, 2, 0}, 32 * 32 - 1, 0},
        {"offset past its buffer", {1, 0, 0, 0, 1, 1, 0xFFFFFF00u}, 16 * 16, 0},
        {"disabled", {0, 0, 0, 0, 1, 1, 0}, 16 * 16, 0},
        {"huge block counts", {1, 0, 0, 0, 0x10000000u, 0x10000000u, 0}, 16 * 16, 0},
    };
    for (const Case& c : cases) {
        COsdBlender osd;
        palette(osd);
        OsdFixture area(c.buffer, 1);
        MppEncOSDData data = {};
        data.buf = area.buf;
        data.num_region = 1;
        data.region[0] = c.region;
        osd.SetData(&data);
        std::vector<uint8_t> f(size_t(kW) * kH * 3 / 2 + 64, 100);   // 64 guard bytes
        osd.Blend(f.data(), kW, kH);
        int painted = 0;
        // Only palette entry 1 gives luma 200 and the background is 100, so this counts the pixels
        // painted.
        for (int i = 0; i < kW * kH; ++i) painted += f[size_t(i)] == 200;
        EXPECT_EQ(painted, c.painted) << c.what;
        for (size_t i = f.size() - 64; i < f.size(); ++i) ASSERT_EQ(f[i], 100) << c.what;
    }
}

TEST(OsdBlender, KeepsItsOwnReferenceToTheRegionBuffer) {
    const int before = mpp_buffer_live_count();
    COsdBlender osd;
    palette(osd);
    std::vector<uint8_t> indexes(16 * 16, 1);   // the caller's memory outlives the frame
    {
        MppBufferInfo info = {};
        info.type = MPP_BUFFER_TYPE_ION;
        info.size = indexes.size();
        info.ptr = indexes.data();
        info.fd = -1;
        MppBuffer buf = nullptr;
        ASSERT_EQ(mpp_buffer_import(&buf, &info), MPP_OK);
        MppEncOSDData data = {};
        data.buf = buf;
        // The other regions stay zeroed and so disabled, which leaves region 0 as the one that
        // paints.
        data.num_region = 9;   // more than the coder has: only the first 8 count
        data.region[0] = MppEncOSDRegion{1, 0, 0, 0, 1, 1, 0};
        osd.SetData(&data);
        mpp_buffer_put(buf);   // the caller's handle goes after the command
    }
    // The test's own handle is gone, so the one buffer still counted is held by the blender until
    // Release.
    EXPECT_EQ(mpp_buffer_live_count(), before + 1);
    std::vector<uint8_t> f(size_t(kW) * kH * 3 / 2, 100);
    osd.Blend(f.data(), kW, kH);
    EXPECT_EQ(luma(f, 0, 0), 200);
    osd.Release();
    EXPECT_EQ(mpp_buffer_live_count(), before);
}
