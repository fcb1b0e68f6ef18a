#pragma once
// The shadow engine's refreshes: the changed rectangle of the shadow screen into the real
// frame buffer, turned as [shadow] rotate_screen says. No rotation, cw and ccw go through the
// 2D engine from the shadow pixels' physical address to the frame buffer's DMA-buf, the whole
// screen each time; hflip and vflip copy the rectangle's lines mirrored on the processor
// through a line buffer. Called by the update thread with the update lock held.

#include "gui/engines/shadow.h"

using shadow_refresh_fn = void (*)(ShadowFBHeader* header, RealFBInfo* info, RECT* rect);

void refresh_normal_msb_right(ShadowFBHeader* header, RealFBInfo* info, RECT* rect);
void refresh_cw_msb_right(ShadowFBHeader* header, RealFBInfo* info, RECT* rect);
void refresh_ccw_msb_right(ShadowFBHeader* header, RealFBInfo* info, RECT* rect);
void refresh_hflip_msb_right(ShadowFBHeader* header, RealFBInfo* info, RECT* rect);
void refresh_vflip_msb_right(ShadowFBHeader* header, RealFBInfo* info, RECT* rect);

// The refresh for the rotation bits.
shadow_refresh_fn shadow_refresh_for(int flags);
// The changed rectangle in the real frame buffer's frame (W, H the real width and height).
RECT shadow_real_rect(int flags, const RECT& shadow_rect, int real_w, int real_h);

// The line buffer of the software refreshes: 0, or -1 when it cannot be allocated.
int refresh_init(int bytes);
void refresh_destroy(void);
