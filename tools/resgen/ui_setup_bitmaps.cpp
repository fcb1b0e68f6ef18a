/*
 * Makes the pictures of the time, parking, Wi-Fi, information and SD card pages, along with a few
 * message boxes. Tables describe text cells, character strips and plain pictures; the first kind
 * is drawn here and the other two go to the shared writers. The seven storage presets are drawn as
 * bar charts from a table of percentages. All of it stops at the first failure.
 */
#include "ui_setup_bitmaps.h"

#include "bmp_file.h"
#include "text_mask.h"
#include "ui_bitmaps.h"

#include <cstdio>
#include <string>

namespace {
constexpr uint16_t kWhite = 0xFFFF;
// Lies outside the RGB565 range of 0 to 0xFFFF, so it cannot be mistaken for a real colour; this
// is why Cells keeps its background as an int.
constexpr int kFaceEach = -1;            // every cell a colour of its own
constexpr uint16_t kSdcardKey = 0x18E4;  // the SD card page's strip is keyed on it

#define CELLS(name, ...) const char* const name[] = {__VA_ARGS__}
// The UTC field: ten digits, then the label glyphs ':' ';' '<' '?' and the two sign glyphs,
// '=' for positive offsets and '>' for the others.
CELLS(kUtc, "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "U", "T", "C", "+", "-", "");
// The parking page, 'A' to 'V': the four labels, the rear camera's three values, the six
// cut-off levels of the supply monitor and none, the six time-outs, the two recording modes.
CELLS(kPark12, "REAR CAM", "LOW VOLT", "PARK TIME", "TIME-LAPSE", "BOTH", "NO REAR", "OFF", "11.6 V", "11.8 V",
      "12.0 V", "12.2 V", "12.3 V", "12.4 V", "NONE", "6 H", "12 H", "24 H", "48 H", "60 H", "NONE", "NORMAL",
      "TIME-LAPSE");
// Lines up cell for cell with kPark12, so one glyph has the same role in both strips: 'H' is the
// lowest cut-off level, 11.6 V there and 23.2 V here. A change of order in one needs the same
// change in the other.
CELLS(kPark24, "REAR CAM", "LOW VOLT", "PARK TIME", "TIME-LAPSE", "BOTH", "NO REAR", "OFF", "23.2 V", "23.6 V",
      "24.0 V", "24.4 V", "24.5 V", "24.6 V", "NONE", "6 H", "12 H", "24 H", "48 H", "60 H", "NONE", "NORMAL",
      "TIME-LAPSE");
CELLS(kWifi, "WI-FI", "PASSWORD", "OFF", "ON", "RESET");
// The empty fourth text holds its place, so the cells after it keep their positions.
CELLS(kInfo, "VERSION", "FACTORY", "LANGUAGE", "", "RESET", "KOREAN", "ENGLISH");
CELLS(kSdcard, "1", "2", "3", "4", "5", "6", "7");
#undef CELLS

struct Cells {
    const char* name;
    int width, height;
    const char* const* texts;
    int count;
    int background;   // kFaceEach or an RGB565 colour
};
// Takes the count from sizeof, so texts has to be an array: kUtc gives 16 cells and a strip 16 *
// 19 = 304 pixels wide.
#define STRIP(name, w, h, texts, bg) {name, w, h, texts, int(sizeof texts / sizeof texts[0]), bg}
const Cells kStrips[] = {
    STRIP("time/itemfont.bmp", 19, 21, kUtc, 0x0000),
    STRIP("park/itemfont_12v.bmp", 120, 111, kPark12, kFaceEach),
    STRIP("park/itemfont_24v.bmp", 120, 111, kPark24, kFaceEach),
    STRIP("wifi/itemfont.bmp", 160, 111, kWifi, kFaceEach),
    STRIP("info/itemfont.bmp", 120, 74, kInfo, kFaceEach),
    STRIP("sdcard/itemfont.bmp", 60, 40, kSdcard, kSdcardKey),
};
#undef STRIP

const UiGlyphStrip kCharStrips[] = {
    {"time/ascii.bmp", 0x0000, ' ', 95, 19, 21},
    {"info/number.bmp", 0x0000, '.', 12, 18, 21},
};

const UiPicture kPictures[] = {
    {"time/background.bmp", 480, 320, 1},
    {"time/up.bmp", 156, 88, 2},
    {"time/down.bmp", 156, 88, 2},
    {"time/utc.bmp", 344, 48, 2},
    {"time/year.bmp", 82, 48, 2},
    {"time/title.bmp", 320, 60, 1},
    {"park/title.bmp", 320, 60, 1},
    {"wifi/title.bmp", 320, 60, 1},
    {"info/title.bmp", 320, 60, 1},
    {"sdcard/title.bmp", 320, 60, 1},
    {"sdcard/bar.bmp", 360, 4, 1},
    {"sdcard/format.bmp", 120, 520, 2},
    {"msgbox/park_mode_set.bmp", 318, 230, 1},
    {"msgbox/factory.bmp", 318, 230, 1},
    {"msgbox/sdcard_ratio.bmp", 318, 230, 1},
    {"msgbox/lang_reboot.bmp", 480, 320, 1},
};

// The storage presets' shares: drive, motion, time-lapse, event.
constexpr int kPresets[7][4] = {
    {50, 40, 0, 10}, {80, 5, 0, 15}, {40, 40, 0, 20}, {20, 60, 0, 20},
    {50, 0, 40, 10}, {40, 0, 40, 20}, {20, 0, 60, 20},
};
// In the column order of kPresets, whose rows each add up to 100. The names also seed the bar
// colours, so changing one recolours its bars.
const char* const kShareNames[4] = {"DRIVE", "MOTION", "TIME-LAPSE", "EVENT"};

void DrawText(Rgb565Image& img, const TextMask& mask, int x0, int y0) {
    for (int y = 0; y < mask.height; ++y)
        for (int x = 0; x < mask.width; ++x)
            if (mask.on[size_t(y) * mask.width + x] && img.inside(x0 + x, y0 + y)) img.at(x0 + x, y0 + y) = kWhite;
}

int Write(const std::string& dir, const std::string& name, const Rgb565Image& img) {
    const std::string path = dir + "/" + name;
    ui_make_dirs(path);
    return bmp_write_rgb565(path, img);
}

// Draws the strip in memory and saves it only when every cell has fitted.
int WriteCells(const std::string& font, const std::string& dir, const Cells& strip) {
    Rgb565Image img(strip.width * strip.count, strip.height, 0);
    for (int i = 0; i < strip.count; ++i) {
        // The cell index seeds the face when each cell has a colour of its own; otherwise all
        // cells share the given background.
        const uint16_t bg = strip.background == kFaceEach ? ui_face_colour(strip.name, i)
                                                         : static_cast<uint16_t>(strip.background);
        for (int y = 0; y < strip.height; ++y)
            for (int x = 0; x < strip.width; ++x) img.at(i * strip.width + x, y) = bg;
        // An empty text is a blank cell, not a failure: it keeps its background and skips the
        // fitting.
        if (!strip.texts[i][0]) continue;
        TextMask mask;
        // Narrow cells give all their room to the character: the 19 x 21 time cells are used
        // whole, while a 60 x 40 cell offers 56 x 36.
        const int margin = strip.width > 30 ? 4 : 0;
        if (fit_line(font, strip.texts[i], strip.width - margin, strip.height - margin, mask) != 0) {
            std::fprintf(stderr, "resgen: cell %d of %s does not fit\n", i, strip.name);
            return -1;
        }
        DrawText(img, mask, i * strip.width + (strip.width - mask.width) / 2, (strip.height - mask.height) / 2);
    }
    return Write(dir, strip.name, img);
}

// A preset's picture: one bar per share, as long as its share of the width, with its name and
// percentage, over the picture's own colour.
int WritePreset(const std::string& font, const std::string& dir, int preset) {
    // Presets count from 0 in the table but from 1 in the file names: preset 0 is sdcard/bg1.bmp.
    const std::string name = "sdcard/bg" + std::to_string(preset + 1) + ".bmp";
    Rgb565Image img(360, 260, ui_face_colour(name, 0));
    // Each row of 60 holds a text box from 2 to 27 and a bar from 30 to 51. The fourth row starts
    // at 192, so its bar ends at 243, inside the 260 rows; a full bar would end at column 349 of
    // 360.
    constexpr int kRowH = 60, kTop = 12, kBarH = 22, kLeft = 10, kFull = 340;
    for (int s = 0; s < 4; ++s) {
        const int top = kTop + s * kRowH;
        // The share's name joins the seed, giving "sdcard/bg1.bmp#DRIVE#1" for the first bar,
        // apart from the background's "sdcard/bg1.bmp#0".
        const uint16_t bar = ui_face_colour(name + "#" + kShareNames[s], 1);
        // Multiplied before dividing, as integer division of the share by 100 first would give 0:
        // 40 percent is 136 pixels and 5 percent is 17. A share of 0 draws no bar but still gets
        // its text.
        const int length = kFull * kPresets[preset][s] / 100;
        for (int y = top + 30; y < top + 30 + kBarH; ++y)
            for (int x = kLeft; x < kLeft + length; ++x) img.at(x, y) = bar;
        char text[32];
        std::snprintf(text, sizeof text, "%s %d%%", kShareNames[s], kPresets[preset][s]);
        TextMask mask;
        if (fit_line(font, text, kFull, 26, mask) != 0) return -1;
        DrawText(img, mask, kLeft, top + 2);
    }
    return Write(dir, name, img);
}
}  // namespace

int write_setup_bitmaps(const std::string& font, const std::string& dir) {
    for (const Cells& strip : kStrips)
        if (WriteCells(font, dir, strip) != 0) return -1;
    for (const UiGlyphStrip& strip : kCharStrips)
        if (ui_write_strip(font, dir, strip) != 0) return -1;
    for (const UiPicture& pic : kPictures)
        if (ui_write_picture(font, dir, pic) != 0) return -1;
    // The 7 matches the rows of kPresets, which WritePreset indexes without a check.
    for (int preset = 0; preset < 7; ++preset)
        if (WritePreset(font, dir, preset) != 0) return -1;
    return 0;
}
