#pragma once
// The frame buffer's layers as the library's other parts see them: a copy of one layer,
// taken under the library's lock, for the PNG dump; the UI window's memory for the device
// requests on /dev/fb0.

#include <cstddef>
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

struct RkfbUiMemory {
    int width = 0, height = 0;
    int pixel = 0;           // bytes per pixel
    int client = -1;         // the ION allocation behind the window
    int handle = 0;
    size_t size = 0;
    unsigned long phys = 0;
};
// false while the frame buffer is not open.
bool rkfb_ui_memory(RkfbUiMemory* out);

// Answers the frame-buffer requests on /dev/fb0 from now on (rkfb_device.cpp).
void rkfb_register_device();
