// The frame-buffer device /dev/fb0 as the display engines ask it: the screen information of
// the UI window (fixed and variable), its colour map, and a DMA-buf descriptor of the UI
// window's ION memory (request 0x5003), which the 2D engine writes the turned screen into.

#include "board/devreq.h"
#include "fb/rkfb.h"
#include "fb/rkfb_layer.h"
#include "ion/ion.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/fb.h>
#include <mutex>

namespace {

constexpr unsigned long kGetDmaBuf = 0x5003;
constexpr int kCmapSize = 256;

// Separate from the library's lock, which rkfb_ui_memory has released by the time this one is
// taken, so the two are not held together.
std::mutex g_CmapLock;
__u16 g_Cmap[4][kCmapSize];   // red, green, blue, transparency

void fill_fix(const RkfbUiMemory& ui, fb_fix_screeninfo* fix) {
    memset(fix, 0, sizeof *fix);
    snprintf(fix->id, sizeof fix->id, "rkfb-ui");
    fix->smem_start = ui.phys;
    // The whole allocation, which can be larger than the shown picture; the rows in use are
    // line_length bytes apart.
    fix->smem_len = static_cast<__u32>(ui.size);
    fix->type = FB_TYPE_PACKED_PIXELS;
    fix->visual = FB_VISUAL_TRUECOLOR;
    fix->line_length = static_cast<__u32>(ui.width * ui.pixel);
    fix->accel = FB_ACCEL_NONE;
}

void fill_var(const RkfbUiMemory& ui, fb_var_screeninfo* var) {
    memset(var, 0, sizeof *var);
    var->xres = var->xres_virtual = static_cast<__u32>(ui.width);
    var->yres = var->yres_virtual = static_cast<__u32>(ui.height);
    var->bits_per_pixel = static_cast<__u32>(ui.pixel * 8);
    if (ui.pixel == 2) {
        // Each entry is bit offset, length and msb_right. Red takes bits 11 to 15 of a 16-bit
        // pixel, and transp stays zero from the memset as there is no alpha.
        var->red = {11, 5, 0};
        var->green = {5, 6, 0};
        var->blue = {0, 5, 0};
    } else {
        var->red = {16, 8, 0};
        var->green = {8, 8, 0};
        var->blue = {0, 8, 0};
        var->transp = {24, 8, 0};
    }
}

bool cmap_fits(const fb_cmap* cmap) {
    // start is tested first, so the unsigned kCmapSize - start cannot wrap. From start 250, a len
    // of 6 fits and 7 does not. transp may be null and is then skipped.
    return cmap && cmap->start < kCmapSize && cmap->len <= kCmapSize - cmap->start && cmap->red &&
           cmap->green && cmap->blue;
}

int cmap_request(unsigned long request, fb_cmap* cmap) {
    if (!cmap_fits(cmap)) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_CmapLock);
    __u16* parts[4] = {cmap->red, cmap->green, cmap->blue, cmap->transp};
    for (int c = 0; c < 4; ++c) {
        if (!parts[c]) continue;
        for (__u32 i = 0; i < cmap->len; ++i) {
            if (request == FBIOPUTCMAP) g_Cmap[c][cmap->start + i] = parts[c][i];
            else parts[c][i] = g_Cmap[c][cmap->start + i];
        }
    }
    return 0;
}

int fb_ioctl(int, const char*, unsigned long request, void* arg) {
    RkfbUiMemory ui;
    // Comes before the request is looked at, so even the colour map, which outlives the window,
    // answers ENODEV while the library is closed.
    if (!rkfb_ui_memory(&ui)) {
        errno = ENODEV;
        return -1;
    }
    if (!arg) {
        errno = EFAULT;
        return -1;
    }
    switch (request) {
    case FBIOGET_FSCREENINFO:
        fill_fix(ui, static_cast<fb_fix_screeninfo*>(arg));
        return 0;
    case FBIOGET_VSCREENINFO:
        fill_var(ui, static_cast<fb_var_screeninfo*>(arg));
        return 0;
    case FBIOGETCMAP:
    case FBIOPUTCMAP:
        return cmap_request(request, static_cast<fb_cmap*>(arg));
    case kGetDmaBuf: {
        int fd = -1;
        int rc = ion_share(ui.client, ui.handle, &fd);
        if (rc != 0) {
            // The error from ion_share is negated here into the errno and -1 that callers of ioctl
            // expect.
            errno = -rc;
            return -1;
        }
        *static_cast<int*>(arg) = fd;
        return 0;
    }
    default:
        errno = ENOTTY;
        return -1;
    }
}

}  // namespace

void rkfb_register_device() {
    // The registration stays in place after rk_fb_deinit, so reopening must not add another.
    // rk_fb_init calls this with g_Mutex held, so nothing here may take that lock.
    static std::once_flag once;
    std::call_once(once, [] { board_register_device("/dev/fb0", fb_ioctl); });
}
