// Lane tracking and departure: after each line search, one left and one right line are
// picked among the candidates, smoothed over the last five frames, the tire points are
// learned once the lanes stay steady, and four departure frames in a row give one warning.
// All state lives in the lane finder's two shared records; lane thread only.

#include "framework/helper/Debug.h"
#include "recorder/device/lanefind.h"
#include "recorder/device/lanefind_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Both values are repeated in the lane finder's starting records (gaps 30, frame count 90) and
// must change together with them.
constexpr int kUnsetGap = 30;
constexpr int kHoldFrames = 90;

SharePoint& sp() { return *getSharePoint(); }
LaneWarning& lw() { return *getLaneWarning(); }
bool warningInForce() { return lw().warning == 1; }

int& leftTopX() { return sp().p[0].x; }
int& leftBottomX() { return sp().p[1].x; }
int& rightTopX() { return sp().p[2].x; }
int& rightBottomX() { return sp().p[3].x; }

HvPointAvg& ring(int side) { return side == 1 ? sp().lPointAvg : sp().rPointAvg; }

// A line number that names a stored candidate, or null.
HvPoint* lineOf(int number) {
    // The pickers return -1 when nothing fits, which becomes null here and is tested by
    // ZOPH_ConfirmLines.
    return number >= 0 && number < kLaneMaxLines ? &lanefindLinePoints()[number] : nullptr;
}

// The weighted pick over the collected lines sorted by bottom x.
int minDistancePick(int n, int reference, int* found) {
    CollectLine* lines = lanefindCollectLines();
    if (n <= 0) return 0;
    qsort(lines, static_cast<size_t>(n), sizeof(CollectLine), ZOPH_CompareTireNLeft);
    // Works out an average index weighted by bottom x, with the reference counted as if at index
    // 1. Bottoms 80, 100 and 120 with reference 100 give (100 + 0 + 100 + 240) / 400 = 1, the
    // middle line. The result indexes the sorted array, not the order of collection.
    long weighted = reference, total = reference;
    for (int i = 0; i < n; ++i) {
        weighted += static_cast<long>(i) * lines[i].bottom;
        total += lines[i].bottom;
    }
    *found = n;
    if (total <= 0) return 0;
    const long pick = weighted / total;
    return pick < n ? static_cast<int>(pick) : n - 1;
}

// An average of 0 means too few values are left in the ring; the point then keeps the x of the
// line just confirmed.
void sideAverages(int side) {
    const int top = ZOPH_QgetMidAverage(side, 1);
    if (top) (side == 1 ? leftTopX() : rightTopX()) = top;
    const int bottom = ZOPH_QgetMidAverage(side, 0);
    if (bottom) (side == 1 ? leftBottomX() : rightBottomX()) = bottom;
}

// The filter must run first, while p still holds the previous frame's points, because confirming
// overwrites them. The raw line goes into the ring before the averages are taken, so it counts in
// them.
void confirmLeftOnly(HvPoint* left) {
    ZOPH_LeftIIRFilter();
    ZOPH_ConfirmLeftLines(left, nullptr);
    ZOPH_QInsert(1, &left->top, &left->bottom);
    sideAverages(1);
}

void confirmRightOnly(HvPoint* right) {
    ZOPH_RightIIRFilter();
    ZOPH_ConfirmRightLines(nullptr, right);
    ZOPH_QInsert(2, &right->top, &right->bottom);
    sideAverages(2);
}

// Learns the tire points from the current lane points, kept inside the image.
void learnTirePoints() {
    SharePoint& s = sp();
    const int margin = lanefindMargin();
    s.lLaneXPoint = leftBottomX();
    // With bottom row 220 the margin is 33, so a left lane at 80 and no offset put the left tire
    // at 113; a right lane at 320 puts the right one at 287.
    s.lTireXPoint = leftBottomX() + margin + s.lTireGapXPoint;
    s.rLaneXPoint = rightBottomX();
    s.vanishingXPoint = leftBottomX() + ((rightBottomX() - leftBottomX()) >> 1);
    s.rTireXPoint = rightBottomX() - margin + s.rTireGapXPoint;
    s.lLaneVpXPoint = leftTopX();
    s.rLaneVpXPoint = rightTopX();
    lanefindBoundTires("ZOPH_CheckTireXChangeRun");
}

// Step 3 of the departure test: which side the lanes say the car is crossing.
int departureByFind() {
    const SharePoint& s = sp();
    switch (s.find) {
    case 0: return warningInForce() ? 3 : 0;
    case 1: return s.lTireXPoint - leftBottomX() <= 0 ? 1 : 0;
    case 2: return s.rTireXPoint - rightBottomX() < 0 ? 0 : 2;
    case 4:
        // The left side is tested first and wins when both lanes have reached their tire points.
        // Touching counts as crossing on either side.
        if (s.lTireXPoint - leftBottomX() <= 0) return 1;
        return s.rTireXPoint - rightBottomX() < 0 ? 0 : 2;
    default: return 0;
    }
}

// Reached only by frames that pass the plausibility tests, so the next jump is measured from the
// last accepted frame.
void rememberBottoms() {
    sp().prvlLaneXPoint = leftBottomX();
    sp().prvrLaneXPoint = rightBottomX();
}

// Learning starts afresh after each hold, because the tire points it had may no longer fit the
// lanes.
void endHold() {
    lw().waiting = 0;
    lw().warning = 0;
    ZOPH_CheckTireXChangeRun(1);
}

}  // namespace

int ZOPH_GetLeftLaneFromLines(int lines, int) {
    CollectLine* collected = lanefindCollectLines();
    memset(collected, 0, sizeof(CollectLine) * kLaneMaxLines);
    if (lines <= 0) return -1;
    const SharePoint& s = sp();
    const int count = lines < kLaneMaxLines ? lines : kLaneMaxLines;
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const HvPoint& line = lanefindLinePoints()[i];
        if (line.side != 1) continue;
        const int b = line.bottom.x;
        if (b <= 0 || b >= s.vanishingXPoint) continue;
        // A line nearer the left tire is taken freely during a warning, before learning or while
        // no left lane is known; otherwise it must lie within 30 pixels of the current one. A line
        // nearer the right tire is accepted only before learning.
        const bool nearLeftTire = abs(b - s.lTireXPoint) <= abs(b - s.rTireXPoint);
        const bool accepted = nearLeftTire ? (warningInForce() || (s.find != 4 && s.find != 1) ||
                                              s.TireXChanged == 0 || abs(b - leftBottomX()) <= 30)
                                           : s.TireXChanged == 0;
        if (accepted) collected[n++] = {i, line.top.x, b};
    }
    if (n == 0) return -1;
    // The call sorts the collected lines in place, so its index is valid only afterwards; number
    // still leads back to the candidate.
    return collected[ZOPH_GetLeftMinDistance(n)].number;
}

int ZOPH_GetRightLaneFromLines(int lines) {
    CollectLine* collected = lanefindCollectLines();
    memset(collected, 0, sizeof(CollectLine) * kLaneMaxLines);
    if (lines <= 0) return -1;
    const SharePoint& s = sp();
    const int count = lines < kLaneMaxLines ? lines : kLaneMaxLines;
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const HvPoint& line = lanefindLinePoints()[i];
        if (line.side != 2) continue;
        const int b = line.bottom.x;
        if (b <= s.vanishingXPoint || b >= kLaneImageWidth) continue;
        const bool nearRightTire = abs(b - s.rTireXPoint) <= abs(b - s.lTireXPoint);
        const bool accepted = nearRightTire ? (warningInForce() || (s.find != 4 && s.find != 2) ||
                                               s.TireXChanged == 0 || abs(b - rightBottomX()) <= 30)
                                            : s.TireXChanged == 0;
        if (accepted) collected[n++] = {i, line.top.x, b};
    }
    if (n == 0) return -1;
    return collected[ZOPH_GetRightMinDistance(n)].number;
}

int ZOPH_GetLeftMinDistance(int n) {
    // Once learned, the pick leans on the lane itself, before that on the tire point.
    const int reference = sp().TireXChanged == 1 ? leftBottomX() : sp().lTireXPoint;
    return minDistancePick(n, reference, &sp().lFindLanes);
}

int ZOPH_GetRightMinDistance(int n) {
    const int reference = sp().TireXChanged == 1 ? rightBottomX() : sp().rTireXPoint;
    return minDistancePick(n, reference, &sp().rFindLanes);
}

int ZOPH_ConfirmLines(int lines) {
    SharePoint& s = sp();
    // The pickers set these counts only when they collect something, so an old count would
    // otherwise pass for this frame's.
    s.lFindLanes = s.rFindLanes = 0;
    HvPoint* left = lineOf(ZOPH_GetLeftLaneFromLines(lines, 0));
    HvPoint* right = lineOf(ZOPH_GetRightLaneFromLines(lines));
    // A side needs at least two collected lines to count; a single one is treated as noise. When
    // neither side qualifies, find drops to 0 but p keeps the last lane points.
    if (s.lFindLanes < 2) {
        if (s.rFindLanes >= 2 && right)
            confirmRightOnly(right);
        else
            s.find = 0;
    } else if (s.rFindLanes < 2) {
        if (left)
            confirmLeftOnly(left);
        else
            s.find = 0;
    } else if (left && right) {
        ZOPH_LeftIIRFilter();
        ZOPH_RightIIRFilter();
        ZOPH_ConfirmBothLines(left, right);
        // Runs before the averages are written back, so steadiness is judged on this frame's raw
        // lines.
        ZOPH_CheckTireXChangeRun(0);
        ZOPH_QInsert(1, &left->top, &left->bottom);
        ZOPH_QInsert(2, &right->top, &right->bottom);
        sideAverages(1);
        sideAverages(2);
    } else if (right) {
        confirmRightOnly(right);
    } else if (left) {
        confirmLeftOnly(left);
    } else {
        s.find = 0;
    }
    return s.find;
}

void ZOPH_ConfirmBothLines(HvPoint* left, HvPoint* right) {
    SharePoint& s = sp();
    s.p[0] = left->top;
    s.p[1] = left->bottom;
    s.p[2] = right->top;
    s.p[3] = right->bottom;
    s.find = 4;
}

void ZOPH_ConfirmLeftLines(HvPoint* left, HvPoint*) {
    sp().p[0] = left->top;
    sp().p[1] = left->bottom;
    sp().find = 1;
}

void ZOPH_ConfirmRightLines(HvPoint*, HvPoint* right) {
    sp().p[2] = right->top;
    sp().p[3] = right->bottom;
    sp().find = 2;
}

// Blends the old points 60 to 40 with the remembered ones: 100 with 110 remembered gives 104.
// During a warning nothing is blended and the memory simply follows the points.
void ZOPH_LeftIIRFilter() {
    int* prv = lanefindPrvXPoints();
    if (!warningInForce()) {
        leftTopX() = static_cast<int>(leftTopX() * static_cast<double>(0.6f) + prv[0] * static_cast<double>(0.4f));
        leftBottomX() =
            static_cast<int>(leftBottomX() * static_cast<double>(0.6f) + prv[1] * static_cast<double>(0.4f));
    }
    prv[0] = leftTopX();
    prv[1] = leftBottomX();
}

void ZOPH_RightIIRFilter() {
    int* prv = lanefindPrvXPoints();
    if (!warningInForce()) {
        rightTopX() =
            static_cast<int>(rightTopX() * static_cast<double>(0.6f) + prv[2] * static_cast<double>(0.4f));
        rightBottomX() =
            static_cast<int>(rightBottomX() * static_cast<double>(0.6f) + prv[3] * static_cast<double>(0.4f));
    }
    prv[2] = rightTopX();
    prv[3] = rightBottomX();
}

void ZOPH_QInsert(int side, CvPoint* top, CvPoint* bottom) {
    if (side != 1 && side != 2) return;
    HvPointAvg& r = ring(side);
    r.sp[r.pos] = *top;
    r.ep[r.pos] = *bottom;
    r.pos = (r.pos + 1) % 5;
}

// Averages one ring without its lowest and highest value. An x of 0 marks an empty slot: 100, 102
// and 104 with two empty slots give 102, while a single value gives 0.
int ZOPH_QgetMidAverage(int side, int which) {
    HvPointAvg& r = ring(side);
    int value[5];
    for (int i = 0; i < 5; ++i) value[i] = which ? r.sp[i].x : r.ep[i].x;
    int min = kLaneImageWidth, max = 0, minSlot = -1, maxSlot = -1;
    for (int i = 0; i < 5; ++i) {
        if (value[i] == 0) continue;
        if (value[i] < min) {
            min = value[i];
            minSlot = i;
        } else if (value[i] > max) {
            max = value[i];
            maxSlot = i;
        }
    }
    int sum = 0, count = 0;
    for (int i = 0; i < 5; ++i) {
        if (value[i] == 0 || i == minSlot || i == maxSlot) continue;
        sum += value[i];
        ++count;
    }
    const int average = count ? sum / count : 0;
    // With more than three values averaged, an extreme 30 or more pixels off is removed from the
    // ring. Both x values are zeroed, so the slot is empty for the top and the bottom average
    // alike.
    if (count > 3) {
        const int dMin = minSlot >= 0 ? abs(min - average) : -1;
        const int dMax = maxSlot >= 0 ? abs(max - average) : -1;
        const int slot = dMin > dMax ? minSlot : (dMax > dMin ? maxSlot : -1);
        if (slot >= 0 && (slot == minSlot ? dMin : dMax) > 29) {
            r.sp[slot].x = 0;
            r.ep[slot].x = 0;
        }
    }
    return average;
}

// Asks that the recent bottom points all lie outside the tire points. An empty left slot passes as
// 0, but an empty right slot fails for any right tire above 0, so the right ring has to be full.
bool ZOPH_QgetValidCheck() {
    const SharePoint& s = sp();
    for (int i = 0; i < 5; ++i) {
        if (s.lPointAvg.ep[i].x > s.lTireXPoint) return false;
        if (s.rPointAvg.ep[i].x < s.rTireXPoint) return false;
    }
    return true;
}

bool ZOPH_CheckVPTopBottomGap() {
    const int bottomCentre = leftBottomX() + ((rightBottomX() - leftBottomX()) >> 1);
    const int topCentre = leftTopX() + ((rightTopX() - leftTopX()) >> 1);
    // Compares the lane centre at both rows. Bottoms 80 and 320 give 200, tops 180 and 230 give
    // 205, so the gap of 5 passes.
    return abs(bottomCentre - topCentre) < 15;
}

bool ZOPH_isValidTireXChanged() {
    const SharePoint& s = sp();
    const int margin = lanefindMargin();
    const int in = s.rTireXPoint - s.lTireXPoint;
    const int lOut = s.lTireXPoint - leftBottomX();
    const int rOut = rightBottomX() - s.rTireXPoint;
    // The tires must stand at least two margins apart and wider than either gap to a lane. With
    // lanes 80 and 320 and tires 113 and 287, that is 174 against 66 and 33.
    if (in >= 2 * margin && in >= lOut && in >= rOut) return lOut >= 0 && rOut >= 0;
    printf("in: %d lOut: %d rOut: %d\n", in, lOut, rOut);
    return false;
}

void ZOPH_CheckTireXChangeRun(int reset) {
    SharePoint& s = sp();
    if (reset) {
        s.TireXChanging = 3;
        s.TireXChanged = 0;
        return;
    }
    if (warningInForce() || s.TireXChanged != 0) return;
    const int gl = s.lTireXPoint - leftBottomX();
    const int gr = rightBottomX() - s.rTireXPoint;
    // A lane inside its tire point gives no usable gap; the countdown and the stored gaps stay as
    // they were.
    if (gl < 0 || gr < 0) return;
    const bool unset = s.lLaneToTireGapXPoint == kUnsetGap && s.rLaneToTireGapXPoint == kUnsetGap;
    // Without stored gaps the gap itself counts as the change, so a first gap above 9 only
    // restarts the countdown. With steady gaps of 33, frame 1 sets it to 3, frames 2 to 4 bring it
    // to 0 and frame 5 learns.
    const int cl = unset ? gl : abs(s.lLaneToTireGapXPoint - gl);
    const int cr = unset ? gr : abs(s.rLaneToTireGapXPoint - gr);
    printf("PREV(%3d/%3d) CURR(%3d/%3d) GAP(%3d/%3d) CHANGE:%3d\n", s.lLaneToTireGapXPoint,
           s.rLaneToTireGapXPoint, gl, gr, cl, cr, s.TireXChanging);
    if (cl > 9 || cr > 9) {
        s.TireXChanging = 3;
    } else if (s.TireXChanging > 0) {
        --s.TireXChanging;
    } else if (!ZOPH_CheckVPTopBottomGap()) {
        s.TireXChanging = 3;
    } else {
        learnTirePoints();
        if (ZOPH_isValidTireXChanged()) {
            s.TireXChanged = 1;
            lw().stable = 1;
            printf("TireXChanged : True ...\n");
        }
        // Returns at once unless the calibration changed meanwhile; if it did, the configured tire
        // points replace the ones just learned.
        ZOPH_ResetAxis();
    }
    s.lLaneToTireGapXPoint = gl;
    s.rLaneToTireGapXPoint = gr;
    s.laneGapMax = gl + gr;
}

int ZOPH_CheckWarning() {
    SharePoint& s = sp();
    const int margin = lanefindMargin();
    if (!warningInForce() && s.TireXChanged == 1) {
        const int learned = s.rLaneXPoint - s.lLaneXPoint;
        const int width = rightBottomX() - leftBottomX();
        if (s.find == 4) {
            // The lanes are suddenly over one and a half times as far apart as learned. From 100
            // and 300 to 20 and 330 the width is 310 against a limit of 300, and the left lane
            // moved more, so the answer is left. Setting waiting to 3 lets ZOPH_Warning act on
            // this very frame.
            if (learned + (learned >> 1) < width) {
                lw().waiting = 3;
                return abs(s.rLaneXPoint - rightBottomX()) < abs(s.lLaneXPoint - leftBottomX()) ? 1 : 2;
            }
            if (width < learned - margin) return 0;
            const int dl = s.prvlLaneXPoint - leftBottomX();
            const int dr = s.prvrLaneXPoint - rightBottomX();
            // A sudden shift to the left is taken as a bad pick. From 80 and 320 to 70 and 312 the
            // sum is 10 + 8 = 18, above 15, so no departure is reported.
            if (dl + dr > 15 || abs(dl) - abs(dr) > 15) return 0;
        } else if (width < learned - margin) {
            return 0;
        }
    }
    rememberBottoms();
    return departureByFind();
}

int ZOPH_Warning(int) {
    LaneWarning& w = lw();
    const int e = ZOPH_CheckWarning();
    if (w.warning == 1) {
        // During a long hold the learning state is reset each time the 90 frames run out; the hold
        // itself does not end by time.
        if (w.warningCountFrame == 0) {
            w.warningCountFrame = kHoldFrames;
            ZOPH_CheckTireXChangeRun(1);
        } else {
            --w.warningCountFrame;
        }
        const SharePoint& s = sp();
        // Bad ring points or more refused than accepted lines on a side restart the count, so the
        // hold ends only after settled frames.
        if (!ZOPH_QgetValidCheck()) w.waiting = 0;
        if (s.lInLines < s.lOutLines || s.rInLines < s.rOutLines) w.waiting = 0;
        // While a departure is still seen, the count neither grows nor ends the hold.
        if (e != 0) return 0;
        if (w.waiting > 2) {
            endHold();
            DBG_INFO("vexmora/device/lanefind", "Stable ...\n");
        } else {
            w.waiting = s.find == 4 ? w.waiting + 1 : 0;
        }
        return 0;
    }
    w.warningCountFrame = kHoldFrames;
    if (e != 0) {
        // The first three departure frames are only counted and the fourth raises the warning. A
        // frame without departure sets the count back to 0 further down.
        if (w.waiting < 3) {
            ++w.waiting;
            return 0;
        }
        w.waiting = 0;
        w.warning = 1;
        w.lLastLaneXPoint = leftBottomX();
        w.rLastLaneXPoint = rightBottomX();
        if (e == 1 || e == 2) {
            // The side is returned on this frame alone; later frames of the same warning return 0,
            // so the caller must act on it now.
            w.warningFrom = e;
            w.stable = 0;
            return e;
        }
        return 0;
    }
    // Learned tire points that no longer fit the lanes are given up, and learning begins again.
    if (w.stable == 1 && !ZOPH_isValidTireXChanged()) {
        w.stable = 0;
        ZOPH_CheckTireXChangeRun(1);
    }
    w.waiting = 0;
    return 0;
}

// Tests the configured points, not the learned ones, so the answer does not change as lanes are
// tracked.
bool ZOPH_isValid() {
    const SharePoint& s = sp();
    return s.lTireXBasePoint >= 100 && s.lTireXBasePoint <= 180 && s.rTireXBasePoint >= 220 &&
           s.rTireXBasePoint <= 300;
}

void ZOPH_ResetInternalVars() {
    SharePoint& s = sp();
    memset(&s.lPointAvg, 0, sizeof s.lPointAvg);
    memset(&s.rPointAvg, 0, sizeof s.rPointAvg);
    // During a warning the learned state is dropped for the configured tire points, and the hold
    // is marked as a start-up one.
    if (warningInForce()) {
        s.lTireXPoint = s.lTireXBasePoint;
        s.rTireXPoint = s.rTireXBasePoint;
        s.lLaneToTireGapXPoint = kUnsetGap;
        s.rLaneToTireGapXPoint = kUnsetGap;
        s.TireXChanged = 0;
        s.TireXChangeDropFrames = 0;
        s.TireXChanging = 3;
        lw().warningFrom = 3;
        return;
    }
    // Outside a warning the lane points stay, and the filter memory is set to them so that the
    // next blend does not pull in older positions.
    int* prv = lanefindPrvXPoints();
    prv[0] = leftTopX();
    prv[1] = leftBottomX();
    prv[2] = rightTopX();
    prv[3] = rightBottomX();
}
