/*
 * Brings shadow pixels into the real frame buffer by one of two paths. shadow_refresh_for picks
 * the function from the rotation flags: the unturned and quarter-turned ones end in one 2D engine
 * job, the mirrors in a loop over lines that pass through a static buffer. refresh_init has to
 * size that buffer before a mirror runs, otherwise nothing is copied. The buffer has no lock of
 * its own, so callers must keep refreshes, refresh_init and refresh_destroy apart.
 * shadow_real_rect follows the same geometry but only computes a rectangle.
 */
#include "gui/engines/shadow_refresh.h"

#include "fb/rkfb.h"
#include "rga/rga.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

unsigned char* g_LineBuf = nullptr;
// Capacity of g_LineBuf in bytes, 0 whenever there is no buffer.
int g_LineBytes = 0;

bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Below 8 bits per pixel a refresh works on whole bytes.
void RoundToBytes(RECT* r, int depth) {
    // Depths of 8 and more must leave here: at 16, 8 / depth is 0 and the masks below would turn
    // both edges into 0.
    if (depth != 1 && depth != 2 && depth != 4) return;
    int per_byte = 8 / depth;
    // Widens outwards to byte edges. At 1 bit per pixel a byte holds 8 pixels, so left 5 becomes 0
    // and right 13 becomes 16.
    r->left &= ~(per_byte - 1);
    r->right = (r->right + per_byte - 1) & ~(per_byte - 1);
}

const unsigned char* ShadowPixels(const ShadowFBHeader* header) {
    return reinterpret_cast<const unsigned char*>(header) + header->fb_offset;
}

// The whole shadow screen through the 2D engine. For an external output the destination is
// the output's picture, which shows the user interface unturned.
void RefreshBy2D(ShadowFBHeader* header, RealFBInfo* info, RECT* rect, int angle) {
    RoundToBytes(rect, header->depth);
    // The rectangle only decides whether there is work; the copy below takes the whole screen.
    if (IsEmpty(*rect)) return;
    // One format serves source and destination, so the job turns and scales but converts no
    // colours.
    int format = rk_fb_get_pixel_format() == RKFB_FORMAT_RGB_565 ? RK_FORMAT_RGB_565 : RK_FORMAT_BGRA_8888;
    int out_w = 0, out_h = 0;
    int device = rk_fb_get_out_device(&out_w, &out_h);
    int dst_w = info->width, dst_h = info->height;
    int rotate;
    if (device >= 1 && device <= 3) {
        dst_w = out_w;
        dst_h = out_h;
        rotate = rk_fb_recalc_rotate(0);
    } else {
        rotate = rk_fb_recalc_rotate(angle);
    }
    if (rk_rga_phy_to_ionfd_rotate(header->rga_fd, header->phy + static_cast<uint32_t>(header->fb_offset),
                                   header->width, header->height, format, header->width,
                                   header->height, info->fb_ion_fd, dst_w, dst_h, format, rotate) != 0)
        fprintf(stderr, "%s: rga rotate failed\n", "task_do_update");
}

// One shadow line's pixels [left, right) into the line buffer, reversed when asked.
bool FillLine(const unsigned char* src, int left, int right, int bytes, bool reverse) {
    int n = right - left;
    // Checked before any write; a line that does not fit, or a missing buffer, is refused rather
    // than cut.
    if (n * bytes > g_LineBytes || !g_LineBuf) return false;
    if (!reverse) {
        memcpy(g_LineBuf, src + left * bytes, static_cast<size_t>(n) * bytes);
        return true;
    }
    for (int i = 0; i < n; ++i) {
        // Whole pixels change places while the bytes inside each keep their order. With left 2 and
        // right 5 the buffer receives pixels 4, 3, 2.
        const unsigned char* s = src + (right - 1 - i) * bytes;
        unsigned char* d = g_LineBuf + i * bytes;
        switch (bytes) {
        case 2: memcpy(d, s, 2); break;
        case 3: d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; break;
        case 4: memcpy(d, s, 4); break;
        default: *d = *s; break;
        }
    }
    return true;
}

// Rounds up to whole bytes: 16 gives 23 / 8 = 2, and 24 gives 31 / 8 = 3.
int BytesPerPixel(int depth) { return depth == 15 ? 2 : (depth + 7) / 8; }

// The mirrors copy on the processor. Screens below 8 bits per pixel are not drawn by this
// kit, so only whole-byte pixels are copied.
void RefreshMirrored(ShadowFBHeader* header, RealFBInfo* info, RECT* rect, bool horizontal) {
    RoundToBytes(rect, header->depth);
    if (IsEmpty(*rect) || header->depth < 8 || !info->fb) return;
    const int bytes = BytesPerPixel(header->depth);
    const unsigned char* shadow = ShadowPixels(header);
    auto* real = static_cast<unsigned char*>(info->fb);
    for (int y = rect->top; y < rect->bottom; ++y) {
        const unsigned char* src = shadow + static_cast<size_t>(y) * header->pitch;
        if (!FillLine(src, rect->left, rect->right, bytes, horizontal)) return;
        int dy = horizontal ? y : info->height - 1 - y;
        int dx = horizontal ? info->width - rect->right : rect->left;
        if (dy < 0 || dy >= info->height || dx < 0) continue;
        memcpy(real + static_cast<size_t>(dy) * info->pitch + static_cast<size_t>(dx) * bytes, g_LineBuf,
               static_cast<size_t>(rect->right - rect->left) * bytes);
    }
}

}  // namespace

void refresh_normal_msb_right(ShadowFBHeader* header, RealFBInfo* info, RECT* rect) {
    RefreshBy2D(header, info, rect, 0);
}

void refresh_cw_msb_right(ShadowFBHeader* header, RealFBInfo* info, RECT* rect) {
    RefreshBy2D(header, info, rect, 90);
}

// A quarter turn counter-clockwise is 270 degrees in the clockwise angle the 2D path takes.
void refresh_ccw_msb_right(ShadowFBHeader* header, RealFBInfo* info, RECT* rect) {
    RefreshBy2D(header, info, rect, 270);
}

void refresh_hflip_msb_right(ShadowFBHeader* header, RealFBInfo* info, RECT* rect) {
    RefreshMirrored(header, info, rect, true);
}

void refresh_vflip_msb_right(ShadowFBHeader* header, RealFBInfo* info, RECT* rect) {
    RefreshMirrored(header, info, rect, false);
}

// The flags are compared as one value, so a combination of bits falls through to the unturned
// refresh.
shadow_refresh_fn shadow_refresh_for(int flags) {
    switch (flags) {
    case SHADOW_ROTATE_CW: return refresh_cw_msb_right;
    case SHADOW_ROTATE_CCW: return refresh_ccw_msb_right;
    case SHADOW_ROTATE_HFLIP: return refresh_hflip_msb_right;
    case SHADOW_ROTATE_VFLIP: return refresh_vflip_msb_right;
    default: return refresh_normal_msb_right;
    }
}

RECT shadow_real_rect(int flags, const RECT& r, int real_w, int real_h) {
    switch (flags) {
    // On a real screen of 800x1280, shadow rectangle (0, 0, 100, 50) becomes (750, 0, 800, 100):
    // width and height change places.
    case SHADOW_ROTATE_CW: return RECT{real_w - r.bottom, r.left, real_w - r.top, r.right};
    // The same rectangle lands at (0, 1180, 50, 1280), in the opposite corner.
    case SHADOW_ROTATE_CCW: return RECT{r.top, real_h - r.right, r.bottom, real_h - r.left};
    case SHADOW_ROTATE_HFLIP: return RECT{real_w - r.right, r.top, real_w - r.left, r.bottom};
    case SHADOW_ROTATE_VFLIP: return RECT{r.left, real_h - r.bottom, r.right, real_h - r.top};
    default: return r;
    }
}

int refresh_init(int bytes) {
    // Dropping the old buffer first lets a new mode set call this again without a leak; a failure
    // below then leaves no buffer at all.
    refresh_destroy();
    if (bytes <= 0) return -1;
    g_LineBuf = static_cast<unsigned char*>(calloc(1, static_cast<size_t>(bytes)));
    if (!g_LineBuf) return -1;
    g_LineBytes = bytes;
    return 0;
}

void refresh_destroy(void) {
    // free accepts null and both variables are reset, so repeated calls are harmless. ReleaseMode
    // and SHADOW_DeleteDevice both rely on that.
    free(g_LineBuf);
    g_LineBuf = nullptr;
    g_LineBytes = 0;
}
