#pragma once
// What the framework asks of the camera pipeline: recording cameras, the rear camera's device,
// the preview layout. The pipeline installs its functions at start-up; until then the answers
// are an empty camera list's and a layout is dropped. Safe from any thread.

#include <cstdint>

// One rectangle of the preview layout, in pixels of the 480 x 320 panel.
struct display_window {
    uint32_t x;
    uint32_t y;
    uint32_t w;
    uint32_t h;
};

struct camera_hooks {
    int (*get_channels)();
    int (*get_cif_device_id)();
    void (*set_display_window)(display_window* table, int count, bool* positions);
};

// Installs the camera pipeline's functions (a null hooks pointer, or a null member, falls
// back to the empty list's answer).
void camera_hooks_install(const camera_hooks* hooks);

// Recording cameras in the camera list, 0 when it is empty.
int video_get_channels();
// /dev/video number of the first rear (CIF) camera, -1 when there is none.
int video_record_get_cif_device_id();
// Installs a preview layout of count rectangles with their enabled flags.
void set_display_window(display_window* table, int count, bool* positions);
