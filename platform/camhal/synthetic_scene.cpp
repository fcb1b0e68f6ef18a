#include "camhal/synthetic_scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr uint8_t kBarLuma = 180;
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

// The bar's first column in frame n.
int bar_x0(int w, uint32_t n) { return static_cast<int>((n % kBarPeriod) * static_cast<uint32_t>(w) / kBarPeriod); }

bool in_bar(int x, int w, uint32_t n) {
    int x0 = bar_x0(w, n);
    int bw = w / 32;
    return x >= x0 && x < x0 + bw;
}

// The scene's grain, so that an encoder spends a real camera's bit rate on it: a fixed
// pattern of fine detail that pans across the picture, and a finer grain that is new in
// every frame, as a sensor's noise is. Both are functions of the relative position of a
// pixel's centre on a grid of 1920 x 1080 cells, so that two paths of one camera at
// different sizes sample the same grain; and of the frame index only, so that a frame can
// be rendered again for comparison.
constexpr int kGrainCellsX = 1920, kGrainCellsY = 1080;
constexpr int kTile = 256;              // the grain repeats every kTile cells
constexpr int kPanCells = 3;            // cells a frame: whole pixels at 1080p and 720p
constexpr int kPatternAmplitude = 14;   // luma levels either side of the ramp
constexpr int kNoiseAmplitude = 6;

struct GrainTiles {
    int8_t pattern[kTile * kTile];
    int8_t noise[kTile * kTile];
};

uint32_t xorshift(uint32_t* s) {
    *s ^= *s << 13;
    *s ^= *s >> 17;
    *s ^= *s << 5;
    return *s;
}

int8_t grain_value(uint32_t* seed, int amplitude) {
    return static_cast<int8_t>(static_cast<int>(xorshift(seed) % (2 * amplitude + 1)) - amplitude);
}

const GrainTiles& grain_tiles() {
    static const GrainTiles tiles = [] {
        GrainTiles t;
        uint32_t seed = 0x2545F491u;
        for (int8_t& v : t.pattern) v = grain_value(&seed, kPatternAmplitude);
        for (int8_t& v : t.noise) v = grain_value(&seed, kNoiseAmplitude);
        return t;
    }();
    return tiles;
}

// Cell of the grain under the centre of pixel i of n pixels.
int grain_cell(int i, int n, int cells) { return static_cast<int>((2LL * i + 1) * cells / (2LL * n)); }

// What one frame of one width adds to every row: the columns' cells, the ramp, and where
// the two tiles stand in this frame. Made once a frame, not once a row.
struct FrameGrain {
    int w = -1;
    uint32_t n = 0;
    std::vector<uint16_t> cell;   // cell column of each pixel column, within the tile
    std::vector<uint8_t> ramp;
    uint32_t pan = 0;             // the pattern's shift, in cells
    uint32_t noise_x = 0, noise_y = 0;
};

const FrameGrain& frame_grain(int w, uint32_t n) {
    thread_local FrameGrain g;
    if (g.w == w && g.n == n) return g;
    g.w = w;
    g.n = n;
    g.cell.resize(static_cast<size_t>(w));
    g.ramp.resize(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x) {
        g.cell[x] = static_cast<uint16_t>(grain_cell(x, w, kGrainCellsX) % kTile);
        g.ramp[x] = static_cast<uint8_t>(40 + 100 * x / w);
    }
    g.pan = (n * kPanCells) % kTile;
    uint32_t s = n * 2654435761u + 1;
    g.noise_x = xorshift(&s) % kTile;
    g.noise_y = xorshift(&s) % kTile;
    return g;
}

// The ramp with the grain over it, and the bar: row y of a w x h picture of frame n.
void textured_row(uint8_t* row, int w, int h, int y, uint32_t n) {
    const FrameGrain& g = frame_grain(w, n);
    const GrainTiles& t = grain_tiles();
    const uint32_t cy = static_cast<uint32_t>(grain_cell(y, h, kGrainCellsY));
    const int8_t* pattern = t.pattern + (cy % kTile) * kTile;
    const int8_t* noise = t.noise + ((cy + g.noise_y) % kTile) * kTile;
    // Added modulo 256: the ramp and the grain stay within 16..235 together.
    uint8_t grain[kTile];
    for (uint32_t c = 0; c < kTile; ++c)
        grain[c] = static_cast<uint8_t>(pattern[(c + g.pan) % kTile] + noise[(c + g.noise_x) % kTile]);
    uint8_t* __restrict out = row;
    const uint8_t* __restrict ramp = g.ramp.data();
    if (w == kGrainCellsX) {   // a cell a pixel: the tile's columns in order
        for (int x0 = 0; x0 < w; x0 += kTile) {
            const int span = std::min(kTile, w - x0);
            for (int i = 0; i < span; ++i) out[x0 + i] = static_cast<uint8_t>(ramp[x0 + i] + grain[i]);
        }
    } else {
        const uint16_t* __restrict cell = g.cell.data();
        for (int x = 0; x < w; ++x) out[x] = static_cast<uint8_t>(ramp[x] + grain[cell[x]]);
    }
    for (int x = bar_x0(w, n); x < w && in_bar(x, w, n); ++x) out[x] = kBarLuma;
}

// Paints one line of the road on row y of a w x h picture, if the line reaches the row.
void road_line(uint8_t* row, int w, int h, int y, double bottom, double top) {
    const double view_y = (y + 0.5) * 240.0 / h;
    if (view_y < kRoadTopRow) return;
    const double view_x = top + (bottom - top) * (view_y - kRoadTopRow) / (kRoadBottomRow - kRoadTopRow);
    const double centre = view_x * w / 400.0, half = 2.0 * w / 400.0;
    int x0 = static_cast<int>(std::ceil(centre - half - 0.5)), x1 = static_cast<int>(std::floor(centre + half - 0.5));
    if (x0 < 0) x0 = 0;
    if (x1 > w - 1) x1 = w - 1;
    for (int x = x0; x <= x1; ++x)
        if (std::fabs(x + 0.5 - centre) < half) row[x] = kRoadLineLuma;
}

// Luma of row y; the band and the marker lie over the grained ramp and the bar, or over
// the road.
void luma_row(uint8_t* row, int w, int h, int y, uint32_t n, const SceneLayout& l, const SceneRoad* road) {
    if (road) {
        memset(row, kRoadLuma, w);
        road_line(row, w, h, y, road->lb, road->lt);
        road_line(row, w, h, y, road->rb, road->rt);
    } else {
        textured_row(row, w, h, y, n);
    }
    if (y >= l.band_y0 && y < l.band_y1) {
        for (int b = 0; b < kSceneIndexBits; ++b) {
            bool one = (n >> (kSceneIndexBits - 1 - b)) & 1;
            memset(row + l.block_x0 + b * l.block_w, one ? kOne : kZero, l.block_w);
        }
    }
    if (y < l.marker_h) memset(row, kMarkerLuma, l.marker_w);
}

// Chroma pairs of chroma row cy (luma rows 2cy and 2cy + 1 share it). The road is neutral:
// a tint would brighten every other column pair in the lane finder's colour weighting.
void chroma_row(uint8_t* row, int w, int ly, const SceneLayout& l, Tint t, bool road) {
    for (int x = 0; x < w; x += 2) {
        bool neutral = road || (ly >= l.band_y0 && ly < l.band_y1);
        bool marker = ly < l.marker_h && x < l.marker_w;
        row[x] = marker ? kMarkerU : (neutral ? 128 : t.u);
        row[x + 1] = marker ? kMarkerV : (neutral ? 128 : t.v);
    }
}

Tint tint_of(int camera) {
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
    l.band_y0 = (h / 9 + 2) & ~1;
    l.band_y1 = (h * 2 / 9) & ~1;
    return l;
}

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
    if (luma[static_cast<size_t>(l.marker_h / 2) * w + w - 1 - l.marker_w / 2] > 210) return -1;
    int64_t n = read_band(luma, w, l);
    return n >= 0 ? n : read_band(luma, w, synthetic_road_layout(w, h));
}
