#pragma once
// The kit's display-engine interface: a graphics engine is a video-device record of
// operations, found by name in the kit's engine table, that gives the kit a screen surface to
// draw into and is told of changed rectangles. The kit composes its windows into the screen
// surface (16 or 32 bits per pixel) and then calls UpdateRects when the engine has it.
// The board's engines register themselves here; the kit's own is "dummy", an in-memory
// screen of the configured mode.

#include "minigui/common.h"
#include <cstddef>

typedef struct GAL_Color {
    Uint8 r, g, b, a;
} GAL_Color;

typedef struct GAL_Palette {
    int ncolors;
    GAL_Color* colors;
} GAL_Palette;

typedef struct GAL_Rect {
    Sint16 x, y;
    Uint16 w, h;
} GAL_Rect;

typedef struct GAL_PixelFormat {
    GAL_Palette* palette;
    Uint8 BitsPerPixel;
    Uint8 BytesPerPixel;
    Uint8 Rloss, Gloss, Bloss, Aloss;
    Uint8 Rshift, Gshift, Bshift, Ashift;
    Uint32 Rmask, Gmask, Bmask, Amask;
    Uint32 colorkey;
    Uint8 alpha;
} GAL_PixelFormat;

#define GAL_SWSURFACE 0x00000000
#define GAL_HWSURFACE 0x00000001
#define GAL_HWPALETTE 0x20000000
#define GAL_FULLSCREEN 0x80000000

struct private_hwdata;
typedef struct GAL_Surface {
    Uint32 flags;
    GAL_PixelFormat* format;
    int w, h;
    Uint32 pitch;
    void* pixels;
    int offset;
    struct private_hwdata* hwdata;
    GAL_Rect clip_rect;
    int refcount;
} GAL_Surface;

typedef struct VIDEO_MEM_INFO {
    int type;
    char mem_name[24];
    size_t mem_length;
    int mem_offset;
    int line_length;
} VIDEO_MEM_INFO;

typedef struct GAL_VideoInfo {
    Uint32 hw_available : 1;
    Uint32 video_mem;      // KB
    GAL_PixelFormat* vfmt;
    int current_w;         // the device's own size, where it has one (set by VideoInit)
    int current_h;
} GAL_VideoInfo;

struct GAL_PrivateVideoData;
typedef struct GAL_VideoDevice GAL_VideoDevice;
#define _THIS GAL_VideoDevice* self

struct GAL_VideoDevice {
    const char* name;
    int (*VideoInit)(_THIS, GAL_PixelFormat* vformat);
    GAL_Rect** (*ListModes)(_THIS, GAL_PixelFormat* format, Uint32 flags);
    GAL_Surface* (*SetVideoMode)(_THIS, GAL_Surface* current, int width, int height, int bpp,
                                 Uint32 flags);
    int (*ToggleFullScreen)(_THIS, int on);
    int (*SetColors)(_THIS, int firstcolor, int ncolors, GAL_Color* colors);
    void (*UpdateRects)(_THIS, int numrects, GAL_Rect* rects);
    void (*VideoQuit)(_THIS);
    int (*AllocHWSurface)(_THIS, GAL_Surface* surface);
    int (*CheckHWBlit)(_THIS, GAL_Surface* src, GAL_Surface* dst);
    int (*FillHWRect)(_THIS, GAL_Surface* dst, GAL_Rect* rect, Uint32 color);
    int (*SetHWColorKey)(_THIS, GAL_Surface* surface, Uint32 key);
    int (*SetHWAlpha)(_THIS, GAL_Surface* surface, Uint8 value);
    void (*FreeHWSurface)(_THIS, GAL_Surface* surface);
    int (*GetFBInfo)(VIDEO_MEM_INFO* video_mem_info);
    GAL_Surface* screen;
    GAL_Palette* physpal;
    GAL_VideoInfo info;
    struct GAL_PrivateVideoData* hidden;
    void (*free)(_THIS);
};

typedef struct GAL_VideoBootStrap {
    const char* name;
    const char* desc;
    int (*available)(void);
    GAL_VideoDevice* (*create)(int devindex);
} GAL_VideoBootStrap;

// Adds an engine to the table (up to 8; a second one of the same name replaces the first).
int GAL_RegisterEngine(const GAL_VideoBootStrap* bootstrap);
// The engine of that exact name, or null: an engine that runs another one beneath it (the
// shadow engine's real engine) finds it here.
const GAL_VideoBootStrap* GAL_FindEngine(const char* name);
// The kit's graphics start-up: the engine by MG_GAL_ENGINE or system.gal_engine (-18 when
// neither names one, -13 when none of that name starts), the mode by MG_DEFAULTMODE or
// <engine>.defaultmode or system.defaultmode (-18 missing or bad; "rkfb" takes its size from
// its device), then the mode set (-20). 0 on success. InitGUI calls it.
int mg_InitGAL(void);
void mg_TerminateGAL(void);
// The running engine's device, or null.
GAL_VideoDevice* GAL_CurrentVideo(void);
int GAL_GetVideoResolution(int* w, int* h, int* bpp);

// Holds the screen still: while held, the kit draws nothing into the screen surface, so an
// engine copying it elsewhere copies one whole picture. Not to be held while drawing.
void GAL_LockScreen(void);
void GAL_UnlockScreen(void);

// Pixel-format and surface helpers for engines.
GAL_PixelFormat* GAL_AllocFormat(int bpp, Uint32 Rmask, Uint32 Gmask, Uint32 Bmask, Uint32 Amask);
GAL_PixelFormat* GAL_ReallocFormat(GAL_Surface* surface, int bpp, Uint32 Rmask, Uint32 Gmask,
                                   Uint32 Bmask, Uint32 Amask);
void GAL_FreeFormat(GAL_PixelFormat* format);
GAL_Surface* GAL_CreateRGBSurface(Uint32 flags, int width, int height, int depth, Uint32 Rmask,
                                  Uint32 Gmask, Uint32 Bmask, Uint32 Amask);
void GAL_FreeSurface(GAL_Surface* surface);
// Parses "WxH-Dbpp". 0, or -1 for a bad mode.
int GAL_ParseVideoMode(const char* mode, int* w, int* h, int* depth);

// Rotation flags the shadow engine publishes (0 none; 0x02 cw, 0x04 ccw, 0x08 hflip, 0x10 vflip).
extern int __mg_shadow_rotate_flags;
