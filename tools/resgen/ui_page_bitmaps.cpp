/*
 * Makes the player and browser pictures and their glyph strips, and offers the numbered-row writer
 * that the live view's pictures use too. A picture is filled and labelled band by band and then
 * saved; strips go straight to the shared strip writer. Colours and label placing come from the
 * shared ui_ functions, so these pictures follow the same rules as the rest.
 */
#include "ui_page_bitmaps.h"

#include "bmp_file.h"

namespace {
// Rows count from 0: row 2 of player/pause.bmp reads "pause 2", while the single-row
// player/play.bmp reads just "play".
std::string LabelOf(const UiPicture& pic, int part) {
    std::string base = std::string(pic.name).substr(std::string(pic.name).rfind('/') + 1);
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".bmp") == 0) base.resize(base.size() - 4);
    return pic.parts > 1 ? base + " " + std::to_string(part) : base;
}

}  // namespace

// Differs from ui_write_picture only in the label. The colours are seeded with the same name and
// part, so a picture written by both keeps its faces and gains row numbers. parts has to be at
// least 1.
int ui_write_rows(const std::string& font, const std::string& dir, const UiPicture& pic) {
    Rgb565Image img(pic.width, pic.height, 0);
    const int part_h = pic.height / pic.parts;
    for (int part = 0; part < pic.parts; ++part) {
        // The last row ends at the picture's bottom, so a height that does not divide evenly
        // leaves no unpainted rows.
        const int top = part * part_h, bottom = part + 1 == pic.parts ? pic.height : top + part_h;
        const uint16_t face = ui_face_colour(pic.name, part);
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < pic.width; ++x) img.at(x, y) = face;
        // Comes after the fill, because ui_label picks its text colour from the band's first
        // pixel.
        ui_label(img, font, LabelOf(pic, part), top, bottom - top);
    }
    const std::string path = dir + "/" + pic.name;
    ui_make_dirs(path);
    return bmp_write_rgb565(path, img);
}

const UiPicture kUiPagePictures[] = {
    // The player: six buttons of 80 x 48 a row, the status bar's background and mark.
    {"player/exit.bmp", 80, 96, 2},
    {"player/rewind.bmp", 80, 96, 2},
    {"player/pause.bmp", 80, 192, 4},
    {"player/forward.bmp", 80, 96, 2},
    {"player/keep.bmp", 80, 144, 3},
    {"player/reversal.bmp", 80, 144, 3},
    {"player/play.bmp", 80, 48, 1},
    {"player/rec.bmp", 28, 25, 1},
    {"player/topbg.bmp", 480, 25, 1},
    // The browser: tabs and bottom buttons (upper half at rest, lower pressed), the
    // sub-folder buttons, the rows and the counter.
    {"browser/all.bmp", 80, 108, 2},
    {"browser/driving.bmp", 80, 108, 2},
    {"browser/park.bmp", 80, 108, 2},
    {"browser/event.bmp", 80, 108, 2},
    {"browser/cam.bmp", 80, 108, 2},
    {"browser/keep.bmp", 80, 108, 2},
    {"browser/return.bmp", 93, 108, 2},
    {"browser/pprev.bmp", 84, 108, 2},
    {"browser/prev.bmp", 62, 108, 2},
    {"browser/next.bmp", 62, 108, 2},
    {"browser/nnext.bmp", 90, 108, 2},
    {"browser/park_all.bmp", 80, 106, 2},
    {"browser/park_motion.bmp", 80, 106, 2},
    {"browser/park_timelapse.bmp", 80, 106, 2},
    {"browser/event_all.bmp", 80, 106, 2},
    {"browser/event_drive.bmp", 80, 106, 2},
    {"browser/event_park.bmp", 80, 106, 2},
    {"browser/list.bmp", 89, 54, 1},
    {"browser/text_f.bmp", 480, 106, 2},
    {"browser/text_fr.bmp", 480, 106, 2},
    {"browser/listbg.bmp", 480, 53, 1},
    {"browser/lastP.bmp", 30, 24, 1},
};
const int kUiPagePictureCount = sizeof kUiPagePictures / sizeof kUiPagePictures[0];

// Thirteen cells from '.' end at ':', and twelve end at '9'. The two browser number strips have
// equal cells and keys and differ only in name.
const UiGlyphStrip kUiPageGlyphStrips[] = {
    {"player/font.bmp", 0x0000, '.', 13, 10, 11},
    {"browser/number_n.bmp", 0x2124, '.', 13, 15, 18},
    {"browser/number_p.bmp", 0x2124, '.', 13, 15, 18},
    {"browser/pagenumber.bmp", 0x2945, '.', 12, 14, 17},
};
const int kUiPageGlyphStripCount = sizeof kUiPageGlyphStrips / sizeof kUiPageGlyphStrips[0];

// Stops at the first failure; pictures written before it stay on disk.
int write_ui_page_bitmaps(const std::string& font, const std::string& dir) {
    for (int i = 0; i < kUiPagePictureCount; ++i)
        if (ui_write_rows(font, dir, kUiPagePictures[i]) != 0) return -1;
    for (int i = 0; i < kUiPageGlyphStripCount; ++i)
        if (ui_write_strip(font, dir, kUiPageGlyphStrips[i]) != 0) return -1;
    return 0;
}
