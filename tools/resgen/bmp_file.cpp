/*
 * Each writer assembles a whole BMP in one byte vector, headers first and then pixel rows, and
 * only then hands it to the file helper. Sizes and offsets are computed up front because the
 * headers that carry them precede the pixels. The writers read width times height entries from the
 * pixel vector, so its size must match those fields.
 */
#include "bmp_file.h"

#include <cstdio>

namespace {
// Emits the low byte first, as BMP requires on any host, and drops bits above 15; put32 builds on
// this by sending the low half before the high half.
void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
int write_file(const std::string& path, const std::vector<uint8_t>& out) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "resgen: cannot write %s\n", path.c_str());
        return -1;
    }
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose comes first in the condition so that the file is closed even after a failed fwrite,
    // and so that an error while flushing buffered data also counts as a failure.
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "resgen: short write of %s\n", path.c_str());
        return -1;
    }
    return 0;
}
}  // namespace

int bmp_write_rgb24(const std::string& path, const RgbImage& image) {
    // Rows are padded to a multiple of 4 bytes: a width of 5 gives 15 bytes, and (15 + 3) & ~3
    // makes 16, so one zero byte follows the pixels.
    const uint32_t row = (uint32_t(image.width) * 3 + 3) & ~3u;
    const uint32_t data = row * uint32_t(image.height);
    std::vector<uint8_t> out;
    out.reserve(54 + data);
    out.push_back('B');
    out.push_back('M');
    put32(out, 54 + data);
    put32(out, 0);
    put32(out, 54);
    put32(out, 40);
    put32(out, uint32_t(image.width));
    put32(out, uint32_t(image.height));
    put16(out, 1);
    put16(out, 24);
    put32(out, 0);
    put32(out, data);
    put32(out, 2835);
    put32(out, 2835);
    put32(out, 0);
    put32(out, 0);
    // A positive height in the header means the bottom row is stored first, while the image holds
    // its top row first, hence the downward loop.
    for (int y = image.height - 1; y >= 0; --y) {
        for (int x = 0; x < image.width; ++x) {
            const Rgb8& p = image.pixels[size_t(y) * image.width + x];
            out.push_back(p.b);
            out.push_back(p.g);
            out.push_back(p.r);
        }
        for (uint32_t k = uint32_t(image.width) * 3; k < row; ++k) out.push_back(0);
    }
    return write_file(path, out);
}

int bmp_write_rgb565(const std::string& path, const Rgb565Image& image) {
    const uint32_t row = (uint32_t(image.width) * 2 + 3) & ~3u;
    const uint32_t data = row * uint32_t(image.height);
    // The masks lie outside the 40-byte header, so pixels start at 66 and not at 54; both the file
    // size and the offset field must include these 12 bytes.
    const uint32_t offset = 14 + 40 + 12;   // the three channel masks follow the header
    std::vector<uint8_t> out;
    out.reserve(offset + data);
    out.push_back('B');
    out.push_back('M');
    put32(out, offset + data);
    put32(out, 0);
    put32(out, offset);
    put32(out, 40);
    put32(out, uint32_t(image.width));
    put32(out, uint32_t(image.height));
    put16(out, 1);
    put16(out, 16);
    put32(out, 3);   // bit fields
    put32(out, data);
    put32(out, 2835);
    put32(out, 2835);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0xF800);
    put32(out, 0x07E0);
    put32(out, 0x001F);
    for (int y = image.height - 1; y >= 0; --y) {
        for (int x = 0; x < image.width; ++x) put16(out, image.pixels[size_t(y) * image.width + x]);
        for (uint32_t k = uint32_t(image.width) * 2; k < row; ++k) out.push_back(0);
    }
    return write_file(path, out);
}
