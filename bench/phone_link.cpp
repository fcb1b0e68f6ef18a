// The phone link's cost, printed:
// - PING, GCFG and SCFG round trips on loopback through the server (median, p99);
// - per preview picture (a 1920x1080 camera frame scaled to 800x450 and encoded): the CPU
//   time of the frame thread's scale plus the encode thread's encode and send, and the
//   latency from Process to the last byte of the frame at the phone, against ffmpeg scaling
//   and encoding the same frames with the same x264 settings in the same run;
// - CPU and frames per second with 1, 4 and 8 watchers at 30 fps (one encode for all);
// - allocations per frame made by the program's own code while a watcher streams.
// Usage: bench_phone_link [round trips] [frames] (defaults 5000 and 150).

#include "board/clock.h"
#include "board/root.h"
#include "camera/ion/video_ion_alloc.h"
#include "framework/settings/SysParam.h"
#include "link/okarn/ScaleEncodeoKarnHandler.h"
#include "link/okarn/StreamingClient.h"
#include "link/okarn/oKarnCore.h"
#include "link/okarn/oKarnServer.h"
#include "phone_client.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Runs the server inside this process and drives it with PhoneClient connections over loopback,
// printing what each part costs. main prepares a temporary root, mutes stdout and starts the
// server, then hands its port to the round-trip, single-picture and watcher runs; ffmpeg gets the
// same synthetic frames through a pipe as a child process. Allocation counting is global: the
// malloc wrappers and operator new add to g_Allocs only while the calling thread has t_Counting
// set, which bench_pictures and TimedPreview::Work do around the code being measured. The figures
// go to g_Out, which Quiet points at the real output while the server's own lines are discarded.
extern char** environ;

// Allocations of the program's own code on a picture's road (the frame thread's Process and
// the encode thread's Work): its malloc calls (wrapped at link time) and operator new, counted
// while the thread is marked.
namespace {
// Both the frame thread and the encode thread add to this. Relaxed order is enough because only
// the total matters, and no other data is published through it.
std::atomic<long> g_Allocs{0};
// Per thread, so marking one thread leaves out whatever the server's and the phones' threads
// allocate at the same moment.
thread_local bool t_Counting = false;
inline void count_alloc() {
    if (t_Counting) g_Allocs.fetch_add(1, std::memory_order_relaxed);
}
}
extern "C" {
void* __real_malloc(size_t);
void* __real_calloc(size_t, size_t);
void* __real_realloc(void*, size_t);
// With the linker's wrapping, calls to malloc land here and __real_malloc reaches the allocator
// itself. Calls made inside shared libraries aren't redirected, so they stay out of the count.
void* __wrap_malloc(size_t n) {
    count_alloc();
    return __real_malloc(n);
}
void* __wrap_calloc(size_t a, size_t b) {
    count_alloc();
    return __real_calloc(a, b);
}
// Counts one per call, even when the block grows in place and no new memory is taken.
void* __wrap_realloc(void* p, size_t n) {
    count_alloc();
    return __real_realloc(p, n);
}
}
// Goes straight to __real_malloc, so one new counts once; through malloc it would pass the wrapper
// and count twice. A size of 0 asks for 1 byte, since malloc(0) may return null and that would be
// taken for a failure.
void* operator new(size_t n) {
    count_alloc();
    if (void* p = __real_malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// The matching delete hands the block back to malloc's allocator, which the new above used.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {
using Msg = PhoneClient::Message;
constexpr int kSrcW = 1920, kSrcH = 1080;
// bench_ffmpeg puts the input and the scale in front of this and the bit rate limits and output
// behind it. One thread without sliced threading keeps the encode itself on a single thread.
const char* const kX264 =
    "-c:v libx264 -preset ultrafast -tune zerolatency -profile:v high -g 30 -bf 0 -threads 1 "
    "-qmin 18 -qmax 48 -qdiff 6 -x264-params sliced-threads=0:slices=1:scenecut=0:repeat-headers=0:aud=0";

int64_t host_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Covers the calling thread only, so a difference means something only when both readings come
// from the same thread.
int64_t thread_cpu_ns() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Covers every thread of the process, so in bench_watchers the phones' readers are part of the
// figure.
int64_t process_cpu_ns() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Takes the samples by value, so sorting leaves the caller's order alone. The index is size * p /
// 100, rounded down: with 150 samples the median is v[75] and p99 is v[148]. The min keeps p = 100
// inside the vector, and an empty vector gives 0.
double pct(std::vector<int64_t> v, int p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return double(v[std::min(v.size() - 1, v.size() * size_t(p) / 100)]) / 1e3;   // microseconds
}

// The figures; the server's console lines go to /dev/null while it is measured.
FILE* g_Out = stdout;

// Mutes stdout at the descriptor, so every writer to descriptor 1 is silenced and not just stdio.
// The first flush sends text already buffered to the real output before the switch.
struct Quiet {
    int saved = -1;
    Quiet() {
        fflush(stdout);
        saved = dup(1);
        // g_Out gets its own duplicate, so closing it in the destructor leaves saved open for
        // putting descriptor 1 back.
        g_Out = fdopen(dup(saved), "w");
        setvbuf(g_Out, nullptr, _IOLBF, 0);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~Quiet() {
        // Must come before dup2: lines still in stdout's buffer would otherwise appear on the
        // restored output.
        fflush(stdout);
        fclose(g_Out);
        g_Out = stdout;
        dup2(saved, 1);
        close(saved);
    }
};

struct Root {
    std::string dir;
    Root() {
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char tmpl[] = "/tmp/vexmora-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        std::string cmd = "VEXMORA_BUILD=" VEXMORA_BENCH_BINARY_DIR " bash " VEXMORA_BENCH_SOURCE_DIR
                          "/scripts/prepare-root.sh " + dir + " >/dev/null && mkdir -p " + dir + "/mnt/sdcard/Configs";
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "prepare-root failed\n");
        board_set_root(dir.c_str());
    }
    ~Root() { std::system(("rm -rf " + dir).c_str()); }
};

// Used for both the camera side and the preview side, so the two differ in width and height alone.
MediaConfig config(int w, int h) {
    MediaConfig c = {};
    c.video_config = VideoConfig{PIX_FMT_NV12, w, h, 1000000, 30, 51, 30, 100, 2, 26, 6, 18, 48, 1};
    return c;
}

// Camera frames in ION buffers: a textured picture moving 4 pixels a frame.
struct Frames {
    std::vector<video_ion> ions;
    Frames(int count) : ions(size_t(count), video_ion(VIDEO_ION_INIT)) {
        for (int i = 0; i < count; ++i) {
            video_ion_alloc(&ions[size_t(i)], kSrcW, kSrcH);
            uint8_t* f = static_cast<uint8_t*>(ions[size_t(i)].buffer);
            for (int y = 0; y < kSrcH; ++y)
                for (int x = 0; x < kSrcW; ++x) {
                    // The unsigned products wrap, which scrambles the position into a fixed
                    // pattern. Bits 13 to 19 give 0 to 127, so luma stays within 64 to 191. Adding
                    // i * 4 to x means pixel x of frame i + 1 equals pixel x + 4 of frame i.
                    const unsigned v = unsigned(x + i * 4) * 2654435761u ^ unsigned(y) * 40503u;
                    f[size_t(y) * kSrcW + x] = uint8_t(64 + ((v >> 13) & 127));
                }
            // The chroma plane follows the 2073600 luma bytes directly and takes half as many,
            // 1036800. A value of 128 is neutral, so the picture is grey.
            std::memset(f + size_t(kSrcW) * kSrcH, 128, size_t(kSrcW) * kSrcH / 2);
        }
    }
    ~Frames() {
        for (video_ion& ion : ions) video_ion_free(&ion);
    }
    // Wraps round, so a run may be longer than the set, which must hold at least one frame. With
    // 30 frames, picture 30 is frame 0 again and the pattern jumps back by 116 pixels.
    const video_ion& at(int i) const { return ions[size_t(i) % ions.size()]; }
    // The size of one packed NV12 frame, 3110400 bytes; bench_ffmpeg writes exactly this much per
    // picture.
    static size_t bytes() { return size_t(kSrcW) * kSrcH * 3 / 2; }
};

// The preview encoder with its encode thread's work timed.
class TimedPreview : public ScaleEncodeoKarnHandler {
public:
    // The 3 has to match the number the phones send with SVSS and the one bench_pictures passes to
    // Streaming.
    TimedPreview() : ScaleEncodeoKarnHandler(3, config(800, 450)) {}
    std::atomic<int64_t> work_ns{0};
    // The encode thread waits for the next picture (a picture given while it still holds
    // the handler would be skipped).
    bool Idle() {
        // Only tries the lock, so it never blocks. The lock is released on return, which makes the
        // answer a snapshot; it is of use because the thread that asks is also the one that gives
        // the pictures.
        std::unique_lock<std::mutex> lock(mtx_, std::try_to_lock);
        return lock.owns_lock();
    }

protected:
    // Runs on the encode thread, so both CPU readings belong to the same thread. counting is read
    // once per call, so a change made during a picture takes effect with the next one.
    void Work() override {
        const int64_t t = thread_cpu_ns();
        t_Counting = counting.load();
        ScaleEncodeoKarnHandler::Work();
        t_Counting = false;
        work_ns.fetch_add(thread_cpu_ns() - t);
    }

public:
    std::atomic<bool> counting{false};
};

void bench_round_trips(int port, int n) {
    PhoneClient c;
    if (!c.Connect("127.0.0.1", port, 5000)) return;
    // One untimed exchange first, so the cost of a fresh connection stays out of the PING samples.
    c.SendTag("PING");
    c.Read(5000);
    struct Kind {
        const char* name;
        std::vector<int64_t> ns;
    } kinds[3] = {{"PING", {}}, {"GCFG", {}}, {"SCFG", {}}};
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < n; ++i) {
            // One request is outstanding at a time, so a sample covers sending, the server's
            // answer and reading it, with no queueing behind earlier requests.
            const int64_t t = host_ns();
            if (k == 0) c.SendTag("PING");
            if (k == 1) c.SendGetConfig(28);
            // The value cycles from 0 to 4, so each set differs from the one before it.
            if (k == 2) c.SendSetConfig(28, i % 5);
            Msg m = c.Read(5000);
            kinds[k].ns.push_back(host_ns() - t);
            if (m.kind == Msg::TIMEOUT || m.kind == Msg::CLOSED) break;
        }
    }
    std::fprintf(g_Out, "round trips on loopback (%d each):\n", n);
    for (const Kind& k : kinds)
        std::fprintf(g_Out, "  %s: median %.1f us, p99 %.1f us\n", k.name, pct(k.ns, 50), pct(k.ns, 99));
}

struct PictureFigures {
    double cpu_ms = 0, lat_median_ms = 0, lat_p99_ms = 0;
    long allocs = 0;
    long send_allocs = 0;   // of 100 distributions alone
    // Stays 0 when a step before the loop fails; the averages here and in main check it before
    // dividing.
    int frames = 0;
};

// One frame at a time: Process, then the phone reads the whole frame.
PictureFigures bench_pictures(int port, const Frames& frames, int count) {
    PictureFigures f;
    TimedPreview h;
    if (h.Init(config(kSrcW, kSrcH)) != 0) return f;
    PhoneClient c;
    if (!c.Connect("127.0.0.1", port, 5000)) return f;
    c.SendCam("SVSS", 3);
    if (c.Read(5000).kind != Msg::SDAT) return f;
    while (h.m_Enable.load() == 0) std::this_thread::yield();
    VideoConfig src = config(kSrcW, kSrcH).video_config;
    std::vector<int64_t> latency;
    int64_t scale_ns = 0;
    // The first ten pictures go the whole way but are left out of the times and the allocation
    // count, which keeps one-time costs out of the averages.
    const int warm = 10;
    long allocs0 = 0;
    for (int i = 0; i < count + warm; ++i) {
        if (i == warm) {
            allocs0 = g_Allocs.load();
            h.work_ns = 0;
            scale_ns = 0;
            h.counting = true;
        }
        timeval tv = {0, 0};
        // Read before Process, because the wait at the end of the loop looks for a change from
        // this value. Read afterwards, it could already include this picture, and the wait would
        // not end.
        const uint64_t before = h.Encoded();
        while (!h.Idle()) std::this_thread::yield();
        const int64_t t = host_ns();
        const int64_t cpu = thread_cpu_ns();
        // Marked around Process alone: the phone's Read runs on this same thread, and its
        // allocations are not the link's.
        t_Counting = i >= warm;
        h.Process(frames.at(i).fd, src, tv, 1, 1);
        t_Counting = false;
        if (i >= warm) scale_ns += thread_cpu_ns() - cpu;
        Msg m = c.Read(5000);
        if (m.kind != Msg::SDAT) {
            std::fprintf(g_Out, "  picture %d: %s\n", i, PhoneClient::Describe(m).c_str());
            break;
        }
        // Taken once Read has returned the whole message, so it spans scaling, encoding, sending
        // and receiving.
        if (i >= warm) latency.push_back(host_ns() - t);
        while (h.Encoded() == before) std::this_thread::yield();
    }
    h.counting = false;
    f.frames = int(latency.size());
    f.allocs = g_Allocs.load() - allocs0;
    // The distribution alone: the same picture handed to the watchers' table again.
    std::vector<uint8_t> pic(4000, 0x42);
    // 100 sends of a 4000-byte block without scaling or encoding. Each one is read back before the
    // next, so data doesn't pile up in the socket.
    const long d0 = g_Allocs.load();
    for (int i = 0; i < 100; ++i) {
        t_Counting = true;
        GlobalStreamingList.Streaming(3, pic.data(), int(pic.size()), true);
        t_Counting = false;
        c.Read(5000);
    }
    f.send_allocs = g_Allocs.load() - d0;
    // Nanoseconds from two threads, Process on this one and Work on the encode thread, summed and
    // shared among the measured pictures.
    f.cpu_ms = f.frames ? double(scale_ns + h.work_ns.load()) / 1e6 / f.frames : 0;
    // pct returns microseconds, so a further division by 1000 gives milliseconds.
    f.lat_median_ms = pct(latency, 50) / 1e3;
    f.lat_p99_ms = pct(latency, 99) / 1e3;
    return f;
}

struct Ffmpeg {
    pid_t pid = -1;
    int in = -1;
    explicit Ffmpeg(const std::string& args) {
        int to[2];
        if (pipe(to) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, to[0], 0);
        posix_spawn_file_actions_addclose(&fa, to[0]);
        // The child must not keep the write end, or it would hold its own input open and never see
        // the end of it.
        posix_spawn_file_actions_addclose(&fa, to[1]);
        // exec replaces the shell, so pid is ffmpeg itself.
        std::string cmd = "exec ffmpeg -hide_banner -loglevel error " + args;
        char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(cmd.c_str()),
                        nullptr};
        if (posix_spawn(&pid, "/bin/sh", &fa, nullptr, argv, environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(to[0]);
        in = to[1];
    }
    int64_t Wait() {
        // Closing the write end tells ffmpeg its input is over; waiting first would hang, as
        // ffmpeg would still be waiting for more frames.
        if (in >= 0) close(in);
        int status = 0;
        rusage ru = {};
        if (pid > 0) wait4(pid, &status, 0, &ru);
        return (int64_t(ru.ru_utime.tv_sec) + ru.ru_stime.tv_sec) * 1000000000 +
               (int64_t(ru.ru_utime.tv_usec) + ru.ru_stime.tv_usec) * 1000;
    }
};

double bench_ffmpeg(const Frames& frames, int count) {
    Ffmpeg ff(std::string("-f rawvideo -pix_fmt nv12 -s 1920x1080 -r 30 -i pipe:0 -vf scale=800:450 "
                          "-sws_flags neighbor ") +
              kX264 + " -b:v 1000k -maxrate 1062k -bufsize 1000k -f h264 -y /dev/null");
    if (ff.pid <= 0) return 0;
    for (int i = 0; i < count; ++i) {
        const uint8_t* p = static_cast<const uint8_t*>(frames.at(i).buffer);
        size_t left = Frames::bytes();
        while (left > 0) {
            // A write may take only part of the frame, so the loop carries on from where it
            // stopped.
            ssize_t w = write(ff.in, p, left);
            if (w <= 0) break;
            p += w;
            left -= size_t(w);
        }
    }
    // The child's whole CPU time, its start included, spread over the pictures; writing into the
    // pipe is charged to this process and not counted.
    return double(ff.Wait()) / 1e6 / count;
}

// Watchers at 30 fps for the given seconds: process CPU per second, the pictures per second
// the slowest watcher got, and the encodes made.
void bench_watchers(int port, const Frames& frames, int watchers, int seconds) {
    ScaleEncodeoKarnHandler h(3, config(800, 450));
    if (h.Init(config(kSrcW, kSrcH)) != 0) return;
    std::vector<std::unique_ptr<PhoneClient>> phones;
    for (int i = 0; i < watchers; ++i) {
        phones.push_back(std::make_unique<PhoneClient>());
        if (!phones.back()->Connect("127.0.0.1", port, 5000)) return;
        phones.back()->SendCam("SVSS", 3);
    }
    std::atomic<bool> run{true};
    std::vector<int> got(size_t(watchers), 0);
    std::vector<std::thread> readers;
    // Each reader has its own phone and its own slot in got. The 100 ms limit on Read lets a
    // reader notice that run has turned false even when no picture comes. i is captured by value
    // because the loop goes on changing it.
    for (int i = 0; i < watchers; ++i)
        readers.emplace_back([&, i] {
            while (run)
                if (phones[size_t(i)]->Read(100).kind == Msg::SDAT) ++got[size_t(i)];
        });
    while (h.m_Enable.load() == 0) std::this_thread::yield();
    VideoConfig src = config(kSrcW, kSrcH).video_config;
    const uint64_t enc0 = h.Encoded();
    std::vector<int> got0 = got;
    const int64_t cpu0 = process_cpu_ns(), t0 = host_ns();
    for (int i = 0; i < seconds * 30; ++i) {
        // Due times are counted from t0 and not from the previous picture, so a late one doesn't
        // shift the rest: picture 45 is due at 1.5 s. When already late, it goes out at once.
        const int64_t due = t0 + int64_t(i) * 1000000000 / 30, now = host_ns();
        if (due > now) std::this_thread::sleep_for(std::chrono::nanoseconds(due - now));
        timeval tv = {0, 0};
        h.Process(frames.at(i).fd, src, tv, 1, 1);
    }
    // Gives the last picture time to arrive. The pause is part of wall: 4 seconds means 120
    // pictures over about 4.07 s, so a full rate prints as roughly 29.5 pictures/s.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double wall = double(host_ns() - t0) / 1e9;
    const double cpu = double(process_cpu_ns() - cpu0) / 1e9;
    int slowest = 1 << 30;
    for (int i = 0; i < watchers; ++i) slowest = std::min(slowest, got[size_t(i)] - got0[size_t(i)]);
    // The readers use phones, got and run by reference, so they have to be joined before this
    // function returns.
    run = false;
    for (std::thread& t : readers) t.join();
    std::fprintf(g_Out, "  %d watcher%s: CPU %.1f %% of a core (phones' reads included), %.1f pictures/s to each, "
                "%.1f encodes/s\n",
                watchers, watchers == 1 ? "" : "s", 100 * cpu / wall, slowest / wall,
                double(h.Encoded() - enc0) / wall);
}
}  // namespace

int main(int argc, char** argv) {
    // Values below the floor are raised to it, and text that isn't a number reads as 0, so it
    // gives 100 trips.
    const int trips = argc > 1 ? std::max(100, atoi(argv[1])) : 5000;
    const int count = argc > 2 ? std::max(30, atoi(argv[2])) : 150;
    // Declared first and so destroyed last: the directory is still there while the server shuts
    // down.
    Root root;
    getSysStatus()->systemVoltage = 12.6;
    oKarnCore_SetPoster([](int, int, intptr_t) {});
    unsetenv("VEXMORA_LINK_PORT");
    PictureFigures pf;
    double ff_ms = 0;
    {
        // First in the block, so it outlives the server and the frames, and whatever they print
        // while stopping is still discarded.
        Quiet quiet;
        Frames frames(30);
        oKarnServer server;
        server.Start(0);
        const int port = server.ListenPort();
        {
            // A throwaway connection in its own scope, closed again before the first measurement
            // starts.
            PhoneClient warm;
            warm.Connect("127.0.0.1", port, 5000);
            warm.SendTag("PING");
            warm.Read(5000);
        }
        bench_round_trips(port, trips);
        pf = bench_pictures(port, frames, count);
        ff_ms = bench_ffmpeg(frames, count);
        std::fprintf(g_Out, "per preview picture, 1920x1080 -> 800x450 H.264 (%d pictures):\n", pf.frames);
        std::fprintf(g_Out,
                     "  link: CPU %.2f ms (scale + encode + send), Process -> last byte at the phone: median "
                     "%.2f ms, p99 %.2f ms\n",
                     pf.cpu_ms, pf.lat_median_ms, pf.lat_p99_ms);
        std::fprintf(g_Out, "  ffmpeg (neighbour scale + libx264, same settings): CPU %.2f ms; link/ffmpeg %.2f\n",
                     ff_ms, ff_ms > 0 ? pf.cpu_ms / ff_ms : 0.0);
        std::fprintf(g_Out, "  allocations by the program's code: %.2f per picture, of which the distribution to "
                            "the watchers %.2f\n",
                     pf.frames ? double(pf.allocs) / pf.frames : 0.0, double(pf.send_allocs) / 100);
        std::fprintf(g_Out, "watchers at 30 fps:\n");
        for (int w : {1, 4, 8}) bench_watchers(port, frames, w, 4);
    }
    return 0;
}
