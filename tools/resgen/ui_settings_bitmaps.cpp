/*
 * Makes each settings page's glyph strip and title, then the two pop-ups. A strip cell shows a
 * short text in white over a face colour hashed from the strip's name and the cell's index. Strips
 * are drawn here, while titles and pop-ups go through the shared picture writer. The strip writer
 * is also exported for other pages that have tables of the same shape.
 */
#include "ui_settings_bitmaps.h"

#include "bmp_file.h"
#include "text_mask.h"
#include "ui_bitmaps.h"

#include <cstdio>

namespace {
constexpr uint16_t kWhite = 0xFFFF;

#define GLYPHS(name, ...) const char* const name[] = {__VA_ARGS__}
GLYPHS(kSystem, "LONG FILE", "DISPLAY", "PARKING", "SENSITIVITY", "WI-FI", "DATE TIME");
GLYPHS(kDisplay, "LCD", "LED", "TOUCH", "1 MIN", "3 MIN", "CLOCK", "ALWAYS ON", "NORMAL", "SLOW", "OFF",
       "CALIBRATE");
// A text's place in the list is its glyph, counted from 'A', so inserting one shifts all that
// follow. The levels "1" to "5" appear twice on purpose of position: 'D' to 'H' and again 'J' to
// 'N', with "OFF" at 'I' between them.
GLYPHS(kSens, "PARKING", "DRIVING", "MOTION", "1", "2", "3", "4", "5", "OFF", "1", "2", "3", "4", "5");
GLYPHS(kSound, "VOLUME", "KEY CLICK", "EVENT", "MUTE", "1", "2", "3", "4", "OFF", "ON", "OFF", "ON");
GLYPHS(kCamera, "CAMERA", "FRAME RATE", "QUALITY");
GLYPHS(kCameraFps, "FRONT", "REAR", "15 FPS", "25 FPS", "27 FPS", "29 FPS", "30 FPS");
GLYPHS(kCameraQ, "FRONT", "REAR", "TUNING", "PICTURE");
GLYPHS(kCameraIsp, "MODE NUM", "MODE PRO", "MODE NIGHT", "MODE SD", "NIGHT VISION", "(NIGHT VISION)", "SD",
       "NUM", "PRO", "NIGHT", "OFF", "ON", "(OFF)", "(ON)");
GLYPHS(kCameraCif, "BRIGHTNESS", "MIRROR", "DARK", "NORMAL", "BRIGHT", "OFF", "ON");
GLYPHS(kCameraUvc, "BRIGHT", "NIGHT", "SHARP", "VISION", "LOW", "MID", "HIGH", "OFF", "ON");
GLYPHS(kQel, "LONG FILE", "1 MIN", "10 MIN");
#undef GLYPHS

#define STRIP(folder, width, height, glyphs) {folder, width, height, glyphs, int(sizeof glyphs / sizeof glyphs[0])}

const UiPicture kPopups[] = {
    {"msgbox/save_set.bmp", 318, 230, 1},
    {"msgbox/sd_loading.bmp", 318, 230, 1},
};

// Any text that does not fit fails the whole strip before anything is written, so no partly drawn
// file is left by this call.
int WriteStrip(const std::string& font, const std::string& dir, const UiSettingsStrip& strip) {
    const std::string name = std::string(strip.folder) + "/itemfont.bmp";
    Rgb565Image img(strip.width * strip.count, strip.height, 0);
    for (int i = 0; i < strip.count; ++i) {
        // Seeded with the index as well as the name, so cells with equal texts still get seeds of
        // their own.
        const uint16_t face = ui_face_colour(name, i);
        for (int y = 0; y < strip.height; ++y)
            for (int x = 0; x < strip.width; ++x) img.at(i * strip.width + x, y) = face;
        TextMask mask;
        // Taking 4 off each dimension leaves a border of 2 pixels all round: a 160 x 111 cell
        // offers 156 x 107.
        if (fit_line(font, strip.glyphs[i], strip.width - 4, strip.height - 4, mask) != 0) {
            std::fprintf(stderr, "resgen: glyph %c of %s does not fit\n", 'A' + i, name.c_str());
            return -1;
        }
        const int x0 = i * strip.width + (strip.width - mask.width) / 2, y0 = (strip.height - mask.height) / 2;
        // There is no bounds test here: the loop relies on fit_line having kept the mask within
        // the cell.
        for (int y = 0; y < mask.height; ++y)
            for (int x = 0; x < mask.width; ++x)
                if (mask.on[size_t(y) * mask.width + x]) img.at(x0 + x, y0 + y) = kWhite;
    }
    return ui_make_dirs(dir + "/" + name) == 0 && bmp_write_rgb565(dir + "/" + name, img) == 0 ? 0 : -1;
}
}  // namespace

const UiSettingsStrip kUiSettingsStrips[] = {
    STRIP("system", 160, 111, kSystem),       STRIP("display", 160, 111, kDisplay),
    STRIP("sens", 160, 111, kSens),           STRIP("sound", 160, 111, kSound),
    STRIP("camera", 160, 111, kCamera),       STRIP("camerafps", 160, 111, kCameraFps),
    STRIP("cameraq", 160, 111, kCameraQ),     STRIP("cameraisp", 160, 111, kCameraIsp),
    STRIP("cameracif", 160, 111, kCameraCif), STRIP("camerauvc", 120, 74, kCameraUvc),
    STRIP("qel", 160, 111, kQel),
};
const int kUiSettingsStripCount = sizeof kUiSettingsStrips / sizeof kUiSettingsStrips[0];

int ui_write_settings_strip(const std::string& font, const std::string& dir, const UiSettingsStrip& strip) {
    return WriteStrip(font, dir, strip);
}

int write_settings_bitmaps(const std::string& font, const std::string& dir) {
    for (const UiSettingsStrip& strip : kUiSettingsStrips) {
        if (WriteStrip(font, dir, strip) != 0) return -1;
        const std::string title = std::string(strip.folder) + "/title.bmp";
        // UiPicture holds only a pointer to the name, so title has to be a named string that lives
        // until the call returns.
        if (ui_write_picture(font, dir, {title.c_str(), 320, 60, 1}) != 0) return -1;
    }
    for (const UiPicture& pic : kPopups)
        if (ui_write_picture(font, dir, pic) != 0) return -1;
    return 0;
}
