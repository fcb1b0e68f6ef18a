// The lane finder on one core, on 400 x 240 frames of the camera stand-in's road:
//   - time per frame of each stage (copy, colour weighting, smoothing, edges, line search,
//     tracking and departure, clearing) and of the whole lane thread's pass, for an empty road
//     and for two lanes, against the camera's 33 ms frame period;
//   - allocations per frame of the lane thread's pass (counted by a hook on malloc);
//   - CAdas::Process per detection result;
//   - ffmpeg's edgedetect filter over the same grey frames in the same run, on one thread.
// Run from the build tree: bench/bench_lane_finder [frames].

#include "camhal/synthetic_scene.h"
#include "dpp/WrapBuffer.h"
#include "framework/settings/SysParam.h"
#include "recorder/device/Adas.h"
#include "recorder/device/Lane.h"
#include "recorder/device/lanefind.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
}

namespace {
// Allocations made while counting is on, by any thread.
std::atomic<bool> g_Counting{false};
std::atomic<long> g_Allocations{0};
void count_one() {
    if (g_Counting.load(std::memory_order_relaxed)) g_Allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" void* malloc(size_t size) {
    count_one();
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t n, size_t size) {
    count_one();
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t size) {
    count_one();
    return __libc_realloc(p, size);
}

namespace {

constexpr double kRho = 2.0;
constexpr double kTheta = 0.017453277777777776;
constexpr double kFramePeriodMs = 1000.0 / 30;

// Keeps the compiler from dropping an allocation the hook is to see.
void benchmark_keep(void* p) { asm volatile("" : : "g"(p) : "memory"); }

double thread_cpu_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Standard output goes to /dev/null while the finder runs: its diagnostic lines are not the
// figures.
struct Quiet {
    int saved;
    Quiet() {
        fflush(stdout);
        saved = dup(1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~Quiet() {
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

std::vector<std::vector<uint8_t>> road_frames(bool lanes, int count) {
    std::vector<std::vector<uint8_t>> frames(count, std::vector<uint8_t>(kLaneYuvSize));
    for (int i = 0; i < count; ++i) {
        if (lanes) {
            // Lines that sway a little, as a car does in its lane.
            const double d = 6.0 * ((i % 40) < 20 ? (i % 20) / 20.0 : 1.0 - (i % 20) / 20.0);
            synthetic_render_road_nv12(frames[i].data(), kLaneImageWidth, kLaneImageHeight, i,
                                       {110 + d, 190 + d / 2, 290 + d, 210 + d / 2});
        } else {
            std::vector<uint8_t>& f = frames[i];
            synthetic_render_road_nv12(f.data(), kLaneImageWidth, kLaneImageHeight, i, {-500, -500, -500, -500});
        }
    }
    return frames;
}

struct Stages {
    double copy = 0, weight = 0, smooth = 0, edges = 0, search = 0, track = 0, clear = 0;
    double total() const { return copy + weight + smooth + edges + search + track + clear; }
};

// The lane thread's stages one by one, thread CPU per frame.
Stages run_stages(const std::vector<std::vector<uint8_t>>& frames, int passes) {
    Stages s;
    uint8_t* yuv = getYuvImage();
    int n = 0;
    Quiet quiet;
    for (int p = 0; p < passes; ++p) {
        for (const auto& f : frames) {
            double t0 = thread_cpu_ms();
            ZOPH_memcpy(yuv, f.data(), kLaneYuvSize);
            double t1 = thread_cpu_ms();
            ZOPH_ColorWeight(kLaneImageWidth, kLaneImageHeight, yuv, yuv);
            double t2 = thread_cpu_ms();
            ZOPH_gaussian(kLaneImageWidth, kLaneImageHeight, yuv, getGaussianImage());
            double t3 = thread_cpu_ms();
            ZOPH_canny(kLaneImageWidth, kLaneImageHeight, getGaussianImage(), getCannyImage(), 30, 50);
            double t4 = thread_cpu_ms();
            int lines = ZOPH_houghline(getCannyImage(), kRho, kTheta, 10, 5, 1, kLaneMaxLines);
            double t5 = thread_cpu_ms();
            if (lines) ZOPH_ConfirmLines(lines);
            ZOPH_Warning(lines);
            ZOPH_ResetAxis();
            double t6 = thread_cpu_ms();
            ZOPH_MemoryClear();
            double t7 = thread_cpu_ms();
            s.copy += t1 - t0;
            s.weight += t2 - t1;
            s.smooth += t3 - t2;
            s.edges += t4 - t3;
            s.search += t5 - t4;
            s.track += t6 - t5;
            s.clear += t7 - t6;
            ++n;
        }
    }
    for (double* v : {&s.copy, &s.weight, &s.smooth, &s.edges, &s.search, &s.track, &s.clear}) *v /= n;
    return s;
}

struct Pass {
    double cpu_ms = 0;
    double wall_ms = 0;
    double allocations = 0;
};

// Whole passes of the lane thread (CLane::Process on an offered frame), on this thread.
Pass run_passes(CLane& lane, const std::vector<std::vector<uint8_t>>& frames, int passes) {
    std::vector<std::shared_ptr<rockchip::dpp::Buffer>> wrapped;
    for (const auto& f : frames)
        wrapped.push_back(std::make_shared<rockchip::dpp::Buffer>(const_cast<uint8_t*>(f.data()), 0, -1, f.size()));
    Quiet quiet;
    lane.Process(1, kRho, kTheta);   // the first time-out: the thread now waits for frames
    double cpu = 0, wall = 0;
    long allocations = 0;
    int n = 0;
    for (int p = 0; p < passes; ++p) {
        for (const auto& w : wrapped) {
            lane.CopyImage(w);
            const double c0 = thread_cpu_ms();
            const auto w0 = std::chrono::steady_clock::now();
            g_Allocations = 0;
            g_Counting = true;
            lane.Process(1000, kRho, kTheta);
            g_Counting = false;
            allocations += g_Allocations;
            wall += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count();
            cpu += thread_cpu_ms() - c0;
            ++n;
        }
    }
    return {cpu / n, wall / n, static_cast<double>(allocations) / n};
}

double adas_process_us(int records) {
    getSysStatus()->bufferReady = 1;
    getSysStatus()->gpsStatus = 0;
    CAdas adas;
    adas_output out{};
    out.odt.valid = 1;
    out.odt.count = 3;
    out.odt.objects[0] = {20, 20, 40, 40, 30.0f};
    out.odt.objects[1] = {288, 200, 64, 48, 12.5f};
    out.odt.objects[2] = {448, 200, 64, 48, 9.0f};
    const double c0 = thread_cpu_ms();
    for (int i = 0; i < records; ++i) {
        out.odt.objects[1].width = 64 + (i & 7);
        adas.Process(&out);
    }
    return (thread_cpu_ms() - c0) * 1000 / records;
}

// CPU of ffmpeg running edgedetect over `frames` grey 400 x 240 pictures from a pipe.
double ffmpeg_cpu_ms(const std::vector<std::vector<uint8_t>>& pictures, int frames) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[0], 0);
        close(fds[0]);
        close(fds[1]);
        execl("/usr/bin/ffmpeg", "ffmpeg", "-v", "error", "-threads", "1", "-filter_threads", "1", "-f", "rawvideo",
              "-pix_fmt", "gray", "-s", "400x240", "-i", "pipe:0", "-vf", "edgedetect", "-f", "null", "-",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[0]);
    for (int i = 0; i < frames; ++i) {
        const uint8_t* p = pictures[i % pictures.size()].data();
        size_t left = kLaneLumaSize;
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
    if (wait4(pid, &status, 0, &ru) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

// Per frame, without ffmpeg's start-up: the difference of a long and a short run.
double ffmpeg_per_frame_ms(const std::vector<std::vector<uint8_t>>& pictures, int frames) {
    const double shortRun = ffmpeg_cpu_ms(pictures, 10);
    const double longRun = ffmpeg_cpu_ms(pictures, frames + 10);
    if (shortRun < 0 || longRun < 0) return -1;
    return (longRun - shortRun) / frames;
}

void print_stages(const char* name, const Stages& s) {
    printf("  %-12s total %.3f ms: copy %.3f, colour %.3f, smooth %.3f, edges %.3f, lines %.3f, track %.3f, "
           "clear %.3f\n",
           name, s.total(), s.copy, s.weight, s.smooth, s.edges, s.search, s.track, s.clear);
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? atoi(argv[1]) : 600;
    // One core: the one the process is on now.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);

    resetSysParam();
    resetSysStatus();
    resetNandDefaults();
    getNandConfig()->adasLdws = 0;
    getSysStatus()->gpsStatus = 1;
    getSysStatus()->gpsSpeed = 60;
    std::unique_ptr<CLane> lane;
    {
        Quiet quiet;
        lane = std::make_unique<CLane>();
    }
    const int distinct = 120;
    const int passes = frames > distinct ? frames / distinct : 1;
    auto empty = road_frames(false, distinct), lanes = road_frames(true, distinct);

    printf("lane finder, 400x240 frames, one core (cpu %d), %d frames each:\n", sched_getcpu(), passes * distinct);
    const Stages se = run_stages(empty, passes);
    const Stages sl = run_stages(lanes, passes);
    print_stages("empty road", se);
    print_stages("two lanes", sl);
    const Pass pe = run_passes(*lane, empty, passes);
    const Pass pl = run_passes(*lane, lanes, passes);
    printf("  lane thread pass (CLane::Process): empty road %.3f ms CPU (%.3f wall), two lanes %.3f ms CPU (%.3f "
           "wall); %.1f%% of the %.1f ms frame period\n",
           pe.cpu_ms, pe.wall_ms, pl.cpu_ms, pl.wall_ms, 100 * pl.cpu_ms / kFramePeriodMs, kFramePeriodMs);
    g_Allocations = 0;
    g_Counting = true;
    { std::vector<int> probe(100); benchmark_keep(probe.data()); }
    g_Counting = false;
    printf("  allocations per frame: empty road %.2f, two lanes %.2f (the hook saw %ld for one vector)\n",
           pe.allocations, pl.allocations, g_Allocations.load());
    printf("  lanes found on the last frame: find %d, lines %d\n", getSharePoint()->find, getSharePoint()->lines);

    const double adas = adas_process_us(200000);
    printf("CAdas::Process: %.3f us per detection result (3 objects)\n", adas);

    std::vector<std::vector<uint8_t>> grey;
    for (auto* set : {&empty, &lanes})
        for (const auto& f : *set) grey.emplace_back(f.begin(), f.begin() + kLaneLumaSize);
    const double ff = ffmpeg_per_frame_ms(grey, passes * distinct * 2);
    if (ff < 0)
        printf("ffmpeg edgedetect: not run\n");
    else
        printf("ffmpeg edgedetect (one thread, whole 400x240 grey frame): %.3f ms CPU per frame\n", ff);
    return 0;
}
