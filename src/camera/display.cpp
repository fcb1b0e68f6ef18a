#include "camera/display.h"

#include "board/clock.h"
#include "camera/ion/video_ion_alloc.h"
#include "fb/rkfb.h"
#include "framework/parameter/parameter.h"
#include "rga/rga.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>

namespace {

constexpr int kComposePeriodMs = 30;
constexpr int kOutWindows = 6;

// One shown position: its picture, turned and scaled into the mapped window's size.
struct display {
    video_ion ion = VIDEO_ION_INIT;
    int pos = 0;
    display_window map{};   // in video-layer pixels
    display* next = nullptr;
    display* pre = nullptr;
};

// disp_lock guards the nodes, the layout, its flags, the output size and rotation, the
// scaler handle and the composer's life: display_started (a thread was created and not yet
// joined), display_joining (a stopper is joining it) and display_run (it is to go on).
// A start waits while a stop is pending, so that a thread is never joined while a newer
// one runs, and a newer one's scaler is never closed by an older stop.
std::mutex disp_lock;
std::condition_variable disp_cond;
display_window* window = nullptr;
int window_num = 0;
bool* window_pos = nullptr;
display* disp = nullptr;
pthread_t display_id;
bool display_started = false;
bool display_joining = false;
std::atomic<bool> display_run{false};
int disp_rga_fd = -1;
int disp_width = 0;
int disp_height = 0;
int rotate_angle = 0;

std::atomic<bool> display_ready{false};
std::atomic<display_callback_fn> disp_callback{nullptr};
std::atomic<display_out_window_fn> set_out_window_call{nullptr};
std::atomic<unsigned> g_Composed{0};
std::atomic<unsigned> g_Blanks{0};

// Layout installs run one at a time, so that a re-install reads and installs one layout.
std::mutex install_lock;

// out_lock guards the output check: the external layout, whether it is in use, the saved
// panel layout and the last output size seen.
std::mutex out_lock;
display_window out_window[kOutWindows];
bool out_position[kOutWindows];
bool out_exist = false;
display_window* saved_window = nullptr;
int saved_num = -1;   // -1: no panel layout saved
bool* saved_pos = nullptr;
int last_out_w = 0;
int last_out_h = 0;

bool is_external(int device) { return device >= 1 && device <= 3; }

void display_black_locked() {
    int w = 0, h = 0;
    rk_fb_get_out_device(&w, &h);
    struct win* layer = rk_fb_getvideowin();
    if (!layer) {
        printf("%s failed!\n", "display_black");
        return;
    }
    video_ion_buffer_black(&layer->video_ion, w, h);
    if (rk_fb_video_disp(layer) != 0) {
        printf("%s failed!\n", "display_black");
        return;
    }
    ++g_Blanks;
}

display* find_node_locked(int position) {
    for (display* d = disp; d; d = d->next)
        if (d->pos == position) return d;
    return nullptr;
}

void unlink_node_locked(display* d) {
    if (d->pre) d->pre->next = d->next;
    else disp = d->next;
    if (d->next) d->next->pre = d->pre;
    video_ion_free(&d->ion);
    delete d;
}

void append_node_locked(display* d) {
    display** tail = &disp;
    display* pre = nullptr;
    while (*tail) {
        pre = *tail;
        tail = &(*tail)->next;
    }
    d->pre = pre;
    *tail = d;
}

// The window of a position in video-layer pixels, after the layout's rotation.
bool map_window_locked(const display_window& w, display_window* map) {
    const uint32_t W = static_cast<uint32_t>(disp_width), H = static_cast<uint32_t>(disp_height);
    switch (rotate_angle) {
    case 0:
    case 180:
        *map = w;
        return true;
    case 90:
        *map = {W - w.y - w.h, w.x, w.h, w.w};
        return true;
    case 270:
        *map = {w.y, H - w.x - w.w, w.h, w.w};
        return true;
    default:
        printf("%s: %d map window failed!\n", "display_the_window", 466);
        return false;
    }
}

display* create_node_locked(int position) {
    display_window map;
    if (!map_window_locked(window[position], &map)) return nullptr;
    display* d = new (std::nothrow) display;
    if (!d) {
        printf("%s: %d alloc failed!\n", "display_the_window", 470);
        return nullptr;
    }
    if (video_ion_alloc(&d->ion, static_cast<int>(map.w), static_cast<int>(map.h)) != 0) {
        printf("%s: %d ion alloc failed!\n", "display_the_window", 462);
        delete d;
        return nullptr;
    }
    d->pos = position;
    d->map = map;
    append_node_locked(d);
    return d;
}

void compose_node_locked(const display* d, int layer_fd) {
    const int w = d->ion.width, h = d->ion.height;
    if (rk_rga_ionfd_to_ionfd_scal(disp_rga_fd, d->ion.fd, w, h, RK_FORMAT_YCbCr_420_SP, layer_fd,
                                   disp_width, disp_height, RK_FORMAT_YCbCr_420_SP,
                                   static_cast<int>(d->map.x), static_cast<int>(d->map.y), w, h, w,
                                   h) != 0)
        printf("%s: %d failed!\n", "display_compose_scale", 190);
}

// The main picture first, so that the small windows lie on top of it.
void compose_locked(struct win* layer) {
    const int fd = layer->video_ion.fd;
    if (const display* main = find_node_locked(0)) compose_node_locked(main, fd);
    for (const display* d = disp; d; d = d->next)
        if (d->pos != 0) compose_node_locked(d, fd);
}

// Waits one period, or less when the composer is stopped meanwhile; false when stopped.
bool wait_period() {
    std::unique_lock<std::mutex> lock(disp_lock);
    disp_cond.wait_until(lock, board_deadline_ms(kComposePeriodMs), [] { return !display_run; });
    return display_run;
}

void* display_thread(void*) {
    pthread_setname_np(pthread_self(), "display_thread");
    while (wait_period()) {
        if (rk_fb_get_screen_state() == 0) continue;
        struct win* layer = rk_fb_getvideowin();
        if (!layer) continue;
        int w, h;
        {
            std::lock_guard<std::mutex> lock(disp_lock);
            compose_locked(layer);
            w = disp_width;
            h = disp_height;
        }
        if (rk_fb_video_disp(layer) == -1) {
            printf("%s failed!\n", "display_compose");
            continue;
        }
        ++g_Composed;
        if (display_callback_fn cb = disp_callback.load()) cb(layer->video_ion.fd, w, h);
    }
    return nullptr;
}

// Opens the scaler and starts the composer; the caller holds disp_lock and no composer
// thread exists.
bool display_init_locked() {
    disp_rga_fd = rk_rga_open();
    if (disp_rga_fd < 0) {
        printf("%s rga fd open fail!\n", "display_init");
        disp_rga_fd = -1;
        return false;
    }
    // Set before the thread exists: a stop right after this start must find it set.
    display_run = true;
    if (pthread_create(&display_id, nullptr, display_thread, nullptr) != 0) {
        printf("%s pthread create fail!\n", "display_init");
        display_run = false;
        rk_rga_close(disp_rga_fd);
        disp_rga_fd = -1;
        return false;
    }
    display_started = true;
    return true;
}

void request_stop_locked() {
    display_run = false;
    disp_cond.notify_all();
}

void install_layout_locked(display_window* win, int num, bool* pos) {
    {
        std::lock_guard<std::mutex> lock(disp_lock);
        while (disp) {
            unlink_node_locked(disp);
            display_black_locked();
            display_black_locked();
        }
        request_stop_locked();
        window = nullptr;
        window_num = 0;
        window_pos = nullptr;
    }
    display_exit();
    std::lock_guard<std::mutex> lock(disp_lock);
    window = win;
    window_num = win && pos && num > 0 ? num : 0;
    window_pos = pos;
    int device = rk_fb_get_out_device(&disp_width, &disp_height);
    rotate_angle = is_external(device) ? 0 : 270;
    if (parameter_get_video_flip()) rotate_angle = (rotate_angle + 180) % 360;
}

void build_out_layout(int width, int height, int num) {
    for (int i = 0; i < kOutWindows; ++i) {
        out_window[i] = {0, 0, 0, 0};
        out_position[i] = false;
    }
    if (display_out_window_fn fn = set_out_window_call.load()) {
        fn(out_window, kOutWindows, width, height, num);
        return;
    }
    if (num <= 0) return;
    // Window 0 fills the screen; the others make a row of small windows along the bottom
    // edge, from the right.
    const uint32_t w = static_cast<uint32_t>(width / num) & ~15u;
    const uint32_t h = static_cast<uint32_t>(height / num) & ~15u;
    for (int i = 0; i < std::min(num, kOutWindows); ++i) {
        if (i == 0) out_window[i] = {0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
        else out_window[i] = {static_cast<uint32_t>(width) - w * i, static_cast<uint32_t>(height) - h, w, h};
    }
}

// Switches between the panel layout and the external output's layout as the output
// device changes.
void display_check() {
    std::lock_guard<std::mutex> out(out_lock);
    int w = 0, h = 0;
    int device = rk_fb_get_out_device(&w, &h);
    if (!is_external(device)) {
        if (out_exist) {
            out_exist = false;
            if (saved_num >= 0) display_set_window(saved_window, saved_num, saved_pos);
            saved_num = -1;
        }
        return;
    }
    if (w != last_out_w || h != last_out_h) {
        last_out_w = w;
        last_out_h = h;
        out_exist = false;
        if (saved_pos && saved_num > 0) {
            printf("%s out device change again.\n", "display_check");
            display_set_window(saved_window, saved_num, saved_pos);
            saved_num = -1;
        }
    }
    if (out_exist) return;
    out_exist = true;
    int num;
    {
        std::lock_guard<std::mutex> lock(disp_lock);
        if (saved_num == -1) {
            saved_window = window;
            saved_num = window_num;
            saved_pos = window_pos;
        }
        num = window_num;
    }
    build_out_layout(w, h, num);
    display_set_window(out_window, std::min(num, kOutWindows), out_position);
}

}  // namespace

void display_set_window(display_window* win, int num, bool* pos) {
    std::lock_guard<std::mutex> install(install_lock);
    install_layout_locked(win, num, pos);
}

void reset_display_window() {
    std::lock_guard<std::mutex> install(install_lock);
    display_window* win;
    int num;
    bool* pos;
    {
        std::lock_guard<std::mutex> lock(disp_lock);
        win = window;
        num = window_num;
        pos = window_pos;
    }
    install_layout_locked(win, num, pos);
}

void display_the_window(int position, int src_fd, int src_w, int src_h, int src_fmt, int vir_w,
                        int vir_h) {
    display_check();
    std::unique_lock<std::mutex> lock(disp_lock);
    for (;;) {
        if (!window || !window_pos || position < 0 || position >= window_num ||
            !window_pos[position] || !display_ready)
            return;
        if (!display_started || display_run) break;
        disp_cond.wait(lock);   // the stopped composer is still being joined
    }
    if (!display_started && !display_init_locked()) return;
    display* node = find_node_locked(position);
    if (!node && !(node = create_node_locked(position))) return;
    // The layout's 180 degrees (the flip on an external output) is not a turn of the frame.
    int rotation = rotate_angle == 90 || rotate_angle == 270 ? rotate_angle : 0;
    if (rk_rga_ionfd_to_ionfd_rotate(disp_rga_fd, src_fd, src_w, src_h, src_fmt, vir_w, vir_h,
                                     node->ion.fd, node->ion.width, node->ion.height,
                                     RK_FORMAT_YCbCr_420_SP, rotation) != 0)
        printf("%s: rga rotate failed!\n", "display_the_window");
}

void shield_the_window(int position, int black) {
    bool stop;
    {
        std::lock_guard<std::mutex> lock(disp_lock);
        if (!disp) {
            request_stop_locked();
        } else if (display* d = find_node_locked(position)) {
            unlink_node_locked(d);
            if (black) {
                display_black_locked();
                display_black_locked();
            }
            if (!disp) request_stop_locked();
        }
        stop = !display_run;
    }
    if (stop) display_exit();
}

void display_exit() {
    std::unique_lock<std::mutex> lock(disp_lock);
    disp_cond.wait(lock, [] { return !display_joining; });
    // Nothing runs, or a start since the stop request wants the composer again.
    if (!display_started || display_run) return;
    display_joining = true;
    pthread_t id = display_id;
    lock.unlock();
    pthread_join(id, nullptr);
    lock.lock();
    if (disp_rga_fd >= 0) rk_rga_close(disp_rga_fd);
    disp_rga_fd = -1;
    display_started = false;
    display_joining = false;
    disp_cond.notify_all();
}

int display_set_position() {
    std::lock_guard<std::mutex> lock(disp_lock);
    if (!window_pos) return -1;
    for (int i = 0; i < window_num; ++i) {
        if (!window_pos[i]) {
            window_pos[i] = true;
            return i;
        }
    }
    return -1;
}

void display_reset_position(int pos) {
    std::lock_guard<std::mutex> lock(disp_lock);
    if (window_pos && pos >= 0 && pos < window_num) window_pos[pos] = false;
}

void display_switch_pos(int* a, int* b) {
    if (!a || !b) return;
    std::lock_guard<std::mutex> lock(disp_lock);
    std::swap(*a, *b);
}

void vexmora_display_set_ready(unsigned ready) { display_ready = ready != 0; }

int vexmora_display_set_position(int pos, unsigned on) {
    std::lock_guard<std::mutex> lock(disp_lock);
    if (!window_pos || pos < 0 || pos >= window_num) return -1;
    window_pos[pos] = on != 0;
    return 0;
}

int vexmora_display_get_position(int pos) {
    std::lock_guard<std::mutex> lock(disp_lock);
    if (!window_pos || pos < 0 || pos >= window_num) return 0;
    return window_pos[pos] ? 1 : 0;
}

int display_get_rotate_angle() {
    std::lock_guard<std::mutex> lock(disp_lock);
    return rotate_angle;
}

void display_set_out_window_callback(display_out_window_fn fn) { set_out_window_call = fn; }
void display_set_display_callback(display_callback_fn fn) { disp_callback = fn; }

void display_black() {
    std::lock_guard<std::mutex> lock(disp_lock);
    display_black_locked();
}

unsigned display_composed_layers() { return g_Composed.load(); }
unsigned display_blanks() { return g_Blanks.load(); }
