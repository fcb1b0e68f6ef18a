// The board's display and input engines, in a sandbox root of their own:
//   refresh   one whole-screen refresh, the ccw turn of the 480x320 RGB565 shadow screen into
//             the frame buffer by the 2D-engine stand-in, against a memcpy of its 307,200
//             bytes and ffmpeg turning the same frames (transpose=2) in the same run;
//   drawing   from a change drawn by the kit to the panel's pixel, against the 50 ms period
//             of the shadow engine's update thread (median and p99);
//   touch     from a packet written to the panel's pty to MSG_LBUTTONDOWN at a window,
//             through tslib, the calibration and the touch hook (median and p99).
// Usage: bench_display_engines [frames]   (default 300; figures go to standard error)

#include "gui/engines/gui_engines.h"
#include "gui/engines/ial_tslib.h"
#include "touch_panel.h"

#include "board/devreq.h"
#include "board/files.h"
#include "board/root.h"
#include "fb/rkfb.h"
#include "ion/ion.h"
#include "ion/ion_registry.h"
#include "minigui/gal.h"
#include "minigui/host.h"
#include "minigui/minigui.h"
#include "minigui/window.h"
#include "rga/rga.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kW = 480, kH = 320;
// Two bytes per RGB565 pixel: 480 * 320 * 2 = 307,200.
constexpr size_t kBytes = static_cast<size_t>(kW) * kH * 2;

// Seconds on the steady clock, whose zero point is arbitrary; only differences and deadlines built
// from it mean anything.
double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
    return v[i];
}

// A prepared sandbox root, removed at the end.
class BenchRoot {
public:
    BenchRoot() {
        char tmpl[] = "/tmp/vexmora-bench-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        m_Dir = tmpl;
        setenv("VEXMORA_BUILD", VEXMORA_BINARY_DIR, 1);
        std::string cmd = "bash " VEXMORA_SOURCE_DIR "/scripts/prepare-root.sh " + m_Dir + " >/dev/null";
        // An empty m_Dir is the mark of failure that ok() reports, and it also keeps the
        // destructor from running rm without a directory.
        if (system(cmd.c_str()) != 0 || board_set_root(m_Dir.c_str()) != 0) m_Dir.clear();
    }
    ~BenchRoot() {
        if (m_Dir.empty()) return;
        std::string cmd = "rm -rf " + m_Dir;
        if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", m_Dir.c_str());
    }
    bool ok() const { return !m_Dir.empty(); }
    const std::string& dir() const { return m_Dir; }

private:
    std::string m_Dir;
};

// Owns the client, the shared descriptor and the mapping, and releases them at the end of its
// scope. It must not be copied, because both copies would close the same descriptors.
struct IonPicture {
    int client = -1;
    ion_user_handle_t handle = 0;
    int fd = -1;
    unsigned long phys = 0;
    void* addr = nullptr;
    size_t size = 0;
    // Each step needs the result of the one before, and the first failure ends the chain. The
    // initial values of the members tell the destructor which steps were reached. Contiguous
    // memory is asked for because run_rga passes the source as one physical address.
    bool Alloc(size_t bytes) {
        size = bytes;
        client = ion_open();
        if (client < 0 || ion_alloc(client, bytes, 0, ION_HEAP_CONTIG_MASK, 0, &handle) ||
            ion_share(client, handle, &fd) || ion_get_phys(client, handle, &phys))
            return false;
        addr = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        return addr != MAP_FAILED;
    }
    ~IonPicture() {
        if (addr && addr != MAP_FAILED) munmap(addr, size);
        if (fd >= 0) close(fd);
        if (client >= 0) ion_close(client);
    }
};

// A pattern that differs from pixel to pixel and shifts with the frame number: pixel (1, 1) is 48
// in frame 0 and 53 in frame 1.
void render(uint16_t* px, unsigned frame) {
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) px[y * kW + x] = static_cast<uint16_t>((x * 37 + y * 11 + frame * 5) & 0xFFFF);
}

struct Cost {
    double ms_per_frame = 0;   // wall
    double cpu_ms = 0;         // processor time, for ffmpeg the child's
};

// The turn itself, as the update thread asks it of the 2D engine.
Cost run_rga(unsigned frames) {
    IonPicture src, dst;
    // A cost of zeros stands for a run that could not be made.
    if (!src.Alloc(84 + kBytes) || !dst.Alloc(kBytes)) return {};
    int rga = rk_rga_open();
    // The picture starts 84 bytes into the buffer. The same offset is added to the physical
    // address below, and the two must agree.
    render(reinterpret_cast<uint16_t*>(static_cast<char*>(src.addr) + 84), 0);
    // Only the turns are timed, not the setup. The destination is described as 320 wide and 480
    // high because a quarter turn swaps the sides.
    double t0 = now_s();
    for (unsigned i = 0; i < frames; ++i)
        rk_rga_phy_to_ionfd_rotate(rga, src.phys + 84, kW, kH, RK_FORMAT_RGB_565, kW, kH, dst.fd, kH, kW,
                                   RK_FORMAT_RGB_565, 270);
    double t1 = now_s();
    rk_rga_close(rga);
    // Wall time fills both fields here and in run_memcpy; only run_ffmpeg measures processor time.
    return {(t1 - t0) * 1000 / frames, (t1 - t0) * 1000 / frames};
}

Cost run_memcpy(unsigned frames) {
    std::vector<uint8_t> a(kBytes, 1), b(kBytes);
    double t0 = now_s();
    for (unsigned i = 0; i < frames; ++i) {
        // Changing a source byte on each pass keeps the copies from being identical, so they
        // cannot be folded into one.
        a[i % kBytes] = static_cast<uint8_t>(i);
        memcpy(b.data(), a.data(), kBytes);
    }
    double t1 = now_s();
    // Reading the result keeps the copy from being optimised away. The space is not printed in
    // practice: pass 0 stores 0 in a[0], and so does pass 307,200, a multiple of 256.
    if (b[0] == 0xEE) fprintf(stderr, " ");
    return {(t1 - t0) * 1000 / frames, (t1 - t0) * 1000 / frames};
}

Cost run_ffmpeg(unsigned frames) {
    // Thirty pictures are rendered ahead of the timing and sent in rotation, so rendering is not
    // charged to ffmpeg.
    std::vector<std::vector<uint16_t>> pictures(30, std::vector<uint16_t>(static_cast<size_t>(kW) * kH));
    for (unsigned i = 0; i < pictures.size(); ++i) render(pictures[i].data(), i);
    int fds[2];
    if (pipe(fds) != 0) return {};
    const double t0 = now_s();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[0], 0);
        // The child must drop its copy of the write end as well: while it held one, ffmpeg would
        // never see the end of its input.
        close(fds[0]);
        close(fds[1]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl("/usr/bin/ffmpeg", "ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "rgb565le", "-s", "480x320",
              "-i", "-", "-vf", "transpose=2", "-f", "rawvideo", "-", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[0]);
    for (unsigned i = 0; i < frames; ++i) {
        const char* p = reinterpret_cast<const char*>(pictures[i % pictures.size()].data());
        // A pipe may take less than a whole frame per write, so the rest is sent in further
        // rounds.
        size_t left = kBytes;
        while (left > 0) {
            ssize_t n = write(fds[1], p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
    // Ends ffmpeg's input, which lets it finish and the wait below return.
    close(fds[1]);
    int status = 0;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    // Read after the child has ended, so its start and its last frames are spread over the frame
    // count; a small count makes the figure per frame look worse.
    const double t1 = now_s();
    double cpu = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    return {(t1 - t0) * 1000 / frames, cpu * 1000 / frames};
}

// Handles what is queued and returns once the queue is empty; it does not wait for new messages.
void Drain() {
    MSG msg;
    while (PeekMessage(&msg, HWND_DESKTOP, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
}

HWND Window(int x, int y, int w, int h, gal_pixel colour, WNDPROC proc) {
    MAINWINCREATE ci{};
    ci.dwStyle = WS_VISIBLE;
    ci.spCaption = "bench";
    ci.MainWindowProc = proc;
    ci.lx = x;
    ci.ty = y;
    ci.rx = x + w;
    ci.by = y + h;
    ci.iBkColor = colour;
    ci.hHosting = HWND_DESKTOP;
    HWND hwnd = CreateMainWindowEx(&ci, nullptr, nullptr, nullptr, nullptr);
    // Messages from the creation, the first painting among them, are handled here so they do not
    // fall into a later measurement.
    Drain();
    return hwnd;
}

// From the kit's drawing of a new colour to that colour on the panel.
std::vector<double> run_drawing(unsigned changes) {
    std::vector<double> ms;
    struct fb* fb = rk_fb_init(RKFB_FORMAT_RGB_565);
    if (!fb) return ms;
    // volatile because the pixel is changed outside this thread; the polling loop below has to
    // read memory each time.
    const volatile uint16_t* panel = static_cast<const uint16_t*>(fb->win0.buffer);
    HWND win = Window(200, 100, 40, 40, 0x0000, DefaultMainWinProc);
    // Screen (220, 120) is panel (120, 259).
    const size_t at = 259 * 320 + 120;
    for (unsigned i = 0; i < changes; ++i) {
        // Green and red alternate, and the window starts black, so the pixel never shows the
        // awaited colour in advance.
        gal_pixel colour = (i & 1) ? 0xF800 : 0x07E0;
        double t0 = now_s();
        SetWindowBkColor(win, colour);
        InvalidateRect(win, nullptr, TRUE);
        Drain();
        while (panel[at] != colour && now_s() - t0 < 1) usleep(100);
        // A change that does not reach the panel within 1 s is kept as a sample of about 1000 ms.
        ms.push_back((now_s() - t0) * 1000);
        usleep(7000 + (i * 3331) % 40000);   // changes fall anywhere in the period
    }
    DestroyMainWindow(win);
    return ms;
}

// Time of the last press seen, with 0 for none yet. It is set from DispatchMessage on the same
// thread that polls it, so it needs no lock.
double g_Down = 0;
int TouchProc(HWND hwnd, int message, WPARAM w, LPARAM l) {
    if (message == MSG_LBUTTONDOWN) g_Down = now_s();
    return DefaultMainWinProc(hwnd, message, w, l);
}

// The limit is a point in time on now_s, not a duration. An empty queue is polled about every 50
// microseconds, which bounds the resolution of the touch figures.
bool PumpUntilDown(double limit) {
    while (g_Down == 0 && now_s() < limit) {
        MSG msg;
        if (PeekMessageEx(&msg, HWND_DESKTOP, 0, 0, FALSE, PM_REMOVE)) DispatchMessage(&msg);
        else usleep(50);
    }
    return g_Down != 0;
}

// From a press packet on the pty to MSG_LBUTTONDOWN at the window.
std::vector<double> run_touch(CTouchPanel& panel, unsigned taps) {
    std::vector<double> ms;
    // Covers the whole screen, so each tap lands on this window.
    HWND win = Window(0, 0, 480, 320, 0x0000, TouchProc);
    for (unsigned i = 0; i < taps; ++i) {
        g_Down = 0;
        double t0 = now_s();
        // Taps wander over x 50 to 429 and y 40 to 279, away from the edges, and neighbouring taps
        // differ in position.
        if (!panel.Press(50 + i % 380, 40 + i % 240)) break;
        // A press not seen within 2 s ends the run; earlier samples are kept, so the printed
        // number of touches can be smaller than asked for.
        if (!PumpUntilDown(t0 + 2)) break;
        ms.push_back((g_Down - t0) * 1000);
        panel.Release();
        // 20 ms of message handling lets the release arrive before the next press.
        for (double end = now_s() + 0.02; now_s() < end;) Drain();
    }
    DestroyMainWindow(win);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned frames = argc > 1 ? static_cast<unsigned>(atoi(argv[1])) : 300;
    // Declared first so that it is destroyed last, after everything that uses files below the
    // root.
    BenchRoot root;
    if (!root.ok() || frames == 0) return 1;

    // The three costs are taken before InitGUI, while no GUI thread is running beside them.
    Cost rga = run_rga(frames);
    Cost copy = run_memcpy(frames * 10);
    Cost ff = run_ffmpeg(frames);

    // The engines as the program runs them: the board's MiniGUI.cfg of the prepared root.
    if (gui_engines_register() != 0 || TSLibSetEnvironment() != 0) return 1;
    // The calibration file is the constants followed by the panel's size. It has to exist, and the
    // panel has to be attached, before InitGUI opens the input engine.
    std::string line;
    for (int v : kTouchPanelCalibration) line += std::to_string(v) + " ";
    line += "320 480\n";
    board_write_file("/tmp/pointercal", line.data(), line.size(), false);
    CTouchPanel panel;
    if (!panel.Attach(root.dir())) return 1;
    ReloadMgEtc();
    if (InitGUI(0, nullptr) != 0) return 1;
    // 300 frames give 80 changes here and 120 taps below; the added 20 keeps some samples even for
    // a small count.
    std::vector<double> drawing = run_drawing(frames / 5 + 20);
    std::vector<double> touch = run_touch(panel, frames / 3 + 20);
    // The GUI is closed before the panel is detached, so the input engine does not lose its device
    // while running.
    TerminateGUI(0);
    panel.Detach();

    fprintf(stderr, "\nwhole-screen refresh, 480x320 RGB565 turned ccw, %u frames:\n", frames);
    fprintf(stderr, "  2D-engine stand-in (rk_rga_phy_to_ionfd_rotate)  %7.3f ms/frame\n", rga.ms_per_frame);
    fprintf(stderr, "  memcpy of 307,200 bytes                          %7.3f ms/frame\n", copy.ms_per_frame);
    fprintf(stderr, "  ffmpeg -vf transpose=2 (rgb565le)                %7.3f ms/frame wall, %6.3f ms CPU/frame\n",
            ff.ms_per_frame, ff.cpu_ms);
    fprintf(stderr, "drawn change to the panel's pixel, %zu changes (update period 50 ms):\n", drawing.size());
    fprintf(stderr, "  median %6.1f ms   p99 %6.1f ms   max %6.1f ms\n", percentile(drawing, 0.5),
            percentile(drawing, 0.99), percentile(drawing, 1.0));
    fprintf(stderr, "packet on the panel's pty to MSG_LBUTTONDOWN, %zu touches:\n", touch.size());
    fprintf(stderr, "  median %6.3f ms   p99 %6.3f ms   max %6.3f ms\n", percentile(touch, 0.5), percentile(touch, 0.99),
            percentile(touch, 1.0));
    return 0;
}
