#pragma once
// The pictures of the player and browser pages, made as the other user-interface pictures
// are (ui_bitmaps.h): each in a colour of its own with its name on it; a skin of rows gives
// every row its own shade and its row number, so a snapshot tells the rows apart.

#include "ui_bitmaps.h"

#include <string>

extern const UiPicture kUiPagePictures[];
extern const int kUiPagePictureCount;
extern const UiGlyphStrip kUiPageGlyphStrips[];
extern const int kUiPageGlyphStripCount;

// Writes one picture in its own colours, each row of a skin of rows in its own shade with its
// base name and row number. 0, or -1.
int ui_write_rows(const std::string& font, const std::string& dir, const UiPicture& pic);

// Writes the pages' pictures and glyph strips under dir (the language folder). 0, or -1.
int write_ui_page_bitmaps(const std::string& font, const std::string& dir);
