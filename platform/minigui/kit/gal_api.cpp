// The kit's graphics layer: the engine table, start-up and shutdown of the chosen engine, and
// the pixel-format and surface helpers the engines use.

#include "kit/Screen.h"
#include "minigui/gal.h"
#include "minigui/gdi.h"
#include "minigui/minigui.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

// Chooses, starts and stops the display engine, and makes the pixel formats and surfaces that
// engines draw into. Start-up takes the engine name and video mode from the environment or the
// configuration, creates and initialises the device, and sets the mode on a shell surface. The
// device becomes current only after all that has worked, and then the screen is attached to it.
// The engine table and the current device share one lock, and a surface flag tells whether its
// pixels are freed with it.
extern const GAL_VideoBootStrap kit_dummy_video_bootstrap;

int __mg_shadow_rotate_flags = 0;
gal_pixel SysPixelIndex[SYSCOLOR_COUNT];

namespace {

constexpr int kMaxEngines = 8;
// Recursive, so an engine callback that runs during start-up can call functions such as
// GAL_CurrentVideo on the same thread.
std::recursive_mutex g_GalLock;
// The other seven slots start null and are filled by GAL_RegisterEngine.
const GAL_VideoBootStrap* g_Engines[kMaxEngines] = {&kit_dummy_video_bootstrap};
GAL_VideoDevice* g_Current = nullptr;
// Handed to the engine's SetVideoMode, which may return it as the screen or return a surface of
// its own.
GAL_Surface* g_Shell = nullptr;

const GAL_VideoBootStrap* FindEngine(const char* name) {
    for (const GAL_VideoBootStrap* e : g_Engines)
        if (e && strcmp(e->name, name) == 0) return e;
    return nullptr;
}

// The shift is the count of zero bits below the mask, and the loss is how many of 8 bits the
// channel drops. 0x07E0 has five zeros and then six ones, so shift is 5 and loss is 2.
void MaskShift(Uint32 mask, Uint8* shift, Uint8* loss) {
    *shift = 0;
    *loss = 8;
    // An empty mask keeps shift 0 and loss 8; without this return the next loop would never end.
    if (!mask) return;
    while (!(mask & 1)) {
        mask >>= 1;
        ++*shift;
    }
    Uint8 bits = 0;
    while (mask & 1) {
        mask >>= 1;
        ++bits;
    }
    *loss = static_cast<Uint8>(bits >= 8 ? 0 : 8 - bits);
}

void FillFormat(GAL_PixelFormat* f, int bpp, Uint32 R, Uint32 G, Uint32 B, Uint32 A) {
    memset(f, 0, sizeof *f);
    // Three empty colour masks ask for the default layout: 5-6-5 at 16 bits, 8-8-8 from 24 bits
    // up. Other depths keep empty masks.
    if (!R && !G && !B) {
        if (bpp == 16) {
            R = 0xF800; G = 0x07E0; B = 0x001F;
        } else if (bpp >= 24) {
            R = 0xFF0000; G = 0x00FF00; B = 0x0000FF;
        }
    }
    f->BitsPerPixel = static_cast<Uint8>(bpp);
    // Rounds up to whole bytes, so 15 bits take 2.
    f->BytesPerPixel = static_cast<Uint8>((bpp + 7) / 8);
    f->Rmask = R; f->Gmask = G; f->Bmask = B; f->Amask = A;
    MaskShift(R, &f->Rshift, &f->Rloss);
    MaskShift(G, &f->Gshift, &f->Gloss);
    MaskShift(B, &f->Bshift, &f->Bloss);
    MaskShift(A, &f->Ashift, &f->Aloss);
    f->alpha = 255;
}

// RGB2Pixel ignores its context argument, so the table can be filled before the screen is
// attached.
void MapSystemColors() {
    static const Uint8 rgb[SYSCOLOR_COUNT][3] = {
        {0, 0, 0},       {0, 0, 128},   {0, 128, 0},   {0, 128, 128}, {128, 0, 0},
        {128, 0, 128},   {128, 128, 0}, {128, 128, 128}, {192, 192, 192}, {0, 0, 255},
        {0, 255, 0},     {0, 255, 255}, {255, 0, 0},   {255, 0, 255}, {255, 255, 0},
        {255, 255, 255}, {0, 0, 0}};
    for (int i = 0; i < SYSCOLOR_COUNT; ++i)
        SysPixelIndex[i] = RGB2Pixel(HDC_INVALID, rgb[i][0], rgb[i][1], rgb[i][2]);
}

// Undoes a partial start and returns the code, so callers can leave in one statement. The device
// may be null. The shell is freed after the device, because the engine may still refer to it while
// quitting.
int Fail(GAL_VideoDevice* dev, int code) {
    if (dev) {
        if (dev->VideoQuit) dev->VideoQuit(dev);
        if (dev->free) dev->free(dev);
    }
    if (g_Shell) {
        GAL_FreeSurface(g_Shell);
        g_Shell = nullptr;
    }
    return code;
}

// A non-empty environment variable wins and is cut to maxLen characters; an empty one counts as
// unset. The configuration is asked only after that.
std::string EnvOrEtc(const char* env, size_t maxLen, const char* section, const char* key,
                     bool* found) {
    const char* v = getenv(env);
    if (v && *v) {
        *found = true;
        return std::string(v).substr(0, maxLen);
    }
    char buf[64];
    *found = section && GetMgEtcValue(section, key, buf, sizeof buf) == ETC_OK;
    return *found ? buf : "";
}

}  // namespace

// Keeps the pointer itself, so the bootstrap must stay alive while it is registered. A matching
// name is looked for before a free slot, so a second "dummy" replaces the built-in one instead of
// standing beside it. With no match and no free slot the result is -1.
int GAL_RegisterEngine(const GAL_VideoBootStrap* bootstrap) {
    if (!bootstrap || !bootstrap->name || !bootstrap->create) return -1;
    std::lock_guard<std::recursive_mutex> held(g_GalLock);
    for (const GAL_VideoBootStrap*& e : g_Engines) {
        if (e && strcmp(e->name, bootstrap->name) == 0) {
            e = bootstrap;
            return 0;
        }
    }
    for (const GAL_VideoBootStrap*& e : g_Engines) {
        if (!e) {
            e = bootstrap;
            return 0;
        }
    }
    return -1;
}

const GAL_VideoBootStrap* GAL_FindEngine(const char* name) {
    if (!name) return nullptr;
    std::lock_guard<std::recursive_mutex> held(g_GalLock);
    return FindEngine(name);
}

void GAL_LockScreen(void) { CScreen::Get().HoldStill(); }
void GAL_UnlockScreen(void) { CScreen::Get().ReleaseStill(); }

int GAL_ParseVideoMode(const char* mode, int* w, int* h, int* depth) {
    if (!mode) return -1;
    int a = 0, b = 0, d = 0;
    char tail[8] = "";
    // The text after the depth must be exactly "bpp". "480x320-16bpp" fills all four fields, while
    // "480x320-16" fills three and is refused. The outputs are written only on success.
    if (sscanf(mode, "%dx%d-%d%7s", &a, &b, &d, tail) != 4 || strcmp(tail, "bpp") != 0) return -1;
    if (a <= 0 || b <= 0 || a > 8192 || b > 8192 || d <= 0 || d > 32) return -1;
    *w = a;
    *h = b;
    *depth = d;
    return 0;
}

int mg_InitGAL(void) {
    std::lock_guard<std::recursive_mutex> held(g_GalLock);
    // A second start while an engine is running succeeds without doing anything.
    if (g_Current) return 0;
    bool found = false;
    std::string engine = EnvOrEtc("MG_GAL_ENGINE", 10, "system", "gal_engine", &found);
    if (!found || engine.empty()) return -18;

    const GAL_VideoBootStrap* boot = FindEngine(engine.c_str());
    GAL_VideoDevice* dev = nullptr;
    // The availability check is optional; an engine without one is taken as available.
    if (boot && (!boot->available || boot->available())) dev = boot->create(0);
    GAL_PixelFormat vformat;
    memset(&vformat, 0, sizeof vformat);
    if (dev) dev->name = boot->name;
    if (!dev || !dev->VideoInit || dev->VideoInit(dev, &vformat) < 0) {
        fprintf(stderr, "NEWGAL: Does not find matched engine: %s.\n", engine.c_str());
        return Fail(dev, -13);
    }

    int w = 0, h = 0, depth = 0;
    const char* envMode = getenv("MG_DEFAULTMODE");
    if (envMode && *envMode) {
        // The environment mode goes before the engine's own size and the configuration. If it is
        // malformed the start fails, with no fallback to the other sources.
        std::string m = std::string(envMode).substr(0, 20);
        if (GAL_ParseVideoMode(m.c_str(), &w, &h, &depth) < 0) {
            fprintf(stderr, "NEWGAL: bad video mode parameter: %s.\n", m.c_str());
            return Fail(dev, -18);
        }
    } else if (engine == "rkfb") {
        // The board's frame buffer knows its own size.
        w = dev->info.current_w;
        h = dev->info.current_h;
        // Falls back to 16 bits when VideoInit reported no depth.
        depth = vformat.BitsPerPixel ? vformat.BitsPerPixel : 16;
        if (w <= 0 || h <= 0) return Fail(dev, -18);
    } else {
        char mode[64];
        // The engine's own section is asked first, and [system] only if that lookup fails.
        if (GetMgEtcValue(engine.c_str(), "defaultmode", mode, sizeof mode) != ETC_OK &&
            GetMgEtcValue("system", "defaultmode", mode, sizeof mode) != ETC_OK)
            return Fail(dev, -18);
        if (GAL_ParseVideoMode(mode, &w, &h, &depth) < 0) {
            fprintf(stderr, "NEWGAL: bad video mode parameter: %s.\n", mode);
            return Fail(dev, -18);
        }
    }

    // With no area the surface gets no pixels, only a format, until the engine sets the mode.
    g_Shell = GAL_CreateRGBSurface(GAL_SWSURFACE, 0, 0, depth, vformat.Rmask, vformat.Gmask,
                                   vformat.Bmask, vformat.Amask);
    GAL_Surface* screen =
        dev->SetVideoMode ? dev->SetVideoMode(dev, g_Shell, w, h, depth, GAL_HWPALETTE) : nullptr;
    // Only 2 and 4 byte pixels are accepted, so a 24-bit screen with 3 bytes per pixel is refused
    // here.
    if (!screen || !screen->pixels || !screen->format ||
        (screen->format->BytesPerPixel != 2 && screen->format->BytesPerPixel != 4)) {
        fprintf(stderr, "NEWGAL: Set video mode failure.\n");
        return Fail(dev, -20);
    }
    dev->screen = screen;
    // Set after the last failure exit, so a failed start leaves no current device behind.
    g_Current = dev;
    MapSystemColors();
    CScreen::Get().Attach(dev);
    return 0;
}

void mg_TerminateGAL(void) {
    std::lock_guard<std::recursive_mutex> held(g_GalLock);
    if (!g_Current) return;
    // The screen is detached while the device and its pixels still exist.
    CScreen::Get().Detach();
    GAL_VideoDevice* dev = g_Current;
    g_Current = nullptr;
    // Read before VideoQuit, so the surface can still be freed if the engine clears the field.
    GAL_Surface* screen = dev->screen;
    if (dev->VideoQuit) dev->VideoQuit(dev);
    // The engine may have returned the shell as its screen; this test keeps it from being freed
    // twice.
    if (screen && screen != g_Shell) GAL_FreeSurface(screen);
    if (g_Shell) GAL_FreeSurface(g_Shell);
    g_Shell = nullptr;
    dev->screen = nullptr;
    if (dev->free) dev->free(dev);
}

// The lock covers only the read. The pointer stays valid until mg_TerminateGAL frees the device.
GAL_VideoDevice* GAL_CurrentVideo(void) {
    std::lock_guard<std::recursive_mutex> held(g_GalLock);
    return g_Current;
}

int GAL_GetVideoResolution(int* w, int* h, int* bpp) {
    GAL_VideoDevice* dev = GAL_CurrentVideo();
    if (!dev) return -1;
    // The live screen has priority; without one the engine's reported info is used. Outputs may be
    // null, and a missing format gives depth 0.
    if (dev->screen) {
        if (w) *w = dev->screen->w;
        if (h) *h = dev->screen->h;
        if (bpp) *bpp = dev->screen->format ? dev->screen->format->BitsPerPixel : 0;
    } else {
        if (w) *w = dev->info.current_w;
        if (h) *h = dev->info.current_h;
        if (bpp) *bpp = dev->info.vfmt ? dev->info.vfmt->BitsPerPixel : 0;
    }
    return 0;
}

GAL_PixelFormat* GAL_AllocFormat(int bpp, Uint32 R, Uint32 G, Uint32 B, Uint32 A) {
    if (bpp <= 0 || bpp > 32) return nullptr;
    GAL_PixelFormat* f = static_cast<GAL_PixelFormat*>(calloc(1, sizeof(GAL_PixelFormat)));
    if (!f) return nullptr;
    FillFormat(f, bpp, R, G, B, A);
    return f;
}

GAL_PixelFormat* GAL_ReallocFormat(GAL_Surface* surface, int bpp, Uint32 R, Uint32 G, Uint32 B,
                                   Uint32 A) {
    if (!surface) return nullptr;
    if (surface->format) {
        // The old format is freed first, so pointers to it go stale, and the surface is left with
        // a null format if the new one can't be made.
        GAL_FreeFormat(surface->format);
        surface->format = nullptr;
    }
    surface->format = GAL_AllocFormat(bpp, R, G, B, A);
    return surface->format;
}

void GAL_FreeFormat(GAL_PixelFormat* format) {
    if (!format) return;
    // The palette is freed along with its format, so two formats must not share one.
    if (format->palette) {
        free(format->palette->colors);
        free(format->palette);
    }
    free(format);
}

GAL_Surface* GAL_CreateRGBSurface(Uint32 flags, int width, int height, int depth, Uint32 R,
                                  Uint32 G, Uint32 B, Uint32 A) {
    if (width < 0 || height < 0 || width > 8192 || height > 8192) return nullptr;
    GAL_Surface* s = static_cast<GAL_Surface*>(calloc(1, sizeof(GAL_Surface)));
    if (!s) return nullptr;
    s->flags = flags;
    s->format = GAL_AllocFormat(depth, R, G, B, A);
    if (!s->format) {
        free(s);
        return nullptr;
    }
    s->w = width;
    s->h = height;
    // Rows are padded to a multiple of 4 bytes. Three pixels at 16 bits are 48 bits, rounded up to
    // two 32-bit words, so the pitch is 8.
    s->pitch = static_cast<Uint32>(((width * s->format->BitsPerPixel + 31) / 32) * 4);
    if (width && height) {
        s->pixels = calloc(static_cast<size_t>(s->pitch) * height, 1);
        if (!s->pixels) {
            GAL_FreeSurface(s);
            return nullptr;
        }
        s->flags |= 0x40000000;   // pixels owned by the surface
    }
    s->clip_rect = GAL_Rect{0, 0, static_cast<Uint16>(width), static_cast<Uint16>(height)};
    s->refcount = 1;
    return s;
}

void GAL_FreeSurface(GAL_Surface* surface) {
    if (!surface) return;
    // Without the ownership flag the pixels are left alone, because they belong to the engine.
    if (surface->flags & 0x40000000) free(surface->pixels);
    GAL_FreeFormat(surface->format);
    free(surface);
}
