// uvc-sim: a USB host that takes frames from the recorder's UVC webcam gadget.
//
// By default everything runs in this process: the gadget thread on a stand-in node, the frame
// producer fed with the synthetic scene of a camera of --camera-size in ION buffers (stored
// also as the ISP's largest resolution), and the host on run/uvc-host, which negotiates probe
// and commit for --format at --size and --fps, streams on, keeps --frames frames that are not
// empty (all zero: a buffer nothing filled), streams off and writes them one after another to
// --out (MJPEG pictures, Annex B H.264, raw YUYV). With --attach only the host runs, against
// the run/uvc-host of a program already running in --root; nothing feeds that program's
// exchange, so every buffer counts. Prints "FRAMES <n> <bytes>" and exits 0 when the frames
// came, 1 otherwise.

#include "board/clock.h"
#include "board/root.h"
#include "camera/ion/video_ion_alloc.h"
#include "camhal/synthetic_scene.h"
#include "framework/parameter/parameter.h"
#include "link/usb/uvc_encode.h"
#include "link/usb/uvc_user.h"
#include "uvc_host_client.h"
#include "uvcgadget/uvcgadget_host.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <linux/usb/video.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int kNode = 9;   // the gadget's node in this process's root
constexpr uint8_t kSetCur = 0x01, kGetCur = 0x81;

struct Options {
    std::string root;
    int format = 2;   // bFormatIndex: 1 YUYV, 2 MJPEG, 3 H.264
    int width = 1280, height = 720;
    int fps = 30;
    int camera_w = 1920, camera_h = 1080;
    int frames = 10;
    std::string out;
    double time_scale = 1.0;
    bool attach = false;
};

void usage() {
    fprintf(stderr,
            "usage: uvc-sim --root DIR [--format mjpeg|h264|yuyv] [--size WxH] [--fps N]\n"
            "               [--camera-size WxH] [--frames N] [--out FILE] [--time-scale K] [--attach]\n");
}

bool parse_size(const char* v, int* w, int* h) {
    char x = 0, tail = 0;
    return sscanf(v, "%d%c%d%c", w, &x, h, &tail) == 3 && x == 'x' && *w > 0 && *h > 0 && *w <= 4096 && *h <= 4096;
}

bool parse_int(const char* v, int lo, int hi, int* out) {
    char* end = nullptr;
    long n = strtol(v, &end, 10);
    if (!*v || *end || n < lo || n > hi) return false;
    *out = static_cast<int>(n);
    return true;
}

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--attach") {
            o->attach = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const char* v = argv[++i];
        if (a == "--root") {
            o->root = v;
        } else if (a == "--format") {
            const std::string f = v;
            o->format = f == "yuyv" ? 1 : f == "mjpeg" ? 2 : f == "h264" ? 3 : 0;
            if (!o->format) return false;
        } else if (a == "--size") {
            if (!parse_size(v, &o->width, &o->height)) return false;
        } else if (a == "--camera-size") {
            if (!parse_size(v, &o->camera_w, &o->camera_h) || o->camera_w % 2 || o->camera_h % 2) return false;
        } else if (a == "--fps") {
            if (!parse_int(v, 1, 60, &o->fps)) return false;
        } else if (a == "--frames") {
            if (!parse_int(v, 1, 100000, &o->frames)) return false;
        } else if (a == "--out") {
            o->out = v;
        } else if (a == "--time-scale") {
            char* end = nullptr;
            o->time_scale = strtod(v, &end);
            if (*end || !(o->time_scale >= 0.01 && o->time_scale <= 1000)) return false;
        } else {
            return false;
        }
    }
    return !o->root.empty();
}

// The frame index of the gadget's tables for a size (1 640x360, 2 1280x720, 3 1920x1080).
int frame_index(int w, int h) {
    if (w == 640 && h == 360) return 1;
    if (w == 1280 && h == 720) return 2;
    if (w == 1920 && h == 1080) return 3;
    return 0;
}

bool is_empty_dir(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return true;
    bool empty = true;
    while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    closedir(d);
    return empty;
}

// The project's root preparation, a host step before the sandbox exists (no shell).
int prepare_root(const std::string& root) {
    mkdir(root.c_str(), 0755);
    std::string script = std::string(VEXMORA_SOURCE_DIR) + "/scripts/prepare-root.sh";
    setenv("VEXMORA_BUILD", VEXMORA_BINARY_DIR, 1);
    char* args[] = {const_cast<char*>("/bin/bash"), const_cast<char*>(script.c_str()),
                    const_cast<char*>(root.c_str()), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/bin/bash", nullptr, nullptr, args, environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

// The producer on a camera's frame thread: the synthetic scene at the camera's rate, each
// frame cropped, scaled and encoded into the exchange while the gadget runs.
class Producer {
public:
    Producer(int w, int h, int fps) : m_W(w), m_H(h), m_Fps(fps) {}
    ~Producer() { Stop(); }

    int Start() {
        if (usb::uvc_encode_init(&m_Encode) != 0 || video_ion_alloc(&m_Frame, m_W, m_H) != 0) return -1;
        m_Thread = std::thread(&Producer::Run, this);
        return 0;
    }
    void Stop() {
        m_Stop.store(true);
        if (m_Thread.joinable()) m_Thread.join();
        usb::uvc_encode_exit(&m_Encode);
        video_ion_free(&m_Frame);
    }

private:
    void Run() {
        const int64_t period = 1000000000LL / m_Fps;
        int64_t due = board_mono_ns();
        for (uint32_t n = 0; !m_Stop.load(); ++n) {
            synthetic_render_nv12(static_cast<uint8_t*>(m_Frame.buffer), m_W, m_H, n, 0);
            if (usb::uvc_rga_process(&m_Encode, m_W, m_H, m_Frame.buffer, m_Frame.fd) == 0)
                usb::uvc_encode_process(&m_Encode);
            due += period;
            const int64_t left = due - board_mono_ns();
            if (left > 0) board_sleep_ms(static_cast<int>((left + 999999) / 1000000));
        }
    }

    const int m_W, m_H, m_Fps;
    usb::uvc_encode m_Encode;
    video_ion m_Frame = VIDEO_ION_INIT;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

bool all_zero(const std::vector<uint8_t>& b) {
    for (uint8_t c : b)
        if (c) return false;
    return true;
}

bool negotiate(UvcHostClient& host, const Options& o) {
    uvc_streaming_control c;
    memset(&c, 0, sizeof c);
    c.bmHint = 1;
    c.bFormatIndex = uint8_t(o.format);
    c.bFrameIndex = uint8_t(frame_index(o.width, o.height));
    c.dwFrameInterval = uint32_t(10000000 / o.fps);
    UvcHostClient::Answer a;
    for (uint8_t cs : {uint8_t(1), uint8_t(2)}) {
        if (!host.SetCur(cs, 1, 0, &c, sizeof c, 10000)) return false;
        if (!host.Request(kGetCur, cs, 1, 0, sizeof c, &a, 10000) || a.length != int32_t(sizeof c)) return false;
        memcpy(&c, a.bytes.data(), sizeof c);
    }
    return c.bFormatIndex == o.format && c.bFrameIndex == frame_index(o.width, o.height);
}

int run_host(const Options& o) {
    UvcHostClient host;
    const std::string socket = board_path("/run/uvc-host");
    if (!host.Connect(socket)) {
        fprintf(stderr, "uvc-sim: no gadget on %s\n", socket.c_str());
        return 1;
    }
    host.SendConnect();
    if (!negotiate(host, o)) {
        fprintf(stderr, "uvc-sim: the gadget did not take the format\n");
        return 1;
    }
    host.SendStreamOn();
    FILE* out = o.out.empty() ? nullptr : fopen(o.out.c_str(), "wb");
    if (!o.out.empty() && !out) {
        perror(o.out.c_str());
        return 1;
    }
    int kept = 0;
    uint64_t bytes = 0;
    // A loose bound: the frames come at the committed rate, scaled.
    const int wait_ms = 10000 + static_cast<int>(2000.0 / o.fps * 1000 / o.time_scale);
    UvcHostClient::Frame f;
    while (kept < o.frames && host.ReadFrame(&f, wait_ms)) {
        if (!o.attach && (f.bytes.empty() || all_zero(f.bytes))) continue;
        if (out) fwrite(f.bytes.data(), 1, f.bytes.size(), out);
        ++kept;
        bytes += f.bytes.size();
    }
    host.SendStreamOff();
    if (out) fclose(out);
    printf("FRAMES %d %llu\n", kept, static_cast<unsigned long long>(bytes));
    fflush(stdout);
    return kept == o.frames ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, &o) || !frame_index(o.width, o.height) || (o.format == 1 && o.height == 1080)) {
        usage();
        return 2;
    }
    if (!o.attach && is_empty_dir(o.root) && prepare_root(o.root) != 0) {
        fprintf(stderr, "uvc-sim: cannot lay out %s\n", o.root.c_str());
        return 1;
    }
    char scale[32];
    snprintf(scale, sizeof scale, "%g", o.time_scale);
    setenv("VEXMORA_TIME_SCALE", scale, 1);
    if (board_set_root(o.root.c_str()) != 0) return 1;
    board_clock_reset(o.time_scale);
    if (o.attach) return run_host(o);

    parameter_save_isp_max_resolution(unsigned(o.camera_w), unsigned(o.camera_h));
    if (uvcgadget_host_install(kNode) != 0 || usb::uvc_gadget_pthread_init(kNode) != 0) return 1;
    int rc = 1;
    {
        Producer producer(o.camera_w, o.camera_h, 30);
        if (producer.Start() == 0) rc = run_host(o);
        usb::uvc_gadget_pthread_exit();
    }
    uvcgadget_host_uninstall();
    return rc;
}
