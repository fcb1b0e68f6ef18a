/*
 * Reduces a 400 x 240 road picture to a table of candidate lines, each stored as its crossings of
 * the calibrated top and bottom rows. ZOPH_preInit must come first for buffers and angle tables,
 * then ZOPH_ResetAxis, so that the stages loop over the same rows and triangle. ZOPH_MemoryClear
 * precedes the stages of a frame, because edge detection and line search build on what the work
 * buffers hold. Pictures pass between stages through the caller's pointers, while gradients, mask,
 * points and votes travel in g_Buf. The search also reads lanePoints: once tire points are
 * learned, lines that disagree with the known lanes are refused.
 */
#include "recorder/device/lanefind.h"

#include "framework/settings/SysParam.h"
#include "recorder/device/lanefind_internal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int W = kLaneImageWidth;
constexpr int H = kLaneImageHeight;
// The stages read two pixels past the last column of the row below the bottom row; the
// slack keeps those reads inside every buffer whatever the calibration.
constexpr int kSlack = 2 * W + 16;
// The search uses kAngleSteps rows of round(1281 / rho) votes each, so rho = 1 takes 18 x 1281 =
// 23,058 bytes. rho must stay large enough for that product to fit here.
constexpr int kAccumulatorSize = 541440;
constexpr int kAngleSteps = 18;          // every 5 degrees over one quadrant
constexpr int kMaxPointsPerHalf = 1000;
constexpr int kMaxAngles = 360;
// A trace steps one pixel along its major axis, so each direction visits at most one pixel
// per column; the start pixel is visited by both.
constexpr int kTraceCapacity = 2 * (W + 1);
constexpr int kUnsetGap = 30;

// The image stages treat last as one past the end, while the right half of the line search starts
// on it. Rows outside the calibrated band keep what an earlier ZOPH_ResetROI left, so loops must
// stay between the top and bottom rows.
struct RoiRow {
    int first;
    int last;
};

struct LaneBuffers {
    uint8_t yuv[kLaneYuvSize + kSlack];
    uint8_t gaussian[kLaneLumaSize + kSlack];
    uint8_t canny[kLaneLumaSize + kSlack];
    int32_t dx[kLaneLumaSize + kSlack];
    int32_t dy[kLaneLumaSize + kSlack];
    int32_t mg[kLaneLumaSize + kSlack];
    uint8_t mask[kLaneLumaSize + kSlack];
    CvPoint points[kLaneLumaSize];
    uint8_t accumulator[kAccumulatorSize];
    uint8_t* trace[kTraceCapacity];
};

// Allocated by the first ZOPH_preInit and never freed: the lane thread may still run while
// the process ends, and nothing else would reuse the memory.
LaneBuffers* g_Buf = nullptr;

RoiRow roiRgnPoints[H];
// ZOPH_preInit fills only the first g_Angles rows. The search reads up to row 90 + 5 * 17 = 175,
// so theta must give at least 176 angles; one degree gives 180.
double houghTrigtab[kMaxAngles][2];    // cos / rho, sin / rho
int32_t houghTrigtabI[kMaxAngles][2];  // the same in 16.16 fixed point, truncated
int g_Angles = 0;
// Left candidates come first and right ones follow on; only the slots below the count returned by
// ZOPH_houghline belong to the current frame.
HvPoint getLinePoints[kLaneMaxLines];
CollectLine collectLines[kLaneMaxLines];
int prvXPoints[4];

SharePoint lanePoints;
LaneWarning laneWarning;

// The calibrated rows as last applied, before their bounds: a stored row outside the image
// must not count as a change on every frame.
bool g_AxisApplied = false;
int g_AppliedTop = 0;
int g_AppliedBottom = 0;

void initialRecords() {
    memset(&lanePoints, 0, sizeof lanePoints);
    lanePoints.TireXChanging = 3;
    lanePoints.lLaneToTireGapXPoint = kUnsetGap;
    lanePoints.rLaneToTireGapXPoint = kUnsetGap;
    // A fresh start counts as a warning in force (warning 1, from 3, 90 frames to go), so tire
    // points cannot be learned until ZOPH_Warning has ended that hold.
    laneWarning = {0, 1, 90, 3, 0, 0, 0};
}

struct RecordsAtStart {
    RecordsAtStart() { initialRecords(); }
} g_RecordsAtStart;

int boundLogged(const char* who, const char* name, int value, int low, int high) {
    int held = value < low ? low : (value > high ? high : value);
    if (held != value) printf("%s: %s %d held at %d\n", who, name, value, held);
    return held;
}

inline int px(const uint8_t* img, int x, int y) { return img[y * W + x]; }

// (x, y) is the upper left corner of the 3 x 3 window, so the result belongs to (x + 1, y + 1).
// The weights add up to 16.
int sum3x3(const uint8_t* s, int x, int y) {
    const uint8_t* a = s + y * W + x;
    const uint8_t* b = a + W;
    const uint8_t* c = b + W;
    return a[0] + 2 * a[1] + a[2] + 2 * b[0] + 4 * b[1] + 2 * b[2] + c[0] + 2 * c[1] + c[2];
}

bool allNeighboursZero(const uint8_t* img, int cx, int cy) {
    for (int y = cy - 1; y <= cy + 1; ++y)
        for (int x = cx - 1; x <= cx + 1; ++x)
            if ((x != cx || y != cy) && px(img, x, y)) return false;
    return true;
}

// Whether a candidate from the left half agrees with the lanes already known.
bool leftAgreesWithLanes(int xTop, int xBot) {
    const SharePoint& sp = lanePoints;
    switch (sp.find) {
    case 4: return abs(xTop - sp.p[0].x) <= 15 && abs(xBot - sp.p[1].x) <= 30;
    case 1: return abs(xTop - sp.p[0].x) <= 15;
    // Only the right lane is known, so its drift stands in for the left one. With the right lane
    // 20 pixels from its learned x and the candidate 40 from the learned left x, the difference is
    // 20 and the line is kept.
    case 2: return abs(abs(sp.p[3].x - sp.rLaneXPoint) - abs(xBot - sp.lLaneXPoint)) <= 30;
    case 0: return abs(xBot - sp.lTireXPoint) <= 30 || abs(xBot - sp.lLaneXPoint) <= 30;
    default: return true;
    }
}

// Mirrors the left test, except that with both lanes known the top crossing may differ by 30
// pixels here against 15 on the left.
bool rightAgreesWithLanes(int xTop, int xBot) {
    const SharePoint& sp = lanePoints;
    switch (sp.find) {
    case 4: return abs(xTop - sp.p[2].x) <= 30 && abs(xBot - sp.p[3].x) <= 30;
    case 2: return abs(xTop - sp.p[2].x) <= 15;
    case 1: return abs(abs(sp.p[1].x - sp.lLaneXPoint) - abs(xBot - sp.rLaneXPoint)) <= 30;
    case 0: return abs(xBot - sp.rTireXPoint) <= 30 || abs(xBot - sp.rLaneXPoint) <= 30;
    default: return true;
    }
}

void storeLine(int number, int side, int xTop, int xBot) {
    getLinePoints[number] = {side, {xTop, lanePoints.TopHLineYPoint}, {xBot, lanePoints.BottomHLineYPoint}};
}

// Decides whether the segment P0-P1 is a lane candidate and stores it as line `number`.
int ZOPH_FindLines(int number, int, CvPoint P0, CvPoint P1) {
    SharePoint& sp = lanePoints;
    // A vertical line would divide by zero here, and a horizontal one below, where the slope is
    // inverted.
    if (P1.x == P0.x) return 0;
    const double s = static_cast<double>(P1.y - P0.y) / (P1.x - P0.x);
    if (s == 0.0 || std::isnan(s)) return 0;
    const double inv = 1.0 / s;
    const int top = sp.TopHLineYPoint, bottom = sp.BottomHLineYPoint;
    const bool warning = laneWarning.warning == 1;
    if (s < 0) {
        // Extends the segment to the top row. For P0 (100, 200) and P1 (160, 140) the slope is -1,
        // so top row 120 gives xTop = 100 + 80 = 180, and bottom row 220 gives xBot = 160 - 80 =
        // 80.
        const int xTop = P0.x - static_cast<int>(inv * (P0.y - top));
        if (xTop < sp.lTireXPoint || xTop > sp.rTireXPoint) return 0;
        const int xBot = P1.x - static_cast<int>(inv * (P1.y - bottom));
        if (xTop < xBot) return 0;
        // Where the line would leave the picture at y = 240. Outside a warning, -100 to -1 is
        // refused without being counted and only values below -100 raise lOutLines; during a
        // warning any negative value reaching the test counts. ZOPH_Warning compares these counts
        // with the accepted lines, so moving a return here changes when a hold can end.
        const int x240 = P1.x - static_cast<int>(inv * (P1.y - H));
        if (warning) {
            // For a falling slope P1 is the upper, right-hand end of the trace, so this refuses
            // left lines that reach across the middle.
            if (P1.x > sp.vanishingXPoint) return 0;
            if (x240 < 0) {
                ++sp.lOutLines;
                return 0;
            }
        } else if (x240 < -100) {
            ++sp.lOutLines;
            return 0;
        }
        if (sp.TireXChanged == 1 && !leftAgreesWithLanes(xTop, xBot)) return 0;
        if (x240 < 0) return 0;
        storeLine(number, 1, xTop, xBot);
        ++sp.lInLines;
        return 1;
    }
    const int xTop = P1.x - static_cast<int>(inv * (P1.y - top));
    if (xTop < sp.lTireXPoint || xTop > sp.rTireXPoint) return 0;
    const int xBot = P0.x - static_cast<int>(inv * (P0.y - bottom));
    if (xTop > xBot) return 0;
    // The mirrored limits are 400 and 500: outside a warning a line leaving between them is
    // dropped uncounted, and only beyond 500 does it raise rOutLines.
    const int x240 = P1.x - static_cast<int>(inv * (P1.y - H));
    if (warning) {
        if (P1.x < sp.vanishingXPoint) return 0;
        if (x240 > W) {
            ++sp.rOutLines;
            return 0;
        }
    } else if (x240 > 500) {
        ++sp.rOutLines;
        return 0;
    }
    if (sp.TireXChanged == 1 && !rightAgreesWithLanes(xTop, xBot)) return 0;
    if (x240 > W) return 0;
    storeLine(number, 2, xTop, xBot);
    ++sp.rInLines;
    return 1;
}

// Votes for the point over the half's 18 angles; the best angle, or -1 below the threshold.
int voteForPoint(CvPoint pt, int base, int numrho, int threshold) {
    int best = 0, bestAngle = base;
    for (int k = 0; k < kAngleSteps; ++k) {
        const int a = base + 5 * k;
        // Distance of the line from the origin, in steps of rho. With rho = 1, point (100, 200) at
        // 45 degrees gives 300 * 46340 >> 16 = 212, so the vote goes to column 532.
        const int r = (pt.x * houghTrigtabI[a][0] + pt.y * houghTrigtabI[a][1]) >> 16;
        const int col = 320 + r;
        // The distance can be below -320 in the right half: x = 399 at 175 degrees is near -397
        // before y adds its small share. Such a vote has no column and is skipped.
        if (col < 0 || col >= numrho) continue;
        const int count = ++g_Buf->accumulator[k * numrho + col];
        // The strict comparison keeps the smallest angle when several share the highest count.
        if (count > best) {
            best = count;
            bestAngle = a;
        }
    }
    return best < threshold ? -1 : bestAngle;
}

struct Trace {
    CvPoint end[2];
    int visited = 0;
};

// Follows the line of `angle` through pt both ways in 16.16 fixed point, remembering every
// mask pixel visited; false when the line gives no step.
bool traceLine(CvPoint pt, int angle, int lineGap, Trace* t) {
    // The table holds the line's normal (cos, sin), so its direction is (-sin, cos). The larger
    // component becomes the axis that moves one whole pixel per step, which leaves no holes in the
    // trace.
    const double a = -houghTrigtab[angle][1], b = houghTrigtab[angle][0];
    const bool xMajor = std::fabs(a) > std::fabs(b);
    int x0 = pt.x, y0 = pt.y, dx0, dy0;
    if (xMajor) {
        dx0 = a > 0 ? 1 : -1;
        // At 60 degrees the trace moves one column left and 37837 / 65536 = 0.577 rows down per
        // step.
        dy0 = static_cast<int>(std::lround(b * 65536 / std::fabs(a)));
        // The added half makes the later shift by 16 round to the nearest pixel instead of cutting
        // off.
        y0 = (y0 << 16) + 32768;
    } else {
        if (b == 0.0) return false;
        dy0 = b > 0 ? 1 : -1;
        dx0 = static_cast<int>(std::lround(a * 65536 / std::fabs(b)));
        x0 = (x0 << 16) + 32768;
    }
    t->visited = 0;
    for (int k = 0; k < 2; ++k) {
        const int dx = k ? -dx0 : dx0, dy = k ? -dy0 : dy0;
        int gap = 0;
        t->end[k] = pt;
        for (int x = x0, y = y0;; x += dx, y += dy) {
            const int cx = xMajor ? x : x >> 16;
            const int cy = xMajor ? y >> 16 : y;
            if (cx < 0 || cx >= W || cy < 0 || cy >= H) break;
            uint8_t* m = &g_Buf->mask[cy * W + cx];
            if (t->visited < kTraceCapacity) g_Buf->trace[t->visited++] = m;
            if (*m) {
                gap = 0;
                // Only set pixels move the end, so the empty pixels walked before giving up do not
                // lengthen the segment.
                t->end[k] = {cx, cy};
            } else if (++gap > lineGap) {
                break;
            }
        }
    }
    return true;
}

// The probabilistic line search over the stored points of one half; the next free line
// number, starting from `first`.
int ZOPH_postHoughline(int first, int angles, int numrho, int count, int threshold, int lineLength,
                       int lineGap, int maxLines) {
    (void)angles;
    int number = first;
    // The call's line limit tells the halves apart. The left half gets half the limit and angles 0
    // to 85, which give falling slopes; the right half gets the full limit and angles 90 to 175.
    // This holds only while ZOPH_houghline is called with kLaneMaxLines.
    const int base = maxLines == kLaneMaxLines ? 90 : 0;
    // Points are stored from the bottom row upwards and read back from the end, so with more than
    // 1000 of them the ones nearest the bottom row are left out.
    const int last = count - kMaxPointsPerHalf > 0 ? count - kMaxPointsPerHalf : 0;
    Trace t;
    for (int i = count - 1; i >= last; --i) {
        const CvPoint pt = g_Buf->points[i];
        // An earlier trace may have used up this pixel since it was stored.
        if (!g_Buf->mask[pt.y * W + pt.x]) continue;
        const int angle = voteForPoint(pt, base, numrho, threshold);
        if (angle < 0 || !traceLine(pt, angle, lineGap, &t)) continue;
        // Length is measured in rows only, so a long but flat segment fails as well.
        if (abs(t.end[1].y - t.end[0].y) < lineLength) continue;   // its pixels stay for others
        // The slot number moves on only for an accepted line, so a refused one leaves its slot
        // free. The pixels are cleared in either case below, otherwise each remaining point of a
        // refused line would trace it again.
        if (ZOPH_FindLines(number, 0, t.end[0], t.end[1]) == 1 && ++number >= maxLines) return number;
        for (int v = 0; v < t.visited; ++v) *g_Buf->trace[v] = 0;
    }
    return number;
}

// Marks the edge pixels of a half and stores them in search order; their count.
template <typename Columns>
int collectEdgePoints(const uint8_t* edges, Columns columns) {
    const SharePoint& sp = lanePoints;
    int n = 0;
    // The order matters to ZOPH_postHoughline, which starts from the last stored point: the search
    // therefore begins near the top row and, within a row, at the column visited last.
    for (int y = sp.BottomHLineYPoint; y >= sp.TopHLineYPoint + 1; --y) {
        columns(y, [&](int x) {
            const int i = y * W + x;
            if (!edges[i]) return;
            g_Buf->mask[i] = 1;
            g_Buf->points[n++] = {x, y};
        });
    }
    return n;
}

}  // namespace

HvPoint* lanefindLinePoints() { return getLinePoints; }
CollectLine* lanefindCollectLines() { return collectLines; }
int* lanefindPrvXPoints() { return prvXPoints; }

int lanefindMargin() { return lanePoints.BottomHLineYPoint * 30 / 200; }

void lanefindBoundTires(const char* who) {
    SharePoint& sp = lanePoints;
    sp.lTireXPoint = boundLogged(who, "left tire", sp.lTireXPoint, 0, W - 1);
    sp.rTireXPoint = boundLogged(who, "right tire", sp.rTireXPoint, sp.lTireXPoint, W - 1);
}

void lanefindResetRecords() {
    initialRecords();
    memset(prvXPoints, 0, sizeof prvXPoints);
    memset(getLinePoints, 0, sizeof getLinePoints);
    memset(collectLines, 0, sizeof collectLines);
    g_AxisApplied = false;
}

void ZOPH_preInit(double rho, double theta) {
    long n = theta > 0 ? std::lround(3.14159 / theta) : 0;
    // One degree gives 180 rows; a theta of zero or less gives 1, and 360 is the ceiling.
    // ZOPH_houghline must be given the same rho and theta, since it reads these tables without
    // checking them.
    g_Angles = static_cast<int>(n < 1 ? 1 : (n > kMaxAngles ? kMaxAngles : n));
    for (int k = 0; k < g_Angles; ++k) {
        houghTrigtab[k][0] = std::cos(k * theta) / rho;
        houghTrigtab[k][1] = std::sin(k * theta) / rho;
        houghTrigtabI[k][0] = static_cast<int32_t>(houghTrigtab[k][0] * 65536);
        houghTrigtabI[k][1] = static_cast<int32_t>(houghTrigtab[k][1] * 65536);
    }
    // The parentheses zero the whole block, so the first frame starts without stray marks or
    // votes.
    if (!g_Buf) g_Buf = new LaneBuffers();
}

int lanefindAngleCount() { return g_Angles; }
const double (*lanefindTrigtab())[2] { return houghTrigtab; }
const int32_t (*lanefindTrigtabI())[2] { return houghTrigtabI; }

const uint8_t* lanefindMask() { return g_Buf ? g_Buf->mask : nullptr; }

void lanefindRoiRow(int y, int* first, int* last) {
    const RoiRow& r = roiRgnPoints[y < 0 ? 0 : (y >= H ? H - 1 : y)];
    *first = r.first;
    *last = r.last;
}

void clearImages() {
    if (!g_Buf) return;
    memset(g_Buf->yuv, 0, kLaneLumaSize);
    memset(g_Buf->gaussian, 0, kLaneLumaSize);
    memset(g_Buf->canny, 0, kLaneLumaSize);
}

void ZOPH_ResetAxis() {
    const SysParam* set = getSysParam();
    SysStatus* status = getSysStatus();
    // A changed tire point alone is not noticed: whoever changes it or an offset must also set
    // changedLdwsOffset. The early return also lets learned tire points survive repeated calls.
    if (g_AxisApplied && set->TopHLineYPoint == g_AppliedTop && set->BottomHLineYPoint == g_AppliedBottom &&
        status->changedLdwsOffset == 0)
        return;
    SharePoint& sp = lanePoints;
    g_AxisApplied = true;
    g_AppliedTop = set->TopHLineYPoint;
    g_AppliedBottom = set->BottomHLineYPoint;
    // An offset setting of 5 means no shift; each step is 5 pixels, so 0 gives -25 and 7 gives
    // +10.
    sp.lTireGapXPoint = set->setLtireOffset * 5 - 25;
    sp.rTireGapXPoint = set->setRtireOffset * 5 - 25;
    // The bottom row has to be settled first because it is the upper limit for the top row.
    sp.BottomHLineYPoint = boundLogged("ZOPH_ResetAxis", "bottom row", set->BottomHLineYPoint, kLaneMinTopRow,
                                       kLaneMaxBottomRow);
    sp.TopHLineYPoint =
        boundLogged("ZOPH_ResetAxis", "top row", set->TopHLineYPoint, kLaneMinTopRow, sp.BottomHLineYPoint);
    sp.lTireXPoint = set->lTireXPoint + sp.lTireGapXPoint;
    sp.rTireXPoint = set->rTireXPoint + sp.rTireGapXPoint;
    lanefindBoundTires("ZOPH_ResetAxis");
    // Taken after the bounds, so that a return to the base points always lands inside the image.
    sp.lTireXBasePoint = sp.lTireXPoint;
    sp.rTireXBasePoint = sp.rTireXPoint;
    printf("%s:%d: (T:%3d/B:%3d/LT:%3d/RT:%3d)\n", "ZOPH_ResetAxis", __LINE__, sp.TopHLineYPoint,
           sp.BottomHLineYPoint, sp.lTireXPoint, sp.rTireXPoint);
    status->changedLdwsOffset = 0;
    ZOPH_ResetROI();
}

// Cuts each row with the two sides of the triangle. With tire points 100 and 300, top 120 and
// bottom 220, the apex is (200, 120) and row 170 runs from 100 to 300. On the top row both ends
// meet at the apex, and on the bottom row last is 400.
void ZOPH_ResetROI() {
    SharePoint& sp = lanePoints;
    sp.vanishingXPoint = sp.lTireXPoint + ((sp.rTireXPoint - sp.lTireXPoint) >> 1);
    const int top = sp.TopHLineYPoint, bottom = sp.BottomHLineYPoint;
    const CvPoint apex = {sp.vanishingXPoint, top};
    for (int y = top; y <= bottom; ++y) {
        CvPoint pt;
        if (ZOPH_getIntersection(&pt, {0, y}, {W, y}, {0, bottom}, apex)) roiRgnPoints[y].first = pt.x;
        if (ZOPH_getIntersection(&pt, {0, y}, {W, y}, {W, bottom}, apex)) roiRgnPoints[y].last = pt.x;
    }
}

// Needed before each frame: gradients are written only inside the region, votes only add up, and
// mask marks stay until a trace uses them, so leftovers would count as part of the new picture.
void ZOPH_MemoryClear() {
    if (!g_Buf) return;
    const SharePoint& sp = lanePoints;
    const size_t from = static_cast<size_t>(sp.TopHLineYPoint) * W;
    const size_t count = static_cast<size_t>(sp.BottomHLineYPoint - sp.TopHLineYPoint) * W;
    memset(g_Buf->dx + from, 0, count * sizeof(int32_t));
    memset(g_Buf->dy + from, 0, count * sizeof(int32_t));
    memset(g_Buf->mg + from, 0, count * sizeof(int32_t));
    memset(g_Buf->mask + from, 0, count);
    memset(g_Buf->accumulator, 0, sizeof g_Buf->accumulator);
    memset(g_Buf->points, 0, sizeof g_Buf->points);
    memset(getLinePoints, 0, sizeof getLinePoints);
}

// Brightens coloured pixels so that they stand out from the road. dst is read as well as written,
// so it must already hold the luma when this runs.
void ZOPH_ColorWeight(int width, int height, uint8_t* src, uint8_t* dst) {
    if (width != W || height != H) return;   // the region is laid out for 400 x 240
    const SharePoint& sp = lanePoints;
    const int ySize = width * height;
    for (int y = sp.TopHLineYPoint; y < sp.BottomHLineYPoint; ++y) {
        for (int x = roiRgnPoints[y].first; x < roiRgnPoints[y].last; ++x) {
            // Planar chroma offsets on a semi-planar frame, as the camera's firmware has them.
            const int c = (width / 2) * (y / 2) + x / 2;
            // 128 is neutral chroma. A sample of 138 gives u = 10 and adds 20 to the pixel; v is
            // considered only when u is not positive.
            const int u = src[ySize + c] - 128;
            const int v = src[ySize + ySize / 4 + c] - 128;
            uint8_t& out = dst[y * width + x];
            if (u > 0)
                out = static_cast<uint8_t>(out + 2 * u);
            else if (v > 0)
                out = static_cast<uint8_t>(out + 2 * v);
        }
    }
}

// Smooths with the 1-2-1 kernel, so an even area of 240 becomes 240 * 16 / 24 = 160 and the edge
// thresholds apply to that darker scale. src and dst must be different pictures, because each
// result lands on a pixel that later sums still read.
void ZOPH_gaussian(int width, int height, const uint8_t* src, uint8_t* dst) {
    if (width != W || height != H) return;
    const SharePoint& sp = lanePoints;
    const int top = sp.TopHLineYPoint, bottom = sp.BottomHLineYPoint;
    memset(dst + top * W, 0, static_cast<size_t>(bottom - top) * W);
    for (int y = top; y < bottom; ++y) {
        const int xs = roiRgnPoints[y].first - 4 > 0 ? roiRgnPoints[y].first - 4 : 0;
        const int xe = roiRgnPoints[y].last + 4 < W ? roiRgnPoints[y].last + 4 : W;
        // Divided by 24, not 16: the smoothed picture is two thirds as bright.
        for (int x = xs; x < xe; ++x) dst[(y + 1) * W + x + 1] = static_cast<uint8_t>(sum3x3(src, x, y) / 24);
    }
}

void ZOPH_PreCanny(int width, const uint8_t* src, uint8_t*) {
    if (width != W || !g_Buf) return;
    const SharePoint& sp = lanePoints;
    for (int y = sp.TopHLineYPoint; y < sp.BottomHLineYPoint; ++y) {
        for (int x = roiRgnPoints[y].first; x < roiRgnPoints[y].last; ++x) {
            const uint8_t* a = src + y * W + x;
            const uint8_t* b = a + W;
            const uint8_t* c = b + W;
            // Sobel differences plus one extra pixel pair each. A step from 0 in the left column
            // to 100 in the other two gives dx = 400 + 100 = 500, dy = 0 - 100 = -100 and a
            // magnitude of 600, where plain Sobel would give 400.
            const int dx = (a[2] + 2 * b[2] + c[2]) - (a[0] + 2 * b[0] + c[0]) + b[1] - a[0];
            const int dy = (c[0] + 2 * c[1] + c[2]) - (a[0] + 2 * a[1] + a[2]) + b[0] - a[1];
            const int at = (y + 1) * W + x + 1;
            g_Buf->dx[at] = dx;
            g_Buf->dy[at] = dy;
            g_Buf->mg[at] = abs(dx) + abs(dy);
        }
    }
}

void ZOPH_canny(int width, int height, const uint8_t* src, uint8_t* dst, int low, int high) {
    if (width != W || height != H || !g_Buf) return;
    const SharePoint& sp = lanePoints;
    const int top = sp.TopHLineYPoint, bottom = sp.BottomHLineYPoint;
    memset(dst + top * W, 0, static_cast<size_t>(bottom - top) * W);
    ZOPH_PreCanny(width, src, dst);
    const int32_t* mg = g_Buf->mg;
    for (int y = top; y < bottom; ++y) {
        const int last = roiRgnPoints[y].last - 4;
        // Near the apex a row is narrower than the 8 pixels trimmed off; first then equals last
        // and the row is skipped.
        const int first = roiRgnPoints[y].first + 4 < last ? roiRgnPoints[y].first + 4 : last;
        for (int x = first; x < last; ++x) {
            const int i = y * W + x;
            const int m = mg[i];
            // There is no linking of weak edges to strong ones: low only ends the work early, and
            // a pixel needs more than high below to be kept.
            if (m <= low) continue;
            const int dx = g_Buf->dx[i], dy = g_Buf->dy[i];
            // Gradient slope times 1024. The limits 424 and 2472 are the tangents of 22.5 and 67.5
            // degrees on that scale: dx 100 with dy 30 gives 307 and compares left and right, dx
            // 300 with dy 300 gives 1024 and compares along the diagonal.
            const int t = dx == 0 ? 0 : dy * 1024 / dx;
            bool candidate;
            if (dx == 0 || t == 0 || abs(t) > 2472) {
                candidate = m > mg[i - W] && m > mg[i + W];
            } else if (abs(t) < 424) {
                candidate = m > mg[i - 1] && m > mg[i + 1];
            } else if (t > 0) {
                // A rising edge belongs to the left lane: never right of the vanishing point.
                if (x > sp.vanishingXPoint) continue;
                // Equal neighbours pass here, unlike in the two straight cases, so a slanted edge
                // two pixels wide keeps both.
                candidate = m >= mg[i + W + 1] && m >= mg[i - W - 1];
            } else {
                if (x < sp.vanishingXPoint) continue;
                candidate = m >= mg[i + W - 1] && m >= mg[i - W + 1];
            }
            if (candidate && m > high) dst[i] = 250;
        }
    }
    ZOPH_OriginalPostCanny(width, dst);
}

// Drops edge pixels that stand alone. It can work in place in one pass, because a pixel with no
// set neighbours cannot have been holding up another one.
void ZOPH_OriginalPostCanny(int width, uint8_t* dst) {
    if (width != W) return;
    const SharePoint& sp = lanePoints;
    for (int y = sp.TopHLineYPoint; y < sp.BottomHLineYPoint; ++y) {
        for (int x = roiRgnPoints[y].first; x < roiRgnPoints[y].last; ++x) {
            uint8_t& c = dst[(y + 1) * W + x + 1];
            if (c && allNeighboursZero(dst, x + 1, y + 1)) c = 0;
        }
    }
}

int ZOPH_houghline(const uint8_t* edges, double rho, double theta, int threshold, int lineLength,
                   int lineGap, int maxLines) {
    SharePoint& sp = lanePoints;
    sp.lInLines = sp.lOutLines = sp.rInLines = sp.rOutLines = 0;
    if (sp.TopHLineYPoint >= sp.BottomHLineYPoint || !g_Buf || rho <= 0) {
        sp.lpoints = sp.rpoints = 0;
        return 0;
    }
    const int numrho = static_cast<int>(std::lround(1281 / rho));
    const int angles = theta > 0 ? static_cast<int>(std::lround(3.14159 / theta)) : 0;
    int lines = 0;
    // The halves overlap: this one reaches to the right tire point and the other back to the left
    // one. The second pass marks its pixels again, so a pixel used by a left line can still serve
    // a right one.
    sp.lpoints = collectEdgePoints(edges, [&](int y, auto visit) {
        for (int x = roiRgnPoints[y].first; x <= sp.rTireXPoint - 1; ++x) visit(x);
    });
    if (sp.lpoints)
        lines = ZOPH_postHoughline(0, angles, numrho, sp.lpoints, threshold, lineLength, lineGap, maxLines / 2);
    // The region's last x on the bottom row is the picture's width: the row ends one before.
    sp.rpoints = collectEdgePoints(edges, [&](int y, auto visit) {
        const int from = roiRgnPoints[y].last < W ? roiRgnPoints[y].last : W - 1;
        for (int x = from; x >= sp.lTireXPoint + 1; --x) visit(x);
    });
    if (!sp.rpoints) return 0;
    return ZOPH_postHoughline(lines, angles, numrho, sp.rpoints, threshold, lineLength, lineGap, maxLines);
}

int ZOPH_getIntersection(CvPoint* out, CvPoint A, CvPoint B, CvPoint C, CvPoint D) {
    const double d = static_cast<double>(A.x - B.x) * (C.y - D.y) - static_cast<double>(A.y - B.y) * (C.x - D.x);
    if (d == 0.0 || std::fabs(d) < static_cast<double>(0.01f)) return 0;
    const double l = static_cast<double>(A.x) * B.y - static_cast<double>(A.y) * B.x;
    const double m = static_cast<double>(C.x) * D.y - static_cast<double>(C.y) * D.x;
    // Row 170 as (0, 170)-(400, 170) against (0, 220)-(200, 120) gives d = -40000, l = -68000 and
    // m = -44000, hence x = -4000000 / -40000 = 100. Fractions are cut off towards zero.
    out->x = static_cast<int>((l * (C.x - D.x) - (A.x - B.x) * m) / d);
    out->y = static_cast<int>((l * (C.y - D.y) - (A.y - B.y) * m) / d);
    return 1;
}

// The C library's fill and copy already go a word at a time when aligned.
void ZOPH_memset(void* dst, int value, size_t size) { memset(dst, value, size); }
void ZOPH_memcpy(void* dst, const void* src, size_t size) { memcpy(dst, src, size); }

SharePoint* getSharePoint() { return &lanePoints; }
LaneWarning* getLaneWarning() { return &laneWarning; }
uint8_t* getYuvImage() { return g_Buf ? g_Buf->yuv : nullptr; }
uint8_t* getGaussianImage() { return g_Buf ? g_Buf->gaussian : nullptr; }
uint8_t* getCannyImage() { return g_Buf ? g_Buf->canny : nullptr; }

// Plain subtraction cannot overflow, since collected bottoms lie between 1 and 399.
int ZOPH_CompareTireNLeft(const void* a, const void* b) {
    return static_cast<const CollectLine*>(a)->bottom - static_cast<const CollectLine*>(b)->bottom;
}

int ZOPH_CompareTireNRight(const void* a, const void* b) { return ZOPH_CompareTireNLeft(a, b); }
