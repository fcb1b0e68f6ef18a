/*
 * Lists the cell texts, sizes and file names of four pages' strips and pictures and hands them to
 * the shared writers, which choose the colours and draw the labels. Two plain coloured lines are
 * the exception and are filled here. Strips come first, then pictures, then lines, and the first
 * failure stops the run with the files already written left in place.
 */
#include "ui_adas_bitmaps.h"

#include "bmp_file.h"
#include "ui_bitmaps.h"
#include "ui_settings_bitmaps.h"

#include <cstdint>

namespace {
#define GLYPHS(name, ...) const char* const name[] = {__VA_ARGS__}
// The order is the cell order, counted from 'A': "BASIC" is 'A' and "TYPE 3" is 'H'. The two ">"
// cells are separate glyphs, each with a face colour seeded by its own index.
GLYPHS(kHub, "BASIC", "SPECIAL", "VEHICLE", ">", ">", "TYPE 1", "TYPE 2", "TYPE 3");
GLYPHS(kBasic, "ADAS", "LDWS", "FCWS", "FVDW", "(LDWS)", "(FCWS)", "(FVDW)", "ON", "OFF", "(ON)", "(OFF)");
GLYPHS(kSpecial, "SPEED", "FCWS SPD", "HORIZON", "SOUND", "50 KM/H", "60 KM/H", "70 KM/H", "-", ">", "VOL 1",
       "VOL 2", "VOL 3", "VOL 4");
GLYPHS(kFactory, "VERSION", "TOUCH", "GSENSOR", "VOLTAGE", "SOUND", "GPS", "FFOCUS", "RFOCUS", "UFOCUS");
#undef GLYPHS

// The count comes from sizeof, so glyphs has to name an array, not a pointer; kHub gives 8.
#define STRIP(folder, width, height, glyphs) {folder, width, height, glyphs, int(sizeof glyphs / sizeof glyphs[0])}
const UiSettingsStrip kStrips[] = {
    STRIP("adas", 160, 111, kHub),
    STRIP("adas_b", 120, 74, kBasic),
    STRIP("adas_s", 120, 74, kSpecial),
    STRIP("manufacture", 120, 74, kFactory),
};
#undef STRIP

const UiPicture kPictures[] = {
    {"adas/title.bmp", 320, 60, 1},
    {"adas_b/title.bmp", 320, 60, 1},
    {"adas_s/title.bmp", 320, 60, 1},
    {"calib/down.bmp", 60, 120, 2},
    {"calib/up.bmp", 60, 120, 2},
    {"calib/menu.bmp", 80, 120, 2},
    {"calib/exit.bmp", 80, 120, 2},
    {"calib/save.bmp", 80, 120, 2},
    {"calib/title.bmp", 240, 60, 1},
    {"calib/message.bmp", 417, 24, 1},
    {"manufacture/one.bmp", 80, 120, 2},
    {"manufacture/two.bmp", 80, 120, 2},
    {"manufacture/three.bmp", 80, 120, 2},
    {"manufacture/focus.bmp", 80, 120, 2},
    {"manufacture/capture.bmp", 318, 230, 1},
    {"manufacture/play.bmp", 318, 230, 1},
};

// The calibration lines are too thin for a label: each is one colour that stands out over a
// road picture, the top line yellow and the movable bottom line red.
struct Line {
    const char* name;
    uint16_t colour;
};
constexpr Line kLines[] = {{"calib/horizon.bmp", 0xFFE0}, {"calib/line.bmp", 0xF800}};
constexpr int kLineWidth = 420;
// With 4 rows the shared label code would have no room after its margins, so the picture writer
// would leave just a hashed colour here.
constexpr int kLineHeight = 4;

// The image is filled by its constructor, so nothing is drawn afterwards. ui_make_dirs returns 0
// in every case, which leaves the BMP write to decide the result.
int WriteLine(const std::string& dir, const Line& line) {
    Rgb565Image img(kLineWidth, kLineHeight, line.colour);
    const std::string path = dir + "/" + line.name;
    return ui_make_dirs(path) == 0 && bmp_write_rgb565(path, img) == 0 ? 0 : -1;
}
}  // namespace

int write_adas_bitmaps(const std::string& font, const std::string& dir) {
    for (const UiSettingsStrip& strip : kStrips)
        if (ui_write_settings_strip(font, dir, strip) != 0) return -1;
    for (const UiPicture& pic : kPictures)
        if (ui_write_picture(font, dir, pic) != 0) return -1;
    for (const Line& line : kLines)
        if (WriteLine(dir, line) != 0) return -1;
    return 0;
}
