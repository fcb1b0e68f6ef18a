/*
 * Wraps one FreeType library handle and one face, and turns character codes into unpacked
 * one-byte-per-pixel glyphs. Open must succeed before the metrics or Draw are used, since they
 * dereference the face unchecked. The handles are kept as void pointers, so the header needs no
 * FreeType include.
 */
#include "font_raster.h"

#include <cstdio>

#include <ft2build.h>
#include FT_FREETYPE_H

CFontRaster::~CFontRaster() {
    // The face goes first: closing the library also destroys its faces, so the reverse order would
    // release the face twice.
    if (m_Face) FT_Done_Face(static_cast<FT_Face>(m_Face));
    if (m_Library) FT_Done_FreeType(static_cast<FT_Library>(m_Library));
}

int CFontRaster::Open(const std::string& path, int pixel_height) {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) {
        std::fprintf(stderr, "resgen: FreeType does not start\n");
        return -1;
    }
    // Stored at once, so the destructor releases the library even when a later step of Open fails.
    m_Library = lib;
    FT_Face face = nullptr;
    if (FT_New_Face(lib, path.c_str(), 0, &face) != 0) {
        std::fprintf(stderr, "resgen: cannot open the font %s\n", path.c_str());
        return -1;
    }
    m_Face = face;
    if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixel_height)) != 0) {
        std::fprintf(stderr, "resgen: %s has no size %d\n", path.c_str(), pixel_height);
        return -1;
    }
    return 0;
}

int CFontRaster::Ascender() const {
    return int(static_cast<FT_Face>(m_Face)->size->metrics.ascender >> 6);
}

int CFontRaster::Descender() const {
    // Metrics are in 1/64 pixel and the descender is negative, so the shift rounds away from the
    // baseline: -200 >> 6 is -4, returned as 4.
    return int(-(static_cast<FT_Face>(m_Face)->size->metrics.descender >> 6));
}

int CFontRaster::Draw(unsigned long code, GlyphBitmap& out) {
    FT_Face face = static_cast<FT_Face>(m_Face);
    FT_UInt index = FT_Get_Char_Index(face, code);
    // Index 0 is the font's missing-glyph box, which would otherwise be drawn in place of the
    // character.
    if (index == 0) return -1;
    if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) return -1;
    const FT_GlyphSlot g = face->glyph;
    const FT_Bitmap& bm = g->bitmap;
    out.width = int(bm.width);
    out.rows = int(bm.rows);
    out.left = g->bitmap_left;
    out.top = g->bitmap_top;
    out.advance = int(g->advance.x >> 6);
    out.on.assign(size_t(out.width) * out.rows, 0);
    for (int y = 0; y < out.rows; ++y) {
        const unsigned char* row = bm.buffer + y * bm.pitch;
        // Mono bitmaps pack 8 pixels per byte, leftmost in the top bit: x = 10 reads byte 1
        // shifted right by 5. Rows are stepped by pitch because they may carry padding.
        for (int x = 0; x < out.width; ++x)
            out.on[size_t(y) * out.width + x] = (row[x / 8] >> (7 - x % 8)) & 1;
    }
    return 0;
}
