#pragma once
// The settings pages' own pictures, as RGB565 BMPs in the language folder: each page's title
// and its glyph strip, and the two pop-ups of the menu and the save question. A strip holds
// one cell per glyph, as wide as the page's font and as high as its size, each showing in
// white what the page's table says the glyph stands for (an option's name or a value's
// meaning) over a colour of the cell's own, so that a screen tells the cells apart.

#include <string>

struct UiSettingsStrip {
    const char* folder;          // the page's folder: FOLDER/itemfont.bmp, FOLDER/title.bmp
    int width;                   // of one cell
    int height;                  // the font's size
    const char* const* glyphs;   // what each cell shows, from 'A' on
    int count;
};

extern const UiSettingsStrip kUiSettingsStrips[];
extern const int kUiSettingsStripCount;

// Writes one strip as FOLDER/itemfont.bmp under dir. 0, or -1 with a message.
int ui_write_settings_strip(const std::string& font, const std::string& dir, const UiSettingsStrip& strip);

// Writes every page's strip and title and the pages' pop-ups under dir (the language
// folder), with the text drawn from font. 0, or -1 with a message.
int write_settings_bitmaps(const std::string& font, const std::string& dir);
