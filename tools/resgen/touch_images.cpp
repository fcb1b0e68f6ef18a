/*
 * Paints the touch calibration pictures as 24-bit BMPs: a title bar, a pointer and five two-line
 * messages, each written as soon as it is drawn. Text goes through one path, where a mask is
 * fitted to the available width, centred across the picture and painted in one colour. The folders
 * are made first, and the first picture that cannot be drawn or written ends the run with -1.
 */
#include "touch_images.h"

#include "bmp_file.h"
#include "text_mask.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace {

constexpr Rgb8 kPage = {33, 33, 33};      // RGB565 0x2104 widened
constexpr Rgb8 kTitle = {16, 56, 104};
constexpr Rgb8 kWhite = {255, 255, 255};
constexpr Rgb8 kRed = {255, 0, 0};
constexpr Rgb8 kGreen = {0, 200, 80};
constexpr Rgb8 kAmber = {255, 176, 0};

struct Message {
    const char* name;
    const char* line1;
    const char* line2;
    Rgb8 colour;
};

constexpr Message kMessages[] = {
    {"start.bmp", "Touch calibration", "Tap the screen to start", kWhite},
    {"verify.bmp", "Check the calibration", "Tap each target once more", kAmber},
    {"failure.bmp", "Calibration failed", "Tap the screen to try again", kRed},
    {"complete.bmp", "Calibration complete", "Tap to calibrate again", kGreen},
    {"retry.bmp", "Try again", "Tap the target's centre", kAmber},
};

void draw(RgbImage& img, const TextMask& m, int x0, int y0, Rgb8 colour) {
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x)
            if (m.on[size_t(y) * m.width + x] && img.inside(x0 + x, y0 + y)) img.at(x0 + x, y0 + y) = colour;
}

// The 16 pixels taken off the width leave at least 8 free on each side: a 372-wide picture gives
// the text 356. Only the horizontal place is computed; top is where the mask's first row goes.
int centred(const std::string& font, const char* text, RgbImage& img, int top, int h, Rgb8 colour) {
    TextMask m;
    if (fit_text(font, text, img.width - 16, h, m) != 0) return -1;
    draw(img, m, (img.width - m.width) / 2, top, colour);
    return 0;
}

// A ring with a cross through it, its centre at the picture's centre (25, 25).
RgbImage pointer() {
    RgbImage img(50, 50, kPage);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 50; ++x) {
            // d is the squared distance from the centre, so the radii are compared as squares and
            // no root is needed.
            int dx = x - 25, dy = y - 25, d = dx * dx + dy * dy;
            // The ring lies between radii 15 and 17 and the arms reach 22, from pixel 3 to 47 of
            // 50.
            if ((d >= 15 * 15 && d <= 17 * 17) || ((x == 25 || y == 25) && d <= 22 * 22)) img.at(x, y) = kWhite;
            // Comes after the white test, because the arms cross the centre and would otherwise
            // cover the dot.
            if (d <= 2 * 2) img.at(x, y) = kRed;
        }
    return img;
}

}  // namespace

int write_touch_images(const std::string& font_dir, const std::string& res_dir, const std::string& language) {
    // The folders are made parent first, as mkdir creates one level at a time; its result is not
    // looked at, since an existing folder also makes it fail.
    const std::string lang = res_dir + "/" + language, dir = lang + "/touch";
    ::mkdir(res_dir.c_str(), 0755);
    ::mkdir(lang.c_str(), 0755);
    ::mkdir(dir.c_str(), 0755);
    const std::string bold = font_dir + "/DejaVuSans-Bold.ttf", plain = font_dir + "/DejaVuSans.ttf";
    RgbImage title(320, 60, kTitle);
    if (centred(bold, "TOUCH CALIBRATION", title, 12, 36, kWhite) != 0 ||
        bmp_write_rgb24(dir + "/title.bmp", title) != 0)
        return -1;
    if (bmp_write_rgb24(dir + "/pointer.bmp", pointer()) != 0) return -1;
    for (const Message& m : kMessages) {
        RgbImage img(372, 100, kPage);
        // The first line's box covers rows 14 to 47 and the second's rows 58 to 83, ten rows
        // apart.
        if (centred(bold, m.line1, img, 14, 34, m.colour) != 0 || centred(plain, m.line2, img, 58, 26, kWhite) != 0) {
            std::fprintf(stderr, "resgen: cannot draw %s\n", m.name);
            return -1;
        }
        if (bmp_write_rgb24(dir + "/" + m.name, img) != 0) return -1;
    }
    return 0;
}
