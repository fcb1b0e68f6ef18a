// The lane finder on 400 x 240 NV12 pictures: its tables, the region it searches, the image
// stages and the line search, and its bounds on calibrations that point outside the image.

#include "lane_fixture.h"

#include <cmath>

namespace {

constexpr double kTheta = 3.14159 / 180;

struct LaneFinder : ::testing::Test {
    void SetUp() override {
        captured_stdout([] { lane_fresh_start(); });
    }
};

// The candidates of one side, by line number.
std::vector<HvPoint> lines_of_side(int lines, int side) {
    std::vector<HvPoint> out;
    for (int i = 0; i < lines; ++i)
        if (lanefindLinePoints()[i].side == side) out.push_back(lanefindLinePoints()[i]);
    return out;
}

// A picture of the road with nothing painted on it.
std::vector<uint8_t> empty_road() {
    std::vector<uint8_t> f(kLaneYuvSize, 128);
    memset(f.data(), kRoadLuma, kLaneLumaSize);
    return f;
}

// Paints a 4-pixel-wide line from (x0, y0) down to (x1, y1) into the luma of f.
void paint_line(std::vector<uint8_t>& f, double x0, int y0, double x1, int y1, uint8_t luma) {
    for (int y = y0; y <= y1; ++y) {
        const double c = x0 + (x1 - x0) * (y - y0) / (y1 - y0);
        for (int x = static_cast<int>(c) - 2; x < static_cast<int>(c) + 2; ++x) f[y * kLaneImageWidth + x] = luma;
    }
}

TEST_F(LaneFinder, PreparesOneHundredEightyAnglesAndBothTables) {
    EXPECT_EQ(lanefindAngleCount(), 180);
    const double (*trig)[2] = lanefindTrigtab();
    const int32_t (*fixed)[2] = lanefindTrigtabI();
    for (int k : {0, 45, 60, 90, 120, 135, 179}) {
        EXPECT_DOUBLE_EQ(trig[k][0], std::cos(k * kTheta) / 2.0) << k;
        EXPECT_DOUBLE_EQ(trig[k][1], std::sin(k * kTheta) / 2.0) << k;
        // Truncated toward zero, also where the cosine is negative.
        EXPECT_EQ(fixed[k][0], static_cast<int32_t>(std::trunc(trig[k][0] * 65536))) << k;
        EXPECT_EQ(fixed[k][1], static_cast<int32_t>(std::trunc(trig[k][1] * 65536))) << k;
    }
    EXPECT_EQ(fixed[0][0], 32768);
    EXPECT_EQ(fixed[120][0], -16383);   // cos(120 steps) / 2 is -0.2500..., never rounded down
}

TEST_F(LaneFinder, ResetAxisAppliesCalibrationAndOffsetsOnlyWhenTheyChange) {
    SysParam* set = getSysParam();
    set->TopHLineYPoint = 120;
    set->BottomHLineYPoint = 200;
    set->lTireXPoint = 170;
    set->rTireXPoint = 230;
    set->setLtireOffset = 3;   // 3 x 5 - 25: 10 pixels to the left
    set->setRtireOffset = 7;   // 10 pixels to the right
    std::string out = captured_stdout([] { ZOPH_ResetAxis(); });
    EXPECT_NE(out.find("ZOPH_ResetAxis:"), std::string::npos);
    EXPECT_NE(out.find("(T:120/B:200/LT:160/RT:240)"), std::string::npos) << out;
    SharePoint* sp = getSharePoint();
    EXPECT_EQ(sp->lTireGapXPoint, -10);
    EXPECT_EQ(sp->rTireGapXPoint, 10);
    EXPECT_EQ(sp->lTireXBasePoint, 160);
    EXPECT_EQ(sp->rTireXBasePoint, 240);
    EXPECT_EQ(sp->vanishingXPoint, 200);
    // The triangle: full width on the bottom row, the apex on the top row, straight between.
    int first, last;
    lanefindRoiRow(200, &first, &last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 400);
    lanefindRoiRow(120, &first, &last);
    EXPECT_EQ(first, 200);
    EXPECT_EQ(last, 200);
    lanefindRoiRow(160, &first, &last);
    EXPECT_EQ(first, 100);
    EXPECT_EQ(last, 300);

    // Nothing changed: nothing printed, learned points kept.
    sp->lTireXPoint = 123;
    EXPECT_EQ(captured_stdout([] { ZOPH_ResetAxis(); }), "");
    EXPECT_EQ(sp->lTireXPoint, 123);

    // A changed offset, flagged by the settings page, applies again and clears the flag.
    set->setLtireOffset = 5;
    getSysStatus()->changedLdwsOffset = 1;
    out = captured_stdout([] { ZOPH_ResetAxis(); });
    EXPECT_NE(out.find("LT:170"), std::string::npos) << out;
    EXPECT_EQ(sp->lTireXPoint, 170);
    EXPECT_EQ(getSysStatus()->changedLdwsOffset, 0);
}

TEST_F(LaneFinder, IntersectionOfParallelLinesLeavesItsOutputAlone) {
    struct Case {
        CvPoint a, b, c, d;
        int ret;
        CvPoint want;
    };
    const Case cases[] = {
        {{0, 0}, {10, 10}, {0, 10}, {10, 0}, 1, {5, 5}},
        {{0, 0}, {4, 0}, {1, -3}, {2, 3}, 1, {1, 0}},        // x = 1.5, truncated
        {{0, 0}, {4, 0}, {-1, -3}, {-2, 3}, 1, {-1, 0}},     // x = -1.5, truncated toward zero
        {{0, 0}, {10, 10}, {0, 5}, {10, 15}, 0, {-7, -7}},   // parallel
        {{3, 3}, {3, 3}, {0, 5}, {10, 15}, 0, {-7, -7}},     // a point is no line
    };
    for (const Case& c : cases) {
        CvPoint out = {-7, -7};
        EXPECT_EQ(ZOPH_getIntersection(&out, c.a, c.b, c.c, c.d), c.ret);
        EXPECT_EQ(out.x, c.want.x);
        EXPECT_EQ(out.y, c.want.y);
    }
}

TEST_F(LaneFinder, TwoLinesTowardTheVanishingPointGiveCandidatesOnBothSides) {
    const int lines = lane_search(road_frame(110, 190, 290, 210));
    std::vector<HvPoint> left = lines_of_side(lines, 1), right = lines_of_side(lines, 2);
    ASSERT_FALSE(left.empty());
    ASSERT_FALSE(right.empty());
    EXPECT_EQ(static_cast<int>(left.size() + right.size()), lines);
    for (const HvPoint& l : left) {
        EXPECT_NEAR(l.top.x, 190, 12);
        EXPECT_NEAR(l.bottom.x, 110, 20);
        EXPECT_EQ(l.top.y, 128);
        EXPECT_EQ(l.bottom.y, 188);
    }
    for (const HvPoint& r : right) {
        EXPECT_NEAR(r.top.x, 210, 12);
        EXPECT_NEAR(r.bottom.x, 290, 20);
    }
    ZOPH_ConfirmLines(lines);
    const SharePoint* sp = getSharePoint();
    EXPECT_EQ(sp->find, 4);
    const int want[4] = {190, 110, 210, 290};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(sp->p[i].x, want[i], 5) << i;
}

TEST_F(LaneFinder, YellowPaintIsBrightenedIntoALineTheSearchFinds) {
    // Luma alone shows no line: the paint is only in the chroma the weighting reads.
    std::vector<uint8_t> f = empty_road();
    std::vector<uint8_t> marks = empty_road();
    paint_line(marks, 190, 128, 102, 194, 1);
    paint_line(marks, 210, 128, 298, 194, 1);
    const int ySize = kLaneLumaSize;
    for (int y = 0; y < kLaneImageHeight; ++y)
        for (int x = 0; x < kLaneImageWidth; ++x)
            if (marks[y * kLaneImageWidth + x] == 1) f[ySize + ySize / 4 + (kLaneImageWidth / 2) * (y / 2) + x / 2] = 190;
    EXPECT_EQ(lane_search(empty_road()), 0);
    const int lines = lane_search(f);
    EXPECT_FALSE(lines_of_side(lines, 1).empty());
    EXPECT_FALSE(lines_of_side(lines, 2).empty());
}

TEST_F(LaneFinder, ColourWeightAddsTwiceTheChromaAboveNeutralModuloByte) {
    struct Case {
        uint8_t y, u, v, want;
    };
    const Case cases[] = {
        {100, 150, 200, 144},   // U wins over V
        {100, 128, 160, 164},   // V when U is neutral
        {100, 100, 128, 100},   // nothing above neutral
        {250, 200, 128, 138},   // 250 + 144 wraps
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> f(kLaneYuvSize, c.y);
        memset(f.data() + kLaneLumaSize, c.u, kLaneLumaSize / 4);
        memset(f.data() + kLaneLumaSize + kLaneLumaSize / 4, c.v, kLaneLumaSize / 4);
        ZOPH_ColorWeight(kLaneImageWidth, kLaneImageHeight, f.data(), f.data());
        EXPECT_EQ(f[160 * kLaneImageWidth + 200], c.want);   // inside the region
        EXPECT_EQ(f[160 * kLaneImageWidth + 10], c.y);       // outside it
        EXPECT_EQ(f[100 * kLaneImageWidth + 200], c.y);      // above the top row
    }
}

TEST_F(LaneFinder, NothingIsSearchedWhenTopEqualsBottom) {
    getSysParam()->TopHLineYPoint = 170;
    getSysParam()->BottomHLineYPoint = 170;
    captured_stdout([] { ZOPH_ResetAxis(); });
    EXPECT_EQ(lane_search(road_frame(110, 190, 290, 210)), 0);
    EXPECT_EQ(getSharePoint()->lpoints, 0);
    EXPECT_EQ(getSharePoint()->rpoints, 0);
}

TEST_F(LaneFinder, EdgesOnlyInTheLeftHalfGiveNoLines) {
    std::vector<uint8_t> f = empty_road();
    paint_line(f, 150, 128, 60, 194, kRoadLineLuma);
    EXPECT_EQ(lane_search(f), 0);
    EXPECT_GT(getSharePoint()->lpoints, 0);
    EXPECT_EQ(getSharePoint()->rpoints, 0);
}

TEST_F(LaneFinder, ShortSegmentIsNeverStoredAndKeepsItsPixels) {
    // Shallow edges in the left half (about one row per five pixels); the right half holds a
    // lane so that the search runs through both halves.
    // A minimum length of 3 rows shows that the 4-row segment is traced, and kept only for
    // its length.
    struct Case {
        int rows, min_length;
        bool pixels_stay;
    };
    for (const Case c : {Case{4, 5, true}, Case{4, 3, false}, Case{7, 5, false}}) {
        std::vector<uint8_t> edges(kLaneLumaSize, 0);
        std::vector<CvPoint> segment;
        for (int i = 0; i < 5 * c.rows; ++i) segment.push_back({175 - i, 150 + i / 5});
        for (const CvPoint& p : segment) edges[p.y * kLaneImageWidth + p.x] = 250;
        for (int y = 130; y < 188; ++y) edges[y * kLaneImageWidth + 212 + (y - 130) * 75 / 58] = 250;
        const int lines = ZOPH_houghline(edges.data(), 2.0, kTheta, 10, c.min_length, 1, kLaneMaxLines);
        EXPECT_TRUE(lines_of_side(lines, 1).empty()) << c.rows;
        int kept = 0;
        for (const CvPoint& p : segment) kept += lanefindMask()[p.y * kLaneImageWidth + p.x];
        if (c.pixels_stay)
            EXPECT_EQ(kept, static_cast<int>(segment.size())) << c.rows;
        else
            EXPECT_LT(kept, static_cast<int>(segment.size()) / 2) << c.rows;
        ZOPH_MemoryClear();
    }
}

TEST_F(LaneFinder, FirstLineThatReachesTheLimitEndsItsHalfAtOnce) {
    // Four left lines painted below row 150, so that only the left half sees them, and a right
    // lane. A limit of 4 lets the left half store 2 and stop there.
    std::vector<uint8_t> f = empty_road();
    const double lanes[][2] = {{190, 110}, {200, 120}, {185, 95}, {196, 130}};   // x at rows 128, 188
    for (const auto& l : lanes) {
        const double at150 = l[0] + (l[1] - l[0]) * 22 / 60, at194 = l[0] + (l[1] - l[0]) * 66 / 60;
        paint_line(f, at150, 150, at194, 194, kRoadLineLuma);
    }
    paint_line(f, 210, 128, 298, 194, kRoadLineLuma);
    const int all = lane_search(f);
    ASSERT_GT(lines_of_side(all, 1).size(), 2u);
    ZOPH_MemoryClear();

    memcpy(getYuvImage(), f.data(), kLaneYuvSize);
    ZOPH_ColorWeight(kLaneImageWidth, kLaneImageHeight, getYuvImage(), getYuvImage());
    ZOPH_gaussian(kLaneImageWidth, kLaneImageHeight, getYuvImage(), getGaussianImage());
    ZOPH_canny(kLaneImageWidth, kLaneImageHeight, getGaussianImage(), getCannyImage(), 30, 50);
    const int lines = ZOPH_houghline(getCannyImage(), 2.0, kTheta, 10, 5, 1, 4);
    EXPECT_LE(lines, 4);
    EXPECT_EQ(lines_of_side(lines, 1).size(), 2u);
    EXPECT_EQ(getSharePoint()->lInLines, 2);
}

// Calibrations the settings page or the card's settings file can hold: rows on or past the
// picture's edges and tire points outside it. The region is held inside the image, each
// bound logged once, and the stages run on frames at those edges without touching memory
// outside their buffers.
TEST_F(LaneFinder, CalibrationOutsideThePictureIsHeldInsideIt) {
    struct Case {
        int top, bottom, ltire, rtire;
        int want_top, want_bottom, want_l, want_r;
        int logged;
    };
    const Case cases[] = {
        {128, 240, 180, 220, 128, 238, 180, 220, 1},
        {128, 239, 180, 220, 128, 238, 180, 220, 1},
        {0, 188, 180, 220, 1, 188, 180, 220, 1},
        {-5, 188, 180, 220, 1, 188, 180, 220, 1},
        {-5, 240, -60, 500, 1, 238, 0, 399, 4},
        {200, 150, 300, 100, 150, 150, 300, 300, 2},
        {1, 238, 0, 399, 1, 238, 0, 399, 0},
    };
    std::vector<uint8_t> busy(kLaneYuvSize);
    for (size_t i = 0; i < busy.size(); ++i) busy[i] = static_cast<uint8_t>((i * 7919u) >> 3);
    for (const Case& c : cases) {
        SysParam* set = getSysParam();
        set->TopHLineYPoint = c.top;
        set->BottomHLineYPoint = c.bottom;
        set->lTireXPoint = c.ltire;
        set->rTireXPoint = c.rtire;
        getSysStatus()->changedLdwsOffset = 1;
        std::string out = captured_stdout([] { ZOPH_ResetAxis(); });
        const SharePoint* sp = getSharePoint();
        EXPECT_EQ(sp->TopHLineYPoint, c.want_top) << c.top << "/" << c.bottom;
        EXPECT_EQ(sp->BottomHLineYPoint, c.want_bottom) << c.top << "/" << c.bottom;
        EXPECT_EQ(sp->lTireXPoint, c.want_l);
        EXPECT_EQ(sp->rTireXPoint, c.want_r);
        EXPECT_EQ(occurrences(out, "held at"), c.logged) << out;
        // The same stored values again: not a change, nothing logged.
        EXPECT_EQ(captured_stdout([] { ZOPH_ResetAxis(); }), "");
        for (const auto& frame : {busy, road_frame(110, 190, 290, 210)}) {
            const int lines = lane_search(frame);
            captured_stdout([&] {
                if (lines) ZOPH_ConfirmLines(lines);
                ZOPH_Warning(lines);
            });
            ZOPH_MemoryClear();
        }
    }
}

TEST_F(LaneFinder, LearnedTirePointsStayInsideThePicture) {
    getSysParam()->setLtireOffset = 9;   // +20 pixels
    getSysStatus()->changedLdwsOffset = 1;
    captured_stdout([] { ZOPH_ResetAxis(); });
    SharePoint* sp = getSharePoint();
    getLaneWarning()->warning = 0;
    sp->find = 4;
    sp->p[0] = {380, 128};
    sp->p[1] = {390, 188};   // a left lane far right: learning would put its tire past the edge
    sp->p[2] = {392, 128};
    sp->p[3] = {398, 188};
    sp->lTireXPoint = 395;
    sp->rTireXPoint = 396;
    sp->TireXChanging = 0;
    sp->lLaneToTireGapXPoint = 5;
    sp->rLaneToTireGapXPoint = 2;
    std::string out = captured_stdout([] { ZOPH_CheckTireXChangeRun(0); });
    EXPECT_LE(sp->rTireXPoint, 399) << out;
    EXPECT_LE(sp->lTireXPoint, sp->rTireXPoint);
    EXPECT_GE(sp->lTireXPoint, 0);
    EXPECT_NE(out.find("ZOPH_CheckTireXChangeRun: left tire"), std::string::npos) << out;
}

}  // namespace
