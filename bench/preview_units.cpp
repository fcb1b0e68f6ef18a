// The front camera's image units and the live-preview composer, with ffmpeg doing the same
// pixel work on the same synthetic frames in the same run:
//   - frames per second and CPU per frame through NV12_3DNR -> TRANSPARENT -> NV12_FLIP at
//     1920x1080 from an unpaced synthetic path (the process's CPU: source, library stand-in
//     and units), against ffmpeg turning the raw frames by 180 degrees (hflip,vflip);
//   - the composer's cost per 30 ms period (its thread's CPU per shown layer) and the
//     cameras' cost per frame put into a position, on the panel and on a 1920x1080 output with
//     two positions, against ffmpeg turning and scaling the same frames (transpose, scale);
//   - show_video_mark per frame.
// Run from the build tree: bench/bench_preview_units [frames].

#include "board/root.h"
#include "camera/camera_pipeline_hooks.h"
#include "camera/display.h"
#include "camera/hal_pu.h"
#include "camera/ion/video_ion_alloc.h"
#include "camera/units/nv12_3dnr.h"
#include "camera/units/nv12_flip.h"
#include "camera/units/show_video_mark.h"
#include "camera/units/transparent.h"
#include "camera/video_record.h"
#include "camhal/CameraBuffer.h"
#include "camhal/IonCameraBufferAllocator.h"
#include "camhal/camhal_host.h"
#include "camhal/synthetic_scene.h"
#include "dpp/dpp_host.h"
#include "fb/rkfb.h"
#include "framework/board/board_services.h"
#include "framework/parameter/parameter.h"
#include "rga/rga.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double process_cpu_s() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double thread_cpu_s() {
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The benchmark's own sandbox root, with the device node the allocator opens.
class BenchRoot {
public:
    BenchRoot() {
        char tmpl[] = "/tmp/vexmora-bench-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        m_Dir = tmpl;
        mkdir((m_Dir + "/dev").c_str(), 0755);
        if (FILE* f = fopen((m_Dir + "/dev/ion").c_str(), "w")) fclose(f);
        board_set_root(m_Dir.c_str());
    }
    ~BenchRoot() {
        if (m_Dir.empty()) return;
        remove((m_Dir + "/dev/ion").c_str());
        remove((m_Dir + "/dev").c_str());
        remove(m_Dir.c_str());
    }
    bool ok() const { return !m_Dir.empty(); }

private:
    std::string m_Dir;
};

class CountingSink : public StreamPUBase {
public:
    CountingSink() : StreamPUBase("bench_sink", true, true) {}
    ~CountingSink() override { stop(); }
    bool processFrame(std::shared_ptr<BufferBase> in, std::shared_ptr<BufferBase>) override {
        if (!in) return false;
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_Frames;
        m_Cond.notify_all();
        return true;
    }
    void waitFor(unsigned n) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Cond.wait_for(lock, std::chrono::seconds(300), [&] { return m_Frames >= n; });
    }
    unsigned frames() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Frames;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    unsigned m_Frames = 0;
};

frm_info_s nv12(unsigned w, unsigned h) { return {{w, h}, HAL_FRMAE_FMT_NV12, HAL_COLORSPACE_SMPTE170M, 30}; }

struct Rate {
    double fps = 0;
    double cpu_ms = 0;   // per frame
};

// The front camera's main path into a counting sink, unpaced, for `frames` frames at the
// sink.
Rate run_units(unsigned frames, int nr) {
    parameter_save_video_3dnr(nr);
    camhal_host_set_fast(true);
    Video video;
    video.type = VIDEO_TYPE_ISP;
    video.width = video.output_width = 1920;
    video.height = video.output_height = 1080;
    video.pthread_run = 1;
    frm_info_s fmt = nv12(1920, 1080);
    auto alloc = std::make_shared<IonCameraBufferAllocator>();
    std::shared_ptr<CamHwItf> dev = getCamHwItf(nullptr);
    dev->initHw(0);
    std::shared_ptr<CamHwItf::PathBase> path = dev->getPath(0);
    path->prepare(fmt, 5, alloc, false, 0);
    std::shared_ptr<StreamPUBase> dnr = std::make_shared<NV12_3DNR>(&video);
    std::shared_ptr<StreamPUBase> trans = std::make_shared<TRANSPARENT>(&video);
    std::shared_ptr<StreamPUBase> flip = std::make_shared<NV12_FLIP>(&video);
    auto sink = std::make_shared<CountingSink>();
    hal_add_pu(path, dnr, fmt, 5, alloc);
    hal_add_pu(dnr, trans, fmt, 0, nullptr);
    hal_add_pu(trans, flip, fmt, 2, alloc);
    hal_add_pu(flip, sink, fmt, 0, nullptr);
    path->start();
    sink->waitFor(10);   // warmed up
    const unsigned from = sink->frames();
    const double t0 = now_s(), c0 = process_cpu_s();
    sink->waitFor(from + frames);
    const double t1 = now_s(), c1 = process_cpu_s();
    path->stop();
    hal_remove_pu(flip, sink);
    hal_remove_pu(trans, flip);
    hal_remove_pu(dnr, trans);
    hal_remove_pu(path, dnr);
    path->releaseBuffers();
    camhal_host_set_fast(false);
    const unsigned done = sink->frames() - from;
    return {done / (t1 - t0), (c1 - c0) * 1000 / done};
}

// ffmpeg reading `frames` raw NV12 frames from a pipe and running the filter on them; the
// frames are rendered beforehand, so that the child's CPU is its own work.
Rate run_ffmpeg(int w, int h, unsigned frames, const std::string& filter) {
    const size_t bytes = static_cast<size_t>(w) * h * 3 / 2;
    std::vector<std::vector<uint8_t>> pictures(30, std::vector<uint8_t>(bytes));
    for (uint32_t i = 0; i < pictures.size(); ++i) synthetic_render_nv12(pictures[i].data(), w, h, i, 0);
    int fds[2];
    if (pipe(fds) != 0) return {};
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    fflush(stdout);
    const double t0 = now_s();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[0], 0);
        close(fds[0]);
        close(fds[1]);
        execl("/usr/bin/ffmpeg", "ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "nv12", "-s", size.c_str(),
              "-i", "pipe:0", "-vf", filter.c_str(), "-f", "null", "-", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[0]);
    for (unsigned i = 0; i < frames; ++i) {
        const uint8_t* p = pictures[i % pictures.size()].data();
        size_t left = bytes;
        while (left > 0) {
            ssize_t n = write(fds[1], p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
    close(fds[1]);
    int status = 0;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    const double t1 = now_s();
    double cpu = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    return {frames / (t1 - t0), cpu * 1000 / frames};
}

// The composer's thread CPU at each shown layer.
std::atomic<double> g_ComposerCpu{0};
void on_layer(int, int, int) { g_ComposerCpu = thread_cpu_s(); }

struct ComposerCost {
    double period_ms = 0;      // composer thread CPU per shown layer
    double put_ms = 0;         // camera side: CPU per front + rear frame put into positions
};

ComposerCost run_composer(int device, unsigned layers) {
    rk_fb_host_reset();
    rk_fb_set_out_device(device);
    camera_pipeline_hooks_install();
    set_display_cvr_window();
    for (int i = 0; i < 6; ++i) display_reset_position(i);
    int front_pos = display_set_position(), rear_pos = display_set_position();
    vexmora_display_set_ready(1);
    display_set_display_callback(on_layer);
    video_ion front = VIDEO_ION_INIT, rear = VIDEO_ION_INIT;
    video_ion_alloc(&front, 1920, 1080);
    video_ion_alloc(&rear, 1280, 720);
    synthetic_render_nv12(static_cast<uint8_t*>(front.buffer), 1920, 1080, 1, 0);
    synthetic_render_nv12(static_cast<uint8_t*>(rear.buffer), 1280, 720, 1, 1);
    auto put = [&] {
        display_the_window(front_pos, front.fd, 1920, 1080, RK_FORMAT_YCbCr_420_SP, 1920, 1080);
        display_the_window(rear_pos, rear.fd, 1280, 720, RK_FORMAT_YCbCr_420_SP, 1280, 720);
        if (device != 0) {   // the output's own layout starts with its flags clear
            vexmora_display_set_position(front_pos, 1);
            vexmora_display_set_position(rear_pos, 1);
        }
    };
    put();
    put();
    const int puts = 60;
    const double p0 = thread_cpu_s();
    for (int i = 0; i < puts; ++i) put();
    const double p1 = thread_cpu_s();
    // Layers are composed every 30 ms whatever the cameras do.
    auto wait_layers = [](unsigned n) {
        unsigned from = display_composed_layers();
        while (display_composed_layers() < from + n) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    wait_layers(2);
    const double c0 = g_ComposerCpu;
    const unsigned l0 = display_composed_layers();
    wait_layers(layers);
    const double c1 = g_ComposerCpu;
    const unsigned l1 = display_composed_layers();
    display_set_display_callback(nullptr);
    shield_the_window(front_pos, 0);
    shield_the_window(rear_pos, 0);
    display_set_window(nullptr, 0, nullptr);
    video_ion_free(&front);
    video_ion_free(&rear);
    rk_fb_host_reset();
    return {(c1 - c0) * 1000 / (l1 - l0), (p1 - p0) * 1000 / puts};
}

double run_overlay(int calls) {
    const unsigned w = 1920, h = 1080;
    auto frame = std::make_shared<IonCameraBuffer>(std::weak_ptr<ICameraBufferOwener>(), w, h, HAL_FRMAE_FMT_NV12,
                                                   static_cast<size_t>(w) * 1088 * 3 / 2);
    synthetic_render_nv12(static_cast<uint8_t*>(frame->getVirtAddr()), w, h, 3, 0);
    HAL_Buffer_MetaData* meta = frame->ownMetaData();
    meta->exp_gain = 1.5f;
    meta->DON_Fac = 32.0f;
    snprintf(meta->awb.IllName, sizeof meta->awb.IllName, "D65");
    const double t0 = thread_cpu_s();
    for (int i = 0; i < calls; ++i) {
        meta->timStamp = {100 + i / 30, (i % 30) * 33333 + 1};
        show_video_mark(w, h, frame->getVirtAddr(), meta, nullptr, nullptr);
    }
    return (thread_cpu_s() - t0) * 1000 / calls;
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned frames = argc > 1 ? static_cast<unsigned>(atoi(argv[1])) : 300;
    BenchRoot root;
    if (!root.ok() || frames == 0) return 1;
    parameter_recover();
    dpp_host_set_timeout_ms(50);

    // The units print their own progress lines; the figures go to standard error.
    Rate on = run_units(frames, 1);
    Rate off = run_units(frames, 0);
    Rate ff = run_ffmpeg(1920, 1080, frames, "hflip,vflip");
    ComposerCost panel = run_composer(0, 60);
    ComposerCost hdmi = run_composer(1, 60);
    Rate ff_panel_front = run_ffmpeg(1920, 1080, frames, "transpose=cclock,scale=320:480:flags=neighbor");
    Rate ff_panel_rear = run_ffmpeg(1280, 720, frames, "transpose=cclock,scale=120:180:flags=neighbor");
    Rate ff_hdmi_rear = run_ffmpeg(1280, 720, frames, "scale=384:208:flags=neighbor");
    double mark = run_overlay(300);

    fprintf(stderr, "\n1920x1080 main path, %u frames:\n", frames);
    fprintf(stderr, "  NV12_3DNR (blur) -> TRANSPARENT -> NV12_FLIP  %7.1f fps  %6.2f ms CPU/frame\n", on.fps, on.cpu_ms);
    fprintf(stderr, "  NV12_3DNR (copy) -> TRANSPARENT -> NV12_FLIP  %7.1f fps  %6.2f ms CPU/frame\n", off.fps, off.cpu_ms);
    fprintf(stderr, "  ffmpeg hflip,vflip                            %7.1f fps  %6.2f ms CPU/frame\n", ff.fps, ff.cpu_ms);
    fprintf(stderr, "composer, front 1920x1080 and rear 1280x720 in two positions:\n");
    fprintf(stderr, "  panel 320x480:  %6.2f ms CPU per period, %6.2f ms CPU per front + rear frame put\n",
            panel.period_ms, panel.put_ms);
    fprintf(stderr, "  HDMI 1920x1080: %6.2f ms CPU per period, %6.2f ms CPU per front + rear frame put\n",
            hdmi.period_ms, hdmi.put_ms);
    fprintf(stderr, "  ffmpeg transpose+scale to 320x480 and 120x180: %6.2f ms CPU per front + rear frame\n",
            ff_panel_front.cpu_ms + ff_panel_rear.cpu_ms);
    fprintf(stderr, "  ffmpeg scale rear to 384x208:                  %6.2f ms CPU per frame\n", ff_hdmi_rear.cpu_ms);
    fprintf(stderr, "show_video_mark on 1920x1080: %.3f ms CPU per frame\n", mark);
    return 0;
}
