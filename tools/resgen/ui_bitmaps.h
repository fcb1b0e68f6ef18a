#pragma once
// The user interface's pictures, as RGB565 BMPs in the language folder: the desktop's skins
// and overlays, the message box's buttons and backgrounds, the settings pages' common skins
// and the menu's icons, and the bitmap fonts' glyph strips.
// Each picture shows its own name over a colour of its own, never one of the colour keys
// (0x2124, 0x2945, 0x2926, black): a snapshot tells which picture is on the screen. A skin
// of several states stacks them in equal parts of different colours (two-state skins: upper
// normal, lower pushed). A glyph strip holds one cell per character, drawn in white from
// DejaVu on its strip's key colour.

#include <cstdint>
#include <string>

struct UiPicture {
    const char* name;   // relative to the language folder
    int width;
    int height;
    int parts;          // stacked states, 1 for a plain picture
};

struct UiGlyphStrip {
    const char* name;
    unsigned key;       // RGB565 key colour of the strip (the cells' background)
    char first;         // the first character
    int count;
    int width;          // of one cell
    int height;
};

extern const UiPicture kUiPictures[];
extern const int kUiPictureCount;
extern const UiGlyphStrip kUiGlyphStrips[];
extern const int kUiGlyphStripCount;

struct Rgb565Image;

// The writers' pieces that the other picture families share: a picture's face colour for a
// state, its label centred in a band, a strip of glyph cells, the folders of a path, one
// picture written under dir.
uint16_t ui_face_colour(const std::string& name, int part);
void ui_label(Rgb565Image& img, const std::string& font, const std::string& text, int top, int height);
int ui_write_strip(const std::string& font, const std::string& dir, const UiGlyphStrip& strip);
int ui_make_dirs(const std::string& path);
int ui_write_picture(const std::string& font, const std::string& dir, const UiPicture& pic);

// Writes every picture and strip under res_dir/LANG/. 0, or -1 with a message.
int write_ui_bitmaps(const std::string& font_dir, const std::string& res_dir, const std::string& language);
