#pragma once
// Reads the kit's screen against the generated pictures and glyph strips: a picture (or one
// row of a skin) is on the screen when every one of its pixels is there at its place; a glyph
// is there when every lit pixel of its strip cell is. The generated pictures never use a key
// colour, so a whole picture compares exactly.

#include "minigui/gdi.h"
#include "minigui/host.h"

#include <cstdint>
#include <string>
#include <vector>

namespace gui_test {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint16_t> pixels;
    uint16_t at(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

inline Picture LoadPicture(const std::string& name) {
    Picture p;
    BITMAP bmp{};
    if (LoadBitmapFromFile(HDC_INVALID, &bmp, ("/vexmora/res/ko/" + name).c_str()) != 0) return p;
    p.width = static_cast<int>(bmp.bmWidth);
    p.height = static_cast<int>(bmp.bmHeight);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            p.pixels.push_back(reinterpret_cast<const uint16_t*>(bmp.bmBits + y * bmp.bmPitch)[x]);
    UnloadBitmap(&bmp);
    return p;
}

// Rows [row * h, (row + 1) * h) of the picture, h = height / rows, at (x, y) of the screen, as
// far down as the screen row bottom (where the window holding it clips it).
inline bool Shows(const std::vector<uint16_t>& screen, const std::string& name, int x, int y, int rows = 1,
                  int row = 0, int bottom = 320) {
    const Picture p = LoadPicture(name);
    if (p.width == 0) return false;
    const int h = p.height / rows;
    for (int py = 0; py < h; ++py)
        for (int px = 0; px < p.width; ++px) {
            const int sx = x + px, sy = y + py;
            if (sx < 0 || sy < 0 || sx >= 480 || sy >= bottom) continue;
            if (screen[size_t(sy) * 480 + sx] != p.at(px, row * h + py)) return false;
        }
    return true;
}

// Every pixel of the box is the colour.
inline bool Plain(const std::vector<uint16_t>& screen, int x, int y, int w, int h, uint16_t colour) {
    for (int py = y; py < y + h; ++py)
        for (int px = x; px < x + w; ++px)
            if (screen[size_t(py) * 480 + px] != colour) return false;
    return true;
}

// The glyph of c from a strip (first character, cell width, key) with its cell's top-left
// at (x, y): every lit pixel of the cell is white on the screen.
inline bool GlyphAt(const std::vector<uint16_t>& screen, const std::string& strip, char first, int cell, uint16_t key,
                    char c, int x, int y) {
    const Picture p = LoadPicture(strip);
    const int index = c - first;
    if (p.width == 0 || index < 0 || (index + 1) * cell > p.width) return false;
    int lit = 0;
    for (int py = 0; py < p.height; ++py)
        for (int px = 0; px < cell; ++px) {
            if (p.at(index * cell + px, py) == key) continue;
            ++lit;
            if (screen[size_t(y + py) * 480 + x + px] != p.at(index * cell + px, py)) return false;
        }
    return lit > 0;
}

// A one-line text of a fixed-cell font centred in (l, t)-(r, b) as the kit's format 37 puts it.
inline bool CentredText(const std::vector<uint16_t>& screen, const std::string& strip, char first, int cell, int height,
                        uint16_t key, const std::string& text, int l, int t, int r, int b, bool bottom = false) {
    const int w = cell * static_cast<int>(text.size());
    const int x = l + (r - l - w) / 2;
    const int y = bottom ? b - height : t + (b - t - height) / 2;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ') continue;
        if (!GlyphAt(screen, strip, first, cell, key, text[i], x + cell * static_cast<int>(i), y)) return false;
    }
    return true;
}

}  // namespace gui_test
