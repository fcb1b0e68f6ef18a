#pragma once
// The picture of the synthetic cameras: a pure function of the frame index, the camera and
// the relative position, so that two paths of one camera at different sizes show the same
// scene. It holds a luma ramp, a bar that crosses the picture every 90 frames, the frame
// index as 24 large blocks in a band near the bottom (big enough to survive the live-stream
// coder at 800x450), a bright square in the top-left corner only (shows flips, turns and
// mirrors) and a chroma tint per camera. The road scene, which the front camera's paths show
// while the host's road scenario is on (camhal_host.h), has a grey road with two white lines
// in place of the ramp and the bar, neutral in chroma, with the index band moved to the top
// rows, out of the lane finder's region.

#include <cstdint>

constexpr int kSceneIndexBits = 24;

// Renders frame n of a camera into a tight NV12 picture (chroma right after w x h bytes).
// w and h must be even and at least 32 x 18.
void synthetic_render_nv12(uint8_t* nv12, int w, int h, uint32_t n, int camera);

// The same scene as packed YUYV (w x 2 bytes a row).
void synthetic_render_yuyv(uint8_t* yuyv, int w, int h, uint32_t n, int camera);

// Reads the frame index back from the luma of a picture (row stride = w), from the band of
// either scene; -1 when the band is not where it belongs (a turned or mirrored picture, or
// no scene).
int64_t synthetic_read_index(const uint8_t* luma, int w, int h);

// Where the scene puts its parts, in pixels of a w x h picture.
struct SceneLayout {
    int marker_w, marker_h;        // the corner square, at (0, 0)
    int band_y0, band_y1;          // the index band
    int block_x0, block_w;         // first index block and block width
    int bar_w;
};
SceneLayout synthetic_layout(int w, int h);
// The same for the road scene: the band lies just below the marker.
SceneLayout synthetic_road_layout(int w, int h);

// The road: each line given by the x where it crosses rows 188 and 128 of a 400 x 240 view
// of the picture. Lines are about 4 pixels of that view wide and run from row 128 down to
// the bottom of the picture.
struct SceneRoad {
    double lb, lt;   // left line at the bottom row (188) and at the top row (128)
    double rb, rt;
};
constexpr int kRoadBottomRow = 188;
constexpr int kRoadTopRow = 128;
constexpr uint8_t kRoadLuma = 110;
constexpr uint8_t kRoadLineLuma = 230;

// Renders frame n as the road scene.
void synthetic_render_road_nv12(uint8_t* nv12, int w, int h, uint32_t n, const SceneRoad& road);

// Chroma (u, v) of a camera's tint.
void synthetic_tint(int camera, uint8_t* u, uint8_t* v);
