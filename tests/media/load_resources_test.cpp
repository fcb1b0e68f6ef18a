// Loading the stamp's logos from the resources.
#include "media/watermark/load_resources.h"
#include "media_fixture.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

namespace {
// Gives each test a root with the logos installed. The loaded bitmaps sit in the global
// watermark_bmap, which outlives a test, so TearDown unloads them even after a load that stopped
// halfway.
class LoadResourcesTest : public testing::Test {
protected:
    void SetUp() override { install_watermark_resources(m_Root.dir()); }
    void TearDown() override { unload_resources(); }
    TestRoot m_Root;
};
}  // namespace

TEST_F(LoadResourcesTest, TheSevenLogosLoadAtTheirTiersSizes) {
    ASSERT_EQ(load_resources(), 0);
    struct Size {
        uint32_t w, h;
    };
    // Indexed like watermark_bmap, and every size is three times as wide as high. Entry 3 is the
    // 480p logo and entry 4 the 720p one, as the failing loads below show.
    const Size sizes[kWatermarkBitmapCount] = {{144, 48}, {48, 16}, {48, 16}, {72, 24},
                                               {96, 32},  {144, 48}, {192, 64}};
    for (int i = 0; i < kWatermarkBitmapCount; ++i) {
        EXPECT_NE(watermark_bmap[i].bmBits, nullptr) << i;
        EXPECT_EQ(watermark_bmap[i].bmWidth, sizes[i].w) << i;
        EXPECT_EQ(watermark_bmap[i].bmHeight, sizes[i].h) << i;
    }
    // Each logo has transparent key pixels around an opaque mark.
    const bitmap& big = watermark_bmap[6];
    // Counts pixels equal to the key value 0x0800. For the 192 x 64 logo the count must lie
    // between 1 and 12287: 0 would mean no transparent surround, 12288 no mark.
    int key = 0;
    for (uint32_t y = 0; y < big.bmHeight; ++y)
        for (uint32_t x = 0; x < big.bmWidth; ++x) key += get_pixel_in_bitmap(&big, int(x), int(y), nullptr) == 0x0800;
    EXPECT_GT(key, 0);
    EXPECT_LT(key, int(big.bmWidth * big.bmHeight));
}

TEST_F(LoadResourcesTest, LoadingStopsAtTheFirstLogoThatFails) {
    // Index 3 of the load order, so three logos come before it and three after.
    ASSERT_EQ(unlink(m_Root.path("/vexmora/res/watermark/watermark_480p.bmp").c_str()), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(load_resources(), -1);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("load watermark bmp error, i = 3\n"), std::string::npos);
    // A failed load doesn't roll back: the logos before the failing one stay loaded, and the later
    // ones are not tried.
    for (int i = 0; i < 3; ++i) EXPECT_NE(watermark_bmap[i].bmBits, nullptr) << i;
    for (int i = 3; i < kWatermarkBitmapCount; ++i) EXPECT_EQ(watermark_bmap[i].bmBits, nullptr) << i;
}

TEST_F(LoadResourcesTest, ACorruptLogoOnTheCardNeverCrashesTheLoad) {
    // Keeps the BM signature of a bitmap file, so a check of the signature alone would let it
    // through.
    m_Root.write("/vexmora/res/watermark/watermark_720p.bmp", "BM\x10\x00\x00\x00garbage");
    testing::internal::CaptureStdout();
    EXPECT_EQ(load_resources(), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("i = 4"), std::string::npos);
    EXPECT_NE(watermark_bmap[3].bmBits, nullptr);
    EXPECT_EQ(watermark_bmap[4].bmBits, nullptr);
}
