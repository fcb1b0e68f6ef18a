#pragma once
// The display engine's colour key, as the page base switches it: the frame buffer's key and
// the windowing kit's screen key together. It stands here until the board's display engine
// ("rkfb") carries it with its other functions. Safe from any thread.

struct color_key {
    unsigned red;     // 8-bit components
    unsigned green;
    unsigned blue;
    unsigned char enable;
};

// The frame buffer's result: 0, or -1 when it refuses.
int rkfb_set_color_key(struct color_key* key);
