#pragma once
// A device context: where drawing goes (a surface, the DC's origin and bounds on it, the clip)
// and the drawing attributes. HDC values are the addresses of live contexts, checked on use,
// so a stale or made-up HDC is refused rather than followed.

#include "kit/Surface.h"
#include "minigui/gdi.h"

#include <memory>

// Pixels to draw from: RGB565 (2 bytes) or 32-bit 0x00RRGGBB (4 bytes), with an optional key
// colour that is skipped and a whole-image alpha.
struct CPixelSource {
    const uint8_t* bits = nullptr;
    int pitch = 0;
    int bytesPerPixel = 2;
    int width = 0;
    int height = 0;
    bool keyed = false;
    uint16_t key = 0;
    bool blended = false;
    uint8_t alpha = 255;

    uint16_t At(int x, int y) const;
};

class CDeviceContext {
public:
    enum Kind { CLIENT, PAINT, MEMORY, SECONDARY };

    CDeviceContext(Kind kind, std::shared_ptr<CSurface> surface, int originX, int originY,
                   int width, int height, const RECT& bounds);
    CDeviceContext(const CDeviceContext&) = delete;
    CDeviceContext& operator=(const CDeviceContext&) = delete;

    // Hands the context out as an HDC; Find checks an HDC; Release frees a handed-out one.
    static HDC Publish(std::unique_ptr<CDeviceContext> dc);
    static CDeviceContext* Find(HDC hdc);
    static std::unique_ptr<CDeviceContext> Withdraw(HDC hdc);

    Kind kind;
    HWND hwnd = 0;
    std::shared_ptr<CSurface> surface;
    int originX;       // DC (0, 0) in surface coordinates
    int originY;
    int width;         // the DC's own size
    int height;
    RECT bounds;       // surface coordinates this DC may touch
    RECT clip;         // within bounds
    RECT touched{};    // what drawing changed, surface coordinates

    gal_pixel pen = 0x0000;
    gal_pixel brush = 0xFFFF;
    gal_pixel text = 0x0000;
    gal_pixel bk = 0xFFFF;
    int bkMode = BM_OPAQUE;
    PLOGFONT font = nullptr;
    POINT pos{0, 0};
    DWORD memFlags = MEMDC_FLAG_NONE;
    uint8_t memAlpha = 255;
    uint16_t memKey = 0;

    // Drawing in DC coordinates, clipped; each takes the surface lock.
    void Fill(int x, int y, int w, int h, uint16_t color);
    void Plot(int x, int y, uint16_t color);
    uint16_t Read(int x, int y);
    // Draws the source part (sx, sy, sw, sh) scaled to (dx, dy, dw, dh), nearest pixel,
    // limited to box (DC coordinates) as well as the clip.
    void Draw(const CPixelSource& src, int sx, int sy, int sw, int sh, int dx, int dy, int dw,
              int dh, const RECT& box);
    // Blends color by an 8-bit coverage mask at (x, y).
    void DrawMask(int x, int y, int w, int h, const uint8_t* mask, int pitch, uint16_t color,
                  const RECT& box);
    // The clip in DC coordinates.
    RECT ClipInDC() const;

private:
    bool ToSurface(const RECT& dcRect, RECT* out) const;
    void Touch(const RECT& r);
};

uint16_t kit_blend565(uint16_t dst, uint16_t src, unsigned alpha);
