#pragma once
// BMP writers: 24-bit bottom-up (40-byte header, no compression), the form the recorder's
// bitmap reader takes for its logos; and 16-bit RGB565 with bit fields, the screen's own
// format, for the user interface's pictures (their colour keys then compare exactly).

#include <cstdint>
#include <string>
#include <vector>

struct Rgb8 {
    uint8_t r, g, b;
    bool operator==(const Rgb8& o) const { return r == o.r && g == o.g && b == o.b; }
};

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<Rgb8> pixels;   // rows top to bottom

    RgbImage(int w, int h, Rgb8 fill) : width(w), height(h), pixels(size_t(w) * h, fill) {}
    Rgb8& at(int x, int y) { return pixels[size_t(y) * width + x]; }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

// 0, or -1 with a message.
int bmp_write_rgb24(const std::string& path, const RgbImage& image);

struct Rgb565Image {
    int width = 0;
    int height = 0;
    std::vector<uint16_t> pixels;   // rows top to bottom

    Rgb565Image(int w, int h, uint16_t fill) : width(w), height(h), pixels(size_t(w) * h, fill) {}
    uint16_t& at(int x, int y) { return pixels[size_t(y) * width + x]; }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

// 0, or -1 with a message.
int bmp_write_rgb565(const std::string& path, const Rgb565Image& image);
