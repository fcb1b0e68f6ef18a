#pragma once
// The kit's system font: DejaVu Sans rendered by FreeType into 8-bit coverage masks, cached
// per size and character. Without the font file text still measures (a fixed advance) but
// draws nothing.

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

class CSystemFace {
public:
    struct CGlyph {
        int advance = 0;
        int left = 0;        // bearing from the pen position
        int top = 0;         // from the top of the line
        int width = 0;
        int height = 0;
        std::vector<uint8_t> coverage;
    };

    static CSystemFace& Get();
    CSystemFace(const CSystemFace&) = delete;
    CSystemFace& operator=(const CSystemFace&) = delete;

    int LineHeight(int size);
    // A copy of the glyph (callers draw without holding the face's lock).
    CGlyph Glyph(int size, unsigned ch);

private:
    CSystemFace();
    bool Load();
    std::mutex m_Lock;
    void* m_Library = nullptr;
    void* m_Face = nullptr;
    bool m_Tried = false;
    std::map<std::pair<int, unsigned>, CGlyph> m_Cache;
};
