#pragma once
// A copy of one frame-buffer layer, taken under the library's lock, for the PNG dump.

#include <cstdint>
#include <vector>

struct RkfbLayerCopy {
    int width = 0, height = 0;
    int format = 0;          // RKFB_FORMAT_*
    int yuv_range = 0;       // 0 limited (studio) range, otherwise full range
    std::vector<uint8_t> bytes;
};

// false when the layer holds nothing (no video shown yet, no UI window).
bool rkfb_copy_video(RkfbLayerCopy* out);
bool rkfb_copy_ui(RkfbLayerCopy* out, uint32_t* key_rgb, bool* key_enable);
