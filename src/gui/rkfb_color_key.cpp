#include "gui/rkfb_color_key.h"

#include "fb/rkfb.h"
#include "minigui/host.h"

int rkfb_set_color_key(struct color_key* key) {
    if (!key) return -1;
    int rc = rk_fb_set_color_key(key->red, key->green, key->blue, key->enable);
    // The kit's screen composes its snapshots through the same key.
    mg_screen_set_color_key(static_cast<Uint8>(key->red), static_cast<Uint8>(key->green),
                            static_cast<Uint8>(key->blue), key->enable ? TRUE : FALSE);
    return rc;
}
