/*
 * Copies a rectangle of one picture into a rectangle of another, scaling, turning and mirroring on
 * the way, one plane at a time. rga_blit checks formats, angle and bounds before a byte is
 * written, then runs blit_plane on the first plane and, for YUV, again on the chroma plane.
 * blit_plane works out source byte offsets per destination column and row, and copy_rows adds the
 * two to find a sample. These inner steps check no bounds, so the checks must stay ahead of them.
 */
#include "rga/rga_blit.h"

#include "rga/rga.h"

#include <cstring>
#include <vector>

namespace {

struct Format {
    bool yuv;   // luma plane, then a plane of interleaved chroma pairs at half width
    int bpp;    // bytes per pixel of the first plane
    int vsub;   // chroma rows per luma row (2 for 4:2:0, 1 for 4:2:2)
};

bool format_of(int fmt, Format* f) {
    switch (fmt) {
    case RK_FORMAT_YCbCr_420_SP: *f = {true, 1, 2}; return true;
    case RK_FORMAT_YCbCr_422_SP: *f = {true, 1, 1}; return true;
    case RK_FORMAT_RGBA_8888:
    case RK_FORMAT_BGRA_8888: *f = {false, 4, 1}; return true;
    case RK_FORMAT_RGB_888:
    case RK_FORMAT_BGR_888: *f = {false, 3, 1}; return true;
    case RK_FORMAT_RGB_565: *f = {false, 2, 1}; return true;
    default: return false;
    }
}

struct Plane {
    uint8_t* base;
    size_t stride;
    RgaRect rect;   // in samples of this plane
};

// Comparing r.x with p.w - r.w, rather than adding r.x and r.w, keeps a large x from overflowing
// int. The memory test uses the stride size, so padding counts as needed too.
bool fits(const RgaPicture& p, const RgaRect& r) {
    if (!p.addr || p.w <= 0 || p.h <= 0 || p.vir_w < p.w || p.vir_h < p.h) return false;
    if (r.w <= 0 || r.h <= 0 || r.x < 0 || r.y < 0) return false;
    if (r.x > p.w - r.w || r.y > p.h - r.h) return false;
    return p.size >= rga_picture_bytes(p.fmt, p.vir_w, p.vir_h);
}

template <int Bps>
void copy_rows(const uint8_t* s, const Plane& dp, const std::vector<size_t>& a,
               const std::vector<size_t>& b, bool straight) {
    const int w = dp.rect.w;
    for (int j = 0; j < dp.rect.h; ++j) {
        uint8_t* d = dp.base + static_cast<size_t>(dp.rect.y + j) * dp.stride +
                     static_cast<size_t>(dp.rect.x) * Bps;
        // The source sample for column i is at s + b[j] + a[i]. That holds for turned pictures
        // too, because blit_plane then puts row strides in a and sample offsets in b.
        const uint8_t* row = s + b[j];
        if (straight) {
            memcpy(d, row + a[0], static_cast<size_t>(w) * Bps);
            continue;
        }
        for (int i = 0; i < w; ++i) memcpy(d + static_cast<size_t>(i) * Bps, row + a[i], Bps);
    }
}

// Each destination sample takes the source sample under its centre, after turning the
// source clockwise by rotate and mirroring the turned picture left to right.
void blit_plane(const Plane& sp, const Plane& dp, int bps, int rotate, bool mirror) {
    const RgaRect& sr = sp.rect;
    const RgaRect& dr = dp.rect;
    if (sr.w <= 0 || sr.h <= 0 || dr.w <= 0 || dr.h <= 0) return;
    const bool turned = rotate == 90 || rotate == 270;
    const int64_t rw = turned ? sr.h : sr.w;
    const int64_t rh = turned ? sr.w : sr.h;
    std::vector<size_t> a(dr.w), b(dr.h);
    // Whole rows can be copied when columns map one to one. Rows may still be scaled, since b
    // picks the source row.
    bool straight = rotate == 0 && !mirror && rw == dr.w;
    for (int i = 0; i < dr.w; ++i) {
        // Scaling 4 samples to 2 gives u = 1 and 3; scaling 2 to 4 gives 0, 0, 1, 1. The quotient
        // stays below rw, so no clamp is needed.
        int64_t u = (2 * i + 1) * rw / (2 * dr.w);
        if (mirror) u = rw - 1 - u;
        switch (rotate) {
        case 0: a[i] = static_cast<size_t>(sr.x + u) * bps; break;
        case 180: a[i] = static_cast<size_t>(sr.x + sr.w - 1 - u) * bps; break;
        // At 90 degrees destination column 0 reads the source's bottom row, and destination row 0
        // its left column.
        case 90: a[i] = static_cast<size_t>(sr.y + sr.h - 1 - u) * sp.stride; break;
        default: a[i] = static_cast<size_t>(sr.y + u) * sp.stride; break;   // 270
        }
    }
    for (int j = 0; j < dr.h; ++j) {
        int64_t v = (2 * j + 1) * rh / (2 * dr.h);
        switch (rotate) {
        case 0: b[j] = static_cast<size_t>(sr.y + v) * sp.stride; break;
        case 180: b[j] = static_cast<size_t>(sr.y + sr.h - 1 - v) * sp.stride; break;
        case 90: b[j] = static_cast<size_t>(sr.x + v) * bps; break;
        default: b[j] = static_cast<size_t>(sr.x + sr.w - 1 - v) * bps; break;   // 270
        }
    }
    switch (bps) {
    case 1: copy_rows<1>(sp.base, dp, a, b, straight); break;
    case 2: copy_rows<2>(sp.base, dp, a, b, straight); break;
    case 3: copy_rows<3>(sp.base, dp, a, b, straight); break;
    default: copy_rows<4>(sp.base, dp, a, b, straight); break;
    }
}

Plane first_plane(const RgaPicture& p, const RgaRect& r, const Format& f) {
    return {p.addr, static_cast<size_t>(p.vir_w) * f.bpp, r};
}

// Chroma pairs cover two luma columns and vsub luma rows; a rectangle's chroma is the pairs
// whose first luma sample lies inside it.
Plane chroma_plane(const RgaPicture& p, const RgaRect& r, const Format& f) {
    // Both ends are halved downwards, so neighbouring rectangles neither share nor skip a pair: x
    // 3 with w 4 gives pairs 1 and 2, and a rectangle from x 7 starts at pair 3. One too thin to
    // get a pair has w 0, and blit_plane skips it.
    RgaRect c;
    c.x = r.x / 2;
    c.w = (r.x + r.w) / 2 - c.x;
    c.y = r.y / f.vsub;
    c.h = (r.y + r.h) / f.vsub - c.y;
    return {p.addr + static_cast<size_t>(p.vir_w) * p.vir_h, static_cast<size_t>(p.vir_w), c};
}

}  // namespace

size_t rga_picture_bytes(int fmt, int vir_w, int vir_h) {
    Format f;
    if (!format_of(fmt, &f) || vir_w <= 0 || vir_h <= 0) return 0;
    size_t plane = static_cast<size_t>(vir_w) * static_cast<size_t>(vir_h) * f.bpp;
    if (!f.yuv) return plane;
    // Chroma rows round up, so 5 luma rows of 4:2:0 need 3. NV12 at 640 x 360 takes 230400 +
    // 115200 = 345600 bytes.
    return plane + static_cast<size_t>(vir_w) * ((vir_h + f.vsub - 1) / f.vsub);
}

int rga_blit(const RgaPicture& src, const RgaRect& srect, const RgaPicture& dst,
             const RgaRect& drect, int rotate, bool mirror) {
    Format sf, df;
    if (!format_of(src.fmt, &sf) || !format_of(dst.fmt, &df)) return -1;
    // YUV pictures convert between chroma layouts; packed RGB only copies its own format.
    if (sf.yuv != df.yuv || (!sf.yuv && src.fmt != dst.fmt)) return -1;
    if (rotate != 0 && rotate != 90 && rotate != 180 && rotate != 270) return -1;
    if (!fits(src, srect) || !fits(dst, drect)) return -1;
    blit_plane(first_plane(src, srect, sf), first_plane(dst, drect, df), sf.bpp, rotate, mirror);
    if (sf.yuv)
        blit_plane(chroma_plane(src, srect, sf), chroma_plane(dst, drect, df), 2, rotate, mirror);
    return 0;
}
