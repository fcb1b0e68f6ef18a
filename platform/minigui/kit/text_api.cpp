// The kit's text calls: measuring and drawing in a bitmap device font or the system font,
// with the DrawText formats.

#include "kit/BitmapFont.h"
#include "kit/DeviceContext.h"
#include "kit/SystemFace.h"
#include "minigui/gdi.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// What draws a DC's text: its logical font's bitmap device font, or the system face.
struct CTextFont {
    // Null means the system face draws the text.
    const DEVFONT* bmp = nullptr;
    int size = 14;

    // A null DC, or one without a font, falls back to the default system font. The logical font
    // only points at its device font, so Alive is asked before that pointer is used; a font no
    // longer alive leaves bmp null and the system face takes over at the same size.
    explicit CTextFont(const CDeviceContext* dc) {
        PLOGFONT f = dc && dc->font ? dc->font : GetSystemFont(SYSLOGFONT_DEFAULT);
        size = f->size;
        if (f->sbc_devfont && CBitmapFonts::Get().Alive(f->sbc_devfont)) bmp = f->sbc_devfont;
    }
    int Height() const { return bmp ? bmp->height : CSystemFace::Get().LineHeight(size); }
    int Advance(unsigned char c) const {
        return bmp ? bmp->Advance(c) : CSystemFace::Get().Glyph(size, c).advance;
    }
    // Adds up one advance per byte, line breaks included, so callers split the text into lines
    // first. The cast to unsigned char keeps bytes above 127 from becoming negative character
    // codes.
    int Width(const char* text, int len) const {
        int w = 0;
        for (int i = 0; i < len; ++i) w += Advance(static_cast<unsigned char>(text[i]));
        return w;
    }
};

// Draws one line at (x, y), limited to box; returns the advance.
int DrawLine(CDeviceContext* dc, const CTextFont& font, int x, int y, const char* text, int len,
             const RECT& box) {
    int width = font.Width(text, len);
    // The background goes down before the glyphs, over the full advance width and line height, or
    // it would cover them.
    if (dc->bkMode == BM_OPAQUE) {
        RECT cell{x, y, x + width, y + font.Height()};
        RECT r;
        if (IntersectRect(&r, &cell, &box))
            dc->Fill(r.left, r.top, r.right - r.left, r.bottom - r.top, static_cast<uint16_t>(dc->bk));
    }
    int pen = x;
    for (int i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (font.bmp) {
            // A character without a strip draws nothing, yet the pen still moves on below, so
            // drawn and measured widths agree.
            const DEVFONT::CStrip* s = font.bmp->StripOf(c);
            if (s) {
                // The whole strip is passed as one image with its characters side by side, at two
                // bytes a pixel.
                CPixelSource src;
                src.bits = reinterpret_cast<const uint8_t*>(s->pixels.data());
                src.pitch = s->count * s->width * 2;
                src.width = s->count * s->width;
                src.height = s->height;
                src.keyed = s->keyed;
                src.key = s->key;
                src.blended = s->blended;
                src.alpha = s->alpha;
                // Column of the character inside the strip: with first 32 and width 8, code 65
                // starts at (65 - 32) * 8 = 264.
                int gx = static_cast<int>(c - s->first) * s->width;
                RECT cell{pen, y, pen + s->width, y + s->height};
                RECT limit;
                if (IntersectRect(&limit, &cell, &box))
                    dc->Draw(src, gx, 0, s->width, s->height, pen, y, s->width, s->height, limit);
            }
        } else {
            CSystemFace::CGlyph g = CSystemFace::Get().Glyph(font.size, c);
            if (!g.coverage.empty())
                dc->DrawMask(pen + g.left, y + g.top, g.width, g.height, g.coverage.data(), g.width,
                             static_cast<uint16_t>(dc->text), box);
        }
        pen += font.Advance(c);
    }
    return width;
}

// Returns pointer and length pairs that point into text, so the text must outlive the result.
std::vector<std::pair<const char*, int>> Lines(const char* text, int len, bool single) {
    std::vector<std::pair<const char*, int>> out;
    if (single) {
        // One line: line breaks are not drawn.
        out.emplace_back(text, len);
        return out;
    }
    int start = 0;
    // Running to i == len closes the last line without a line break. "a\r\nb" gives "a" and "b";
    // empty text gives one empty line, and a trailing line break adds one.
    for (int i = 0; i <= len; ++i) {
        if (i == len || text[i] == '\n') {
            int end = i;
            if (end > start && text[end - 1] == '\r') --end;
            out.emplace_back(text + start, end - start);
            start = i + 1;
        }
    }
    return out;
}

}  // namespace

int GetFontHeight(HDC hdc) {
    CDeviceContext* dc = CDeviceContext::Find(hdc);
    return dc ? CTextFont(dc).Height() : 0;
}

// A negative len means the text is zero-terminated. The text is measured as a single line, so the
// height is one line height.
int GetTextExtent(HDC hdc, const char* text, int len, SIZE* size) {
    CDeviceContext* dc = CDeviceContext::Find(hdc);
    if (!dc || !text) return 0;
    if (len < 0) len = static_cast<int>(strlen(text));
    CTextFont font(dc);
    int w = font.Width(text, len);
    if (size) *size = SIZE{w, font.Height()};
    return w;
}

int TextOutLen(HDC hdc, int x, int y, const char* text, int len) {
    CDeviceContext* dc = CDeviceContext::Find(hdc);
    if (!dc || !text) return 0;
    if (len < 0) len = static_cast<int>(strlen(text));
    // Halving the limits keeps the box's width within int: INT_MAX / 2 - INT_MIN / 2 is exactly
    // INT_MAX.
    RECT all{INT_MIN / 2, INT_MIN / 2, INT_MAX / 2, INT_MAX / 2};
    return DrawLine(dc, CTextFont(dc), x, y, text, len, all);
}

int TextOut(HDC hdc, int x, int y, const char* text) { return TextOutLen(hdc, x, y, text, -1); }

// Returns the height of all lines together, whether or not they fit in rc.
int DrawText(HDC hdc, const char* text, int n, RECT* rc, UINT format) {
    CDeviceContext* dc = CDeviceContext::Find(hdc);
    if (!dc || !text || !rc) return 0;
    if (n < 0) n = static_cast<int>(strlen(text));
    CTextFont font(dc);
    bool single = (format & DT_SINGLELINE) != 0;
    auto lines = Lines(text, n, single);
    int lineHeight = font.Height();
    int total = lineHeight * static_cast<int>(lines.size());
    // Measures only: right and bottom are set from the text, left and top stay, and nothing is
    // drawn.
    if (format & DT_CALCRECT) {
        int widest = 0;
        for (auto& l : lines) widest = std::max(widest, font.Width(l.first, l.second));
        rc->right = rc->left + widest;
        rc->bottom = rc->top + total;
        return total;
    }
    int y = rc->top;
    // Vertical alignment applies to single-line text only. In a rectangle 30 high, a line of 14 is
    // centred 8 below the top.
    if (single) {
        if (format & DT_VCENTER)
            y = rc->top + (rc->bottom - rc->top - lineHeight) / 2;
        else if (format & DT_BOTTOM)
            y = rc->bottom - lineHeight;
    }
    RECT box = *rc;
    if (format & DT_NOCLIP) box = RECT{INT_MIN / 2, INT_MIN / 2, INT_MAX / 2, INT_MAX / 2};
    for (auto& l : lines) {
        int w = font.Width(l.first, l.second);
        int x = rc->left;
        // Each line is aligned by its own width. A line wider than the rectangle starts left of it
        // when centred, and box cuts off what sticks out.
        if (format & DT_CENTER)
            x = rc->left + (rc->right - rc->left - w) / 2;
        else if (format & DT_RIGHT)
            x = rc->right - w;
        DrawLine(dc, font, x, y, l.first, l.second, box);
        y += lineHeight;
    }
    return total;
}
