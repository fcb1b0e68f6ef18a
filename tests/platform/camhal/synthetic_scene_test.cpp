/*
 * Renders pictures into plain memory and checks single pixels, the frame index read back from
 * them, and the road that applies at a given frame. No camera path runs here: the helpers size a
 * buffer, call the renderer and return the bytes. The road tests first check the drawing for one
 * fixed road, then how lane rows and script lines choose and move it. Lane rows are held by the
 * host and not by a test, so these tests clear them before and after.
 */
#include "camhal/synthetic_scene.h"

#include "board/scenario.h"
#include "camhal/camhal_host.h"
#include "support/test_root.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Room for the luma plane and half as much chroma: 640x360 gives 230400 + 115200 = 345600 bytes.
// Width and height must be even for this to come out right.
std::vector<uint8_t> render(int w, int h, uint32_t n, int camera) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3 / 2);
    synthetic_render_nv12(p.data(), w, h, n, camera);
    return p;
}

TEST(SyntheticScene, FrameIndexReadsBackAtEverySizeThePipelineUses) {
    const int sizes[][2] = {{1920, 1080}, {1280, 720}, {800, 450}, {640, 360}, {400, 240}};
    // 89 and 90 lie on either side of the moving bar's wrap, and the last value sets all 24 bits,
    // the largest index tried.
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
            // A half turn takes the first pixel to the last: (0, 0) goes to (639, 359). Only luma
            // is moved; the chroma of both copies stays zero.
            turned[(h - 1 - y) * w + (w - 1 - x)] = p[y * w + x];
            mirrored[y * w + (w - 1 - x)] = p[y * w + x];
        }
    EXPECT_EQ(synthetic_read_index(turned.data(), w, h), -1);
    EXPECT_EQ(synthetic_read_index(mirrored.data(), w, h), -1);
    // A null picture gets the same answer as an unreadable one.
    EXPECT_EQ(synthetic_read_index(nullptr, w, h), -1);
}

TEST(SyntheticScene, BarMovesAndCrossesEveryNinetyFrames) {
    const int w = 1920, h = 1080, row = 300;   // a row clear of marker and band
    // Finds the left edge of the bar as the first pixel of luma 180 in the row, or -1 when there
    // is none.
    auto bar_x = [&](uint32_t n) {
        std::vector<uint8_t> p = render(w, h, n, 0);
        for (int x = 0; x < w; ++x)
            if (p[row * w + x] == 180) return x;
        return -1;
    };
    EXPECT_EQ(bar_x(0), 0);
    EXPECT_GT(bar_x(10), bar_x(5));
    // Halfway through the 90 frames the bar is halfway across: 1920 x 45 / 90 = 960.
    EXPECT_EQ(bar_x(45), w / 2);
    EXPECT_EQ(bar_x(90), bar_x(0));
}

TEST(SyntheticScene, BothPathSizesShowTheSameSceneAndCamerasDifferInTint) {
    const uint32_t n = 30;   // the bar a third of the way across
    std::vector<uint8_t> big = render(1920, 1080, n, 0), small = render(640, 360, n, 0);
    int mismatches = 0;
    for (int y = 0; y < 360; y += 7)
        for (int x = 0; x < 640; x += 7) {
            // Compares a small pixel with the middle of the 3x3 block it stands for in the large
            // picture: (0, 0) with (1, 1), (7, 7) with (22, 22).
            int d = big[(3 * y + 1) * 1920 + 3 * x + 1] - small[y * 640 + x];
            if (d > 2 || d < -2) ++mismatches;
        }
    // The steps of 7 give 52 rows of 92 samples, 4784 in all, so fewer than one in a hundred may
    // differ.
    EXPECT_LT(mismatches, 40) << "only samples on the edges of parts may differ";

    uint8_t u0, v0, u1, v1;
    synthetic_tint(0, &u0, &v0);
    synthetic_tint(1, &u1, &v1);
    EXPECT_TRUE(u0 != u1 || v0 != v1);
    std::vector<uint8_t> rear = render(640, 360, n, 1);
    // Chroma rows are as many bytes wide as luma rows, with U on even and V on odd bytes; byte 300
    // is therefore a U.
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
    // The same spot mirrored to the right and to the bottom must stay darker, so the bright corner
    // is found in one place only.
    EXPECT_LT(p[(l.marker_h / 2) * w + w - 1 - l.marker_w / 2], 200);
    EXPECT_LT(p[(h - 1 - l.marker_h / 2) * w + l.marker_w / 2], 200);
}

TEST(SyntheticScene, YuyvCarriesTheSameScene) {
    const int w = 640, h = 360;
    std::vector<uint8_t> yuyv(static_cast<size_t>(w) * h * 2);
    synthetic_render_yuyv(yuyv.data(), w, h, 321, 2);
    std::vector<uint8_t> luma(static_cast<size_t>(w) * h), nv12 = render(w, h, 321, 2);
    // YUYV has two bytes per pixel with luma on the even ones.
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = yuyv[2 * i];
    EXPECT_EQ(synthetic_read_index(luma.data(), w, h), 321);
    // The comparison ends with the luma vector, so the chroma that follows in the NV12 picture is
    // left out.
    EXPECT_TRUE(std::equal(luma.begin(), luma.end(), nv12.begin()));
}

}  // namespace

namespace {

std::vector<uint8_t> road(int w, int h, const SceneRoad& r, uint32_t n = 0) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3 / 2);
    synthetic_render_road_nv12(p.data(), w, h, n, r);
    return p;
}

TEST(RoadScene, LinesCrossTheTwoRowsWhereGivenAtEveryPathSize) {
    const SceneRoad r = {110, 190, 290, 210};
    const int sizes[][2] = {{400, 240}, {640, 360}, {1920, 1080}};
    for (const auto& s : sizes) {
        const int w = s[0], h = s[1];
        std::vector<uint8_t> p = road(w, h, r, 777);
        auto luma = [&](double view_x, double view_y) {
            // Points are given in a 400x240 view and scaled down to whole pixels: (110, 188) is
            // (528, 846) at 1920x1080.
            int x = static_cast<int>(view_x * w / 400), y = static_cast<int>(view_y * h / 240);
            return p[static_cast<size_t>(y) * w + x];
        };
        // On the lines where they cross rows 188 and 128, and on the bottom row; beside them road.
        EXPECT_EQ(luma(110, 188), kRoadLineLuma) << w;
        EXPECT_EQ(luma(290, 188), kRoadLineLuma) << w;
        EXPECT_EQ(luma(190, 128.5), kRoadLineLuma) << w;
        EXPECT_EQ(luma(210, 128.5), kRoadLineLuma) << w;
        // The left line moves 80 columns over the 60 rows between 188 and 128. Carried on to 239.5
        // it has moved 148.7 from 190, which puts it at about 41.3.
        EXPECT_EQ(luma(190 - 80.0 * (239.5 - 128) / 60, 239.5), kRoadLineLuma) << w;
        EXPECT_EQ(luma(104, 188), kRoadLuma) << w;
        EXPECT_EQ(luma(116, 188), kRoadLuma) << w;
        EXPECT_EQ(luma(200, 160), kRoadLuma) << w;
        // About 4 pixels of the 400-wide view.
        int wide = 0;
        // Counts line pixels across the whole row and scales them back to the 400-wide view, so
        // one bound fits all three sizes.
        for (int x = 0; x < w; ++x) wide += p[static_cast<size_t>(188 * h / 240) * w + x] == kRoadLineLuma;
        EXPECT_NEAR(wide * 400.0 / w, 8.0, 1.0) << w << ": two lines";
        // Nothing above the top row but the marker and the band.
        EXPECT_EQ(luma(195, 120), kRoadLuma) << w;
        // Neutral chroma but for the marker; the index reads back from the band moved up.
        const SceneLayout l = synthetic_road_layout(w, h);
        const uint8_t* uv = p.data() + static_cast<size_t>(w) * h;
        int tinted = 0;
        // Chroma has half as many rows as luma, so the marker ends at row marker_h / 2 and the
        // rows below it must be neutral.
        for (int cy = l.marker_h / 2; cy < h / 2; ++cy)
            for (int x = 0; x < w; ++x) tinted += uv[static_cast<size_t>(cy) * w + x] != 128;
        EXPECT_EQ(tinted, 0) << w;
        EXPECT_EQ(p[static_cast<size_t>(l.marker_h / 2) * w + l.marker_w / 2], 235) << w;
        EXPECT_LT(l.band_y1 * 240 / h, 128) << "the band stays above the lane finder's rows";
        EXPECT_EQ(synthetic_read_index(p.data(), w, h), 777) << w;
    }
    // The usual scene still reads back from its own band.
    EXPECT_EQ(synthetic_read_index(render(400, 240, 12, 0).data(), 400, 240), 12);
}

TEST(RoadScene, RowsMoveTheLinesFromTheRoadInEffect) {
    camhal_host_set_lanes(nullptr, 0);
    SceneRoad r;
    EXPECT_FALSE(camhal_host_road_at(0, &r)) << "no road without rows";
    // The last value is the number of frames a move takes, so the second row slides the lines from
    // frame 100 to frame 140.
    const camhal_lane_row rows[] = {{10, 110, 190, 290, 210, 0}, {100, 150, 230, 330, 250, 40}};
    camhal_host_set_lanes(rows, 2);
    EXPECT_FALSE(camhal_host_road_at(9, &r));
    struct Case {
        uint32_t frame;
        double lb, rt;
    };
    // At frame 100 the old place still holds. Frame 120 is 20 of 40 frames in: 110 + 40 x 20 / 40
    // = 130. From 140 on the lines stay at 150.
    for (const Case c : {Case{10, 110, 210}, Case{100, 110, 210}, Case{120, 130, 230}, Case{140, 150, 250},
                         Case{900, 150, 250}}) {
        ASSERT_TRUE(camhal_host_road_at(c.frame, &r)) << c.frame;
        EXPECT_DOUBLE_EQ(r.lb, c.lb) << c.frame;
        EXPECT_DOUBLE_EQ(r.rt, c.rt) << c.frame;
    }
    camhal_host_set_lanes(nullptr, 0);
}

TEST(RoadScene, ScriptRowsTakeEffectWhenReadAndWinOverTheTestsRows) {
    TestRoot root;
    camhal_host_set_lanes(nullptr, 0);
    // Set only to lose: if the test's row won over the script, the left line would be at 50 and
    // not at 110.
    const camhal_lane_row keyed = {0, 50, 60, 70, 80, 0};
    camhal_host_set_lanes(&keyed, 1);
    SceneRoad r;
    root.write(kScenarioPath, "lanes 110 190 290 210\n");
    ASSERT_TRUE(camhal_host_road_at(5, &r));
    EXPECT_DOUBLE_EQ(r.lb, 110);
    // A move over 1000 s has hardly begun; a move over no time is done at once.
    root.write(kScenarioPath, root.read(kScenarioPath) + "lanes 145 225 325 245 1000\n");
    ASSERT_TRUE(camhal_host_road_at(6, &r));
    // The target is 35 columns away and 1000 s off, so the little time this test takes moves the
    // line by far less than 1.
    EXPECT_NEAR(r.lb, 110, 1);
    testing::internal::CaptureStderr();
    // The malformed line must be skipped without losing the one after it, which has no duration
    // and so applies at once.
    root.write(kScenarioPath, root.read(kScenarioPath) + "lanes 1 2 x\nlanes 75 155 255 175\n");
    ASSERT_TRUE(camhal_host_road_at(7, &r));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_DOUBLE_EQ(r.lb, 75);
    EXPECT_DOUBLE_EQ(r.rt, 175);
    EXPECT_NE(err.find("\"lanes 1 2 x\" ignored"), std::string::npos) << err;
    camhal_host_set_lanes(nullptr, 0);
}

}  // namespace
