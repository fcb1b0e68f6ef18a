// resgen: writes the recorder's generated resources.
//   resgen watermark RES_DIR      the stamp's logo bitmaps into RES_DIR/watermark/
//   resgen glyph-tables SRC_DIR   the compiled-in glyph tables (wmk_glyph.cpp, ascii_font.cpp)
//   resgen prompts RES_DIR        the voice prompts as tones into RES_DIR/ko/wav/
//   resgen ui RES_DIR             the user interface's pictures and glyph strips into RES_DIR/ko/
//   resgen touch RES_DIR          the touch calibration page's pictures into RES_DIR/ko/touch/
// One function per family of resources; fonts come from DejaVu (RESGEN_FONT_DIR, or the
// environment variable of the same name).
#include "glyph_tables.h"
#include "prompts.h"
#include "ui_bitmaps.h"
#include "touch_images.h"
#include "watermark_logos.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s watermark RES_DIR | glyph-tables SRC_DIR | prompts RES_DIR | ui RES_DIR | touch RES_DIR\n", argv[0]);
        return 2;
    }
    const char* env = std::getenv("RESGEN_FONT_DIR");
    const std::string fonts = env && *env ? env : RESGEN_FONT_DIR;
    if (std::strcmp(argv[1], "watermark") == 0) return write_watermark_logos(fonts, argv[2]) ? 1 : 0;
    if (std::strcmp(argv[1], "ui") == 0) return write_ui_bitmaps(fonts, argv[2], "ko") ? 1 : 0;
    if (std::strcmp(argv[1], "prompts") == 0) return write_prompts(argv[2], "ko") ? 1 : 0;
    if (std::strcmp(argv[1], "touch") == 0) return write_touch_images(fonts, argv[2], "ko") ? 1 : 0;
    if (std::strcmp(argv[1], "glyph-tables") == 0) return write_glyph_tables(fonts, argv[2]) ? 1 : 0;
    std::fprintf(stderr, "resgen: unknown resource family %s\n", argv[1]);
    return 2;
}
