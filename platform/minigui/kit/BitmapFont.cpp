/*
 * Copies glyph cells out of 16-bit bitmaps into strips owned by a font, and keeps the fonts in one
 * locked list. Creation makes a font with its first strip, and further strips can be added to
 * cover other character ranges. Drawing code asks the font for the strip and advance of a
 * character. The list owns the fonts, so callers hold plain pointers that are valid only until the
 * font is destroyed or the list cleared.
 */
#include "kit/BitmapFont.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

std::string Lower(std::string s) {
    // tolower is undefined for negative values, which a plain char above 127 can be.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Keeps empty fields, so positions stay fixed: "a--b" gives "a", "" and "b". A name without a dash
// gives one field, so the result is never empty.
std::vector<std::string> Fields(const std::string& name) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t dash = name.find('-', start);
        out.push_back(name.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
        if (dash == std::string::npos) break;
        start = dash + 1;
    }
    return out;
}

// May leave *s partly filled when it returns false, so callers discard it. The cells lie side by
// side in one row: 95 glyphs of width 8 need a bitmap at least 760 pixels wide.
bool MakeStrip(const BITMAP* bmp, const char* start, int count, int width, _DEVFONT::CStrip* s) {
    if (!bmp || !bmp->bmBits || !start || count <= 0 || width <= 0) return false;
    if (bmp->bmBytesPerPixel != 2 || bmp->bmHeight == 0) return false;
    // The product is taken in 64 bits so that large arguments cannot overflow and pass the test.
    if (static_cast<uint64_t>(count) * width > bmp->bmWidth) return false;
    s->first = static_cast<unsigned char>(start[0]);
    // Keeps the strip within single-byte codes: starting at 32, at most 224 glyphs fit.
    if (s->first + count > 256) return false;
    s->count = count;
    s->width = width;
    s->height = static_cast<int>(bmp->bmHeight);
    int w = count * width;
    s->pixels.resize(static_cast<size_t>(w) * s->height);
    for (int y = 0; y < s->height; ++y) {
        const uint8_t* row = bmp->bmBits + static_cast<size_t>(y) * bmp->bmPitch;
        for (int x = 0; x < w; ++x)
            s->pixels[static_cast<size_t>(y) * w + x] =
                static_cast<uint16_t>(row[x * 2] | (row[x * 2 + 1] << 8));
    }
    s->keyed = (bmp->bmType & BMP_TYPE_COLORKEY) != 0;
    s->key = static_cast<uint16_t>(bmp->bmColorKey);
    s->blended = (bmp->bmType & BMP_TYPE_ALPHACHANNEL) != 0;
    s->alpha = bmp->bmAlpha;
    return true;
}

}  // namespace

// Where strips overlap, the one added first wins.
const _DEVFONT::CStrip* _DEVFONT::StripOf(unsigned ch) const {
    for (const CStrip& s : strips)
        if (ch >= s.first && ch < s.first + static_cast<unsigned>(s.count)) return &s;
    return nullptr;
}

int _DEVFONT::Advance(unsigned ch) const {
    const CStrip* s = StripOf(ch);
    if (s) return s->width;
    return strips.empty() ? 0 : strips.front().width;   // an absent glyph keeps its cell
}

CBitmapFonts& CBitmapFonts::Get() {
    // Never deleted, so it stays usable while other static objects are being destroyed at exit.
    static CBitmapFonts* fonts = new CBitmapFonts();
    return *fonts;
}

DEVFONT* CBitmapFonts::Create(const char* name, const BITMAP* bmp, const char* start, int count,
                              int width) {
    if (!name) return nullptr;
    _DEVFONT::CStrip strip;
    if (!MakeStrip(bmp, start, count, width, &strip)) return nullptr;
    DEVFONT* font = new DEVFONT();
    // Cut before splitting, so the family comes from the stored, possibly shortened name.
    font->name = std::string(name).substr(0, LEN_DEVFONT_NAME);
    std::vector<std::string> f = Fields(font->name);
    font->family = f.size() > 1 ? f[1] : font->name;
    font->charset = f.size() > 5 ? f.back() : "ISO8859-1";
    font->height = strip.height;
    font->strips.push_back(std::move(strip));
    std::lock_guard<std::mutex> held(m_Lock);
    m_Fonts.push_back(font);
    return font;
}

bool CBitmapFonts::Add(DEVFONT* font, const BITMAP* bmp, const char* start, int count, int width) {
    if (!Alive(font)) return false;
    _DEVFONT::CStrip strip;
    if (!MakeStrip(bmp, start, count, width, &strip)) return false;
    std::lock_guard<std::mutex> held(m_Lock);
    // The tallest strip sets the font's height; shorter strips keep their own.
    font->height = std::max(font->height, strip.height);
    font->strips.push_back(std::move(strip));
    return true;
}

// A pointer not in the list, such as one already destroyed, is ignored; it is compared but not
// followed.
void CBitmapFonts::Destroy(DEVFONT* font) {
    std::lock_guard<std::mutex> held(m_Lock);
    auto it = std::find(m_Fonts.begin(), m_Fonts.end(), font);
    if (it == m_Fonts.end()) return;
    m_Fonts.erase(it);
    delete font;
}

DEVFONT* CBitmapFonts::FindFamily(const std::string& family) {
    std::string want = Lower(family);
    std::lock_guard<std::mutex> held(m_Lock);
    // New fonts go to the end of the list, so searching backwards finds the newest first.
    for (auto it = m_Fonts.rbegin(); it != m_Fonts.rend(); ++it)
        if (Lower((*it)->family) == want) return *it;
    return nullptr;
}

bool CBitmapFonts::Alive(const DEVFONT* font) {
    std::lock_guard<std::mutex> held(m_Lock);
    return std::find(m_Fonts.begin(), m_Fonts.end(), font) != m_Fonts.end();
}

void CBitmapFonts::Clear() {
    std::lock_guard<std::mutex> held(m_Lock);
    for (DEVFONT* f : m_Fonts) delete f;
    m_Fonts.clear();
}
