/*
 * Reads the logo files in table order into the global watermark_bmap array. A reload first
 * releases the old set, and a failure keeps the slots filled before it.
 */
#include "media/watermark/load_resources.h"

#include <cstdio>
#include <cstring>
#include <string>

bitmap watermark_bmap[kWatermarkBitmapCount];

namespace {
const char* const kWatermarkDir = "/vexmora/res/watermark/";
const char* const kWatermarkFiles[kWatermarkBitmapCount] = {
    "watermark.bmp",      "watermark_240p.bmp",  "watermark_360p.bmp", "watermark_480p.bmp",
    "watermark_720p.bmp", "watermark_1080p.bmp", "watermark_1440p.bmp",
};
}  // namespace

void unload_resources() {
    for (bitmap& bmp : watermark_bmap) {
        unload_bitmap(&bmp);
        // Zeroing leaves bmBits null, which the logo drawing tests, so no pointer to released
        // pixels stays behind.
        std::memset(&bmp, 0, sizeof(bmp));
    }
}

int load_resources() {
    unload_resources();
    for (int i = 0; i < kWatermarkBitmapCount; ++i) {
        const std::string path = std::string(kWatermarkDir) + kWatermarkFiles[i];
        if (load_bitmap_from_file(&watermark_bmap[i], path.c_str()) != 0) {
            std::printf("load watermark bmp error, i = %d\n", i);
            return -1;
        }
    }
    return 0;
}
