#pragma once
// A bitmap device font: strips of equal-width glyph cells copied from glyph bitmaps, each strip
// covering a run of character codes from its first character. The kit keeps every live device
// font in a list so that logical fonts find theirs by family.

#include "minigui/gdi.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct _DEVFONT {
    struct CStrip {
        unsigned first = 0;
        int count = 0;
        int width = 0;
        int height = 0;
        std::vector<uint16_t> pixels;   // count * width wide
        bool keyed = false;
        uint16_t key = 0;
        bool blended = false;
        uint8_t alpha = 255;
    };
    std::string name;
    std::string family;     // the second field of the name
    std::string charset;    // the last field
    int height = 0;
    std::vector<CStrip> strips;

    const CStrip* StripOf(unsigned ch) const;
    int Advance(unsigned ch) const;
};

class CBitmapFonts {
public:
    static CBitmapFonts& Get();
    DEVFONT* Create(const char* name, const BITMAP* bmp, const char* start, int count, int width);
    bool Add(DEVFONT* font, const BITMAP* bmp, const char* start, int count, int width);
    void Destroy(DEVFONT* font);
    // The newest live font of that family (case-insensitive), or null.
    DEVFONT* FindFamily(const std::string& family);
    bool Alive(const DEVFONT* font);
    void Clear();

private:
    CBitmapFonts() = default;
    std::mutex m_Lock;
    std::vector<DEVFONT*> m_Fonts;
};
