// The "rkfb" engine's operations. The screen is the frame-buffer library's UI window: the
// kit composes into it directly, so the engine needs no update operation. Its size and
// depth come from the window; the configured mode only chooses the window's pixel format.

#include "gui/engines/rkfb.h"
#include "gui/engines/rkfb_record.h"
#include "gui/engines/rkfb_vidmem.h"

#include "board/devreq.h"
#include "board/files.h"
#include "minigui/host.h"
#include "minigui/minigui.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fb.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kModeMissing = -18;
constexpr int kEngineMismatch = -23;

// Set by FB_VideoInit and cleared by FB_VideoQuit. Atomic because the plain functions may look it
// up from other threads.
std::atomic<struct fb*> g_Record{nullptr};

// The engine's private data. Each engine of the kit keeps its own record behind the device's
// `hidden` pointer; it is named for this engine, not with the kit's shared name, so that the
// engines' different records never meet under one name in the program.
struct RkfbPrivate {
    // A copy of the library record's descriptor, -1 while nothing is open. It is not closed here:
    // FB_VideoQuit forgets it and calls rk_fb_deinit.
    int console_fd;
    // Refreshed by each successful read in FB_SetVideoMode; its depth limits the colour range in
    // FB_SetColors.
    fb_var_screeninfo cache_vinfo;
    fb_var_screeninfo saved_vinfo;
    int saved_cmaplen;
    __u16* saved_cmap;            // red, green, blue, each saved_cmaplen entries
    // The window buffer obtained from the library, so FB_VideoQuit drops the pointer without
    // unmapping it, unlike mapped_io.
    char* mapped_mem;
    size_t mapped_memlen;
    size_t mapped_offset;
    char* mapped_io;
    size_t mapped_iolen;
    int flip_page;
    char* flip_address[2];
    vidmem_list surfaces;
    bool msb_right;               // bit order of screens below 8 bits per pixel
    GAL_PixelFormat vformat;      // what the device reports before a mode is set
};

RkfbPrivate* Priv(GAL_VideoDevice* self) { return reinterpret_cast<RkfbPrivate*>(self->hidden); }

std::string FrameBufferPath() {
    // An empty FRAMEBUFFER counts as unset.
    const char* env = getenv("FRAMEBUFFER");
    return env && *env ? env : "/dev/fb0";
}

// Tests only that the device opens for reading and writing; the descriptor is closed at once and
// the library opens the screen later.
int FB_Available(void) {
    int fd = board_open(FrameBufferPath().c_str(), O_RDWR);
    if (fd < 0) return 0;
    close(fd);
    return 1;
}

// ---- the colour map -------------------------------------------------------------------------

int CmapRequest(int fd, unsigned long request, int start, int len, __u16* rgb) {
    // One array holds the three colours one after another: with len 256, green starts at entry 256
    // and blue at 512. There is no transparency map.
    fb_cmap cmap{static_cast<__u32>(start), static_cast<__u32>(len), rgb, rgb + len, rgb + 2 * len,
                 nullptr};
    return board_ioctl(fd, request, &cmap);
}

// Saves the palette a pseudo-colour screen has, or gives a direct-colour screen a linear
// ramp after saving its map.
void SavePalette(RkfbPrivate* p, const fb_fix_screeninfo& fix, const fb_var_screeninfo& var) {
    // A pseudo-colour screen has one entry per pixel value, 256 at 8 bits. Other visuals, true
    // colour among them, keep length 0 and are left alone.
    int len = 0;
    if (fix.visual == FB_VISUAL_PSEUDOCOLOR && var.bits_per_pixel <= 8) len = 1 << var.bits_per_pixel;
    else if (fix.visual == FB_VISUAL_DIRECTCOLOR) len = 256;
    if (!len) return;
    // This runs at start and again at each mode set, so the map of the earlier call is freed
    // first.
    free(p->saved_cmap);
    p->saved_cmap = static_cast<__u16*>(calloc(static_cast<size_t>(3) * len, sizeof(__u16)));
    if (!p->saved_cmap) {
        p->saved_cmaplen = 0;
        return;
    }
    // A failed read leaves the length at 0, which keeps RestorePalette from writing an all-zero
    // map to the screen.
    p->saved_cmaplen = CmapRequest(p->console_fd, FBIOGETCMAP, 0, len, p->saved_cmap) == 0 ? len : 0;
    if (fix.visual != FB_VISUAL_DIRECTCOLOR) return;
    __u16 ramp[3 * 256];
    // Multiplying by 257 repeats the byte in both halves of the 16-bit value, so 1 gives 0x0101
    // and 255 gives 65535, the full range.
    for (int i = 0; i < 256; ++i)
        ramp[i] = ramp[256 + i] = ramp[512 + i] = static_cast<__u16>(i * 257);
    CmapRequest(p->console_fd, FBIOPUTCMAP, 0, 256, ramp);
}

// FB_SetVideoMode calls this before SavePalette, so that on a direct-colour screen the second save
// reads the original map and not the ramp written by the first.
void RestorePalette(RkfbPrivate* p) {
    if (p->saved_cmaplen > 0 && p->saved_cmap)
        CmapRequest(p->console_fd, FBIOPUTCMAP, 0, p->saved_cmaplen, p->saved_cmap);
}

Uint32 FieldMask(const fb_bitfield& f) {
    // A 5-bit red field at offset 11 gives 0x1F << 11 = 0xF800. Length 32 is handled apart because
    // shifting a 32-bit value by 32 is undefined; an absent field gives 0.
    return f.length ? ((f.length >= 32 ? 0xFFFFFFFFu : (1u << f.length) - 1) << f.offset) : 0;
}

// ---- start and end ----------------------------------------------------------------------------

void FB_VideoQuit(GAL_VideoDevice* self);

// Lets a failing step in FB_VideoInit clean up and return in one line. It works at each stage,
// since FB_VideoQuit checks what has been set up.
int Quit(GAL_VideoDevice* self, int code) {
    FB_VideoQuit(self);
    return code;
}

// The configured mode of the engine the kit runs: this one's own section, or the shadow
// engine's when this one runs beneath it. Fills *depth; 0 or a kit error code.
int CheckMode(int* depth) {
    char engine[32], mode[64];
    if (GetMgEtcValue("system", "gal_engine", engine, sizeof engine) != ETC_OK) {
        fprintf(stderr, "FB_CheckMode failed, %d\n", kModeMissing);
        return kModeMissing;
    }
    // Beneath "shadow" the kit's configured engine name is the shadow's, so both names are
    // accepted and the name picks the section to read.
    const bool shadow = strcmp(engine, "shadow") == 0;
    if (!shadow && strcmp(engine, "rkfb") != 0) {
        fprintf(stderr, "rkfb_video: can not match engine %s\n", engine);
        fprintf(stderr, "FB_CheckMode failed, %d\n", kEngineMismatch);
        return kEngineMismatch;
    }
    const char* section = shadow ? "shadow" : "rkfb";
    if (GetMgEtcValue(section, "defaultmode", mode, sizeof mode) != ETC_OK) {
        fprintf(stderr, "rkfb_video: can not match mode %s from %s\n", "defaultmode", section);
        return kModeMissing;
    }
    fprintf(stderr, "rkfb_video: cmatch mode %s from engine: %s\n", mode, engine);
    int w = 0, h = 0;
    // Width and height are parsed because the mode string holds them, but they go no further; the
    // depth alone reaches the caller.
    if (GAL_ParseVideoMode(mode, &w, &h, depth) < 0) {
        fprintf(stderr, "rkfb_video: bad video mode parameter: %s\n", mode);
        return kModeMissing;
    }
    return 0;
}

int PixelFormatFor(int depth) {
    // Depths other than 16 and 32, such as 24, get the 32-bit format with a warning instead of a
    // failure.
    if (depth == 16) return RKFB_FORMAT_RGB_565;
    if (depth != 32)
        fprintf(stderr, "rkfb_video: Warning: have no matching depth %d, using BGRA_8888 by default\n",
                depth);
    return RKFB_FORMAT_BGRA_8888;
}

void FillFormat(GAL_PixelFormat* f, const fb_var_screeninfo& var) {
    f->BitsPerPixel = static_cast<Uint8>(var.bits_per_pixel);
    // Rounds up to whole bytes: 15 bits need (15 + 7) / 8 = 2.
    f->BytesPerPixel = static_cast<Uint8>((var.bits_per_pixel + 7) / 8);
    f->Rmask = FieldMask(var.red);
    f->Gmask = FieldMask(var.green);
    f->Bmask = FieldMask(var.blue);
    f->Amask = FieldMask(var.transp);
}

// Starts in a fixed order: configured depth, library window, device checks, then the format and
// memory figures for the kit. The window's own size is reported, whatever the configuration says.
// Before rk_fb_init succeeds there is nothing to hand back to the library; after that each failure
// goes through Quit.
int FB_VideoInit(GAL_VideoDevice* self, GAL_PixelFormat* vformat) {
    RkfbPrivate* p = Priv(self);
    int depth = 0;
    int rc = CheckMode(&depth);
    if (rc < 0) return rc;
    int format = PixelFormatFor(depth);
    fprintf(stderr, "rkfb_video: %s, depth: %d, pixel_format: 0x%04x\n", "FB_CheckMode", depth, format);

    struct fb* record = rk_fb_init(format);
    if (!record) {
        fprintf(stderr, "struct fb alloc failed.\n");
        return Quit(self, -1);
    }
    g_Record.store(record);
    // From here on console_fd marks the library as started, and FB_VideoQuit relies on it to
    // decide whether rk_fb_deinit is due.
    p->console_fd = record->fd;
    mg_set_screen_state_query(rkfb_get_screen_state);

    fb_fix_screeninfo fix;
    if (board_ioctl(p->console_fd, FBIOGET_FSCREENINFO, &fix) < 0) {
        fprintf(stderr, "NEWGAL>FBCON: Couldn't get console hardware info\n");
        return Quit(self, -1);
    }
    // Pixels must lie packed in memory, as the kit draws into them directly; visuals numbered
    // above FB_VISUAL_FOURCC are refused.
    if (fix.type != FB_TYPE_PACKED_PIXELS || fix.visual > FB_VISUAL_FOURCC) {
        fprintf(stderr, "NEWGAL>FBCON: Unsupported console hardware\n");
        return Quit(self, -1);
    }

    const struct win& ui = record->win0;
    self->info.current_w = ui.width;
    self->info.current_h = ui.height;
    p->mapped_mem = static_cast<char*>(ui.buffer);
    // ui.pixel counts bytes, so a 320 x 480 window with 4 bytes per pixel covers 614400 bytes.
    p->mapped_memlen = static_cast<size_t>(ui.width) * ui.height * ui.pixel;
    p->mapped_offset = 0;
    fprintf(stderr, "mapped_mem = %p\n", static_cast<void*>(p->mapped_mem));

    fb_var_screeninfo var;
    if (board_ioctl(p->console_fd, FBIOGET_VSCREENINFO, &var) < 0) {
        fprintf(stderr, "NEWGAL>FBCON: Couldn't get console pixel format\n");
        return Quit(self, -1);
    }
    vformat->BitsPerPixel = static_cast<Uint8>(var.bits_per_pixel);
    // Screens below 8 bits end here with success: no colour map is saved, no registers are mapped
    // and no hardware memory is announced.
    if (var.bits_per_pixel < 8) {
        p->msb_right = var.red.msb_right != 0;
        return 0;
    }
    FillFormat(vformat, var);
    p->vformat = *vformat;
    // The engine's own copy takes its depth from the window, while the caller's vformat keeps the
    // depth the device reported.
    p->vformat.BitsPerPixel = static_cast<Uint8>(ui.pixel * 8);
    // Points into the private record, so FB_VideoQuit clears it before FB_DeleteDevice frees that
    // record.
    self->info.vfmt = &p->vformat;
    p->saved_vinfo = p->cache_vinfo = var;
    SavePalette(p, fix, var);

    if (fix.accel && fix.mmio_len) {
        // The frame-buffer device exposes its registers right behind the frame memory, hence the
        // offset smem_len. A failed mapping is no error; mapped_io just stays null.
        void* io = mmap(nullptr, fix.mmio_len, PROT_READ | PROT_WRITE, MAP_SHARED, p->console_fd,
                        static_cast<off_t>(fix.smem_len));
        if (io != MAP_FAILED) {
            p->mapped_io = static_cast<char*>(io);
            p->mapped_iolen = fix.mmio_len;
        }
    }
    self->info.hw_available = 1;
    // The kit wants kilobytes: 1228800 bytes become 1200.
    self->info.video_mem = fix.smem_len >> 10;
    return 0;
}

GAL_Rect** FB_ListModes(GAL_VideoDevice*, GAL_PixelFormat*, Uint32) {
    return reinterpret_cast<GAL_Rect**>(-1);   // every size
}

// The requested size, depth and flags are ignored: the surface is described from what the device
// reports now, and the pixels are the window's buffer. Null is returned when the engine is not
// started, there is no surface to fill, or a step fails.
GAL_Surface* FB_SetVideoMode(GAL_VideoDevice* self, GAL_Surface* current, int, int, int, Uint32) {
    RkfbPrivate* p = Priv(self);
    struct fb* record = g_Record.load();
    if (!record || !current) return nullptr;
    // Must come before SavePalette below, which replaces the saved map.
    RestorePalette(p);
    fb_var_screeninfo var;
    if (board_ioctl(p->console_fd, FBIOGET_VSCREENINFO, &var) < 0) {
        fprintf(stderr, "NEWGAL>FBCON: Couldn't get console screen info\n");
        return nullptr;
    }
    GAL_PixelFormat f{};
    FillFormat(&f, var);
    if (!GAL_ReallocFormat(current, var.bits_per_pixel, f.Rmask, f.Gmask, f.Bmask, f.Amask))
        return nullptr;
    if (var.bits_per_pixel < 8) p->msb_right = var.red.msb_right != 0;
    fb_fix_screeninfo fix;
    if (board_ioctl(p->console_fd, FBIOGET_FSCREENINFO, &fix) < 0) {
        fprintf(stderr, "NEWGAL>FBCON: Couldn't get console hardware info\n");
        return nullptr;
    }
    SavePalette(p, fix, var);
    p->cache_vinfo = var;

    // The pitch is derived from the window's bytes per pixel and not from the device's line
    // length: 320 pixels of 4 bytes give 1280.
    const Uint32 pitch = var.xres * static_cast<Uint32>(record->win0.pixel);
    current->flags = GAL_FULLSCREEN | GAL_HWSURFACE;
    if (fix.visual == FB_VISUAL_PSEUDOCOLOR) current->flags |= GAL_HWPALETTE;
    current->w = static_cast<int>(var.xres);
    current->h = static_cast<int>(var.yres);
    current->pitch = pitch;
    // The surface borrows the window's memory; FB_VideoQuit takes the pointer back.
    current->pixels = p->mapped_mem + p->mapped_offset;
    current->clip_rect = GAL_Rect{0, 0, static_cast<Uint16>(var.xres), static_cast<Uint16>(var.yres)};

    // The list of the former mode is released before a new one is laid over the same memory. With
    // 480 virtual lines and a pitch of 1280, the screen's share passed on is 614400 bytes.
    vidmem_release(&p->surfaces);
    if (vidmem_init(&p->surfaces, p->mapped_mem, static_cast<size_t>(var.yres_virtual) * pitch,
                    p->mapped_memlen) < 0)
        return nullptr;
    return current;
}

// Returns 1 when the device took the colours. Otherwise it returns 0 and, if the screen has a
// palette, first reads the device's entries back into it.
int FB_SetColors(GAL_VideoDevice* self, int firstcolor, int ncolors, GAL_Color* colors) {
    RkfbPrivate* p = Priv(self);
    if (!colors || ncolors <= 0 || firstcolor < 0) return 0;
    int bpp = static_cast<int>(p->cache_vinfo.bits_per_pixel);
    if (bpp > 0 && bpp < 8) {
        int entries = 1 << bpp;
        if (firstcolor >= entries) return 0;
        // With 4 bits there are 16 entries, so a request for 10 colours from entry 10 is cut to 6.
        if (firstcolor + ncolors > entries) ncolors = entries - firstcolor;
    }
    // Sized after the cut, since ncolors is also the distance between the red, green and blue
    // parts.
    std::vector<__u16> rgb(static_cast<size_t>(3) * ncolors);
    for (int i = 0; i < ncolors; ++i) {
        // The colour map has 16-bit components, so the byte goes to the upper half: 0xAB becomes
        // 0xAB00. Reading back shifts it down again.
        rgb[i] = static_cast<__u16>(colors[i].r << 8);
        rgb[ncolors + i] = static_cast<__u16>(colors[i].g << 8);
        rgb[2 * ncolors + i] = static_cast<__u16>(colors[i].b << 8);
    }
    bool palette = self->screen && (self->screen->flags & GAL_HWPALETTE);
    if (palette && CmapRequest(p->console_fd, FBIOPUTCMAP, firstcolor, ncolors, rgb.data()) == 0)
        return 1;
    // The screen keeps what the hardware really holds.
    GAL_Palette* pal = self->screen && self->screen->format ? self->screen->format->palette : nullptr;
    if (pal && pal->colors &&
        CmapRequest(p->console_fd, FBIOGETCMAP, firstcolor, ncolors, rgb.data()) == 0) {
        // Bounded by the palette's own length too, which may be shorter than the requested range.
        for (int i = 0; i < ncolors && firstcolor + i < pal->ncolors; ++i) {
            pal->colors[firstcolor + i].r = static_cast<Uint8>(rgb[i] >> 8);
            pal->colors[firstcolor + i].g = static_cast<Uint8>(rgb[ncolors + i] >> 8);
            pal->colors[firstcolor + i].b = static_cast<Uint8>(rgb[2 * ncolors + i] >> 8);
        }
    }
    return 0;
}

int FB_AllocHWSurface(GAL_VideoDevice* self, GAL_Surface* surface) {
    // The screen's pitch is needed for the allocation, so nothing can be placed before a mode is
    // set.
    if (!self->screen) return -1;
    return vidmem_alloc(&Priv(self)->surfaces, surface, self->screen->pitch);
}

void FB_FreeHWSurface(GAL_VideoDevice* self, GAL_Surface* surface) {
    vidmem_free(&Priv(self)->surfaces, surface);
}

// Opens the device for itself and takes no engine, so it does not depend on FB_VideoInit having
// run.
int FB_GetFBInfo(VIDEO_MEM_INFO* info) {
    std::string path = FrameBufferPath();
    int fd = board_open(path.c_str(), O_RDWR);
    if (fd < 0) {
        fprintf(stderr, "NEWGAL>FBCON: Unable to open %s\n", path.c_str());
        return -1;
    }
    fb_fix_screeninfo fix;
    int rc = board_ioctl(fd, FBIOGET_FSCREENINFO, &fix);
    close(fd);
    if (rc < 0) {
        fprintf(stderr, "NEWGAL>FBCON: Couldn't get console hardware info\n");
        return -1;
    }
    long page = sysconf(_SC_PAGESIZE);
    info->type = 2;
    snprintf(info->mem_name, sizeof info->mem_name, "%.23s", path.c_str());
    // Frame memory need not start on a page boundary; the offset within the page is added. With
    // 4096-byte pages, a start ending in 0x200 adds 512 bytes.
    info->mem_length = fix.smem_len + (fix.smem_start & static_cast<unsigned long>(page - 1));
    info->mem_offset = 0;
    info->line_length = static_cast<int>(fix.line_length);
    return 0;
}

// Undoes FB_VideoInit and FB_SetVideoMode, also after a start that failed halfway, and can run
// twice because each resource is reset to its empty value. The surface list is released even when
// no mode was set, so vidmem_release must accept a zeroed list.
void FB_VideoQuit(GAL_VideoDevice* self) {
    RkfbPrivate* p = Priv(self);
    GAL_Surface* screen = self->screen;
    if (screen && screen->pixels && p->mapped_mem) {
        char* px = static_cast<char*>(screen->pixels);
        // The screen is blanked while the window's buffer is still there; after rk_fb_deinit this
        // write would no longer be allowed.
        memset(px, 0, static_cast<size_t>(screen->h) * screen->pitch);
        // A pointer into the window's buffer is cleared, as that memory is not the surface's to
        // free. Pixels lying elsewhere are left to their owner.
        if (px >= p->mapped_mem && px < p->mapped_mem + p->mapped_memlen) screen->pixels = nullptr;
    }
    vidmem_release(&p->surfaces);
    if (p->mapped_io) munmap(p->mapped_io, p->mapped_iolen);
    p->mapped_io = nullptr;
    p->mapped_iolen = 0;
    free(p->saved_cmap);
    p->saved_cmap = nullptr;
    p->saved_cmaplen = 0;
    p->mapped_mem = nullptr;
    p->mapped_memlen = 0;
    self->info.vfmt = nullptr;
    if (p->console_fd >= 0) {
        p->console_fd = -1;
        // Cleared before rk_fb_deinit, so that a new lookup through rkfb_current_fb finds null
        // instead of a record being torn down. The state query is withdrawn first for the same
        // reason.
        g_Record.store(nullptr);
        mg_set_screen_state_query(nullptr);
        rk_fb_deinit();
    }
}

void FB_DeleteDevice(GAL_VideoDevice* self) {
    // The private record goes first, as its address is held in the device. Mappings and the saved
    // map are not touched here, so FB_VideoQuit has to run before this.
    free(self->hidden);
    free(self);
}

GAL_VideoDevice* FB_CreateDevice(int) {
    // Zeroed memory matters: operations not assigned below stay null, and FB_VideoQuit reads null
    // pointers and zero lengths as nothing held.
    auto* dev = static_cast<GAL_VideoDevice*>(calloc(1, sizeof(GAL_VideoDevice)));
    auto* p = static_cast<RkfbPrivate*>(calloc(1, sizeof(RkfbPrivate)));
    if (!dev || !p) {
        fprintf(stderr, "Out of memory\n");
        // One of the two may have succeeded; free() ignores the null one.
        free(dev);
        free(p);
        return nullptr;
    }
    // Zero would pass for an open descriptor and make FB_VideoQuit shut down a library that was
    // never started.
    p->console_fd = -1;
    dev->hidden = reinterpret_cast<GAL_PrivateVideoData*>(p);
    dev->VideoInit = FB_VideoInit;
    dev->ListModes = FB_ListModes;
    dev->SetVideoMode = FB_SetVideoMode;
    dev->SetColors = FB_SetColors;
    dev->VideoQuit = FB_VideoQuit;
    dev->AllocHWSurface = FB_AllocHWSurface;
    dev->FreeHWSurface = FB_FreeHWSurface;
    dev->GetFBInfo = FB_GetFBInfo;
    dev->free = FB_DeleteDevice;
    return dev;
}

}  // namespace

const GAL_VideoBootStrap FB_bootstrap = {"rkfb", "Linux Framebuffer Console", FB_Available,
                                         FB_CreateDevice};

// Callers must test for null, and should fetch the record anew for each use, since FB_VideoQuit
// ends its life.
struct fb* rkfb_current_fb() { return g_Record.load(); }
