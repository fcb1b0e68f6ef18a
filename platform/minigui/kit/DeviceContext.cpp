/*
 * Draws into RGB565 surfaces through device contexts kept in a locked table keyed by handle. A
 * context is published to get its handle, looked up for each use and withdrawn to take ownership
 * back. Drawing calls shift their rectangle by the context's origin, cut it to the clip, write
 * pixels under the surface lock and add the cut rectangle to the touched area. Because bounds and
 * clip are confined to the surface at construction, the pixel loops need no range checks, and
 * later changes to the clip must keep it within bounds.
 */
#include "kit/DeviceContext.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace {

std::mutex g_Registry;
std::unordered_map<HDC, std::unique_ptr<CDeviceContext>>& Registry() {
    // Never freed, so contexts can still be looked up or withdrawn during static destruction.
    static auto* live = new std::unordered_map<HDC, std::unique_ptr<CDeviceContext>>();
    return *live;
}

RECT Intersect(const RECT& a, const RECT& b) {
    RECT r;
    IntersectRect(&r, &a, &b);
    return r;
}

}  // namespace

// Mixes each channel at its own width, with 127 added to round to nearest. At alpha 128, red 31
// over red 0 gives (3968 + 127) / 255 = 16. The two ends return early and leave the colour exact.
uint16_t kit_blend565(uint16_t dst, uint16_t src, unsigned alpha) {
    if (alpha >= 255) return src;
    if (alpha == 0) return dst;
    unsigned sr = src >> 11, sg = (src >> 5) & 0x3F, sb = src & 0x1F;
    unsigned dr = dst >> 11, dg = (dst >> 5) & 0x3F, db = dst & 0x1F;
    unsigned r = (sr * alpha + dr * (255 - alpha) + 127) / 255;
    unsigned g = (sg * alpha + dg * (255 - alpha) + 127) / 255;
    unsigned b = (sb * alpha + db * (255 - alpha) + 127) / 255;
    return static_cast<uint16_t>((r << 11) | (g << 5) | b);
}

// Makes no range check, so the caller must keep x and y inside the source. In the 4-byte form blue
// comes first in memory and the fourth byte is ignored.
uint16_t CPixelSource::At(int x, int y) const {
    const uint8_t* p = bits + static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * bytesPerPixel;
    if (bytesPerPixel == 2) return static_cast<uint16_t>(p[0] | (p[1] << 8));
    uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
    return static_cast<uint16_t>((((v >> 16) & 0xF8) << 8) | (((v >> 8) & 0xFC) << 3) |
                                 ((v & 0xFF) >> 3));
}

CDeviceContext::CDeviceContext(Kind k, std::shared_ptr<CSurface> s, int ox, int oy, int w,
                               int h, const RECT& b)
    : kind(k), surface(std::move(s)), originX(ox), originY(oy), width(w), height(h), bounds(b),
      clip(b) {
    // A null surface gives an empty rectangle, and so empty bounds and clip.
    RECT whole{0, 0, surface ? surface->Width() : 0, surface ? surface->Height() : 0};
    bounds = Intersect(bounds, whole);
    clip = bounds;
}

HDC CDeviceContext::Publish(std::unique_ptr<CDeviceContext> dc) {
    // The address is taken before the move, which leaves dc null. It stays the object's address
    // because only the pointer moves.
    HDC h = reinterpret_cast<HDC>(dc.get());
    std::lock_guard<std::mutex> held(g_Registry);
    Registry()[h] = std::move(dc);
    return h;
}

// The table keeps ownership; the pointer is valid until the context is withdrawn and destroyed.
CDeviceContext* CDeviceContext::Find(HDC hdc) {
    std::lock_guard<std::mutex> held(g_Registry);
    auto it = Registry().find(hdc);
    return it == Registry().end() ? nullptr : it->second.get();
}

std::unique_ptr<CDeviceContext> CDeviceContext::Withdraw(HDC hdc) {
    std::lock_guard<std::mutex> held(g_Registry);
    auto it = Registry().find(hdc);
    if (it == Registry().end()) return nullptr;
    std::unique_ptr<CDeviceContext> dc = std::move(it->second);
    Registry().erase(it);
    return dc;
}

RECT CDeviceContext::ClipInDC() const {
    RECT r = clip;
    OffsetRect(&r, -originX, -originY);
    return r;
}

// Returns false when nothing is left to draw, so callers can stop before taking the lock.
bool CDeviceContext::ToSurface(const RECT& dcRect, RECT* out) const {
    RECT r = dcRect;
    OffsetRect(&r, originX, originY);
    *out = Intersect(r, clip);
    return !IsRectEmpty(out);
}

void CDeviceContext::Touch(const RECT& r) {
    // UnionRect ignores an empty rectangle, so the first drawing sets the area rather than
    // stretching it from (0, 0).
    UnionRect(&touched, &touched, &r);
}

void CDeviceContext::Fill(int x, int y, int w, int h, uint16_t color) {
    RECT r;
    // Right and bottom are exclusive, so a 1 by 1 fill covers exactly one pixel.
    if (!surface || w <= 0 || h <= 0 || !ToSurface(RECT{x, y, x + w, y + h}, &r)) return;
    std::lock_guard<std::mutex> held(surface->lock);
    int sw = surface->Width();
    for (int yy = r.top; yy < r.bottom; ++yy)
        std::fill_n(&surface->pixels[static_cast<size_t>(yy) * sw + r.left], r.right - r.left, color);
    Touch(r);
}

void CDeviceContext::Plot(int x, int y, uint16_t color) {
    Fill(x, y, 1, 1, color);
}

uint16_t CDeviceContext::Read(int x, int y) {
    if (!surface) return 0;
    int sx = x + originX, sy = y + originY;
    // Tests bounds rather than the clip, so pixels outside the clip can still be read. The 0
    // returned outside bounds is also the value of black.
    if (!PtInRect(&bounds, sx, sy)) return 0;
    std::lock_guard<std::mutex> held(surface->lock);
    return surface->pixels[static_cast<size_t>(sy) * surface->Width() + sx];
}

// Goes over destination pixels and looks up a source pixel for each, so enlarging leaves no holes.
// Source pixels outside the image are skipped and leave the destination as it was.
void CDeviceContext::Draw(const CPixelSource& src, int sx, int sy, int sw, int sh, int dx,
                          int dy, int dw, int dh, const RECT& box) {
    if (!surface || !src.bits || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
    // The source part must lie inside the source.
    RECT part = Intersect(RECT{sx, sy, sx + sw, sy + sh}, RECT{0, 0, src.width, src.height});
    if (IsRectEmpty(&part)) return;
    RECT dest = Intersect(RECT{dx, dy, dx + dw, dy + dh}, box);
    RECT r;
    if (!ToSurface(dest, &r)) return;
    std::lock_guard<std::mutex> held(surface->lock);
    int pitch = surface->Width();
    for (int yy = r.top; yy < r.bottom; ++yy) {
        int ry = yy - originY - dy;                       // row within the destination box
        // Measured from the unclipped destination, so clipping does not shift the scaling.
        // Enlarging 10 rows to 20 maps row 5 to source row 2; the 64-bit product keeps large sizes
        // from overflowing.
        int py = sy + static_cast<int>(static_cast<int64_t>(ry) * sh / dh);
        if (py < part.top || py >= part.bottom) continue;
        uint16_t* row = &surface->pixels[static_cast<size_t>(yy) * pitch];
        for (int xx = r.left; xx < r.right; ++xx) {
            int rx = xx - originX - dx;
            int px = sx + static_cast<int>(static_cast<int64_t>(rx) * sw / dw);
            if (px < part.left || px >= part.right) continue;
            uint16_t c = src.At(px, py);
            // The key is compared after conversion to RGB565, so 32-bit colours that differ only
            // in the dropped low bits match it too.
            if (src.keyed && c == src.key) continue;
            row[xx] = src.blended ? kit_blend565(row[xx], c, src.alpha) : c;
        }
    }
    // Covers the whole clipped rectangle, including pixels skipped by the key.
    Touch(r);
}

void CDeviceContext::DrawMask(int x, int y, int w, int h, const uint8_t* mask, int mpitch,
                              uint16_t color, const RECT& box) {
    if (!surface || !mask || w <= 0 || h <= 0) return;
    RECT dest = Intersect(RECT{x, y, x + w, y + h}, box);
    RECT r;
    if (!ToSurface(dest, &r)) return;
    std::lock_guard<std::mutex> held(surface->lock);
    int pitch = surface->Width();
    for (int yy = r.top; yy < r.bottom; ++yy) {
        // Indexed from the unclipped position, so a glyph cut off at the left or top still shows
        // its correct part. The clipped rectangle lies inside the mask, so the offsets are never
        // negative.
        const uint8_t* mrow = mask + static_cast<size_t>(yy - originY - y) * mpitch;
        uint16_t* row = &surface->pixels[static_cast<size_t>(yy) * pitch];
        for (int xx = r.left; xx < r.right; ++xx) {
            uint8_t a = mrow[xx - originX - x];
            // Zero coverage leaves the background alone, and 255 writes the plain colour.
            if (a) row[xx] = kit_blend565(row[xx], color, a);
        }
    }
    Touch(r);
}
