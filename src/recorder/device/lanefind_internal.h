#pragma once
// What the lane finder shares with its tracking (lanetrack.cpp) and nobody else: the
// candidate lines of the last search, the lines collected for a pick, the smoothed previous
// lane points, and the bound that keeps learned tire points inside the image. Lane thread
// only.

#include "recorder/device/lanefind.h"

// One collected candidate: its line number and where it crosses the top and bottom rows.
struct CollectLine {
    int number;
    int top;
    int bottom;
};

// The candidate lines of the last search, by line number (kLaneMaxLines of them).
HvPoint* lanefindLinePoints();
// The lines a pick collects (kLaneMaxLines of them).
CollectLine* lanefindCollectLines();
// The smoothed previous left top, left bottom, right top and right bottom x.
int* lanefindPrvXPoints();

// Holds 0 <= left tire <= right tire <= 399 in the lane record; each bound applied is
// logged once, naming `who`.
void lanefindBoundTires(const char* who);

// The margin between a lane and its tire: bottom row x 30 / 200.
int lanefindMargin();

// What ZOPH_preInit worked out: the angle count and both trigonometric tables (cos / rho,
// sin / rho by angle; the second in 16.16 fixed point).
int lanefindAngleCount();
const double (*lanefindTrigtab())[2];
const int32_t (*lanefindTrigtabI())[2];
// The search mask: 1 for an edge pixel not yet used by a line (400 x 240).
const uint8_t* lanefindMask();
// The region's first and last x on row y (0 to 239).
void lanefindRoiRow(int y, int* first, int* last);

// Back to the records of a fresh start, with the calibration applied again by the next
// ZOPH_ResetAxis. Tests only.
void lanefindResetRecords();
