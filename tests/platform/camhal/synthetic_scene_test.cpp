#include "camhal/synthetic_scene.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace {

std::vector<uint8_t> render(int w, int h, uint32_t n, int camera) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3 / 2);
    synthetic_render_nv12(p.data(), w, h, n, camera);
    return p;
}

TEST(SyntheticScene, FrameIndexReadsBackAtEverySizeThePipelineUses) {
    const int sizes[][2] = {{1920, 1080}, {1280, 720}, {800, 450}, {640, 360}, {400, 240}};
    const uint32_t indices[] = {0, 1, 45, 89, 90, 0xABCDEF, (1u << 24) - 1};
    for (const auto& s : sizes)
        for (uint32_t n : indices)
            EXPECT_EQ(synthetic_read_index(render(s[0], s[1], n, 0).data(), s[0], s[1]), n)
                << s[0] << "x" << s[1] << " frame " << n;
}

TEST(SyntheticScene, TurnedOrMirroredPictureIsNotReadAsAFrame) {
    const int w = 640, h = 360;
    std::vector<uint8_t> p = render(w, h, 1234, 0);
    std::vector<uint8_t> turned(p.size()), mirrored(p.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            turned[(h - 1 - y) * w + (w - 1 - x)] = p[y * w + x];
            mirrored[y * w + (w - 1 - x)] = p[y * w + x];
        }
    EXPECT_EQ(synthetic_read_index(turned.data(), w, h), -1);
    EXPECT_EQ(synthetic_read_index(mirrored.data(), w, h), -1);
    EXPECT_EQ(synthetic_read_index(nullptr, w, h), -1);
}

TEST(SyntheticScene, BarMovesAndCrossesEveryNinetyFrames) {
    const int w = 1920, h = 1080, row = 300;   // a row clear of marker and band
    auto bar_x = [&](uint32_t n) {
        std::vector<uint8_t> p = render(w, h, n, 0);
        for (int x = 0; x < w; ++x)
            if (p[row * w + x] == 180) return x;
        return -1;
    };
    EXPECT_EQ(bar_x(0), 0);
    EXPECT_GT(bar_x(10), bar_x(5));
    EXPECT_EQ(bar_x(45), w / 2);
    EXPECT_EQ(bar_x(90), bar_x(0));
}

TEST(SyntheticScene, BothPathSizesShowTheSameSceneAndCamerasDifferInTint) {
    const uint32_t n = 30;   // the bar a third of the way across
    std::vector<uint8_t> big = render(1920, 1080, n, 0), small = render(640, 360, n, 0);
    int mismatches = 0;
    for (int y = 0; y < 360; y += 7)
        for (int x = 0; x < 640; x += 7) {
            int d = big[(3 * y + 1) * 1920 + 3 * x + 1] - small[y * 640 + x];
            if (d > 2 || d < -2) ++mismatches;
        }
    EXPECT_LT(mismatches, 40) << "only samples on the edges of parts may differ";

    uint8_t u0, v0, u1, v1;
    synthetic_tint(0, &u0, &v0);
    synthetic_tint(1, &u1, &v1);
    EXPECT_TRUE(u0 != u1 || v0 != v1);
    std::vector<uint8_t> rear = render(640, 360, n, 1);
    const size_t chroma = 640 * 360 + 100 * 640 + 300;   // a chroma sample of the ramp
    EXPECT_EQ(small[chroma], u0);
    EXPECT_EQ(rear[chroma], u1);
    EXPECT_EQ(synthetic_read_index(rear.data(), 640, 360), n);
}

TEST(SyntheticScene, MarkerLightsOnlyTheTopLeftCorner) {
    const int w = 640, h = 360;
    std::vector<uint8_t> p = render(w, h, 7, 0);
    SceneLayout l = synthetic_layout(w, h);
    EXPECT_EQ(p[(l.marker_h / 2) * w + l.marker_w / 2], 235);
    EXPECT_LT(p[(l.marker_h / 2) * w + w - 1 - l.marker_w / 2], 200);
    EXPECT_LT(p[(h - 1 - l.marker_h / 2) * w + l.marker_w / 2], 200);
}

TEST(SyntheticScene, YuyvCarriesTheSameScene) {
    const int w = 640, h = 360;
    std::vector<uint8_t> yuyv(static_cast<size_t>(w) * h * 2);
    synthetic_render_yuyv(yuyv.data(), w, h, 321, 2);
    std::vector<uint8_t> luma(static_cast<size_t>(w) * h), nv12 = render(w, h, 321, 2);
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = yuyv[2 * i];
    EXPECT_EQ(synthetic_read_index(luma.data(), w, h), 321);
    EXPECT_TRUE(std::equal(luma.begin(), luma.end(), nv12.begin()));
}

}  // namespace
