#pragma once
// The shadow display engine "shadow": the kit draws into a shadow screen in ION memory of the
// turned size, and an update thread ("task_do_update") copies what changed into the real
// engine's frame buffer every 50 ms, turning it on the way (the 2D engine from physical
// memory to the frame buffer's DMA-buf, or line by line for the mirrors). A touch hook turns
// panel coordinates back into the shadow screen's frame. The real engine is another engine of
// the kit's table ("rkfb" on the board), named by [shadow] real_engine.
// Callers: the kit (the engine operations, on its start-up thread and its drawing threads)
// and the kit's input thread (the touch hooks).

#include "minigui/common.h"
#include "minigui/gal.h"

#include <cstdint>

// Rotation bits of [shadow] rotate_screen.
constexpr int SHADOW_ROTATE_CW = 0x02;
constexpr int SHADOW_ROTATE_CCW = 0x04;
constexpr int SHADOW_ROTATE_HFLIP = 0x08;
constexpr int SHADOW_ROTATE_VFLIP = 0x10;

// The head of the shadow buffer; the pixels follow at fb_offset (a 1024-byte palette first
// below 9 bits per pixel). Words of the board's 32-bit layout.
struct ShadowFBHeader {
    uint32_t info_size;
    int32_t width;
    int32_t height;
    int32_t depth;
    int32_t pitch;
    int32_t dirty;
    RECT dirty_rect;
    int32_t palette_changed;
    int32_t palette_offset;
    int32_t fb_offset;
    uint32_t Rmask, Gmask, Bmask, Amask;
    int32_t firstcolor;
    int32_t ncolors;
    uint32_t phy;
    int32_t rga_fd;
};
static_assert(sizeof(ShadowFBHeader) == 84, "the shadow buffer's header is 84 bytes");

struct RealFBInfo {
    int flags;                    // SHADOW_ROTATE_* bits, 0 for none
    int height;
    int width;
    int depth;
    int pitch;
    void* fb;                     // the real screen's pixels
    GAL_VideoDevice* real_device;
    int fb_ion_fd;                // DMA-buf of the real frame buffer
};

// The table entry: "shadow", "Shadow LCD video driver".
extern const GAL_VideoBootStrap SHADOW_bootstrap;

// Touch hooks: (x, y) in the panel's frame in, the shadow screen's out.
void change_mouseXY_cw(int* x, int* y);
void change_mouseXY_ccw(int* x, int* y);
void change_mouseXY_hflip(int* x, int* y);
void change_mouseXY_vflip(int* x, int* y);

// For tests and benchmarks: changes the update thread has handled since the engine started
// (each refresh, or each change dropped while the display was held), and a wait for a count.
uint64_t shadow_handled_changes();
bool shadow_wait_handled(uint64_t count, int timeout_ms);
