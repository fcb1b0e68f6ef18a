/*
 * Keeps one UI window and two video windows in ION memory together with the display settings, all
 * guarded by g_Mutex. A video picture goes round in a cycle: rk_fb_getvideowin allocates and sizes
 * the windows and hands out the one to write, the caller fills it, and rk_fb_video_disp records it
 * as shown and makes the other one next. Nothing is composed here; rkfb_copy_video and
 * rkfb_copy_ui copy a layer out on request. Showing or copying the UI needs rk_fb_init first, and
 * functions ending in _locked expect the caller to hold the mutex.
 */
#include "fb/rkfb.h"

#include "board/files.h"
#include "fb/rkfb_layer.h"
#include "ion/ion_buffer.h"

#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

constexpr int kMaxW = 1920;
constexpr int kMaxH = 1080;
constexpr int kDevices = 4;
const int kDefaultSizes[kDevices][2] = {{320, 480}, {1920, 1080}, {720, 576}, {720, 480}};

struct State {
    int sizes[kDevices][2];
    int out_device = 0;
    int screen_on = 1;
    int yuv_range = 0;
    int flip = 0;
    int backlight = 0;
    unsigned key_red = 0, key_green = 0, key_blue = 0;
    int key_enable = 0;
    bool key_refused = false;
    int disphold = 0;
    int hdmi_connect = 0;
    unsigned video_shows = 0;
    unsigned ui_shows = 0;
    unsigned screen_offs = 0;
    int shown = -1;            // index of the video window last shown
    int shown_w = 0, shown_h = 0;
    int write = 0;             // index of the video window to write next
    bool fb_open = false;
    int format = RKFB_FORMAT_BGRA_8888;
    State() { memcpy(sizes, kDefaultSizes, sizeof sizes); }
};

std::mutex g_Mutex;
State g_State;
rkfb_host_video_observer g_Observer = nullptr;
void* g_ObserverArg = nullptr;
struct fb g_Fb = {-1, {0, 0, 0, 0, nullptr, VIDEO_ION_INIT}};
struct win g_Video[2] = {{0, 0, 0, RKFB_FORMAT_NV12, nullptr, VIDEO_ION_INIT},
                         {0, 0, 0, RKFB_FORMAT_NV12, nullptr, VIDEO_ION_INIT}};

void free_layer(video_ion* ion) { ion_buffer_free(ion); }

bool alloc_layer(video_ion* ion, int w, int h, size_t bytes) {
    return ion_buffer_alloc(ion, w, h, bytes);
}

// In NV12, luma 16 with chroma 128 is black in the limited range, the start setting. The buffer
// keeps its 1920 x 1080 capacity, so at 720 x 480 the first 345600 bytes are luma and everything
// after them is set to 128.
void fill_black_nv12(win* w) {
    size_t luma = static_cast<size_t>(w->width) * w->height;
    auto* p = static_cast<uint8_t*>(w->buffer);
    memset(p, 16, luma);
    memset(p + luma, 128, w->video_ion.size - luma);
}

// Both video windows are sized for the largest output, so that a change of output never
// reallocates memory another thread is writing; a window starts black at each new size.
bool video_ready_locked() {
    for (win& w : g_Video) {
        if (w.video_ion.buffer) continue;
        if (!alloc_layer(&w.video_ion, kMaxW, kMaxH, static_cast<size_t>(kMaxW) * kMaxH * 3 / 2))
            return false;
        w.buffer = w.video_ion.buffer;
        // Forces the size test below to fail, so new memory is filled even when the window still
        // carries the output's size from before a reset.
        w.width = 0;
    }
    int ow = g_State.sizes[g_State.out_device][0], oh = g_State.sizes[g_State.out_device][1];
    for (win& w : g_Video) {
        // Runs over both windows, also the one last shown: the first call after a change of output
        // size blackens both, and later calls leave their pictures alone.
        if (w.width == ow && w.height == oh) continue;
        w.width = ow;
        w.height = oh;
        fill_black_nv12(&w);
    }
    return true;
}

// Compares addresses, so null, a copied win record and a window that has no memory yet all give
// -1.
int video_index(const struct win* w) {
    for (int i = 0; i < 2; ++i)
        if (w == &g_Video[i] && g_Video[i].video_ion.buffer) return i;
    return -1;
}

int show_locked(struct win* w, int width, int height) {
    int i = video_index(w);
    // The limits keep rkfb_copy_video inside the window's memory, since it computes its byte count
    // from the shown size and not from the window.
    if (i < 0 || width <= 0 || height <= 0 || width > kMaxW || height > kMaxH) return -1;
    g_State.shown = i;
    g_State.shown_w = width;
    g_State.shown_h = height;
    // The next picture goes to the other window, so the one just shown stays untouched by a writer
    // that asks for its window each time. Showing the same window twice leaves this unchanged.
    g_State.write = 1 - i;
    ++g_State.video_shows;
    return 0;
}

// Shows a video window and tells the observer, outside the lock.
int show(struct win* w, int width, int height) {
    rkfb_host_video_observer fn = nullptr;
    void* arg = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        if (width == 0 && height == 0) {
            width = g_State.sizes[g_State.out_device][0];
            height = g_State.sizes[g_State.out_device][1];
        }
        if (show_locked(w, width, height) != 0) return -1;
        // Function and argument are copied as a pair under the lock. g_Mutex is not recursive, so
        // calling fn while holding it would deadlock an observer that calls the library.
        fn = g_Observer;
        arg = g_ObserverArg;
    }
    if (fn) fn(w, width, height, arg);
    return 0;
}

}  // namespace

struct fb* rk_fb_init(int format) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (g_State.fb_open) return &g_Fb;
    // Any format other than RGB 565 is taken as 4 bytes a pixel, and ui.format is later derived
    // from this, so it holds one of the two known values.
    int pixel = format == RKFB_FORMAT_RGB_565 ? 2 : 4;
    int fd = board_open("/dev/fb0", O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    int w = g_State.sizes[0][0], h = g_State.sizes[0][1];
    win& ui = g_Fb.win0;
    // The UI memory holds the largest output's picture: the display engines turn or scale the
    // UI into it for an external output.
    if (!alloc_layer(&ui.video_ion, w, h, static_cast<size_t>(kMaxW) * kMaxH * 4)) {
        close(fd);
        return nullptr;
    }
    memset(ui.video_ion.buffer, 0, ui.video_ion.size);
    rkfb_register_device();
    ui.width = w;
    ui.height = h;
    ui.pixel = pixel;
    ui.format = pixel == 2 ? RKFB_FORMAT_RGB_565 : RKFB_FORMAT_BGRA_8888;
    ui.buffer = ui.video_ion.buffer;
    g_Fb.fd = fd;
    g_State.format = ui.format;
    // Set last, after every step that can fail; the UI functions and the device requests refuse
    // until then.
    g_State.fb_open = true;
    return &g_Fb;
}

// Closes only the UI side; the video windows and settings live on until rk_fb_host_reset. Calling
// it when nothing is open does nothing and returns 0.
int rk_fb_deinit() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (!g_State.fb_open) return 0;
    free_layer(&g_Fb.win0.video_ion);
    g_Fb.win0 = {0, 0, 0, 0, nullptr, VIDEO_ION_INIT};
    close(g_Fb.fd);
    g_Fb.fd = -1;
    g_State.fb_open = false;
    return 0;
}

int rk_fb_get_pixel_format() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_State.format;
}

int rk_fb_get_out_device(int* w, int* h) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (w) *w = g_State.sizes[g_State.out_device][0];
    if (h) *h = g_State.sizes[g_State.out_device][1];
    return g_State.out_device;
}

int rk_fb_set_out_device(int device) {
    if (device < 0 || device >= kDevices) return -1;
    std::lock_guard<std::mutex> lock(g_Mutex);
    // Touches no window: the next rk_fb_getvideowin or rk_fb_getvideowins resizes and blackens
    // them if the new output's size differs.
    g_State.out_device = device;
    return 0;
}

int rk_fb_get_hdmi_connect() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_State.hdmi_connect;
}

struct win* rk_fb_getvideowin() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (!video_ready_locked()) return nullptr;
    return &g_Video[g_State.write];
}

int rk_fb_getvideowins(struct win** write, struct win** disp) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (!video_ready_locked()) return -1;
    if (write) *write = &g_Video[g_State.write];
    // Before the first show, the window not being written is given, so the two results are always
    // different windows.
    if (disp) *disp = &g_Video[g_State.shown >= 0 ? g_State.shown : 1 - g_State.write];
    return 0;
}

int rk_fb_video_disp(struct win* w) { return show(w, 0, 0); }

int rk_fb_video_disp_ex(struct win* w, int width, int height) {
    // 0 x 0 would mean the output's size to show(); the caller asked for an empty picture.
    if (width <= 0 || height <= 0) return -1;
    return show(w, width, height);
}

int rk_fb_ui_disp_ext() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (!g_State.fb_open) return -1;
    ++g_State.ui_shows;
    return 0;
}

int rk_fb_get_disphold() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_State.disphold;
}

int rk_fb_set_color_key(unsigned red, unsigned green, unsigned blue, int enable) {
    // rkfb_copy_ui shifts the components into one 0xRRGGBB value, so a larger one would spill into
    // its neighbour. A refused call keeps the old key.
    if (red > 255 || green > 255 || blue > 255) return -1;
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (g_State.key_refused) return -1;
    g_State.key_red = red;
    g_State.key_green = green;
    g_State.key_blue = blue;
    g_State.key_enable = enable ? 1 : 0;
    return 0;
}

int rk_fb_set_yuv_range(int range) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_State.yuv_range = range;
    return 0;
}

int rk_fb_set_flip(int flip) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_State.flip = flip ? 1 : 0;
    return 0;
}

int rk_fb_recalc_rotate(int angle) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (g_State.out_device >= 1 && g_State.out_device <= 3) return 0;
    // Adding 360 and taking the remainder again brings negative angles into 0 to 359: -90 without
    // flip becomes 270, and 270 with flip is 450, giving 90.
    return ((angle + (g_State.flip ? 180 : 0)) % 360 + 360) % 360;
}

int rk_fb_set_lcd_backlight(int level) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_State.backlight = level;
    return 0;
}

int rk_fb_screen_on() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_State.screen_on = 1;
    return 0;
}

int rk_fb_screen_off() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_State.screen_on = 0;
    ++g_State.screen_offs;
    return 0;
}

int rk_fb_get_screen_state() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_State.screen_on;
}

void rk_fb_host_state_get(rkfb_host_state* out) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    // The list below fills rkfb_host_state by position, so a field added there has to be added
    // here at the same place.
    const State& s = g_State;
    *out = {s.out_device, s.screen_on, s.yuv_range, s.flip, s.backlight, s.key_red, s.key_green,
            s.key_blue, s.key_enable, s.disphold, s.hdmi_connect, s.video_shows, s.ui_shows,
            s.shown_w, s.shown_h, s.screen_offs};
}

void rk_fb_host_reset() {
    // Must come before the lock: rk_fb_deinit takes g_Mutex itself, and one thread must not lock
    // it twice.
    rk_fb_deinit();
    std::lock_guard<std::mutex> lock(g_Mutex);
    for (win& w : g_Video) {
        free_layer(&w.video_ion);
        w.buffer = nullptr;
    }
    g_State = State();
    g_Observer = nullptr;
    g_ObserverArg = nullptr;
}

void rk_fb_host_refuse_color_key(int refuse) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_State.key_refused = refuse != 0;
}

// Width and height have separate limits, so 1080 x 1920 is refused. The video windows take a new
// size at the next rk_fb_getvideowin.
int rk_fb_host_set_out_size(int device, int w, int h) {
    if (device < 0 || device >= kDevices || w <= 0 || h <= 0 || w > kMaxW || h > kMaxH) return -1;
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (device == 0 && g_State.fb_open) return -1;   // the UI window has the panel's size
    g_State.sizes[device][0] = w;
    g_State.sizes[device][1] = h;
    return 0;
}

void rk_fb_host_set_video_observer(rkfb_host_video_observer fn, void* arg) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Observer = fn;
    g_ObserverArg = arg;
}

void rk_fb_host_set_hdmi_connect(int connected) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_State.hdmi_connect = connected ? 1 : 0;
}

void rk_fb_host_set_disphold(int hold) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_State.disphold = hold ? 1 : 0;
}

bool rkfb_copy_video(RkfbLayerCopy* out) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (g_State.shown < 0) return false;
    const win& w = g_Video[g_State.shown];
    out->width = g_State.shown_w;
    out->height = g_State.shown_h;
    out->format = RKFB_FORMAT_NV12;
    out->yuv_range = g_State.yuv_range;
    // Chroma rows of the shown width, one for each two luma rows (the last of an odd
    // height too), and the V byte of an odd width's last pair.
    const size_t cw = static_cast<size_t>(out->width);
    // For 5 x 3 the chroma is two rows of 5 plus 1, so 15 + 10 + 1 = 26 bytes; the last pixel's V
    // byte is at offset 25.
    size_t bytes = cw * out->height + cw * ((out->height + 1) / 2) + (cw & 1);
    auto* p = static_cast<const uint8_t*>(w.video_ion.buffer);
    out->bytes.assign(p, p + bytes);
    return true;
}

bool rkfb_copy_ui(RkfbLayerCopy* out, uint32_t* key_rgb, bool* key_enable) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (!g_State.fb_open) return false;
    const win& w = g_Fb.win0;
    out->width = w.width;
    out->height = w.height;
    out->format = w.format;
    auto* p = static_cast<const uint8_t*>(w.video_ion.buffer);
    // Copies just the panel's part from the start of the memory, with no gap between rows: 320 x
    // 480 in BGRA is 614400 bytes.
    out->bytes.assign(p, p + static_cast<size_t>(w.width) * w.height * w.pixel);
    *key_rgb = (g_State.key_red << 16) | (g_State.key_green << 8) | g_State.key_blue;
    *key_enable = g_State.key_enable != 0;
    return true;
}

bool rkfb_ui_memory(RkfbUiMemory* out) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (!g_State.fb_open) return false;
    const win& w = g_Fb.win0;
    out->width = w.width;
    out->height = w.height;
    out->pixel = w.pixel;
    out->client = w.video_ion.client;
    out->handle = w.video_ion.handle;
    out->size = w.video_ion.size;
    out->phys = w.video_ion.phys;
    return true;
}
