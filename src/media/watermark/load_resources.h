#pragma once
// The stamp's logo bitmaps, loaded once at start from /vexmora/res/watermark/ into seven
// slots in a fixed order ("watermark.bmp", then the 240p to 1440p tiers); the stamp of a
// frame-size tier draws the slot of its logo index. Slots that did not load stay empty
// (no pixels), which leaves the logo area transparent.

#include "media/watermark/watermark_bitmap.h"

constexpr int kWatermarkBitmapCount = 7;
extern bitmap watermark_bmap[kWatermarkBitmapCount];

// Loads the seven logos in order; 0 when all loaded, -1 at the first that failed
// ("load watermark bmp error, i = %d\n"; the later slots are not tried).
int load_resources();
// Releases the logos (tests, and a repeated load).
void unload_resources();
