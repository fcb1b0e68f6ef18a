/*
 * Draws the synthetic camera picture and reads the frame index back out of it. A layout function
 * places the marker, band and blocks for a given size; luma_row and chroma_row paint from that
 * layout, and read_band samples the same positions, so drawing and reading must share any layout
 * change. The NV12 and YUYV renderers use the same row painters and therefore show the same scene.
 * No state is kept between calls.
 */
#include "camhal/synthetic_scene.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr uint8_t kBarLuma = 180;
// Block levels lie well outside the 90 to 160 range that read_band refuses, which leaves room for
// coding loss.
constexpr uint8_t kOne = 235;
constexpr uint8_t kZero = 16;
constexpr uint8_t kMarkerLuma = 235;
constexpr uint8_t kMarkerU = 90;
constexpr uint8_t kMarkerV = 240;
constexpr int kBarPeriod = 90;   // frames for one crossing

struct Tint {
    uint8_t u, v;
};
const Tint kTints[] = {{110, 150}, {150, 110}, {128, 170}, {170, 128}};

// Multiplies before dividing to keep the position exact to a pixel: at w = 800, frame 45 puts the
// bar at columns 400 to 424.
bool in_bar(int x, int w, uint32_t n) {
    int x0 = static_cast<int>((n % kBarPeriod) * static_cast<uint32_t>(w) / kBarPeriod);
    int bw = w / 32;
    return x >= x0 && x < x0 + bw;
}

// Paints one line of the road on row y of a w x h picture, if the line reaches the row.
void road_line(uint8_t* row, int w, int h, int y, double bottom, double top) {
    // Maps the pixel's centre to the 240-row view. At h = 480, row 255 maps to 127.75 and stays
    // empty, while row 256 maps to 128.25 and is painted.
    const double view_y = (y + 0.5) * 240.0 / h;
    if (view_y < kRoadTopRow) return;
    // Below row 188 the same formula extends the line on to the picture's bottom. With bottom 100
    // and top 160, view row 158 gives x 130.
    const double view_x = top + (bottom - top) * (view_y - kRoadTopRow) / (kRoadBottomRow - kRoadTopRow);
    const double centre = view_x * w / 400.0, half = 2.0 * w / 400.0;
    // Picks the pixels whose centres lie within the line: a centre of 260 with half width 4 gives
    // columns 256 to 263. Clamping keeps a line that leaves the picture from writing outside the
    // row.
    int x0 = static_cast<int>(std::ceil(centre - half - 0.5)), x1 = static_cast<int>(std::floor(centre + half - 0.5));
    if (x0 < 0) x0 = 0;
    if (x1 > w - 1) x1 = w - 1;
    for (int x = x0; x <= x1; ++x)
        if (std::fabs(x + 0.5 - centre) < half) row[x] = kRoadLineLuma;
}

// Luma of row y; the band and the marker lie over the ramp and the bar, or over the road.
void luma_row(uint8_t* row, int w, int h, int y, uint32_t n, const SceneLayout& l, const SceneRoad* road) {
    if (road) {
        memset(row, kRoadLuma, w);
        road_line(row, w, h, y, road->lb, road->lt);
        road_line(row, w, h, y, road->rb, road->rt);
    } else {
        for (int x = 0; x < w; ++x)
            row[x] = in_bar(x, w, n) ? kBarLuma : static_cast<uint8_t>(40 + 100 * x / w);
    }
    // Painted after the background so that neither bar nor road lines can hide the index.
    if (y >= l.band_y0 && y < l.band_y1) {
        for (int b = 0; b < kSceneIndexBits; ++b) {
            // Most significant bit first: frame 5 sets the blocks 21 and 23. Higher bits than
            // these 24 are dropped, so the index read back wraps at 16777216.
            bool one = (n >> (kSceneIndexBits - 1 - b)) & 1;
            memset(row + l.block_x0 + b * l.block_w, one ? kOne : kZero, l.block_w);
        }
    }
    if (y < l.marker_h) memset(row, kMarkerLuma, l.marker_w);
    (void)h;
}

// Chroma pairs of chroma row cy (luma rows 2cy and 2cy + 1 share it). The road is neutral:
// a tint would brighten every other column pair in the lane finder's colour weighting.
void chroma_row(uint8_t* row, int w, int ly, const SceneLayout& l, Tint t, bool road) {
    for (int x = 0; x < w; x += 2) {
        bool neutral = road || (ly >= l.band_y0 && ly < l.band_y1);
        // The marker wins over the neutral band and road; 128 in both chroma bytes means no
        // colour.
        bool marker = ly < l.marker_h && x < l.marker_w;
        row[x] = marker ? kMarkerU : (neutral ? 128 : t.u);
        row[x + 1] = marker ? kMarkerV : (neutral ? 128 : t.v);
    }
}

Tint tint_of(int camera) {
    // Numbers past the table wrap around, so camera 5 shares the tint of camera 1.
    int k = camera < 0 ? 0 : camera % static_cast<int>(sizeof kTints / sizeof kTints[0]);
    return kTints[k];
}

void render_nv12(uint8_t* nv12, int w, int h, uint32_t n, int camera, const SceneRoad* road) {
    SceneLayout l = road ? synthetic_road_layout(w, h) : synthetic_layout(w, h);
    Tint t = tint_of(camera);
    uint8_t* uv = nv12 + static_cast<size_t>(w) * h;
    for (int y = 0; y < h; ++y) luma_row(nv12 + static_cast<size_t>(y) * w, w, h, y, n, l, road);
    for (int cy = 0; cy < h / 2; ++cy) chroma_row(uv + static_cast<size_t>(cy) * w, w, 2 * cy, l, t, road);
}

// Samples the centre of each block on the band's middle row, away from edges that a coder blurs.
// One mid-level sample rejects the whole band.
int64_t read_band(const uint8_t* luma, int w, const SceneLayout& l) {
    int y = (l.band_y0 + l.band_y1) / 2;
    const uint8_t* row = luma + static_cast<size_t>(y) * w;
    int64_t n = 0;
    for (int b = 0; b < kSceneIndexBits; ++b) {
        int v = row[l.block_x0 + b * l.block_w + l.block_w / 2];
        if (v > 90 && v < 160) return -1;   // not a block level: no band here
        n = (n << 1) | (v >= 160 ? 1 : 0);
    }
    return n;
}

}  // namespace

SceneLayout synthetic_road_layout(int w, int h) {
    SceneLayout l = synthetic_layout(w, h);
    // Starts below the marker and ends far above the road lines: at h = 480 the marker takes rows
    // 0 to 51 and the band rows 54 to 105.
    l.band_y0 = (h / 9 + 2) & ~1;
    l.band_y1 = (h * 2 / 9) & ~1;
    return l;
}

// Rounds edges down to even numbers so that no 2 x 2 chroma block straddles two parts. At 800 x
// 450 the marker is 50 x 50, the band covers rows 350 to 399, and 24-pixel blocks start at column
// 112.
SceneLayout synthetic_layout(int w, int h) {
    SceneLayout l;
    l.marker_w = (w / 16) & ~1;
    l.marker_h = (h / 9) & ~1;
    l.band_y0 = (h * 7 / 9) & ~1;
    l.band_y1 = (h * 8 / 9) & ~1;
    l.block_w = (w / 32) & ~1;
    l.block_x0 = ((w - kSceneIndexBits * l.block_w) / 2) & ~1;
    l.bar_w = w / 32;
    return l;
}

void synthetic_tint(int camera, uint8_t* u, uint8_t* v) {
    Tint t = tint_of(camera);
    *u = t.u;
    *v = t.v;
}

void synthetic_render_nv12(uint8_t* nv12, int w, int h, uint32_t n, int camera) {
    render_nv12(nv12, w, h, n, camera, nullptr);
}

void synthetic_render_road_nv12(uint8_t* nv12, int w, int h, uint32_t n, const SceneRoad& road) {
    render_nv12(nv12, w, h, n, 0, &road);
}

void synthetic_render_yuyv(uint8_t* yuyv, int w, int h, uint32_t n, int camera) {
    SceneLayout l = synthetic_layout(w, h);
    Tint t = tint_of(camera);
    std::vector<uint8_t> luma(w), chroma(w);
    for (int y = 0; y < h; ++y) {
        luma_row(luma.data(), w, h, y, n, l, nullptr);
        // Both rows of a pair get the chroma of the even one, as in NV12.
        chroma_row(chroma.data(), w, y & ~1, l, t, false);
        uint8_t* row = yuyv + static_cast<size_t>(y) * w * 2;
        for (int x = 0; x < w; x += 2) {
            row[2 * x] = luma[x];
            row[2 * x + 1] = chroma[x];
            row[2 * x + 2] = luma[x + 1];
            row[2 * x + 3] = chroma[x + 1];
        }
    }
}

int64_t synthetic_read_index(const uint8_t* luma, int w, int h) {
    if (!luma || w < 32 || h < 18) return -1;
    SceneLayout l = synthetic_layout(w, h);
    // The marker must be in the top-left corner and the band must hold only block levels.
    if (luma[static_cast<size_t>(l.marker_h / 2) * w + l.marker_w / 2] < 210) return -1;
    // The opposite corner must be darker, or an evenly bright picture would pass as having a
    // marker.
    if (luma[static_cast<size_t>(l.marker_h / 2) * w + w - 1 - l.marker_w / 2] > 210) return -1;
    int64_t n = read_band(luma, w, l);
    // In a road picture the usual band position shows road luma 110, which read_band refuses, so
    // the road's band is tried next.
    return n >= 0 ? n : read_band(luma, w, synthetic_road_layout(w, h));
}
