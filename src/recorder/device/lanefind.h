#pragma once
// The lane finder: finds the left and right lane markings in a 400 x 240 NV12 view of the
// road ahead, inside a triangle between the calibrated top and bottom rows whose apex lies
// between the two tire points. Each frame goes through colour weighting, smoothing, an edge
// detector and a line search over each half of the region; the tracking (lanetrack.cpp)
// picks one line per side, learns the tire points and decides departures.
//
// All state is file-local and written only by the lane thread (CLane): the work buffers and
// the two shared records below. The desktop, the calibration page and the warning logic read
// the records through the getters without a lock and may see a frame half-updated.
// ZOPH_preInit must run once before anything else; the rest is for the lane thread only.
// Coordinates are pixels of the 400 x 240 image, y downwards.

#include <cstddef>
#include <cstdint>

constexpr int kLaneImageWidth = 400;
constexpr int kLaneImageHeight = 240;
constexpr int kLaneLumaSize = kLaneImageWidth * kLaneImageHeight;   // 96,000
constexpr int kLaneYuvSize = kLaneLumaSize * 3 / 2;                 // 144,000
constexpr int kLaneMaxLines = 50;
// The rows the stages may use: they read one row below the bottom row and one above the top.
constexpr int kLaneMinTopRow = 1;
constexpr int kLaneMaxBottomRow = kLaneImageHeight - 2;   // 238

struct CvPoint {
    int x;
    int y;
};

// The top and bottom points of the last five confirmed lines of one side.
struct HvPointAvg {
    int32_t pos;   // slot written next, 0 to 4
    CvPoint sp[5];
    CvPoint ep[5];
};

// A candidate line: side 1 left, 2 right; where it crosses the top and the bottom row.
struct HvPoint {
    int32_t side;
    CvPoint top;
    CvPoint bottom;
};

// The lane record. p: left line at the top row, left line at the bottom row, right line at
// the top row, right line at the bottom row.
struct SharePoint {
    int32_t lines;   // candidate lines of the last frame
    int32_t find;    // lanes confirmed: 0 none, 1 left, 2 right, 4 both
    int32_t mode;
    CvPoint p[4];
    int32_t prvlLaneXPoint;
    int32_t prvrLaneXPoint;
    int32_t TopHLineYPoint;
    int32_t BottomHLineYPoint;
    int32_t ldWarning;
    int32_t TireXChanged;    // 1 once the tire points were learned from the lanes
    int32_t TireXChanging;   // steady frames still needed before learning
    int32_t TireXChangeDropFrames;
    int32_t lTireXPoint;
    int32_t rTireXPoint;
    int32_t lTireGapXPoint;
    int32_t rTireGapXPoint;
    int32_t lTireXBasePoint;   // the tire points as configured, with their offsets
    int32_t rTireXBasePoint;
    int32_t lLaneXPoint;       // learned lane x on the bottom row
    int32_t rLaneXPoint;
    int32_t lLaneVpXPoint;     // learned lane x on the top row
    int32_t rLaneVpXPoint;
    int32_t lLaneXPointCal;
    int32_t rLaneXPointCal;
    int32_t laneGapMax;
    int32_t lLaneToTireGapXPoint;   // 30 means unset
    int32_t rLaneToTireGapXPoint;
    int32_t lFindLanes;
    int32_t rFindLanes;
    int32_t lpoints;
    int32_t rpoints;
    int32_t vanishingXPoint;
    int32_t lInLines;
    int32_t lOutLines;
    int32_t rInLines;
    int32_t rOutLines;
    HvPointAvg lPointAvg;
    HvPointAvg rPointAvg;
};

// The departure record. warning is 1 while a warning or the start-up learning holds;
// warningFrom 1 left, 2 right, 3 start-up; stable is 1 while the lanes are learned and steady.
struct LaneWarning {
    int32_t waiting;
    int32_t warning;
    int32_t warningCountFrame;
    int32_t warningFrom;
    int32_t lLastLaneXPoint;
    int32_t rLastLaneXPoint;
    int32_t stable;
};

// Angle count round(3.14159 / theta), the trigonometric tables for it and every buffer. The
// buffers are allocated by the first call and kept for the life of the process.
void ZOPH_preInit(double rho, double theta);
// Zeroes the luma part of the three image buffers.
void clearImages();
// Applies the calibrated rows and the tire points with their offsets when they changed, and
// rebuilds the region.
void ZOPH_ResetAxis();
void ZOPH_ResetROI();
// The per-frame clearing of the work buffers.
void ZOPH_MemoryClear();

// The image stages, on 400 x 240 pictures, inside the region only.
void ZOPH_ColorWeight(int width, int height, uint8_t* src, uint8_t* dst);
void ZOPH_gaussian(int width, int height, const uint8_t* src, uint8_t* dst);
void ZOPH_PreCanny(int width, const uint8_t* src, uint8_t* dst);
void ZOPH_canny(int width, int height, const uint8_t* src, uint8_t* dst, int low, int high);
void ZOPH_OriginalPostCanny(int width, uint8_t* dst);

// The line search over both halves; the number of candidate lines stored.
int ZOPH_houghline(const uint8_t* edges, double rho, double theta, int threshold, int lineLength,
                   int lineGap, int maxLines);
// Intersection of line AB with line CD: 1 with out set, 0 (out untouched) when they are
// parallel or nearly so.
int ZOPH_getIntersection(CvPoint* out, CvPoint A, CvPoint B, CvPoint C, CvPoint D);

void ZOPH_memset(void* dst, int value, size_t size);
void ZOPH_memcpy(void* dst, const void* src, size_t size);

SharePoint* getSharePoint();
LaneWarning* getLaneWarning();
uint8_t* getYuvImage();
uint8_t* getGaussianImage();
uint8_t* getCannyImage();

// qsort comparators of collected lines by bottom x, ascending.
int ZOPH_CompareTireNLeft(const void* a, const void* b);
int ZOPH_CompareTireNRight(const void* a, const void* b);

// The tracking and departure logic (lanetrack.cpp).
// Chooses and stores the lanes of this frame after a search that found lines.
int ZOPH_ConfirmLines(int lines);
// The departure state machine: 1 left, 2 right, 0 none. Runs on every frame at speed.
int ZOPH_Warning(int lines);
int ZOPH_CheckWarning();   // 0 none, 1 left, 2 right, 3 lanes lost during a warning
int ZOPH_GetLeftLaneFromLines(int lines, int unused);
int ZOPH_GetRightLaneFromLines(int lines);
int ZOPH_GetLeftMinDistance(int n);
int ZOPH_GetRightMinDistance(int n);
void ZOPH_ConfirmBothLines(HvPoint* left, HvPoint* right);
void ZOPH_ConfirmLeftLines(HvPoint* left, HvPoint* right);
void ZOPH_ConfirmRightLines(HvPoint* left, HvPoint* right);
void ZOPH_QInsert(int side, CvPoint* top, CvPoint* bottom);
int ZOPH_QgetMidAverage(int side, int which);   // which: 1 top points, 0 bottom points
bool ZOPH_QgetValidCheck();
void ZOPH_LeftIIRFilter();
void ZOPH_RightIIRFilter();
bool ZOPH_CheckVPTopBottomGap();
bool ZOPH_isValidTireXChanged();
void ZOPH_CheckTireXChangeRun(int reset);
bool ZOPH_isValid();
void ZOPH_ResetInternalVars();
