/*
 * Draws the user interface's placeholder pictures and glyph strips and runs the other picture
 * families in turn. A picture's face colour is hashed from its name and state, its label is drawn
 * in white or dark to suit that face, and the result is saved as RGB565. Strips instead draw white
 * characters on a fixed key colour. The drawing helpers are private to this unit, with thin ui_
 * functions passing them on to the other families. The full run has a fixed order, because one
 * family rewrites files made earlier and the stamp file has to come last.
 */
#include "ui_bitmaps.h"

#include "ui_settings_bitmaps.h"

#include "bmp_file.h"
#include "text_mask.h"
#include "ui_live_bitmaps.h"
#include "ui_page_bitmaps.h"
#include "ui_adas_bitmaps.h"
#include "ui_setup_bitmaps.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace {
constexpr uint16_t kWhite = 0xFFFF;
constexpr uint16_t kDark = 0x0841;
// Colours no picture may use as its face: the colour keys and the text colours.
constexpr uint16_t kReserved[] = {0x0000, 0x2124, 0x2945, 0x2926, kWhite, kDark};

// Compares exact RGB565 values; a face one step away from a key colour is accepted.
bool Reserved(uint16_t c) {
    for (uint16_t r : kReserved)
        if (c == r) return true;
    return false;
}

// 32-bit FNV-1a: xor the byte in, then multiply, with the unsigned product wrapping modulo 2^32.
// Reading the text as unsigned char keeps bytes above 127 from being sign-extended, so the hash is
// the same on every platform.
uint32_t Fnv(const std::string& text) {
    uint32_t h = 2166136261u;
    for (unsigned char c : text) h = (h ^ c) * 16777619u;
    return h;
}

// A colour of the picture's own, from its name and state; mid-range channels keep the label
// readable.
uint16_t FaceColour(const std::string& name, int part) {
    // The seed is the name, '#' and the state, as in "desktop/menu.bmp#1". Nothing else goes in,
    // so a picture keeps its colours from run to run until it is renamed.
    uint32_t h = Fnv(name + "#" + std::to_string(part));
    for (;;) {
        // The masks leave gaps in the bits, which bounds the sums: red and blue fall in 4..27 and
        // green in 8..55, so no channel overflows its field. The dark keys are still within reach:
        // red 4, green 9, blue 4 is 0x2124.
        unsigned r = 4 + (h & 0x17), g = 8 + ((h >> 5) & 0x2F), b = 4 + ((h >> 11) & 0x17);
        uint16_t c = static_cast<uint16_t>((r << 11) | (g << 5) | b);
        if (!Reserved(c)) return c;
        // A reserved colour is answered by stepping the hash, not by a random draw, so the retry
        // is as repeatable as the first try.
        h = h * 16777619u + 1;
    }
}

// Red and blue have 5 bits and are doubled to match green's 6. A face of red 20, green 50, blue 20
// gives 11960 + 29350 + 4560 = 45870, above 32000, so its label is dark; 4, 8, 4 gives 8000 and a
// white one.
uint16_t LabelColour(uint16_t face) {
    unsigned r = (face >> 11) & 0x1F, g = (face >> 5) & 0x3F, b = face & 0x1F;
    unsigned luma = r * 2 * 299 + g * 587 + b * 2 * 114;   // on a 0..63 scale, times 1000
    return luma > 32 * 1000 ? kDark : kWhite;
}

// Pixels off in the mask keep what is already in the image, and those falling outside it are
// dropped, so x0 and y0 may place part of the mask beyond an edge.
void DrawMask(Rgb565Image& img, const TextMask& m, int x0, int y0, uint16_t colour) {
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x)
            if (m.on[size_t(y) * m.width + x] && img.inside(x0 + x, y0 + y)) img.at(x0 + x, y0 + y) = colour;
}

// The name, or its base name where the whole does not fit; a part too small for either
// keeps its colour alone.
void Label(Rgb565Image& img, const std::string& font, const std::string& name, int top, int height) {
    // Pictures narrower than 40 pixels give up the margin to leave the text more room: the 28 x 25
    // player/rec.bmp offers its full width.
    const int margin = img.width >= 40 ? 2 : 0;
    // The cap of 40 keeps the text of a tall picture from growing with it; a full-screen 480 x 320
    // picture gets a box of 476 x 40.
    const int box_w = img.width - 2 * margin, box_h = std::min(height - 2 * margin, 40);
    // Six pixels is the smallest size the fitting tries. A picture 4 rows high has a box height of
    // 0 and stops here.
    if (box_w < 6 || box_h < 6) return;
    // Without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole name is kept.
    std::string base = name.substr(name.rfind('/') + 1);
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".bmp") == 0) base.resize(base.size() - 4);
    TextMask mask;
    // The second fit runs only when the first fails, and refills the same mask. When both fail the
    // picture stays unlabelled, which callers do not see as an error.
    if (fit_line(font, name.c_str(), box_w, box_h, mask) != 0 && fit_line(font, base.c_str(), box_w, box_h, mask) != 0)
        return;
    // The face is read back from the band's first pixel, so the band has to be filled before Label
    // is called.
    const uint16_t colour = LabelColour(img.at(0, top));
    DrawMask(img, mask, (img.width - mask.width) / 2, top + (height - mask.height) / 2, colour);
}

// Makes each folder above the last slash, outermost first: "res/en/menu/live.bmp" makes res,
// res/en and res/en/menu. The search starts at 1 to pass over the root slash of an absolute path.
// Results of mkdir are ignored, as a folder that exists also reports failure, and the function
// returns 0 regardless.
int MakeDirs(const std::string& path) {
    for (size_t p = path.find('/', 1); p != std::string::npos; p = path.find('/', p + 1))
        ::mkdir(path.substr(0, p).c_str(), 0755);
    return 0;
}

// Fills and labels one band per state, from the top down. Each band carries the same name, so only
// the colour tells the states apart; ui_write_rows is the variant that adds a row number. parts
// has to be at least 1, since the height is divided by it.
int WritePicture(const std::string& font, const std::string& dir, const UiPicture& pic) {
    Rgb565Image img(pic.width, pic.height, 0);
    const int part_h = pic.height / pic.parts;
    for (int part = 0; part < pic.parts; ++part) {
        // The last band runs to the picture's bottom and takes up what the division dropped: 100
        // rows in 3 parts would be 33, 33 and 34.
        const int top = part * part_h, bottom = part + 1 == pic.parts ? pic.height : top + part_h;
        const uint16_t face = FaceColour(pic.name, part);
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < pic.width; ++x) img.at(x, y) = face;
        Label(img, font, pic.name, top, bottom - top);
    }
    const std::string path = dir + "/" + pic.name;
    MakeDirs(path);
    return bmp_write_rgb565(path, img);
}

// Cells stand side by side without gaps, so character c starts at column (c - first) * width. Each
// character is fitted on its own, so a wide one may come out at a smaller size than its
// neighbours.
int WriteStrip(const std::string& font, const std::string& dir, const UiGlyphStrip& strip) {
    // The whole strip starts in the key colour, and the cells need no fill of their own.
    Rgb565Image img(strip.width * strip.count, strip.height, static_cast<uint16_t>(strip.key));
    for (int i = 0; i < strip.count; ++i) {
        const char text[2] = {static_cast<char>(strip.first + i), '\0'};
        // A space has nothing to draw; its cell stays in the key colour.
        if (text[0] == ' ') continue;
        TextMask mask;
        // Unlike a label that does not fit, a missing character fails the run, because the strip
        // would have a hole in it.
        if (fit_line(font, text, strip.width, strip.height, mask) != 0) {
            std::fprintf(stderr, "resgen: glyph '%c' of %s does not fit\n", text[0], strip.name);
            return -1;
        }
        DrawMask(img, mask, i * strip.width + (strip.width - mask.width) / 2, (strip.height - mask.height) / 2, kWhite);
    }
    const std::string path = dir + "/" + strip.name;
    MakeDirs(path);
    return bmp_write_rgb565(path, img);
}
}  // namespace

// These wrappers give the other families access to the functions above, which have internal
// linkage through the unnamed namespace.
uint16_t ui_face_colour(const std::string& name, int part) { return FaceColour(name, part); }
void ui_label(Rgb565Image& img, const std::string& font, const std::string& text, int top, int height) {
    Label(img, font, text, top, height);
}
int ui_write_strip(const std::string& font, const std::string& dir, const UiGlyphStrip& strip) {
    return WriteStrip(font, dir, strip);
}
int ui_make_dirs(const std::string& path) { return MakeDirs(path); }
int ui_write_picture(const std::string& font, const std::string& dir, const UiPicture& pic) {
    return WritePicture(font, dir, pic);
}

// The height covers all the states together: desktop/park.bmp is 224 high in 4 parts, so each
// state is 56. The name is both the file's path and the seed of its colours.
const UiPicture kUiPictures[] = {
    // The desktop: skins, icons and overlays.
    {"desktop/title.bmp", 480, 30, 1},
    {"desktop/quick.bmp", 70, 140, 2},
    {"desktop/quick_unfold.bmp", 70, 140, 2},
    {"desktop/menu.bmp", 56, 134, 2},
    {"desktop/park.bmp", 56, 224, 4},
    {"desktop/wifi.bmp", 56, 224, 4},
    {"desktop/mic.bmp", 56, 224, 4},
    {"desktop/record.bmp", 56, 224, 4},
    {"desktop/logo.bmp", 480, 320, 1},
    {"desktop/i_adas.bmp", 60, 30, 1},
    {"desktop/i_gps.bmp", 30, 30, 1},
    {"desktop/i_wifi.bmp", 30, 30, 1},
    {"desktop/Qel10.bmp", 60, 30, 1},
    {"desktop/xkeep.bmp", 60, 30, 1},
    {"desktop/quick_wide.bmp", 423, 70, 1},
    {"desktop/status.bmp", 130, 170, 2},
    {"desktop/warning_ldws.bmp", 142, 148, 1},
    {"desktop/warning_fcws.bmp", 142, 148, 1},
    {"desktop/warning_fvdw.bmp", 142, 148, 1},
    {"desktop/warning_ldws_right.bmp", 142, 148, 1},
    {"desktop/pip.bmp", 180, 120, 1},
    {"desktop/blackcam.bmp", 480, 320, 1},
    {"msgbox/parking.bmp", 480, 320, 1},
    {"msgbox/lcdoff.bmp", 480, 320, 1},
    {"msgbox/touch_init.bmp", 480, 320, 1},
    {"msgbox/topark.bmp", 480, 320, 1},
    // The message box: buttons, then the backgrounds of its 318 x 230 and full-screen kinds.
    {"msgbox/ok.bmp", 113, 122, 2},
    {"msgbox/cancel.bmp", 113, 122, 2},
    {"msgbox/save.bmp", 318, 230, 1},
    {"msgbox/sdcard_readonly.bmp", 318, 230, 1},
    {"msgbox/gps_connect.bmp", 318, 230, 1},
    {"msgbox/sdcard_formatfree.bmp", 318, 230, 1},
    {"msgbox/format_confirm.bmp", 318, 230, 1},
    {"msgbox/gps_time_correct.bmp", 318, 230, 1},
    {"msgbox/record_start.bmp", 318, 230, 1},
    {"msgbox/wifi_ctrl.bmp", 318, 230, 1},
    {"msgbox/record_stop.bmp", 318, 230, 1},
    {"msgbox/enable_parking.bmp", 318, 230, 1},
    {"msgbox/disable_parking.bmp", 318, 230, 1},
    {"msgbox/wifi_fail.bmp", 318, 230, 1},
    {"msgbox/wifi_start.bmp", 318, 230, 1},
    {"msgbox/wifi_stop.bmp", 318, 230, 1},
    {"msgbox/enable_voice.bmp", 318, 230, 1},
    {"msgbox/disable_voice.bmp", 318, 230, 1},
    {"msgbox/corrupt.bmp", 318, 230, 1},
    {"msgbox/keep_complete.bmp", 318, 230, 1},
    {"msgbox/park_alert.bmp", 318, 230, 1},
    {"msgbox/shutdown_parking.bmp", 480, 320, 1},
    {"msgbox/shutdown_sdcard.bmp", 480, 320, 1},
    {"msgbox/nand_reset.bmp", 480, 320, 1},
    {"msgbox/format_start.bmp", 480, 320, 1},
    {"msgbox/sdcard_ff_exfat.bmp", 480, 320, 1},
    {"msgbox/sdcard_auto_vfat.bmp", 480, 320, 1},
    {"msgbox/format_factory.bmp", 480, 320, 1},
    {"msgbox/sdcard_empty.bmp", 480, 320, 1},
    {"msgbox/temperature_shutdown.bmp", 480, 320, 1},
    {"msgbox/reboot_usbjackout.bmp", 480, 320, 1},
    {"msgbox/shutdown.bmp", 480, 320, 1},
    {"msgbox/update.bmp", 480, 320, 1},
    // The settings pages' common skins, as they draw them, and the menu's icons.
    {"common/bg2others.bmp", 240, 520, 2},
    {"common/bg2end.bmp", 240, 520, 2},
    {"common/bg3end.bmp", 160, 520, 2},
    {"common/bg3others.bmp", 160, 520, 2},
    {"common/bg4end.bmp", 120, 520, 2},
    {"common/bg4others.bmp", 120, 520, 2},
    {"common/bg5one.bmp", 160, 260, 2},
    {"common/bg5two.bmp", 160, 260, 2},
    {"common/bg5three.bmp", 160, 260, 2},
    {"common/bg5four.bmp", 160, 260, 2},
    {"common/bg5five.bmp", 160, 260, 2},
    {"common/cross.bmp", 40, 80, 2},
    {"common/menu.bmp", 80, 120, 2},
    {"common/exit.bmp", 80, 120, 2},
    {"common/save.bmp", 80, 120, 2},
    {"menu/live.bmp", 120, 320, 2},
    {"menu/camera.bmp", 120, 320, 2},
    {"menu/sound.bmp", 120, 320, 2},
    {"menu/memory.bmp", 120, 320, 2},
    {"menu/system.bmp", 120, 320, 2},
    {"menu/player.bmp", 120, 320, 2},
    {"menu/adas.bmp", 120, 320, 2},
    {"menu/info.bmp", 120, 320, 2},
};
// Other files see the array declared without a size and cannot apply sizeof to it, so they need
// this count. The extern declaration in the header gives the constant external linkage, which a
// namespace-scope const lacks by default.
const int kUiPictureCount = sizeof kUiPictures / sizeof kUiPictures[0];

// After the key come the first character, the number of cells and the size of one cell. '-' with
// 18 cells runs to '>', ' ' with 95 to '~', '@' with 27 to 'Z', and '.' with 12 to '9'.
const UiGlyphStrip kUiGlyphStrips[] = {
    {"desktop/topbarfont.bmp", 0x2945, '-', 18, 10, 15},
    {"desktop/gpsfont.bmp", 0x2945, '0', 10, 39, 48},
    {"manufacture/ascii.bmp", 0x2945, ' ', 95, 14, 17},
    {"desktop/hour.bmp", 0x0000, '0', 11, 57, 72},
    {"desktop/minute.bmp", 0x0000, '0', 11, 57, 72},
    {"desktop/info_num.bmp", 0x0000, '.', 12, 18, 21},
    {"desktop/info_ascii.bmp", 0x0000, '@', 27, 18, 21},
    {"msgbox/itemfont.bmp", 0x2124, '.', 12, 18, 21},
};
const int kUiGlyphStripCount = sizeof kUiGlyphStrips / sizeof kUiGlyphStrips[0];

// The first writer to fail ends the run, so later families are not started and the stamp is not
// touched.
int write_ui_bitmaps(const std::string& font_dir, const std::string& res_dir, const std::string& language) {
    const std::string font = font_dir + "/DejaVuSans-Bold.ttf";
    const std::string dir = res_dir + "/" + language;
    ::mkdir(res_dir.c_str(), 0755);
    ::mkdir(dir.c_str(), 0755);
    for (int i = 0; i < kUiPictureCount; ++i)
        if (WritePicture(font, dir, kUiPictures[i]) != 0) return -1;
    for (int i = 0; i < kUiGlyphStripCount; ++i)
        if (WriteStrip(font, dir, kUiGlyphStrips[i]) != 0) return -1;
    if (write_ui_page_bitmaps(font, dir) != 0) return -1;
    // Has to follow the picture loop above, as it writes some of the same desktop files again with
    // row numbers; the other way round, the plain versions would replace them.
    if (write_ui_live_bitmaps(font, dir) != 0) return -1;
    if (write_settings_bitmaps(font, dir) != 0) return -1;
    if (write_setup_bitmaps(font, dir) != 0) return -1;
    if (write_adas_bitmaps(font, dir) != 0) return -1;
    // Marks the set as complete for the build.
    FILE* stamp = std::fopen((dir + "/.ui-bitmaps").c_str(), "w");
    // Opening for writing is enough to create the stamp, which stays empty; its presence and time
    // are all it carries.
    if (!stamp) return -1;
    std::fclose(stamp);
    return 0;
}
