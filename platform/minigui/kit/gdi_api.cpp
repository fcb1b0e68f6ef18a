// The kit's drawing calls: device contexts, attributes, pixels, lines, boxes and bitmaps.

#include "kit/DeviceContext.h"
#include "kit/KitState.h"
#include "kit/WindowDC.h"
#include "minigui/gdi.h"

#include <cstdlib>
#include <memory>
#include <utility>

namespace {

// Carries the public drawing calls over to device contexts found by handle; an unknown handle
// makes a call do nothing or return a failure value. Window contexts are built under the kit lock
// and then published. Bitmaps and copied context areas are both described as a pixel source and go
// through the same Draw call, which receives scaling, colour key and alpha together. A source
// without bits marks an unusable bitmap, and colours are 16-bit 5-6-5 values.
CPixelSource SourceOf(const BITMAP* bmp) {
    CPixelSource s;
    if (!bmp || !bmp->bmBits || (bmp->bmBytesPerPixel != 2 && bmp->bmBytesPerPixel != 4)) return s;
    s.bits = bmp->bmBits;
    s.pitch = static_cast<int>(bmp->bmPitch);
    s.bytesPerPixel = bmp->bmBytesPerPixel;
    s.width = static_cast<int>(bmp->bmWidth);
    s.height = static_cast<int>(bmp->bmHeight);
    s.keyed = (bmp->bmType & BMP_TYPE_COLORKEY) != 0;
    s.key = static_cast<uint16_t>(bmp->bmColorKey);
    s.blended = (bmp->bmType & BMP_TYPE_ALPHACHANNEL) != 0;
    s.alpha = bmp->bmAlpha;
    return s;
}

// Right and bottom lie just outside the box: x 10 and w 5 give right 15.
RECT Box(int x, int y, int w, int h) { return RECT{x, y, x + w, y + h}; }

}  // namespace

// ---- colours ---------------------------------------------------------------------------------

gal_pixel RGB2Pixel(HDC, Uint8 r, Uint8 g, Uint8 b) {
    // Keeps the top 5, 6 and 5 bits of the channels. For 255, 128, 0 the parts are 0xF800, 0x0400
    // and 0, which make 0xFC00.
    return static_cast<gal_pixel>(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3));
}

void Pixel2RGB(HDC, gal_pixel pixel, Uint8* r, Uint8* g, Uint8* b) {
    unsigned rr = (pixel >> 11) & 0x1F, gg = (pixel >> 5) & 0x3F, bb = pixel & 0x1F;
    // The top bits are repeated in the low ones so that full intensity comes back as 255: 31 gives
    // 248 | 7, where the shift alone would stop at 248.
    if (r) *r = static_cast<Uint8>((rr << 3) | (rr >> 2));
    if (g) *g = static_cast<Uint8>((gg << 2) | (gg >> 4));
    if (b) *b = static_cast<Uint8>((bb << 3) | (bb >> 2));
}

// ---- device contexts -------------------------------------------------------------------------

HDC GetClientDC(HWND hwnd) {
    CKitState& kit = CKitState::Get();
    // Held until the context is built, since win points to a record of the kit.
    std::lock_guard<std::mutex> held(kit.lock);
    CKitWindow* win = kit.Find(hwnd);
    if (!win) return HDC_INVALID;
    auto dc = kit_window_dc(win, CDeviceContext::CLIENT, nullptr);
    return dc ? CDeviceContext::Publish(std::move(dc)) : HDC_INVALID;
}

HDC GetDC(HWND hwnd) { return GetClientDC(hwnd); }

void ReleaseDC(HDC hdc) {
    CDeviceContext* dc = CDeviceContext::Find(hdc);
    // A secondary context stays with its window and a memory context goes through DeleteMemDC, so
    // both are ignored here.
    if (!dc || dc->kind == CDeviceContext::SECONDARY || dc->kind == CDeviceContext::MEMORY) return;
    kit_release_window_dc(CDeviceContext::Withdraw(hdc));
}

HDC GetSecondaryDC(HWND hwnd) {
    CKitState& kit = CKitState::Get();
    std::lock_guard<std::mutex> held(kit.lock);
    CKitWindow* win = kit.Find(hwnd);
    if (!win) return HDC_INVALID;
    // Each window keeps one secondary context and hands it out again. The handle is looked up
    // first, and a new context is made if it no longer resolves.
    if (win->secondaryDC && CDeviceContext::Find(win->secondaryDC)) return win->secondaryDC;
    auto dc = kit_window_dc(win, CDeviceContext::SECONDARY, nullptr);
    if (!dc) return HDC_INVALID;
    win->secondaryDC = CDeviceContext::Publish(std::move(dc));
    return win->secondaryDC;
}

HDC CreateCompatibleDCEx(HDC hdc, int width, int height) {
    CDeviceContext* ref = CDeviceContext::Find(hdc);
    if (!ref || width <= 0 || height <= 0 || width > 8192 || height > 8192) return HDC_INVALID;
    auto surface = std::make_shared<CSurface>(width, height, 0);
    auto dc = std::make_unique<CDeviceContext>(CDeviceContext::MEMORY, surface, 0, 0, width,
                                               height, RECT{0, 0, width, height});
    // The new context starts with the reference's font, colours and background mode. Its pixels,
    // clip and pen position are not taken over.
    dc->font = ref->font;
    dc->pen = ref->pen;
    dc->brush = ref->brush;
    dc->text = ref->text;
    dc->bk = ref->bk;
    dc->bkMode = ref->bkMode;
    return CDeviceContext::Publish(std::move(dc));
}

HDC CreateCompatibleDC(HDC hdc) {
    CDeviceContext* ref = CDeviceContext::Find(hdc);
    if (!ref) return HDC_INVALID;
    return CreateCompatibleDCEx(hdc, ref->width, ref->height);
}

void DeleteMemDC(HDC hdc) {
    CDeviceContext* dc = CDeviceContext::Find(hdc);
    // The kind test keeps window contexts out, because those have to go through
    // kit_release_window_dc.
    if (dc && dc->kind == CDeviceContext::MEMORY) CDeviceContext::Withdraw(hdc);
}

BOOL SetMemDCAlpha(HDC mem_dc, DWORD flags, Uint8 alpha) {
    CDeviceContext* dc = CDeviceContext::Find(mem_dc);
    if (!dc) return FALSE;
    // Replaces only the alpha bit, so a colour key set earlier stays in force. Passing flags 0
    // turns blending off, though the alpha value is still stored.
    dc->memFlags = (dc->memFlags & ~static_cast<DWORD>(MEMDC_FLAG_SRCALPHA)) | (flags & MEMDC_FLAG_SRCALPHA);
    dc->memAlpha = alpha;
    return TRUE;
}

BOOL SetMemDCColorKey(HDC mem_dc, DWORD flags, gal_pixel color_key) {
    CDeviceContext* dc = CDeviceContext::Find(mem_dc);
    if (!dc) return FALSE;
    // Touches only the colour-key bit and leaves blending as it was.
    dc->memFlags = (dc->memFlags & ~static_cast<DWORD>(MEMDC_FLAG_SRCCOLORKEY)) |
                   (flags & MEMDC_FLAG_SRCCOLORKEY);
    dc->memKey = static_cast<uint16_t>(color_key);
    return TRUE;
}

void BitBlt(HDC hsrc, int sx, int sy, int sw, int sh, HDC hdst, int dx, int dy, DWORD) {
    CDeviceContext* src = CDeviceContext::Find(hsrc);
    CDeviceContext* dst = CDeviceContext::Find(hdst);
    if (!src || !dst || !src->surface) return;
    // If either size is not positive, both are replaced by the rest of the source. For a 100x50
    // source with sx 20 and sy 10 that is 80x40.
    if (sw <= 0 || sh <= 0) {
        sw = src->width - sx;
        sh = src->height - sy;
    }
    // Moves the area from context to surface coordinates, where the bounds are kept.
    RECT part = Box(sx + src->originX, sy + src->originY, sw, sh);
    if (!IntersectRect(&part, &part, &src->bounds)) return;
    // Copy the source first: source and destination may be one surface.
    int w = part.right - part.left, h = part.bottom - part.top;
    std::vector<uint16_t> copy(static_cast<size_t>(w) * h);
    {
        // Released before Draw, since the destination may be this same surface.
        std::lock_guard<std::mutex> held(src->surface->lock);
        // Counted in pixels, because it indexes 16-bit values; the pitch of the copy below is in
        // bytes.
        int pitch = src->surface->Width();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                copy[static_cast<size_t>(y) * w + x] =
                    src->surface->pixels[static_cast<size_t>(part.top + y) * pitch + part.left + x];
    }
    CPixelSource s;
    s.bits = reinterpret_cast<const uint8_t*>(copy.data());
    s.pitch = w * 2;
    s.width = w;
    s.height = h;
    s.keyed = (src->memFlags & MEMDC_FLAG_SRCCOLORKEY) != 0;
    s.key = src->memKey;
    s.blended = (src->memFlags & MEMDC_FLAG_SRCALPHA) != 0;
    s.alpha = src->memAlpha;
    // What was clipped off the left or top moves the target by the same amount. With origin 0, sx
    // -5 and sw 20, the part is 0 to 15, so 15 columns are drawn starting at dx + 5.
    int ox = dx + (part.left - src->originX - sx), oy = dy + (part.top - src->originY - sy);
    dst->Draw(s, 0, 0, w, h, ox, oy, w, h, Box(ox, oy, w, h));
}

// ---- attributes ------------------------------------------------------------------------------

#define KIT_DC_ATTR(Name, field)                                           \
    gal_pixel Set##Name(HDC hdc, gal_pixel color) {                        \
        CDeviceContext* dc = CDeviceContext::Find(hdc);                    \
        if (!dc) return 0;                                                 \
        gal_pixel old = dc->field;                                         \
        dc->field = color & 0xFFFF;                                        \
        return old;                                                        \
    }                                                                      \
    gal_pixel Get##Name(HDC hdc) {                                         \
        CDeviceContext* dc = CDeviceContext::Find(hdc);                    \
        return dc ? dc->field : 0;                                         \
    }
// Each use makes a setter that returns the previous colour and a matching getter. Only the low 16
// bits are stored, so 0x12345 is kept as 0x2345.
KIT_DC_ATTR(PenColor, pen)
KIT_DC_ATTR(BrushColor, brush)
KIT_DC_ATTR(TextColor, text)
KIT_DC_ATTR(BkColor, bk)
#undef KIT_DC_ATTR

int SetBkMode(HDC hdc, int mode) {
    CDeviceContext* dc = CDeviceContext::Find(hdc);
    if (!dc) return 0;
    int old = dc->bkMode;
    // Values other than BM_TRANSPARENT count as opaque.
    dc->bkMode = mode == BM_TRANSPARENT ? BM_TRANSPARENT : BM_OPAQUE;
    return old;
}

int GetBkMode(HDC hdc) {
    CDeviceContext* dc = CDeviceContext::Find(hdc);
    return dc ? dc->bkMode : BM_OPAQUE;
}

void SelectClipRect(HDC hdc, const RECT* rc) {
    CDeviceContext* dc = CDeviceContext::Find(hdc);
    if (!dc) return;
    if (!rc) {
        // A null rectangle removes the clip and allows drawing in the whole context again.
        dc->clip = dc->bounds;
        return;
    }
    RECT r = *rc;
    // The caller's rectangle is relative to the context, so a copy is moved to surface coordinates
    // before it is cut to the bounds.
    OffsetRect(&r, dc->originX, dc->originY);
    IntersectRect(&dc->clip, &r, &dc->bounds);
}

// ---- drawing ---------------------------------------------------------------------------------

void SetPixel(HDC hdc, int x, int y, gal_pixel color) {
    CDeviceContext* dc = CDeviceContext::Find(hdc);
    if (dc) dc->Plot(x, y, static_cast<uint16_t>(color));
}

gal_pixel GetPixel(HDC hdc, int x, int y) {
    CDeviceContext* dc = CDeviceContext::Find(hdc);
    return dc ? dc->Read(x, y) : 0;
}

void FillBox(HDC hdc, int x, int y, int w, int h) {
    CDeviceContext* dc = CDeviceContext::Find(hdc);
    if (dc) dc->Fill(x, y, w, h, static_cast<uint16_t>(dc->brush));
}

void LineEx(HDC hdc, int x0, int y0, int x1, int y1) {
    CDeviceContext* dc = CDeviceContext::Find(hdc);
    if (!dc) return;
    uint16_t c = static_cast<uint16_t>(dc->pen);
    if (y0 == y1) {
        // Both end points belong to the line, so x 3 to 7 fills 5 pixels.
        dc->Fill(std::min(x0, x1), y0, std::abs(x1 - x0) + 1, 1, c);
        return;
    }
    if (x0 == x1) {
        dc->Fill(x0, std::min(y0, y1), 1, std::abs(y1 - y0) + 1, c);
        return;
    }
    int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    // The vertical distance is kept negative so that one error term can steer both axes. From 0,0
    // to 3,1 the error starts at 2 and the pixels are 0,0, then 1,0, then 2,1 and 3,1.
    int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    // Limits a slanted line to 65536 pixels; a longer one stops there.
    for (int guard = 0; guard < 1 << 16; ++guard) {
        dc->Plot(x0, y0, c);
        // Tested after plotting, so the end point is drawn as well.
        if (x0 == x1 && y0 == y1) break;
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

void MoveTo(HDC hdc, int x, int y) {
    CDeviceContext* dc = CDeviceContext::Find(hdc);
    if (dc) dc->pos = POINT{x, y};
}

void LineTo(HDC hdc, int x, int y) {
    CDeviceContext* dc = CDeviceContext::Find(hdc);
    if (!dc) return;
    // Starts at the stored position and then moves it to the end point, so successive calls form a
    // connected path that shares its corner pixels.
    LineEx(hdc, dc->pos.x, dc->pos.y, x, y);
    dc->pos = POINT{x, y};
}

// Draws the outline with the pen colour. Both corners are included, so x0 0 and x1 9 make it 10
// pixels wide.
void Rectangle(HDC hdc, int x0, int y0, int x1, int y1) {
    LineEx(hdc, x0, y0, x1, y0);
    LineEx(hdc, x0, y1, x1, y1);
    LineEx(hdc, x0, y0, x0, y1);
    LineEx(hdc, x1, y0, x1, y1);
}

BOOL FillBoxWithBitmap(HDC hdc, int x, int y, int w, int h, const BITMAP* bmp) {
    CDeviceContext* dc = CDeviceContext::Find(hdc);
    CPixelSource s = SourceOf(bmp);
    if (!dc || !s.bits) return FALSE;
    // Width and height fall back to the bitmap's own size separately, so giving only one stretches
    // the picture in that direction.
    if (w <= 0) w = s.width;
    if (h <= 0) h = s.height;
    dc->Draw(s, 0, 0, s.width, s.height, x, y, w, h, Box(x, y, w, h));
    return TRUE;
}

BOOL FillBoxWithBitmapPart(HDC hdc, int x, int y, int w, int h, int bw, int bh,
                           const BITMAP* bmp, int xo, int yo) {
    CDeviceContext* dc = CDeviceContext::Find(hdc);
    CPixelSource s = SourceOf(bmp);
    if (!dc || !s.bits || w <= 0 || h <= 0) return FALSE;
    if (bw <= 0) bw = s.width;
    if (bh <= 0) bh = s.height;
    // The whole bitmap is laid out at bw by bh and moved back by xo and yo, and the box clips it.
    // With x 50 and xo 10 the picture starts at 40, so the box begins at its scaled column 10.
    dc->Draw(s, 0, 0, s.width, s.height, x - xo, y - yo, bw, bh, Box(x, y, w, h));
    return TRUE;
}

BOOL FillBitmapPartInBox(HDC hdc, int x, int y, int w, int h, const BITMAP* bmp, int bx, int by,
                         int bw, int bh) {
    CDeviceContext* dc = CDeviceContext::Find(hdc);
    CPixelSource s = SourceOf(bmp);
    if (!dc || !s.bits || w <= 0 || h <= 0 || bw <= 0 || bh <= 0) return FALSE;
    // Here bx, by, bw and bh choose a part in the bitmap's own pixels, and that part is scaled to
    // fill the box.
    dc->Draw(s, bx, by, bw, bh, x, y, w, h, Box(x, y, w, h));
    return TRUE;
}
