#pragma once
// Types of the post-processing library stand-in: the algorithms, results, the sharpness
// words and the driver-assistance record returned with a detection result.

#include <cstdint>

enum AlgorithmType {
    kNoiseReduction = 2,
    kFrontCollisionWarning = 5,
};

enum DppRet {
    kSuccess = 0,
    kErrorUnknown = -1,
    kErrorInvalidParam = -2,
    kErrorNotReady = -3,
    kErrorQueueFull = -4,
    kErrorTimeout = -7,
    kErrorStopped = -8,
};

struct dpp_sharpness {
    uint32_t src_shp_w0;
    uint32_t src_shp_w1;
    uint32_t src_shp_w2;
    uint32_t src_shp_w3;
    uint32_t src_shp_w4;
    uint32_t src_shp_thr;
    uint32_t src_shp_div;
    uint32_t src_shp_l;
    uint32_t src_shp_c;
};

// The driver-assistance record: little-endian 32-bit integers and floats only, the same
// bytes on the board and here.
struct ldw_output {
    int32_t valid;
    int32_t turn_flag;
    int32_t end_points[4][2];
};

struct odt_object {
    int32_t x;        // top-left corner in pixels of the analysed 640 x 360 frame
    int32_t y;
    int32_t width;
    int32_t height;
    float distance;
};

struct odt_output {
    int32_t valid;
    int32_t count;    // 0 to 8
    odt_object objects[8];
};

struct adas_output {
    ldw_output ldw;
    odt_output odt;
};

static_assert(sizeof(odt_object) == 20, "odt_object is 20 bytes");
static_assert(sizeof(ldw_output) == 40, "ldw_output is 40 bytes");
static_assert(sizeof(odt_output) == 168, "odt_output is 168 bytes");
static_assert(sizeof(adas_output) == 208, "adas_output is 208 bytes");
