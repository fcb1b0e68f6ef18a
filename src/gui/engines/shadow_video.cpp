// The "shadow" engine's operations, its real engine beneath it, the update thread and the
// touch hooks.

#include "gui/engines/shadow.h"

#include "gui/engines/rgb_ion.h"
#include "gui/engines/shadow_refresh.h"

#include "board/clock.h"
#include "board/devreq.h"
#include "board/files.h"
#include "fb/rkfb.h"
#include "minigui/host.h"
#include "minigui/ial.h"
#include "minigui/minigui.h"
#include "rga/rga.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace {

// Must equal sizeof(ShadowFBHeader), since the palette, or the pixels when there is no palette,
// start right behind the header.
constexpr int kHeaderSize = 84;
constexpr int kPaletteSize = 1024;
constexpr unsigned long kGetDmaBuf = 0x5003;
constexpr int64_t kPeriodNs = 50'000'000;

// The calls into the real engine, filled in by RealEngine_Init. refresh stays null until
// get_realfb_info has read the rotation, so nothing may refresh before that.
struct ShadowFBOps {
    int (*init)(ShadowFBOps** ops);
    int (*get_realfb_info)(ShadowFBOps* ops, RealFBInfo* info);
    void (*release)(RealFBInfo* info);
    void (*set_palette)(ShadowFBHeader* header, int firstcolor, int ncolors, const GAL_Color* colors);
    void (*sleep)(void);
    shadow_refresh_fn refresh;
};

// The engine's private data, named for this engine (see rkfb_video.cpp for why).
struct ShadowPrivate {
    // The descriptor starts at -1 because 0 is a valid one and RealEngine_Release closes whatever
    // is not negative.
    RealFBInfo realfb_info{0, 0, 0, 0, 0, nullptr, nullptr, -1};
    pthread_t update_th{};
    // True from a successful pthread_create until the join in SHADOW_VideoQuit. It refuses a
    // second mode set in between and prevents joining a thread that was never started.
    bool thread_started = false;
    // Guards the header's dirty state and palette, which the engine operations write and the
    // update thread reads and clears. It also keeps a snapshot's refresh apart from the update
    // thread's, as both use the same line buffer.
    std::mutex update_lock;
    ShadowFBOps* ops = nullptr;
    // Points at the start of ion's buffer and owns nothing, so it is valid only as long as that
    // buffer.
    ShadowFBHeader* header = nullptr;
    rgb_ion ion{-1, 0, 0, nullptr, -1, 0, 0, 0};
    std::atomic<bool> run{false};
    std::atomic<bool> end{true};
    std::atomic<bool> ready{false};       // the kit's screen surface exists
};

ShadowPrivate* Priv(GAL_VideoDevice* self) { return reinterpret_cast<ShadowPrivate*>(self->hidden); }

// The running engine, for the snapshot hook; its screen size, for the touch hooks.
std::atomic<ShadowPrivate*> g_Running{nullptr};
std::atomic<int> g_ShadowW{0};
std::atomic<int> g_ShadowH{0};

std::mutex g_HandledLock;
std::condition_variable g_HandledCv;
uint64_t g_Handled = 0;

// HandleChange calls this after giving up its locks, so a thread woken in shadow_wait_handled
// finds the pass finished.
void CountHandled() {
    std::lock_guard<std::mutex> held(g_HandledLock);
    ++g_Handled;
    g_HandledCv.notify_all();
}

// ---- the real engine -----------------------------------------------------------------------

std::string EtcValue(const char* section, const char* key, size_t max) {
    char value[64];
    // A failed lookup gives an empty string, which callers cannot tell from an empty value. Longer
    // values are cut to max characters.
    if (GetMgEtcValue(section, key, value, sizeof value) != ETC_OK) return {};
    return std::string(value).substr(0, max);
}

// Matches the whole lower-case word; anything else, the empty string included, means no rotation.
// At most one bit comes back, as the switches over the flags expect.
int RotationFlags(const std::string& rotate) {
    if (rotate == "cw") return SHADOW_ROTATE_CW;
    if (rotate == "ccw") return SHADOW_ROTATE_CCW;
    if (rotate == "hflip") return SHADOW_ROTATE_HFLIP;
    if (rotate == "vflip") return SHADOW_ROTATE_VFLIP;
    return 0;
}

void RealEngine_Release(RealFBInfo* info);

// Releasing here resets info, so a failed start leaves no real device behind for ReleaseMode to
// release a second time.
int RealEngine_FailInit(RealFBInfo* info, const std::string& name) {
    fprintf(stderr, "NEWGAL>SHADOW: can not init real engine (%s) \n", name.c_str());
    RealEngine_Release(info);
    return -1;
}

// Starts the real engine with its own mode and learns its screen. The screen surface made
// here becomes the real device's, which the release frees.
int StartRealEngine(RealFBInfo* info, const std::string& name, const std::string& mode) {
    const GAL_VideoBootStrap* boot = GAL_FindEngine(name.c_str());
    // The available hook is optional; an engine without one counts as available.
    GAL_VideoDevice* dev = boot && (!boot->available || boot->available()) ? boot->create(0) : nullptr;
    if (!dev) return RealEngine_FailInit(info, name);
    dev->name = boot->name;
    // Stored before VideoInit so that RealEngine_Release can free the device if a later step
    // fails.
    info->real_device = dev;
    GAL_PixelFormat vformat{};
    if (!dev->VideoInit || dev->VideoInit(dev, &vformat) < 0) return RealEngine_FailInit(info, name);
    // atoi stops at the first character that is not a digit. For 1280x800-16bpp it gives width
    // 1280, height 800 from behind the x and depth 16 from behind the last dash. Without an x the
    // height is 0, without a dash the depth is 0.
    int w = atoi(mode.c_str());
    size_t x = mode.find('x');
    int h = x == std::string::npos ? 0 : atoi(mode.c_str() + x + 1);
    size_t dash = mode.rfind('-');
    int depth = dash == std::string::npos ? 0 : atoi(mode.c_str() + dash + 1);
    // The depth VideoInit reported wins for the surface, and the mode's depth fills in when that
    // is 0. SetVideoMode is still given the mode's depth.
    int bpp = vformat.BitsPerPixel ? vformat.BitsPerPixel : depth;
    dev->screen = GAL_CreateRGBSurface(GAL_SWSURFACE, 0, 0, bpp, vformat.Rmask, vformat.Gmask,
                                       vformat.Bmask, vformat.Amask);
    GAL_Surface* set = dev->screen && dev->SetVideoMode
                           ? dev->SetVideoMode(dev, dev->screen, w, h, depth, GAL_HWPALETTE)
                           : nullptr;
    if (!set || !set->pixels || !set->format) {
        fprintf(stderr, "NEWGAL>SHADOW: can't create screen of real engine.\n");
        RealEngine_Release(info);
        return -1;
    }
    // Size and pitch come from the surface the engine returned, not from the mode string, because
    // the engine may have settled on other values.
    info->height = set->h;
    info->width = set->w;
    info->pitch = static_cast<int>(set->pitch);
    info->depth = set->format->BitsPerPixel;
    info->fb = set->pixels;
    return 0;
}

int GetDmaBuf(RealFBInfo* info) {
    int fd = board_open("/dev/fb0", O_RDWR);
    if (fd < 0) {
        fprintf(stderr, "open /dev/fb0 failed.\n");
        return -1;
    }
    int dmabuf = -1;
    int rc = board_ioctl(fd, kGetDmaBuf, &dmabuf);
    // The DMA-buf descriptor is independent of fd and stays open; RealEngine_Release closes it.
    close(fd);
    if (rc < 0 || dmabuf < 0) {
        fprintf(stderr, "%s FBIOGET_DMABUF fail!\n", "RealEngine_GetInfo");
        return -1;
    }
    info->fb_ion_fd = dmabuf;
    return 0;
}

int RealEngine_GetInfo(ShadowFBOps* ops, RealFBInfo* info) {
    fprintf(stderr, "RealEngine_GetInfo\n");
    std::string name = EtcValue("shadow", "real_engine", 10);
    if (name.empty()) return -1;
    std::string rotate = EtcValue("shadow", "rotate_screen", 20);
    std::string mode = EtcValue(name.c_str(), "defaultmode", 63);
    // The engine's own section comes first and the system section is the fallback. With neither,
    // this fails before any device is created.
    if (mode.empty()) mode = EtcValue("system", "defaultmode", 63);
    if (mode.empty()) return -1;
    if (StartRealEngine(info, name, mode) < 0) return -1;
    info->flags = RotationFlags(rotate);
    // A global outside info, so RealEngine_Release does not reset it; FailMode and
    // SHADOW_VideoQuit do.
    __mg_shadow_rotate_flags = info->flags;
    ops->refresh = shadow_refresh_for(info->flags);
    // The buffer must hold one full screen line. At 8 bits per pixel that is one byte for each
    // pixel, hence the width; above that the pitch covers the pixels and any padding.
    if (refresh_init(info->depth < 9 ? info->width : info->pitch) < 0 || GetDmaBuf(info) < 0) {
        RealEngine_Release(info);
        return -1;
    }
    return 0;
}

void RealEngine_Release(RealFBInfo* info) {
    GAL_VideoDevice* dev = info->real_device;
    if (dev) {
        // Remembered here because dev->screen is cleared before the surface is freed. dev->free
        // comes last, as the steps before it still read and write dev.
        GAL_Surface* screen = dev->screen;
        if (dev->VideoQuit) dev->VideoQuit(dev);
        if (dev->physpal) {
            free(dev->physpal->colors);
            free(dev->physpal);
            dev->physpal = nullptr;
        }
        dev->screen = nullptr;
        if (screen) GAL_FreeSurface(screen);
        if (dev->free) dev->free(dev);
    }
    // Outside the device branch, since the descriptor is separate from the device. The reset that
    // follows makes a second release do nothing.
    if (info->fb_ion_fd >= 0) close(info->fb_ion_fd);
    *info = RealFBInfo{0, 0, 0, 0, 0, nullptr, nullptr, -1};
}

void RealEngine_SetPalette(ShadowFBHeader* header, int firstcolor, int ncolors, const GAL_Color* colors) {
    auto* palette = reinterpret_cast<GAL_Color*>(reinterpret_cast<char*>(header) + header->palette_offset);
    // Entries past 255 are dropped: firstcolor 250 with 10 colours writes 250 to 255 and ignores
    // the last four.
    for (int i = 0; i < ncolors && firstcolor + i < 256; ++i) palette[firstcolor + i] = colors[i];
}

void RealEngine_Sleep(void) { board_sleep_ns(kPeriodNs); }

int RealEngine_Init(ShadowFBOps** ops) {
    *ops = static_cast<ShadowFBOps*>(calloc(1, sizeof(ShadowFBOps)));
    if (!*ops) {
        fprintf(stderr, "Out of memory\n");
        return -1;
    }
    (*ops)->init = RealEngine_Init;
    (*ops)->get_realfb_info = RealEngine_GetInfo;
    (*ops)->release = RealEngine_Release;
    (*ops)->set_palette = RealEngine_SetPalette;
    (*ops)->sleep = RealEngine_Sleep;
    return 0;
}

// ---- touch hooks ----------------------------------------------------------------------------

void ClampToPanel(int* x, int* y) {
    // Applies to the quarter turns, where the panel's width is the shadow's height. With a shadow
    // of 1280x800, x is limited to 799 and y to 1279, so the turned result does not go below zero
    // at the far edges.
    int w = g_ShadowW.load(), h = g_ShadowH.load();
    if (*x >= h) *x = h - 1;
    if (*y >= w) *y = w - 1;
}

void InstallTouchHook(int flags) {
    switch (flags) {
    case SHADOW_ROTATE_CW: __mg_ial_change_mouse_xy_hook = change_mouseXY_cw; break;
    case SHADOW_ROTATE_CCW: __mg_ial_change_mouse_xy_hook = change_mouseXY_ccw; break;
    case SHADOW_ROTATE_HFLIP: __mg_ial_change_mouse_xy_hook = change_mouseXY_hflip; break;
    case SHADOW_ROTATE_VFLIP: __mg_ial_change_mouse_xy_hook = change_mouseXY_vflip; break;
    // Without a rotation the hook is removed, so panel coordinates are used as they come.
    default: __mg_ial_change_mouse_xy_hook = nullptr; break;
    }
}

// ---- the update thread ----------------------------------------------------------------------

// One pass over what changed. The screen is held still for the copy, so that the panel gets
// one whole picture; a held display drops the change.
void HandleChange(ShadowPrivate* p) {
    // The screen is locked before update_lock. The opposite order could deadlock with a thread
    // that has the screen locked and waits for update_lock in SHADOW_UpdateRects.
    GAL_LockScreen();
    {
        std::lock_guard<std::mutex> held(p->update_lock);
        ShadowFBHeader* header = p->header;
        RealFBInfo* info = &p->realfb_info;
        if (info->real_device) {
            // The palette goes out before the pixels. A new palette can change the look of any
            // pixel, so the dirty rectangle grows to the whole screen.
            if (header->palette_changed && info->real_device->SetColors) {
                auto* palette = reinterpret_cast<GAL_Color*>(reinterpret_cast<char*>(header) + header->palette_offset);
                info->real_device->SetColors(info->real_device, 0, 256, palette);
                header->dirty_rect = RECT{0, 0, header->width, header->height};
            }
            // A refresh may round its rectangle to byte edges, so it gets a copy and dirty_rect
            // stays exact for the mapping below.
            RECT rect = header->dirty_rect;
            if (!rk_fb_get_disphold()) {
                p->ops->refresh(header, info, &rect);
                rk_fb_ui_disp_ext();
            }
            // The real engine expects the area in its own frame, so it is turned the way the
            // pixels were. This call is made even when the display is held.
            RECT real = shadow_real_rect(info->flags, header->dirty_rect, info->width, info->height);
            if (info->real_device->UpdateRects) {
                GAL_Rect r{static_cast<Sint16>(real.left), static_cast<Sint16>(real.top),
                           static_cast<Uint16>(real.right - real.left), static_cast<Uint16>(real.bottom - real.top)};
                info->real_device->UpdateRects(info->real_device, 1, &r);
            }
        }
        // Cleared under the same lock as the copy: a drawing thread that reports a change
        // meanwhile waits, then marks it for the next pass instead of losing it.
        header->dirty = 0;
        header->dirty_rect = RECT{0, 0, 0, 0};
        header->palette_changed = 0;
    }
    GAL_UnlockScreen();
    CountHandled();
}

bool Pending(ShadowPrivate* p) {
    // The lock is given up before HandleChange, which has to take the screen first. If a snapshot
    // clears the dirty state in between, the refresh gets an empty rectangle and returns.
    std::lock_guard<std::mutex> held(p->update_lock);
    return p->header && (p->header->dirty || p->header->palette_changed);
}

void* task_do_update(void* arg) {
    auto* p = static_cast<ShadowPrivate*>(arg);
    while (!p->ready.load() && p->run.load()) usleep(1000);
    // Changes that arrive during the sleep gather in one dirty rectangle and cost one copy. After
    // run is cleared the loop ends once the current pass and sleep are over, so a join can take
    // about one period.
    while (p->run.load()) {
        if (Pending(p)) HandleChange(p);
        p->ops->sleep();
    }
    p->end.store(true);
    return nullptr;
}

// ---- snapshots ------------------------------------------------------------------------------

int WritePart(const std::string& dir, const char* name, int (*dump)(const char*, int, int),
              int rotate, int mirror) {
    // Written under a hidden name such as .panel.png.part and then renamed within the same
    // directory, so a reader of the final name does not meet a half-written picture. A failure
    // removes the partial file.
    std::string final = dir + "/" + name, part = dir + "/." + name + ".part";
    if (dump(part.c_str(), rotate, mirror) != 0 || rename(part.c_str(), final.c_str()) != 0) {
        unlink(part.c_str());
        return -1;
    }
    return 0;
}

int DumpPanel(const char* path, int, int) { return rk_fb_host_dump_png(RKFB_HOST_UI, path); }
int DumpScreen(const char* path, int rotate, int mirror) {
    return rk_fb_host_dump_png_turned(RKFB_HOST_SCREEN, path, rotate, mirror);
}

// The panel brought up to date with everything the screen holds, then what it shows: the UI
// window as it holds it, and the screen through the colour key turned back into the frame
// the user interface is drawn in.
int ShadowSnapshot(const char* dir) {
    // Null before a mode is set and again once SHADOW_VideoQuit has cleared it.
    ShadowPrivate* p = g_Running.load();
    if (!p || !dir) return -1;
    // Held until both files are written, so SHADOW_UpdateRects and the update thread wait for the
    // whole snapshot.
    std::lock_guard<std::mutex> held(p->update_lock);
    ShadowFBHeader* header = p->header;
    RealFBInfo* info = &p->realfb_info;
    if (!header || !info->real_device) return -1;
    RECT whole{0, 0, header->width, header->height};
    // Copies the whole screen without asking for the display hold, unlike HandleChange.
    // palette_changed is not cleared below, so a new palette is still left to the update thread.
    p->ops->refresh(header, info, &whole);
    rk_fb_ui_disp_ext();
    header->dirty = 0;
    header->dirty_rect = RECT{0, 0, 0, 0};
    // Undoes the turn of the refresh: cw was drawn at 90 degrees and 90 + 270 = 360, ccw at 270
    // and 270 + 90 = 360. A mirror is its own inverse.
    int rotate = 0, mirror = 0;
    switch (info->flags) {
    case SHADOW_ROTATE_CW: rotate = 270; break;
    case SHADOW_ROTATE_CCW: rotate = 90; break;
    case SHADOW_ROTATE_HFLIP: mirror = 1; break;
    case SHADOW_ROTATE_VFLIP: mirror = 2; break;
    default: break;
    }
    // The screen picture is tried even when the panel picture failed, and either failure makes the
    // result -1.
    int panel = WritePart(dir, "panel.png", DumpPanel, 0, 0);
    int screen = WritePart(dir, "screen.png", DumpScreen, rotate, mirror);
    return panel == 0 && screen == 0 ? 0 : -1;
}

// ---- engine operations ----------------------------------------------------------------------

int SHADOW_VideoInit(GAL_VideoDevice* self, GAL_PixelFormat*) {
    ShadowPrivate* p = Priv(self);
    if (RealEngine_Init(&p->ops) < 0) {
        fprintf(stderr, "NEWGAL>SHADOW: RealEngine_Init failure.\n");
        return -1;
    }
    return 0;
}

GAL_Rect** SHADOW_ListModes(GAL_VideoDevice*, GAL_PixelFormat*, Uint32) {
    // The value -1 in place of a list is the SDL-style convention for accepting any size.
    return reinterpret_cast<GAL_Rect**>(-1);
}

// Gives back what a mode set took, in the reverse order.
void ReleaseMode(ShadowPrivate* p) {
    if (p->header) p->header->dirty = 0;
    // The descriptor is stored in the header, and the header lies in the ION buffer, so it is
    // closed before either goes. No update thread may be running by this point.
    if (p->header && p->header->rga_fd > 0) rk_rga_close(p->header->rga_fd);
    p->header = nullptr;
    rgb_ion_free(&p->ion);
    if (p->ops && p->realfb_info.real_device) p->ops->release(&p->realfb_info);
    refresh_destroy();
}

// Serves the failures before the update thread exists. The hook and the rotation flags are
// globals, so they go back to the unturned state along with the resources.
GAL_Surface* FailMode(ShadowPrivate* p) {
    ReleaseMode(p);
    __mg_ial_change_mouse_xy_hook = nullptr;
    __mg_shadow_rotate_flags = 0;
    return nullptr;
}

GAL_Surface* SHADOW_SetVideoMode(GAL_VideoDevice* self, GAL_Surface* current, int, int, int, Uint32) {
    ShadowPrivate* p = Priv(self);
    fprintf(stderr, "SHADOW_SetVideoMode\n");
    // Refuses a second mode set while the update thread runs, since it would replace the buffer
    // that thread is reading.
    if (!p->ops || !current || p->thread_started) return nullptr;
    if (p->ops->get_realfb_info(p->ops, &p->realfb_info) < 0) {
        fprintf(stderr, "NEWGAL>SHADOW: Couldn't get the real engine information\n");
        return FailMode(p);
    }
    RealFBInfo* info = &p->realfb_info;
    const int depth = std::max(info->depth, 8);
    // A quarter turn swaps the sides: a real screen of 800x1280 gets a shadow screen of 1280x800.
    // The size the caller asked for is not used.
    const bool turned = info->flags == SHADOW_ROTATE_CW || info->flags == SHADOW_ROTATE_CCW;
    const int width = turned ? info->height : info->width;
    const int height = turned ? info->width : info->height;
    // Rounds each line up to whole 32-bit words. A width of 1365 at 16 bits is 21840 bits, which
    // gives 683 words or 2732 bytes, two more than the pixels need.
    const int pitch = ((width * depth + 31) / 32) * 4;

    int rga = rk_rga_open();
    if (rga < 1) return FailMode(p);
    // The pixels start at 84, or at 84 + 1024 = 1108 when a palette comes first.
    const int fb_offset = kHeaderSize + (depth < 9 ? kPaletteSize : 0);
    const int size = fb_offset + height * pitch;
    fprintf(stderr, "%s size = %d\n", "SHADOW_SetVideoMode", size);
    if (rgb_ion_alloc(&p->ion, size) < 0) {
        // The descriptor is not in the header yet, so ReleaseMode could not find it and it is
        // closed by hand.
        rk_rga_close(rga);
        return FailMode(p);
    }
    auto* header = static_cast<ShadowFBHeader*>(p->ion.buffer);
    // Clears the header and the palette but not the pixels. The dirty state therefore starts out
    // empty.
    memset(header, 0, static_cast<size_t>(fb_offset));
    header->info_size = static_cast<uint32_t>(size);
    header->width = width;
    header->height = height;
    header->depth = depth;
    header->pitch = pitch;
    header->palette_offset = kHeaderSize;
    header->fb_offset = fb_offset;
    header->phy = static_cast<uint32_t>(p->ion.phys);
    header->rga_fd = rga;
    p->header = header;

    GAL_Surface* real = info->real_device->screen;
    real->clip_rect = GAL_Rect{0, 0, static_cast<Uint16>(real->w), static_cast<Uint16>(real->h)};
    const GAL_PixelFormat* rf = real->format;
    // The shadow screen takes over the real screen's colour masks, because the refreshes move
    // pixels without converting them.
    header->Rmask = rf->Rmask;
    header->Gmask = rf->Gmask;
    header->Bmask = rf->Bmask;
    if (!GAL_ReallocFormat(current, depth, rf->Rmask, rf->Gmask, rf->Bmask, rf->Amask)) {
        fprintf(stderr, "NEWGAL>SHADOW: Couldn't allocate new pixel format for requested mode\n");
        return FailMode(p);
    }
    current->flags = GAL_FULLSCREEN | GAL_HWSURFACE;
    current->w = width;
    current->h = height;
    current->pitch = static_cast<Uint32>(pitch);
    current->pixels = reinterpret_cast<char*>(header) + fb_offset;
    current->clip_rect = GAL_Rect{0, 0, static_cast<Uint16>(width), static_cast<Uint16>(height)};

    // Stored before the hook is installed, as the hooks run on the input thread and calculate with
    // these values.
    g_ShadowW.store(width);
    g_ShadowH.store(height);
    InstallTouchHook(info->flags);
    {
        std::lock_guard<std::mutex> held(g_HandledLock);
        // Reset before the thread exists, so its first pass counts as 1.
        g_Handled = 0;
    }
    p->run.store(true);
    p->end.store(false);
    if (pthread_create(&p->update_th, nullptr, task_do_update, p) != 0) {
        // thread_started is still false here, so a later SHADOW_VideoQuit does not try to join.
        p->run.store(false);
        p->end.store(true);
        return FailMode(p);
    }
    pthread_setname_np(p->update_th, "task_do_update");
    p->thread_started = true;
    g_Running.store(p);
    mg_set_snapshot_hook(ShadowSnapshot);
    // Set last: a new thread waits for this flag before its first pass, when the surface, the
    // snapshot hook and g_Running are in place.
    p->ready.store(true);
    return current;
}

int SHADOW_SetColors(GAL_VideoDevice* self, int firstcolor, int ncolors, GAL_Color* colors) {
    ShadowPrivate* p = Priv(self);
    std::lock_guard<std::mutex> held(p->update_lock);
    if (!p->header) return 0;
    p->header->firstcolor = firstcolor;
    p->header->ncolors = ncolors;
    // Above 8 bits no room is set aside for a palette: palette_offset and fb_offset are both 84,
    // and writing colours would overwrite pixels. The real engine receives the colours later, from
    // HandleChange.
    if (p->header->depth <= 8 && colors) {
        p->ops->set_palette(p->header, firstcolor, ncolors, colors);
        p->header->palette_changed = 1;
    }
    return 0;
}

void SHADOW_UpdateRects(GAL_VideoDevice* self, int numrects, GAL_Rect* rects) {
    ShadowPrivate* p = Priv(self);
    std::lock_guard<std::mutex> held(p->update_lock);
    ShadowFBHeader* header = p->header;
    if (!header || !rects) return;
    // Starts from what is still pending, so several calls between two passes add up to one
    // bounding box. Areas (0, 0, 10, 10) and (100, 50, 20, 10), given as x, y, w, h, become the
    // rectangle (0, 0, 120, 60).
    RECT bound = header->dirty_rect;
    for (int i = 0; i < numrects; ++i) {
        RECT r{rects[i].x, rects[i].y, rects[i].x + rects[i].w, rects[i].y + rects[i].h};
        if (r.right <= r.left || r.bottom <= r.top) continue;
        // An empty bound is replaced rather than widened, otherwise its zeros would pull each
        // change out to the top left corner.
        if (bound.right <= bound.left || bound.bottom <= bound.top) {
            bound = r;
        } else {
            bound.left = std::min(bound.left, r.left);
            bound.top = std::min(bound.top, r.top);
            bound.right = std::max(bound.right, r.right);
            bound.bottom = std::max(bound.bottom, r.bottom);
        }
    }
    // Clipped to the shadow screen because the mirrors use these edges as offsets into the
    // buffers.
    bound.left = std::max(bound.left, 0);
    bound.top = std::max(bound.top, 0);
    bound.right = std::min(bound.right, header->width);
    bound.bottom = std::min(bound.bottom, header->height);
    // If nothing is left after clipping, the state is not touched and no pass is triggered.
    if (bound.right > bound.left && bound.bottom > bound.top) {
        header->dirty_rect = bound;
        header->dirty = 1;
    }
}

// Refuses each request, so no other surface gets its pixels from this engine.
int SHADOW_AllocHWSurface(GAL_VideoDevice*, GAL_Surface*) { return -1; }

void SHADOW_FreeHWSurface(GAL_VideoDevice*, GAL_Surface* surface) {
    if (surface) surface->pixels = nullptr;
}

void SHADOW_VideoQuit(GAL_VideoDevice* self) {
    ShadowPrivate* p = Priv(self);
    if (g_Running.load() == p) {
        // The hook goes first so that no new snapshot is started through it while the engine is
        // taken down.
        mg_set_snapshot_hook(nullptr);
        // A snapshot in flight holds the screen; it ends before the buffer goes.
        GAL_LockScreen();
        GAL_UnlockScreen();
        g_Running.store(nullptr);
    }
    if (p->thread_started) {
        // The join must come before ReleaseMode, because the thread uses the header, the line
        // buffer and the real device until it returns.
        p->run.store(false);
        pthread_join(p->update_th, nullptr);
        p->thread_started = false;
    }
    // These pixels lie inside the ION buffer that ReleaseMode frees, so the kit's surface must not
    // keep the pointer. Pixels from elsewhere are left alone.
    if (self->screen && p->header && self->screen->pixels == reinterpret_cast<char*>(p->header) + p->header->fb_offset)
        self->screen->pixels = nullptr;
    ReleaseMode(p);
    __mg_ial_change_mouse_xy_hook = nullptr;
    __mg_shadow_rotate_flags = 0;
}

void SHADOW_DeleteDevice(GAL_VideoDevice* self) {
    ShadowPrivate* p = Priv(self);
    // Each block goes back the way it came: ops and the device from calloc by free, the private
    // data from new by delete.
    if (p) free(p->ops);
    delete p;
    refresh_destroy();
    free(self);
}

int SHADOW_Available(void) { return 1; }

GAL_VideoDevice* SHADOW_CreateDevice(int) {
    auto* dev = static_cast<GAL_VideoDevice*>(calloc(1, sizeof(GAL_VideoDevice)));
    // Made with new because the mutex and the atomics need their constructors, which zeroed memory
    // would not run.
    auto* p = new (std::nothrow) ShadowPrivate();
    if (!dev || !p) {
        fprintf(stderr, "Out of memory\n");
        // Either allocation may be the one that failed; free and delete both accept null.
        free(dev);
        delete p;
        return nullptr;
    }
    dev->hidden = reinterpret_cast<GAL_PrivateVideoData*>(p);
    dev->VideoInit = SHADOW_VideoInit;
    dev->ListModes = SHADOW_ListModes;
    dev->SetVideoMode = SHADOW_SetVideoMode;
    dev->SetColors = SHADOW_SetColors;
    dev->UpdateRects = SHADOW_UpdateRects;
    dev->VideoQuit = SHADOW_VideoQuit;
    dev->AllocHWSurface = SHADOW_AllocHWSurface;
    dev->FreeHWSurface = SHADOW_FreeHWSurface;
    dev->free = SHADOW_DeleteDevice;
    return dev;
}

}  // namespace

const GAL_VideoBootStrap SHADOW_bootstrap = {"shadow", "Shadow LCD video driver", SHADOW_Available,
                                             SHADOW_CreateDevice};

void change_mouseXY_cw(int* x, int* y) {
    ClampToPanel(x, y);
    int h = g_ShadowH.load();
    // Reverses the clockwise turn. With a shadow of 1280x800, panel point (799, 0) becomes (0, 0)
    // and (0, 0) becomes (0, 799).
    int nx = *y;
    *y = h - 1 - *x;
    *x = nx;
}

void change_mouseXY_ccw(int* x, int* y) {
    ClampToPanel(x, y);
    int w = g_ShadowW.load();
    // Reverses the counter-clockwise turn: with the same shadow size, panel point (0, 1279)
    // becomes (0, 0).
    int nx = w - 1 - *y;
    *y = *x;
    *x = nx;
}

void change_mouseXY_hflip(int* x, int* y) {
    (void)y;
    *x = g_ShadowW.load() - *x;
}

void change_mouseXY_vflip(int* x, int* y) {
    (void)x;
    *y = g_ShadowH.load() - *y;
}

uint64_t shadow_handled_changes() {
    std::lock_guard<std::mutex> held(g_HandledLock);
    return g_Handled;
}

bool shadow_wait_handled(uint64_t count, int timeout_ms) {
    std::unique_lock<std::mutex> held(g_HandledLock);
    // The condition is tested before waiting, so a count already reached returns at once. After a
    // timeout the result is false unless the count was reached by then.
    return g_HandledCv.wait_for(held, std::chrono::milliseconds(timeout_ms), [&] { return g_Handled >= count; });
}
