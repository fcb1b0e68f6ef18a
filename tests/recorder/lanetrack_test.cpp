// Lane tracking and departure on records set by the test: the rings, the pick of one line
// per side, the filters, the tire learning and the departure state machine with its hold.

#include "lane_fixture.h"

namespace {

// The lane records are process-wide and reached through getters, so each test starts by resetting
// them. A fresh start leaves the finder inside its hold (warning 1, stable 0), so a test of
// ordinary tracking has to clear warning itself.
struct LaneTracking : ::testing::Test {
    void SetUp() override {
        captured_stdout([] { lane_fresh_start(); });
    }
};

// The order of p is fixed: left top, left bottom, right top, right bottom. Neither find nor the
// previous points are touched, so a caller sets those separately.
void set_points(int lt, int lb, int rt, int rb) {
    SharePoint* sp = getSharePoint();
    sp->p[0] = {lt, 128};
    sp->p[1] = {lb, 188};
    sp->p[2] = {rt, 128};
    sp->p[3] = {rb, 188};
}

// Top and bottom of a slot get the same x, so a test can compare both ends against one number. A
// zero marks an empty slot, and pos 0 makes slot 0 the next one an insert overwrites.
void set_ring(HvPointAvg* ring, const int (&x)[5]) {
    for (int i = 0; i < 5; ++i) {
        ring->sp[i] = {x[i], 128};
        ring->ep[i] = {x[i], 188};
    }
    ring->pos = 0;
}

// Left and right candidates share one array, so the numbers must run from 0 without gaps across
// both sides up to the count handed to the function under test.
void set_line(int number, int side, int top, int bottom) {
    lanefindLinePoints()[number] = {side, {top, 128}, {bottom, 188}};
}

// Lanes learned at 110 and 290 on the bottom row, tires 28 pixels inside, out of the hold.
void learned_lanes() {
    SharePoint* sp = getSharePoint();
    LaneWarning* w = getLaneWarning();
    *w = {0, 0, 90, 3, 0, 0, 1};
    // The tires are 110 + 28 = 138 and 290 - 28 = 262, the values the tire learning test gets from
    // the same lanes.
    sp->TireXChanged = 1;
    sp->lLaneXPoint = 110;
    sp->rLaneXPoint = 290;
    sp->lTireXPoint = 138;
    sp->rTireXPoint = 262;
    sp->vanishingXPoint = 200;
    sp->find = 4;
    set_points(190, 110, 210, 290);
    // The departure logic compares a frame with these previous bottoms, so the first frame after
    // this setup is measured as a move from 110 and 290.
    sp->prvlLaneXPoint = 110;
    sp->prvrLaneXPoint = 290;
    // Both rings are filled with the learned lane because the hold also inspects them: a bottom
    // beyond its tire in one slot restarts the count of steady frames.
    const int left[5] = {110, 110, 110, 110, 110}, right[5] = {290, 290, 290, 290, 290};
    set_ring(&sp->lPointAvg, left);
    set_ring(&sp->rPointAvg, right);
}

// One frame of the departure logic with both lanes at these bottom x (tops follow).
int frame(int lb, int rb, int find = 4) {
    // Tops lie 80 pixels inside the bottoms, so 110 and 290 give back the learned tops 190 and
    // 210. ZOPH_Warning gets a line count of 0, which leaves the points and find set here as the
    // frame's input. It returns 0 for no warning, 1 for left and 2 for right.
    SharePoint* sp = getSharePoint();
    sp->find = find;
    set_points(lb + 80, lb, rb - 80, rb);
    int e = 0;
    captured_stdout([&] { e = ZOPH_Warning(0); });
    return e;
}

TEST_F(LaneTracking, RingAverageLeavesOutTheExtremesAndClearsAFarOne) {
    struct Case {
        int x[5];
        int average;
        int cleared;   // slot whose points are cleared, -1 none
    };
    // Zeros are skipped, and fewer than three filled slots average to 0. In the third case (140 +
    // 103 + 102 + 101) / 4 is 111 in integers; 60 lies 51 below that, so slot 4 is emptied. In the
    // last, 90 and 150 drop out and (120 + 100 + 130) / 3 gives 116.
    const Case cases[] = {
        {{100, 102, 104, 0, 0}, 102, -1},
        {{104, 103, 102, 101, 100}, 102, -1},   // four averaged, the low extreme 2 away
        {{140, 103, 102, 101, 60}, 111, 4},     // four averaged, the low extreme 51 away
        {{100, 0, 0, 0, 0}, 0, -1},
        {{0, 0, 0, 0, 0}, 0, -1},
        {{120, 90, 150, 100, 130}, 116, -1},    // three averaged: no clearing
    };
    for (const Case& c : cases) {
        HvPointAvg* ring = &getSharePoint()->lPointAvg;
        // The ring is refilled for each case because averaging can itself clear a slot.
        set_ring(ring, c.x);
        EXPECT_EQ(ZOPH_QgetMidAverage(1, 1), c.average) << c.x[0] << "," << c.x[1];
        for (int i = 0; i < 5; ++i) {
            const int want = i == c.cleared ? 0 : c.x[i];
            EXPECT_EQ(ring->sp[i].x, want) << i;
            EXPECT_EQ(ring->ep[i].x, want) << i;
        }
    }
}

// Seven inserts into five slots wrap once: values 5 and 6 replace slots 0 and 1, pos ends at 2,
// and slot 2 still holds the third insert, 102.
TEST_F(LaneTracking, QInsertFillsTheRingInTurn) {
    for (int i = 0; i < 7; ++i) {
        CvPoint top = {200 + i, 128}, bottom = {100 + i, 188};
        ZOPH_QInsert(2, &top, &bottom);
    }
    const HvPointAvg& r = getSharePoint()->rPointAvg;
    EXPECT_EQ(r.pos, 2);
    EXPECT_EQ(r.sp[0].x, 205);
    EXPECT_EQ(r.ep[1].x, 106);
    EXPECT_EQ(r.ep[2].x, 102);
    CvPoint p = {1, 1};
    ZOPH_QInsert(3, &p, &p);   // no such side
    EXPECT_EQ(getSharePoint()->rPointAvg.pos, 2);
}

// The result in find is 0 for no side, 1 for left only, 2 for right only and 4 for both. The
// candidate counts are recorded even for a side that has too few to be confirmed.
TEST_F(LaneTracking, ConfirmsTheSidesWithAtLeastTwoCandidates) {
    struct Case {
        int left, right;   // candidates
        int find;
    };
    const Case cases[] = {{1, 3, 2}, {3, 1, 1}, {1, 1, 0}, {2, 2, 4}, {0, 0, 0}};
    for (const Case& c : cases) {
        captured_stdout([] { lane_fresh_start(); });
        // Values no candidate has, so that a side left alone can be told from one that was
        // rewritten.
        set_points(11, 12, 13, 14);
        int n = 0;
        for (int i = 0; i < c.left; ++i) set_line(n++, 1, 190, 110 + i);
        for (int i = 0; i < c.right; ++i) set_line(n++, 2, 210, 290 + i);
        captured_stdout([&] { ZOPH_ConfirmLines(n); });
        const SharePoint* sp = getSharePoint();
        EXPECT_EQ(sp->find, c.find) << c.left << "/" << c.right;
        EXPECT_EQ(sp->lFindLanes, c.left);
        EXPECT_EQ(sp->rFindLanes, c.right);
        if (c.find == 2 || c.find == 0) {   // the left points are left as they were
            EXPECT_EQ(sp->p[0].x, 11);
            EXPECT_EQ(sp->p[1].x, 12);
        }
        if (c.find == 1 || c.find == 0) {
            EXPECT_EQ(sp->p[2].x, 13);
            EXPECT_EQ(sp->p[3].x, 14);
        }
        if (c.find == 2) {
            EXPECT_NEAR(sp->p[3].x, 291, 1);
        }
        if (c.find == 4) {
            EXPECT_NEAR(sp->p[1].x, 110, 1);
        }
    }
}

TEST_F(LaneTracking, PickWeighsTheSortedBottomsAgainstTheReference) {
    struct Case {
        int side;
        std::vector<int> bottoms;   // by line number
        int reference_changed;      // TireXChanged
        int want;                   // line number picked
    };
    // r + sum(i * b) over r + sum(b), integer division, on the bottoms sorted ascending.
    const Case cases[] = {
        {1, {140, 100, 120}, 0, 2},   // (180 + 120 + 280) / (180 + 360) = 1: the 120 line
        {1, {160, 150}, 0, 1},        // (180 + 160) / (180 + 310) = 0: the 150 line
        {2, {340, 300, 320}, 0, 2},   // (220 + 320 + 680) / (220 + 960) = 1: the 320 line
        {1, {150, 205}, 0, 0},        // 205 lies past the vanishing point: only 150 is left
        {1, {110, 170}, 1, 0},        // with lanes learned, 170 is more than 30 from the lane
    };
    for (const Case& c : cases) {
        captured_stdout([] { lane_fresh_start(); });
        SharePoint* sp = getSharePoint();
        sp->TireXChanged = c.reference_changed;
        sp->find = 4;
        getLaneWarning()->warning = 0;
        set_points(190, 110, 210, 290);
        for (size_t i = 0; i < c.bottoms.size(); ++i) set_line(static_cast<int>(i), c.side, 200, c.bottoms[i]);
        const int n = static_cast<int>(c.bottoms.size());
        const int got = c.side == 1 ? ZOPH_GetLeftLaneFromLines(n, 0) : ZOPH_GetRightLaneFromLines(n);
        EXPECT_EQ(got, c.want) << c.bottoms[0];
    }
    // With no candidates the answer is -1, since 0 is a valid line number.
    EXPECT_EQ(ZOPH_GetLeftLaneFromLines(0, 0), -1);
}

TEST_F(LaneTracking, FiltersBlendWithThePreviousPointsExceptDuringAWarning) {
    struct Case {
        int warning;
        int now, previous;
        int want;
    };
    const Case cases[] = {
        {0, 100, 200, 140},   // 100 x 0.6 + 200 x 0.4
        {0, 101, 0, 60},      // 60.6, truncated
        {1, 100, 200, 100},
    };
    for (const Case& c : cases) {
        getLaneWarning()->warning = c.warning;
        set_points(c.now, c.now, c.now, c.now);
        int* prv = lanefindPrvXPoints();
        for (int i = 0; i < 4; ++i) prv[i] = c.previous;
        ZOPH_LeftIIRFilter();
        ZOPH_RightIIRFilter();
        // The filtered value is also stored as the next previous value, so each frame's blend
        // carries into the following one. During a warning the raw point is stored, and blending
        // later resumes from there.
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(getSharePoint()->p[i].x, c.want) << i;
            EXPECT_EQ(prv[i], c.want) << i;
        }
    }
}

// Centres are compared between rows: (190 + 210) / 2 and (110 + 290) / 2 are both 200, while (150
// + 190) / 2 is 170 and blocks the learning, leaving the default tires 180 and 220.
TEST_F(LaneTracking, TireLearningNeedsSteadyLanesWhoseCentresAgree) {
    struct Case {
        int lt, rt;   // top points; bottoms 110 and 290
        int changed;
        int ltire, rtire;
    };
    const Case cases[] = {
        {190, 210, 1, 138, 262},   // centres at 200 top and bottom
        {150, 190, 0, 180, 220},   // top centre 170: 30 off
    };
    for (const Case& c : cases) {
        captured_stdout([] { lane_fresh_start(); });
        getLaneWarning()->warning = 0;
        SharePoint* sp = getSharePoint();
        sp->find = 4;
        set_points(c.lt, 110, c.rt, 290);
        std::string out = captured_stdout([] {
            // Five runs on unchanged points are enough to learn, and the message count below shows
            // that learning happens once and is not repeated by the remaining runs.
            for (int i = 0; i < 5; ++i) ZOPH_CheckTireXChangeRun(0);
        });
        EXPECT_EQ(sp->TireXChanged, c.changed) << out;
        EXPECT_EQ(getLaneWarning()->stable, c.changed);
        EXPECT_EQ(sp->lTireXPoint, c.ltire);
        EXPECT_EQ(sp->rTireXPoint, c.rtire);
        EXPECT_EQ(occurrences(out, "TireXChanged : True"), c.changed);
        // The gap is recorded in both cases, even where the centres disagree and no tire is
        // learned.
        EXPECT_EQ(sp->laneGapMax, 140);
    }
}

// With tires at 138 and 262, a left bottom of 140 or a right bottom of 260 is a departure. Lanes
// 280 apart instead of 180 warn on the first frame, for the side that moved further: 110 to 20 is
// 90 pixels against 10 on the right.
TEST_F(LaneTracking, DepartureNeedsFourFramesInARowAndWarnsOnce) {
    struct Case {
        const char* what;
        int prvl, prvr;   // bottoms of the evaluation before
        std::vector<std::pair<int, int>> frames;
        std::vector<int> want;
        int waiting, warning;
    };
    const Case cases[] = {
        {"three, then clean", 110, 290, {{140, 320}, {140, 320}, {140, 320}, {110, 290}}, {0, 0, 0, 0}, 0, 0},
        {"four left", 110, 290, {{140, 320}, {140, 320}, {140, 320}, {140, 320}, {140, 320}}, {0, 0, 0, 1, 0}, 0, 1},
        {"four right", 80, 260, {{80, 260}, {80, 260}, {80, 260}, {80, 260}}, {0, 0, 0, 2}, 0, 1},
        {"wide, left moved", 110, 290, {{20, 300}}, {1}, 0, 1},
        {"wide, right moved", 110, 290, {{110, 390}}, {2}, 0, 1},
        // A move too big for one frame is not counted: one line alone, or both to the left.
        {"a jump of one line", 110, 290, {{140, 290}}, {0}, 0, 0},
        {"a jump to the left", 110, 290, {{80, 260}}, {0}, 0, 0},
    };
    for (const Case& c : cases) {
        captured_stdout([] { lane_fresh_start(); });
        learned_lanes();
        // The right departure starts from 80 and 260 because a first step there from 110 and 290
        // would be the uncounted jump to the left of the last case.
        getSharePoint()->prvlLaneXPoint = c.prvl;
        getSharePoint()->prvrLaneXPoint = c.prvr;
        std::vector<int> got;
        for (const auto& f : c.frames) got.push_back(frame(f.first, f.second));
        EXPECT_EQ(got, c.want) << c.what;
        const LaneWarning* w = getLaneWarning();
        EXPECT_EQ(w->waiting, c.waiting) << c.what;
        EXPECT_EQ(w->warning, c.warning) << c.what;
        if (c.warning) {
            EXPECT_EQ(w->stable, 0) << c.what;
            // The left run ends with a 0, as its fifth frame already falls in the hold, so the
            // side expected there is given as 1.
            EXPECT_EQ(w->warningFrom, c.want.back() ? c.want.back() : 1) << c.what;
            EXPECT_EQ(w->lLastLaneXPoint, c.frames.back().first) << c.what;
        }
    }
}

// Inside the hold, waiting counts steady frames instead of departures. A departure leaves the
// count at 2, while losing one lane sets it to 0. No frame returns a warning, and the fourth
// steady one clears both waiting and warning.
TEST_F(LaneTracking, HoldEndsOnTheFourthSteadyFrame) {
    struct Step {
        int lb, rb, find;
        int waiting;   // after the frame
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        int warning;
    };
    const Case cases[] = {
        {"four steady", {{110, 290, 4, 1}, {110, 290, 4, 2}, {110, 290, 4, 3}, {110, 290, 4, 0}}, 0},
        {"a departure keeps the count", {{110, 290, 4, 1}, {110, 290, 4, 2}, {140, 320, 4, 2}, {110, 290, 4, 3}}, 1},
        {"one lane resets it", {{110, 290, 4, 1}, {110, 290, 4, 2}, {110, 290, 2, 0}, {110, 290, 4, 1}}, 1},
    };
    for (const Case& c : cases) {
        captured_stdout([] { lane_fresh_start(); });
        learned_lanes();
        // This must follow learned_lanes, which sets the records to the state outside the hold.
        getLaneWarning()->warning = 1;
        getLaneWarning()->stable = 0;
        std::string out;
        for (const Step& s : c.steps) {
            // The frame is set up by hand because frame() discards the output, and the log lines
            // are checked afterwards.
            SharePoint* sp = getSharePoint();
            sp->find = s.find;
            set_points(s.lb + 80, s.lb, s.rb - 80, s.rb);
            int e = -1;
            out += captured_stdout([&] { e = ZOPH_Warning(0); });
            EXPECT_EQ(e, 0) << c.what;
            EXPECT_EQ(getLaneWarning()->waiting, s.waiting) << c.what;
        }
        EXPECT_EQ(getLaneWarning()->warning, c.warning) << c.what;
        EXPECT_EQ(occurrences(out, "vexmora/device/lanefind:ZOPH_Warning:"), c.warning ? 0 : 1) << c.what;
        EXPECT_EQ(occurrences(out, "info: Stable ..."), c.warning ? 0 : 1) << c.what;
        if (!c.warning) {   // the learning starts over once the hold ends
            EXPECT_EQ(getSharePoint()->TireXChanged, 0);
            EXPECT_EQ(getSharePoint()->TireXChanging, 3);
        }
    }
}

// A restarted count reads 1, not 0, because the frame that restarts it is itself counted; without
// the restart it would go from 2 to 3.
TEST_F(LaneTracking, HoldCountsRingsAndRejectedLinesAndRestartsLearningEveryNinetyFrames) {
    learned_lanes();
    LaneWarning* w = getLaneWarning();
    SharePoint* sp = getSharePoint();
    w->warning = 1;
    w->waiting = 2;
    sp->lOutLines = 3;
    sp->lInLines = 1;
    frame(110, 290);
    EXPECT_EQ(w->waiting, 1) << "more lines rejected than accepted: the count starts over";
    // Clearing the line counts leaves the ring as the sole cause of the next restart. One slot of
    // five is enough: 150 is past the left tire at 138.
    sp->lOutLines = sp->lInLines = 0;
    w->waiting = 2;
    sp->lPointAvg.ep[3].x = 150;   // a left lane beyond its tire
    frame(110, 290);
    EXPECT_EQ(w->waiting, 1) << "ring out of place: the count starts over";

    // Setting the records up again also repairs the ring slot moved above.
    learned_lanes();
    w->warning = 1;
    // The frame that brings the counter to 0 keeps the learned lanes; the next one finds it at 0,
    // reloads 90 and drops them. Two steady frames are too few to end the hold, so the restart
    // comes from this counter alone.
    w->warningCountFrame = 1;
    frame(110, 290);
    EXPECT_EQ(w->warningCountFrame, 0);
    EXPECT_EQ(sp->TireXChanged, 1);
    frame(110, 290);
    EXPECT_EQ(w->warningCountFrame, 90);
    EXPECT_EQ(sp->TireXChanged, 0);
    EXPECT_EQ(sp->TireXChanging, 3);
}

// A warningFrom of 3 names neither side. Bottoms 190 and 215 lie inside both default tires, so
// every frame is a departure, which adds nothing to the steady count, and the hold outlasts all
// ten.
TEST_F(LaneTracking, StartsInTheHoldAndWarnsOfNothingBeforeStable) {
    const LaneWarning* w = getLaneWarning();
    EXPECT_EQ(w->waiting, 0);
    EXPECT_EQ(w->warning, 1);
    EXPECT_EQ(w->warningCountFrame, 90);
    EXPECT_EQ(w->warningFrom, 3);
    EXPECT_EQ(w->lLastLaneXPoint, 0);
    EXPECT_EQ(w->rLastLaneXPoint, 0);
    EXPECT_EQ(w->stable, 0);
    // Lanes over the default tires (180 and 220) on every frame: departures, never warned.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(frame(190, 215), 0);
    EXPECT_EQ(getLaneWarning()->warning, 1);
}

}  // namespace
