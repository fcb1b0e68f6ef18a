// Both cameras at their default sizes (1920x1080 at 30 fps each) through the camera pipeline
// into the recorders, in a sandbox root of its own:
//   - frames per second reaching each recorder, and the frames the cameras dropped;
//   - the time from a frame's start (vs_t) to its hand-over to the recorder (median, 95th
//     percentile), seen by a probe that hangs where the encode unit hangs;
//   - video_record_init to MSG_VIDEO_START;
//   - memory and descriptors over 100 openings and closings of the cameras;
//   - CPU per recorded frame, against ffmpeg encoding the same synthetic frames of both
//     cameras with the recorder's x264 settings into one MP4, in the same run.
// Run from the build tree: bench/bench_camera_pipeline [seconds].

#include "board/clock.h"
#include "board/root.h"
#include "camera/units/nv12_encode.h"
#include "camera/units/nv12_ts.h"
#include "camera/camera_list.h"
#include "camera/camera_pipeline_hooks.h"
#include "camera/hal_pu.h"
#include "camera/record_control.h"
#include "camera/units/nv12_3dnr.h"
#include "camera/units/transparent.h"
#include "camhal/cam_metadata.h"
#include "camhal/synthetic_scene.h"
#include "framework/api/api.h"
#include "framework/board/board_services.h"
#include "framework/parameter/parameter.h"
#include "framework/settings/Environment.h"
#include "fsmanage/fs_manage.h"
#include "media/encode_handler/encode_handler.h"
#include "media/storage/storage.h"
#include "media/watermark/load_resources.h"
#include "media/watermark/watermark_text.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Size and rate for the ffmpeg side: its rendered frames, its frame count and its bit rate come
// from these. The cameras take their size from the stored parameters in open_cameras, and
// run_ffmpeg repeats 1920x1080 and 30 as text in its arguments, so a change here has to be made in
// those places too.
constexpr int kFps = 30;
constexpr int kW = 1920;
constexpr int kH = 1080;

// User plus system time of this whole process, all threads together. Child processes are not in
// it, so ffmpeg's time has to come from wait4 instead.
double cpu_seconds() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The second field of statm is the resident set in pages, so it is scaled by the page size in KiB:
// with 4096-byte pages, 1000 pages give 4000 KiB. An unreadable file gives 0.
long rss_kb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Names starting with a dot are skipped, which leaves out "." and "..". For /proc/self/fd the
// count includes the descriptor opendir itself holds; that is one more at each mark, so
// differences between marks are unaffected.
int count_dir(const char* dir) {
    int n = 0;
    if (DIR* d = opendir(dir)) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// The seconds are widened to 64 bits before the multiplication, since microseconds since the epoch
// do not fit in 32 bits.
int64_t us_of(const struct timeval& t) { return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_usec; }

// Where the encode unit hangs: the time from each frame's start to its arrival, on a
// thread of its own like the encode unit's.
class LatencyProbe : public StreamPUBase {
public:
    LatencyProbe() : StreamPUBase("latency_probe", true, true) {}
    // The unit has to be stopped here and not left to the base destructor: by then m_Mutex and
    // m_Us would be gone while the unit's thread could still be in processFrame.
    ~LatencyProbe() override { stop(); }
    bool processFrame(std::shared_ptr<BufferBase> in, std::shared_ptr<BufferBase>) override {
        // A call without a buffer is accepted and leaves no sample.
        if (!in) return true;
        struct timeval start;
        // The driver's vs_t is preferred as the frame's start; the buffer's own timestamp serves
        // only when there is no driver metadata. Either must be on the same clock as
        // board_gettimeofday for the difference to mean anything.
        const HAL_Buffer_MetaData* meta = in->getMetaData();
        if (meta && meta->metedata_drv)
            start = meta->metedata_drv->frame_t.vs_t;
        else
            in->getTimestamp(&start);
        // The clock is read before the lock is taken, so waiting for the mutex does not count as
        // latency.
        struct timeval now;
        board_gettimeofday(&now);
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Us.push_back(us_of(now) - us_of(start));
        return true;
    }
    // Median and 95th percentile, ms.
    void figures(double* median, double* p95) {
        // Sorting in place loses the order of arrival, which nothing needs afterwards. With 600
        // samples the median is entry 300 and the 95th percentile entry 570; without samples both
        // figures are 0.
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::sort(m_Us.begin(), m_Us.end());
        *median = m_Us.empty() ? 0 : m_Us[m_Us.size() / 2] / 1000.0;
        *p95 = m_Us.empty() ? 0 : m_Us[m_Us.size() * 95 / 100] / 1000.0;
    }

private:
    // Guards m_Us, which the unit's thread fills and the main thread reads.
    std::mutex m_Mutex;
    std::vector<int64_t> m_Us;
};

// The pipeline's start announcement.
std::mutex g_StartMutex;
std::condition_variable g_StartCond;
// Counts announcements and is never reset: a waiter compares it with the value it saw earlier, so
// one flag need not be cleared between openings.
int g_Starts = 0;
void on_event(int id, int, intptr_t, intptr_t) {
    if (id != MSG_VIDEO_START) return;
    std::lock_guard<std::mutex> lock(g_StartMutex);
    ++g_Starts;
    g_StartCond.notify_all();
}

// The list lock covers only the walk, not the use of the result. The pointer is good only while
// the camera stays open, so main is done with it before video_record_deinit.
Video* camera(int type) {
    CameraListReadLock lock;
    for (Video* v = video_list; v; v = v->next)
        if (v->type == type) return v;
    return nullptr;
}

// Opens the cameras; the milliseconds until the front graph was announced, -1 on a timeout.
double open_cameras() {
    int before;
    {
        // The count is noted before the cameras are opened. An announcement that arrives before
        // the wait below begins is then still seen: if the count was 3 and is already 4, wait_for
        // returns at once.
        std::lock_guard<std::mutex> lock(g_StartMutex);
        before = g_Starts;
    }
    const auto t0 = std::chrono::steady_clock::now();
    video_record_init(parameter_get_video_frontcamera_reso(), parameter_get_video_backcamera_reso(),
                      parameter_get_video_cifcamera_reso());
    std::unique_lock<std::mutex> lock(g_StartMutex);
    // The predicate also filters spurious wake-ups. After 20 s without an announcement the result
    // is -1, which callers must keep out of their statistics.
    if (!g_StartCond.wait_for(lock, std::chrono::seconds(20), [&] { return g_Starts > before; })) return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

std::string build_dir() {
    char exe[PATH_MAX];
    // readlink does not terminate the string, so one byte is held back for the zero written below.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return ".";
    exe[n] = 0;
    std::string p = exe;
    // Two path components are cut off, the program's name and its directory:
    // /x/build/bench/bench_camera_pipeline becomes /x/build.
    p = p.substr(0, p.rfind('/'));
    return p.substr(0, p.rfind('/'));
}

// CMake notes the source directory in the cache of the build tree, so the script is found wherever
// the build tree lies. Without that entry the parent of the build directory is assumed.
std::string source_dir(const std::string& build) {
    std::ifstream cache(build + "/CMakeCache.txt");
    std::string line;
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    while (std::getline(cache, line))
        if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
    return build + "/..";
}

// Returns the raw wait status, not the exit code: 0 means a normal exit with code 0, and anything
// else is a failure. execv does not search PATH, so args[0] has to be a full path.
int run_quiet(const std::vector<std::string>& args) {
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit leaves without running the exit handlers or flushing
        // the stdio buffers copied from the parent.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// ffmpeg encoding both cameras' frames from two pipes with the recorder's x264 settings
// into one MP4; its CPU seconds and wall seconds.
void run_ffmpeg(const std::string& dir, int frames, int bit_rate, double* cpu, double* wall) {
    // Raw video carries no headers, so each camera gets a pipe and an input of its own, with
    // format, size and rate given ahead of each -i.
    std::string fifo[2] = {dir + "/front.nv12", dir + "/rear.nv12"};
    for (const std::string& f : fifo) mkfifo(f.c_str(), 0600);
    // Peak rate and buffer are one and a half times the average: 4,000,000 gives 6,000,000.
    const std::string b = std::to_string(bit_rate), m = std::to_string(bit_rate * 3 / 2);
    std::vector<std::string> args = {"/usr/bin/ffmpeg", "-nostdin", "-y", "-v", "error"};
    for (const std::string& f : fifo)
        for (const std::string& a : {std::string("-f"), std::string("rawvideo"), std::string("-pix_fmt"),
                                     std::string("nv12"), std::string("-s"), std::string("1920x1080"),
                                     std::string("-r"), std::string("30"), std::string("-i"), f})
            args.push_back(a);
    for (const char* a : {"-map", "0:v", "-map", "1:v"}) args.push_back(a);
    // Options and values alternate, so the list must keep an even length. The loop below turns
    // each pair into one for a given output stream, "-c" becoming "-c:v:0" and then "-c:v:1".
    const std::vector<std::string> x264 = {"-c", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
                                           "-profile", "high", "-coder", "cabac", "-g", "30", "-bf", "0",
                                           "-threads", "1", "-b", b, "-maxrate", m, "-bufsize", m,
                                           "-level", "51", "-forced-idr", "1", "-x264-params",
                                           "sliced-threads=0:slices=1:scenecut=0:repeat-headers=0:aud=0:8x8dct=1"};
    for (int i = 0; i < 2; ++i)
        for (size_t k = 0; k < x264.size(); k += 2) {
            args.push_back(x264[k] + ":v:" + std::to_string(i));
            args.push_back(x264[k + 1]);
        }
    args.push_back(dir + "/ffmpeg.mp4");
    // Taken before the fork, so the wall time includes ffmpeg's start and the rendering of the
    // frames. The CPU figure holds neither feeder's work, as that runs in this process.
    const auto t0 = std::chrono::steady_clock::now();
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    auto feed = [&](int camera, const std::string& path) {
        // Opening a FIFO for writing blocks until the other end is opened for reading.
        int fd = open(path.c_str(), O_WRONLY);
        if (fd < 0) return;
        std::vector<uint8_t> frame(static_cast<size_t>(kW) * kH * 3 / 2);
        for (int n = 0; n < frames; ++n) {
            synthetic_render_nv12(frame.data(), kW, kH, static_cast<uint32_t>(n), camera);
            // A write to a pipe may take only part of a frame of 3,110,400 bytes, so it is
            // repeated from where it stopped.
            for (size_t done = 0; done < frame.size();) {
                ssize_t w = write(fd, frame.data() + done, frame.size() - done);
                if (w <= 0) break;
                done += static_cast<size_t>(w);
            }
        }
        // Closing the pipe is ffmpeg's end of input; without it the wait4 below would not return.
        close(fd);
    };
    // A write after ffmpeg has ended then returns an error instead of killing the benchmark. It is
    // set after the fork because an ignored signal stays ignored across exec.
    signal(SIGPIPE, SIG_IGN);
    // ffmpeg opens its inputs in order and reads from both to interleave them, so one thread
    // feeding first one pipe to its end and then the other would block for good.
    std::thread rear([&] { feed(1, fifo[1]); });
    feed(0, fifo[0]);
    rear.join();
    int status = 0;
    struct rusage ru;
    // wait4 gives the resource use of this one child, apart from children waited for earlier such
    // as the script.
    wait4(pid, &status, 0, &ru);
    *cpu = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    *wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Standard output of the pipeline's own messages goes nowhere while it runs.
class QuietStdout {
public:
    QuietStdout() {
        // Text still in the buffer belongs to the real output and has to leave before descriptor 1
        // is redirected.
        fflush(stdout);
        m_Saved = dup(1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout() {
        // Flushed while descriptor 1 still points to /dev/null; otherwise the last buffered
        // messages would appear among the figures. Standard error is not redirected, so failures
        // stay visible.
        fflush(stdout);
        dup2(m_Saved, 1);
        close(m_Saved);
    }

private:
    int m_Saved;
};

}  // namespace

// Prepares the sandbox, records with both cameras while counting, then opens and closes them 100
// times, and only then runs ffmpeg, so the pipeline and ffmpeg do not compete for the processor.
// The figures are printed last.
int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, which ends in the usage message.
    const int seconds = argc > 1 ? atoi(argv[1]) : 20;
    if (seconds <= 0) {
        fprintf(stderr, "usage: bench_camera_pipeline [seconds]\n");
        return 2;
    }
    const std::string build = build_dir();
    char tmpl[] = "/tmp/vexmora-bench-camera-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string root = dir + "/root";
    // Set before the script is started, because a child gets its environment at the fork.
    setenv("VEXMORA_BUILD", build.c_str(), 1);
    if (run_quiet({"/bin/bash", source_dir(build) + "/scripts/prepare-root.sh", root}) != 0) {
        fprintf(stderr, "could not prepare %s\n", root.c_str());
        return 1;
    }
    setenv("VEXMORA_ROOT", root.c_str(), 1);
    // Makes the ALSA library read the sandbox's asound.conf; it must be set before the library
    // first loads its configuration.
    setenv("ALSA_CONFIG_PATH", (root + "/etc/asound.conf").c_str(), 1);
    if (board_set_root(root.c_str()) != 0) return 1;
    printf("camera pipeline benchmark: both cameras %dx%d at %d fps, %d s of recording\n", kW, kH, kFps, seconds);

    // Declared outside the block below because the figures are printed after QuietStdout has given
    // the output back.
    double first_start = -1, rec_cpu = 0, front_fps = 0, rear_fps = 0, front_lat[2] = {}, rear_lat[2] = {};
    unsigned front_drops = 0, rear_drops = 0, front_frames = 0, rear_frames = 0;
    std::vector<double> starts;
    long rss[3] = {};
    int fds[3] = {}, threads[3] = {};
    {
        QuietStdout quiet;
        parameter_recover();
        // Has to come before the first open_cameras, which would otherwise wait its full 20 s for
        // an announcement nobody counts.
        api_set_msg_callback(on_event);
        camera_pipeline_hooks_install();
        video_record_init_lock();
        set_display_cvr_window();
        vexmora_storage_init();
        if (fs_manage_init(0, 0) != 0) return 1;
        load_resources();
        initWatermarkCharCode();
        Environment::SetOper(SS_OPER_DRIVE);
        video_record_set_record_mode(1);

        // Recording: probes where the encode units hang.
        first_start = open_cameras();
        Video* front = camera(VIDEO_TYPE_ISP);
        Video* rear = camera(VIDEO_TYPE_CIF);
        // The announcement waited for concerns the front graph, so the rear camera may still be
        // opening. It gets up to 200 times 50 ms, 10 s.
        for (int i = 0; i < 200 && rear && !rear->valid; ++i) board_sleep_ms(50);
        if (!front || !rear || !rear->valid || !front->hal->dnr_enc || !rear->hal->nv12_enc) {
            fprintf(stderr, "the cameras did not open\n");
            return 1;
        }
        // The probes share their parents' buffers, hence the zero count and null allocator when
        // they are hung in.
        auto front_probe = std::make_shared<LatencyProbe>();
        auto rear_probe = std::make_shared<LatencyProbe>();
        hal_add_pu(std::static_pointer_cast<StreamPUBase>(front->hal->dsp_trans), front_probe, front->frmFmt, 0, nullptr);
        hal_add_pu(rear->hal->mpath, rear_probe, rear->frmFmt, 0, nullptr);
        video_record_startrec();
        // The counters run from the opening of the cameras, so starting values are noted and
        // subtracted later.
        const unsigned f0 = front->hal->dnr_enc->framesProcessed(), r0 = rear->hal->nv12_enc->framesProcessed();
        const unsigned fd0 = front->hal->mpath->framesDropped(), rd0 = rear->hal->mpath->framesDropped();
        const double cpu0 = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        board_sleep_ms(seconds * 1000);
        // Rates are divided by the time that really passed: 600 frames in 20.1 s are 29.9 fps, not
        // 30.
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Read before recording is stopped, so the work of closing the files is not charged to the
        // frames.
        rec_cpu = cpu_seconds() - cpu0;
        front_frames = front->hal->dnr_enc->framesProcessed() - f0;
        rear_frames = rear->hal->nv12_enc->framesProcessed() - r0;
        front_fps = front_frames / wall;
        rear_fps = rear_frames / wall;
        front_drops = front->hal->mpath->framesDropped() - fd0 + front->hal->mp_3dnr->framesDropped();
        rear_drops = rear->hal->mpath->framesDropped() - rd0;
        video_record_stoprec();
        // The probes are taken out before their samples are read and before video_record_deinit
        // closes the cameras they hang on.
        hal_remove_pu(std::static_pointer_cast<StreamPUBase>(front->hal->dsp_trans), front_probe);
        hal_remove_pu(rear->hal->mpath, rear_probe);
        front_probe->figures(&front_lat[0], &front_lat[1]);
        rear_probe->figures(&rear_lat[0], &rear_lat[1]);
        video_record_deinit(1);

        // Openings and closings.
        for (int cycle = 0; cycle <= 100; ++cycle) {
            // The marks fall before openings 1 and 51 and after the last closing, so the cameras
            // are closed at all three. The loop makes 101 passes but opens only 100 times, since
            // the last one leaves after measuring. One-time allocations of the recording run above
            // are already in the first mark.
            const int mark = cycle == 0 ? 0 : cycle == 50 ? 1 : cycle == 100 ? 2 : -1;
            if (mark >= 0) {
                rss[mark] = rss_kb();
                fds[mark] = count_dir("/proc/self/fd");
                threads[mark] = count_dir("/proc/self/task");
            }
            if (cycle == 100) break;
            const double ms = open_cameras();
            // An opening that timed out is left out of the median instead of pulling it down with
            // -1.
            if (ms >= 0) starts.push_back(ms);
            video_record_deinit(1);
        }
        fs_manage_deinit(0);
    }
    std::sort(starts.begin(), starts.end());

    double ff_cpu = 0, ff_wall = 0;
    // Frames per camera: 20 s give 600, so both sides encode about 1200 in total.
    const int frames = seconds * kFps;
    run_ffmpeg(dir, frames, EncodeHandler::calc_bit_rate(kW, kH, kFps), &ff_cpu, &ff_wall);

    printf("%-52s %10.1f %10.1f\n", "frames per second reaching the recorder, front/rear", front_fps, rear_fps);
    printf("%-52s %10u %10u\n", "frames dropped by the cameras, front/rear", front_drops, rear_drops);
    printf("%-52s %10.2f %10.2f\n", "vs_t to hand-over, median ms, front/rear", front_lat[0], rear_lat[0]);
    printf("%-52s %10.2f %10.2f\n", "vs_t to hand-over, 95th percentile ms, front/rear", front_lat[1], rear_lat[1]);
    printf("%-52s %10.1f\n", "video_record_init to MSG_VIDEO_START, first, ms", first_start);
    if (!starts.empty())
        printf("%-52s %10.1f %10.1f\n", "  over 100 openings, median/95th percentile ms", starts[starts.size() / 2],
               starts[starts.size() * 95 / 100]);
    printf("%-52s %10ld %10ld %10ld\n", "resident memory at 0, 50, 100 openings, KiB", rss[0], rss[1], rss[2]);
    printf("%-52s %10d %10d %10d\n", "descriptors at 0, 50, 100 openings", fds[0], fds[1], fds[2]);
    printf("%-52s %10d %10d %10d\n", "threads at 0, 50, 100 openings", threads[0], threads[1], threads[2]);
    // Can be 0 if nothing was encoded, hence the check before dividing. As an example, 24 CPU
    // seconds over 1200 frames are 20 ms each.
    const double ours = front_frames + rear_frames;
    printf("%-52s %10s %10s\n", "", "pipeline", "ffmpeg");
    printf("%-52s %10.2f %10.2f\n", "CPU seconds", rec_cpu, ff_cpu);
    printf("%-52s %10.0f %10d\n", "frames encoded (both cameras)", ours, 2 * frames);
    printf("%-52s %10.2f %10.2f\n", "CPU ms per frame", ours > 0 ? 1000 * rec_cpu / ours : 0.0,
           1000 * ff_cpu / (2 * frames));
    printf("(the pipeline's figure includes rendering the synthetic frames, noise reduction, the preview, the\n"
           " phone preview's scaling when watched, the microphone and the MP4 writer; ffmpeg's only its reading,\n"
           " encoding and muxing; ffmpeg encoded %d frames in %.1f s of wall time)\n",
           2 * frames, ff_wall);
    run_quiet({"/bin/rm", "-rf", dir});
    return 0;
}
