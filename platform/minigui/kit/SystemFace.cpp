/*
 * Glyph answers from the cache or, on a miss, renders the character with FreeType and stores a
 * copy of the mask. The face is opened on the first miss. One lock covers both cache and face,
 * because each rendering changes the shared face's size and glyph slot.
 */
#include "kit/SystemFace.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>

namespace {

// System fonts of the host (read-only, outside the sandbox root like the other libraries' data).
const char* const kFaces[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                              "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"};
constexpr size_t kMaxCache = 4096;

}  // namespace

CSystemFace& CSystemFace::Get() {
    static CSystemFace* face = new CSystemFace();
    return *face;
}

CSystemFace::CSystemFace() = default;

// Runs under m_Lock, held by Glyph. A failure is remembered as well, so a missing font is not
// searched for again on every glyph.
bool CSystemFace::Load() {
    if (m_Tried) return m_Face != nullptr;
    m_Tried = true;
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return false;
    const char* env = getenv("MG_SYSFONT");
    // MG_SYSFONT is tried first; when it is unset, env is null and skipped.
    for (const char* path : {env, kFaces[0], kFaces[1]}) {
        if (!path) continue;
        FT_Face face = nullptr;
        if (FT_New_Face(lib, path, 0, &face) == 0) {
            m_Library = lib;
            m_Face = face;
            return true;
        }
    }
    FT_Done_FreeType(lib);
    return false;
}

// Size 16 gives 20. The 15 for a non-positive size matches Glyph's default of 12: 12 + 3.
int CSystemFace::LineHeight(int size) {
    return size > 0 ? size + size / 4 : 15;
}

CSystemFace::CGlyph CSystemFace::Glyph(int size, unsigned ch) {
    if (size <= 0) size = 12;
    std::lock_guard<std::mutex> held(m_Lock);
    auto key = std::make_pair(size, ch);
    auto it = m_Cache.find(key);
    if (it != m_Cache.end()) return it->second;
    CGlyph g;
    // Kept when loading or rendering fails: size 16 then advances 9 pixels with an empty mask.
    g.advance = size / 2 + 1;
    if (Load()) {
        FT_Face face = static_cast<FT_Face>(m_Face);
        if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size)) == 0 &&
            FT_Load_Char(face, ch, FT_LOAD_RENDER) == 0) {
            FT_GlyphSlot slot = face->glyph;
            int ascent = static_cast<int>(face->size->metrics.ascender >> 6);
            // Centre the face's line in the kit's line height.
            int line = LineHeight(size);
            int faceHeight = static_cast<int>((face->size->metrics.ascender - face->size->metrics.descender) >> 6);
            int pad = (line - faceHeight) / 2;
            g.advance = static_cast<int>(slot->advance.x >> 6);
            g.left = slot->bitmap_left;
            g.top = pad + ascent - slot->bitmap_top;
            g.width = static_cast<int>(slot->bitmap.width);
            g.height = static_cast<int>(slot->bitmap.rows);
            g.coverage.resize(static_cast<size_t>(g.width) * g.height);
            // Copied row by row because FreeType's pitch may differ from the width and the next
            // load reuses the slot.
            for (int y = 0; y < g.height; ++y)
                for (int x = 0; x < g.width; ++x)
                    g.coverage[static_cast<size_t>(y) * g.width + x] =
                        slot->bitmap.buffer[y * slot->bitmap.pitch + x];
        }
    }
    if (m_Cache.size() >= kMaxCache) m_Cache.clear();
    m_Cache[key] = g;
    return g;
}
