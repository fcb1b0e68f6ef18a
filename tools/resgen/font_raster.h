#pragma once
// Glyphs of a TrueType font drawn as one-bit pictures through FreeType, for the glyph
// tables and the logos.

#include <string>
#include <vector>

struct GlyphBitmap {
    int width = 0;      // pixels
    int rows = 0;
    int left = 0;       // from the pen position to the first column
    int top = 0;        // from the baseline up to the first row
    int advance = 0;    // pixels to the next pen position
    std::vector<unsigned char> on;   // rows x width, 1 where the glyph is drawn
};

class CFontRaster {
public:
    CFontRaster() = default;
    ~CFontRaster();
    CFontRaster(const CFontRaster&) = delete;
    CFontRaster& operator=(const CFontRaster&) = delete;

    // 0, or -1 with a message.
    int Open(const std::string& path, int pixel_height);
    int Ascender() const;    // pixels above the baseline
    int Descender() const;   // pixels below it (positive)
    // 0, or -1 when the font has no such glyph.
    int Draw(unsigned long code, GlyphBitmap& out);

private:
    void* m_Library = nullptr;
    void* m_Face = nullptr;
};
