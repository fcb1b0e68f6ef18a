// The kit's font calls: bitmap device fonts and logical fonts over them or the system font.

#include "kit/BitmapFont.h"
#include "kit/DeviceContext.h"
#include "minigui/gdi.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace {

// Wraps the bitmap font store and manages logical fonts. Fonts from the create calls are recorded
// in a set behind this mutex, and DestroyLogFont frees only pointers it finds there. The system
// font is made on first use and kept out of the set, so it can't be destroyed that way. A device
// context stores a bare pointer to its font, where null stands for the system font.
std::mutex g_LogFonts;
// The set is never freed, so it stays usable while static objects are being destroyed. Callers
// hold g_LogFonts.
std::set<PLOGFONT>& LiveLogFonts() {
    static auto* live = new std::set<PLOGFONT>();
    return *live;
}

void CopyField(char* out, const char* in) {
    snprintf(out, LEN_FONT_NAME + 1, "%s", in ? in : "");
}

}  // namespace

DEVFONT* CreateBMPDevFont(const char* dev_font_name, const BITMAP* glyph_bmp,
                          const char* start_mchar, int nr_glyphs, int glyph_width) {
    return CBitmapFonts::Get().Create(dev_font_name, glyph_bmp, start_mchar, nr_glyphs, glyph_width);
}

BOOL AddGlyphsToBMPFont(DEVFONT* dev_font, const BITMAP* glyph_bmp, const char* start_mchar,
                        int nr_glyphs, int glyph_width) {
    return CBitmapFonts::Get().Add(dev_font, glyph_bmp, start_mchar, nr_glyphs, glyph_width) ? TRUE : FALSE;
}

void DestroyBMPFont(DEVFONT* dev_font) {
    if (dev_font) CBitmapFonts::Get().Destroy(dev_font);
}

// The text belongs to the font, so the pointer must not be used after the font is destroyed.
const char* DEVFONT_Name(const DEVFONT* dev_font) {
    return dev_font && CBitmapFonts::Get().Alive(dev_font) ? dev_font->name.c_str() : "";
}

PLOGFONT CreateLogFont(const char* type, const char* family, const char* charset, char weight,
                       char slant, char flip, char other, char underline, char struckout,
                       int size, int rotation) {
    if (!type || !family) return nullptr;
    PLOGFONT f = new LOGFONT();
    memset(f, 0, sizeof *f);
    CopyField(f->type, type);
    CopyField(f->family, family);
    CopyField(f->charset, charset ? charset : "ISO8859-1");
    // One character per attribute, in this fixed order. A zero among them would end the style
    // string early.
    const char style[] = {weight, slant, flip, other, underline, struckout, '\0'};
    snprintf(f->style, sizeof f->style, "%s", style);
    f->size = size > 0 ? size : 12;
    f->rotation = rotation;
    // Other types keep the null device font left by memset.
    if (strcmp(type, "bmp") == 0) f->sbc_devfont = CBitmapFonts::Get().FindFamily(family);
    std::lock_guard<std::mutex> held(g_LogFonts);
    LiveLogFonts().insert(f);
    return f;
}

PLOGFONT CreateLogFontByName(const char* font_name) {
    if (!font_name) return nullptr;
    char type[32], family[32], style[16], width[16], size[16], charset[32];
    // Each field stops at a dash and its width leaves room for the terminator.
    // "ttf-arial-rrncnn-8-16-GB2312" gives style "rrncnn" and size 16; the width field is read but
    // not passed on.
    if (sscanf(font_name, "%31[^-]-%31[^-]-%15[^-]-%15[^-]-%15[^-]-%31s", type, family, style,
               width, size, charset) != 6 || strlen(style) < 6)
        return nullptr;
    return CreateLogFont(type, family, charset, style[0], style[1], style[2], style[3], style[4],
                         style[5], atoi(size), 0);
}

void DestroyLogFont(PLOGFONT log_font) {
    if (!log_font) return;
    {
        std::lock_guard<std::mutex> held(g_LogFonts);
        // Erasing decides who owns the pointer, so of two threads destroying one font just one
        // reaches the delete.
        if (!LiveLogFonts().erase(log_font)) return;   // not ours, or already gone
    }
    delete log_font;
}

PLOGFONT GetSystemFont(int) {
    static PLOGFONT system = [] {
        PLOGFONT f = new LOGFONT();
        memset(f, 0, sizeof *f);
        CopyField(f->type, "ttf");
        CopyField(f->family, "DejaVuSans");
        CopyField(f->charset, "ISO8859-1");
        snprintf(f->style, sizeof f->style, "rrncnn");
        f->size = 14;
        return f;
    }();
    return system;
}

// Returns the font in use until now so the caller can put it back. Passing null goes back to the
// system font.
PLOGFONT SelectFont(HDC hdc, PLOGFONT log_font) {
    CDeviceContext* dc = CDeviceContext::Find(hdc);
    if (!dc) return nullptr;
    PLOGFONT old = dc->font ? dc->font : GetSystemFont(SYSLOGFONT_DEFAULT);
    dc->font = log_font;
    return old;
}

PLOGFONT GetCurFont(HDC hdc) {
    CDeviceContext* dc = CDeviceContext::Find(hdc);
    if (!dc) return nullptr;
    return dc->font ? dc->font : GetSystemFont(SYSLOGFONT_DEFAULT);
}
