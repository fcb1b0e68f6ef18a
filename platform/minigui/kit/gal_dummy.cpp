// The kit's own display engine "dummy": the screen is memory of the configured mode, read back
// by snapshots and tests. It needs no update: the kit composes straight into it.

#include "minigui/gal.h"

#include <cstdlib>
#include <cstring>

// Implements a display engine whose screen is plain zeroed memory. The create function allocates
// the device with its private data and fills in the callbacks; VideoInit reports a 5-6-5 format,
// and SetVideoMode allocates the pixels and points the given surface at them. The private data
// owns those pixels, so VideoQuit has to free them before the delete callback drops the private
// data and the device.
struct GAL_PrivateVideoData {
    void* pixels;
};

namespace {

int DummyVideoInit(GAL_VideoDevice* self, GAL_PixelFormat* vformat) {
    (void)self;
    vformat->BitsPerPixel = 16;
    vformat->BytesPerPixel = 2;
    vformat->Rmask = 0xF800;
    vformat->Gmask = 0x07E0;
    vformat->Bmask = 0x001F;
    return 0;
}

GAL_Surface* DummySetVideoMode(GAL_VideoDevice* self, GAL_Surface* current, int width,
                               int height, int bpp, Uint32 flags) {
    (void)flags;
    if (bpp != 16 && bpp != 32) return nullptr;
    free(self->hidden->pixels);
    // Rows have no padding: 480 pixels at 16 bits take 960 bytes.
    Uint32 pitch = static_cast<Uint32>(width * (bpp / 8));
    self->hidden->pixels = calloc(static_cast<size_t>(pitch) * height, 1);
    if (!self->hidden->pixels) return nullptr;
    // Empty masks make the format helper pick its default layout for this depth.
    if (!GAL_ReallocFormat(current, bpp, 0, 0, 0, 0)) return nullptr;
    current->flags = GAL_FULLSCREEN | GAL_HWSURFACE;
    current->w = width;
    current->h = height;
    current->pitch = pitch;
    current->pixels = self->hidden->pixels;
    current->clip_rect = GAL_Rect{0, 0, static_cast<Uint16>(width), static_cast<Uint16>(height)};
    return current;
}

int DummySetColors(GAL_VideoDevice*, int, int, GAL_Color*) { return 1; }

void DummyVideoQuit(GAL_VideoDevice* self) {
    // The screen surface shares this memory, so its pointer is cleared before the pixels are
    // freed.
    if (self->screen) self->screen->pixels = nullptr;
    free(self->hidden->pixels);
    self->hidden->pixels = nullptr;
}

void DummyDelete(GAL_VideoDevice* self) {
    free(self->hidden);
    free(self);
}

int DummyAvailable(void) { return 1; }

GAL_VideoDevice* DummyCreate(int) {
    GAL_VideoDevice* dev = static_cast<GAL_VideoDevice*>(calloc(1, sizeof(GAL_VideoDevice)));
    if (!dev) return nullptr;
    // Zeroed, so the pixel pointer is null and VideoQuit works even if no mode was ever set.
    dev->hidden = static_cast<GAL_PrivateVideoData*>(calloc(1, sizeof(GAL_PrivateVideoData)));
    if (!dev->hidden) {
        free(dev);
        return nullptr;
    }
    dev->VideoInit = DummyVideoInit;
    dev->SetVideoMode = DummySetVideoMode;
    dev->SetColors = DummySetColors;
    dev->VideoQuit = DummyVideoQuit;
    dev->free = DummyDelete;
    return dev;
}

}  // namespace

extern const GAL_VideoBootStrap kit_dummy_video_bootstrap = {
    "dummy", "In-memory screen of the host build", DummyAvailable, DummyCreate};
