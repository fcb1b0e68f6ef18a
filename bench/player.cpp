// The file player on a two-camera recording of record-sim at the default sizes (1920x1080
// and 1280x720, 30 fps), played on the paced sound fixture in scaled real time:
//   - CPU time per shown picture of the five player threads;
//   - pictures shown, dropped early (decoder) and late (display);
//   - video clock minus audio clock at each shown picture (largest, 95th percentile);
//   - wall time against media time, time to the first shown window, deinit time;
//   - the most decoder buffers out at once;
// and, on the same file, ffmpeg decoding the first video stream and the audio
// (-map 0:v:0 -map 0:a -f null), its CPU time per picture and the ratio.
// Run from the build tree: bench/bench_player [seconds] [time-scale]. The time scale is held
// when no picture is dropped.

#include "board/clock.h"
#include "board/root.h"
#include "fb/rkfb.h"
#include "framework/api/api.h"
#include "framework/parameter/parameter.h"
#include "media/audio/playback/audio_output.h"
#include "media/player/videoplay.h"
#include "media/player/videoplay_state.h"
#include "mpp/mpp_dec_host.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_of(const struct timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; }

// Runs a program to its end; its CPU seconds (user + system), or -1.
double run_child(const std::vector<std::string>& args, bool quiet) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (quiet) {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return seconds_of(ru.ru_utime) + seconds_of(ru.ru_stime);
}

std::string build_dir() {
    char exe[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string dir = n > 0 ? std::string(exe, size_t(n)) : std::string(".");
    dir = dir.substr(0, dir.rfind('/'));        // bench/
    return dir.substr(0, dir.rfind('/'));       // the build tree
}

double thread_cpu(pthread_t t) {
    clockid_t id;
    struct timespec ts;
    if (!t || pthread_getcpuclockid(t, &id) != 0 || clock_gettime(id, &ts) != 0) return 0;
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

double own_cpu() {
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

struct Figures {
    std::mutex mutex;
    std::condition_variable cond;
    Clock::time_point start, first_shown, exit_at;
    int shown = 0;
    bool exited = false;
    int64_t duration_us = 0;
    std::vector<double> av_diff;   // video clock minus audio clock at each shown picture
    int start_drops = -1;          // drops before the first second of pictures was shown
    double display_cpu = 0, other_cpu = 0;
    int drops_early = 0, drops_late = 0;
};
Figures g_F;

// The clocks' difference and the other threads' CPU, read from the state.
struct StateFigures {
    double av_diff = NAN;
    double other_cpu = 0;
    int drops_early = 0, drops_late = 0;
};

StateFigures read_state() {
    StateFigures s;
    videoplay::inspect_state(
        [](videoplay::VideoState* is, void* arg) {
            if (!is) return;
            auto* out = static_cast<StateFigures*>(arg);
            out->av_diff = videoplay::get_clock(&is->vidclk) - videoplay::get_clock(&is->audclk);
            out->other_cpu = thread_cpu(is->read_tid) + thread_cpu(is->viddec.decoder_tid) +
                             thread_cpu(is->auddec.decoder_tid) + thread_cpu(is->audio_out_tid);
            out->drops_early = is->frame_drops_early;
            out->drops_late = is->frame_drops_late;
        },
        &s);
    return s;
}

void on_shown(const struct win*, int, int, void*) {
    const StateFigures s = read_state();
    std::lock_guard<std::mutex> lock(g_F.mutex);
    if (g_F.exited) return;   // the deinit's black fill
    if (g_F.shown++ == 0) g_F.first_shown = Clock::now();
    if (g_F.shown == 30) g_F.start_drops = s.drops_early + s.drops_late;
    if (!std::isnan(s.av_diff)) g_F.av_diff.push_back(s.av_diff);
}

void on_event(int id, int, intptr_t p0, intptr_t) {
    if (id == MSG_VIDEOPLAY_GETIC) {
        std::lock_guard<std::mutex> lock(g_F.mutex);
        g_F.duration_us = reinterpret_cast<const AVFormatContext*>(p0)->duration;
    }
    if (id != MSG_VIDEOPLAY_EXIT) return;
    // On the display thread, as it ends: its own CPU and the others', still running.
    const StateFigures s = read_state();
    const double mine = own_cpu();
    std::lock_guard<std::mutex> lock(g_F.mutex);
    g_F.exit_at = Clock::now();
    g_F.exited = true;
    g_F.display_cpu = mine;
    g_F.other_cpu = s.other_cpu;
    g_F.drops_early = s.drops_early;
    g_F.drops_late = s.drops_late;
    g_F.cond.notify_all();
}

std::string find_recording(const std::string& root) {
    const std::string dir = root + "/mnt/sdcard/Drive";
    std::string name;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') name = e->d_name;
        closedir(d);
    }
    return name.empty() ? "" : "/mnt/sdcard/Drive/" + name;
}

int count_frames(const std::string& host_path) {
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, host_path.c_str(), nullptr, nullptr) < 0) return 0;
    avformat_find_stream_info(ic, nullptr);
    const int64_t n = ic->nb_streams ? ic->streams[0]->nb_frames : 0;
    avformat_close_input(&ic);
    return int(n);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? atoi(argv[1]) : 60;
    const double scale = argc > 2 ? atof(argv[2]) : 1.0;
    if (seconds <= 0 || !(scale > 0)) {
        fprintf(stderr, "usage: bench_player [seconds] [time-scale]\n");
        return 2;
    }
    char tmpl[] = "/tmp/vexmora-bench-player-XXXXXX";
    const std::string top = mkdtemp(tmpl);
    const std::string root = top + "/root";
    const std::string build = build_dir();
    printf("recording %d s of 1920x1080 and 1280x720 with record-sim...\n", seconds);
    fflush(stdout);
    // The recording is made at a pace the coder holds; it is not what is measured.
    if (run_child({build + "/tools/record-sim", "--root", root, "--rear", "--seconds", std::to_string(seconds),
                   "--time-scale", "1"},
                  true) < 0) {
        fprintf(stderr, "record-sim failed\n");
        return 1;
    }
    const std::string file = find_recording(root);
    if (file.empty()) return 1;
    const std::string host_file = root + file;
    const int frames = count_frames(host_file);

    setenv("VEXMORA_ROOT", root.c_str(), 1);
    setenv("ALSA_CONFIG_PATH", (root + "/etc/asound.conf").c_str(), 1);
    char scale_text[32];
    snprintf(scale_text, sizeof scale_text, "%g", scale);
    setenv("VEXMORA_TIME_SCALE", scale_text, 1);
    if (board_set_root(root.c_str()) != 0) return 1;
    board_clock_reset(scale);
    parameter_recover();
    audio_play_handler();
    rk_fb_set_out_device(1);   // unturned, 1920x1080: the dearest output
    api_set_msg_callback(on_event);
    rk_fb_host_set_video_observer(on_shown, nullptr);
    mpp_dec_host_reset_most_buffers_out();

    printf("playing %s at time scale %g...\n", file.c_str(), scale);
    fflush(stdout);
    // The player's own log goes nowhere while it plays.
    const int saved_out = dup(1), saved_err = dup(2), devnull = open("/dev/null", O_WRONLY);
    if (saved_out < 0 || saved_err < 0 || devnull < 0) return 1;
    dup2(devnull, 1);
    dup2(devnull, 2);
    g_F.start = Clock::now();
    if (videoplay_init(file.c_str()) != 0) return 1;
    {
        std::unique_lock<std::mutex> lock(g_F.mutex);
        g_F.cond.wait(lock, [] { return g_F.exited; });
    }
    const Clock::time_point d0 = Clock::now();
    videoplay_deinit_vexmora(VIDEOPLAY_ACTION_QUIT);
    const double deinit_s = std::chrono::duration<double>(Clock::now() - d0).count();
    fflush(stdout);
    fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(devnull);

    const double ffmpeg_cpu =
        run_child({"ffmpeg", "-nostdin", "-v", "error", "-i", host_file, "-map", "0:v:0", "-map", "0:a", "-f", "null", "-"},
                  true);

    std::vector<double> diffs;
    for (double d : g_F.av_diff) diffs.push_back(std::fabs(d));
    std::sort(diffs.begin(), diffs.end());
    const double largest = diffs.empty() ? NAN : diffs.back();
    const double p95 = diffs.empty() ? NAN : diffs[size_t(0.95 * double(diffs.size() - 1))];
    const double media_s = double(g_F.duration_us) / 1e6;
    const double wall_s = std::chrono::duration<double>(g_F.exit_at - g_F.start).count();
    const double first_s = std::chrono::duration<double>(g_F.first_shown - g_F.start).count();
    const double cpu = g_F.display_cpu + g_F.other_cpu;
    const double per_picture = g_F.shown ? cpu / g_F.shown : NAN;
    const double ffmpeg_per_picture = frames && ffmpeg_cpu > 0 ? ffmpeg_cpu / frames : NAN;

    printf("file: %s, %d pictures of the front camera, %.3f s\n", file.c_str(), frames, media_s);
    const int later_drops = g_F.drops_early + g_F.drops_late - std::max(g_F.start_drops, 0);
    printf("time scale: %g (%s)\n", scale, later_drops ? "not held: pictures dropped" : "held");
    printf("pictures shown: %d, dropped early: %d, dropped late: %d (%d of them while the sound's output path "
           "filled at the start)\n",
           g_F.shown, g_F.drops_early, g_F.drops_late, std::max(g_F.start_drops, 0));
    printf("player CPU: %.3f s in all, %.3f ms per shown picture (display thread %.3f s)\n", cpu, per_picture * 1e3,
           g_F.display_cpu);
    printf("video minus audio clock: largest %.1f ms, 95th percentile %.1f ms (%zu pictures)\n", largest * 1e3,
           p95 * 1e3, diffs.size());
    printf("wall %.3f s for %.3f s of media at scale %g: %.4f of the paced time\n", wall_s, media_s, scale,
           wall_s * scale / media_s);
    printf("first window shown after %.1f ms; deinit %.1f ms\n", first_s * 1e3, deinit_s * 1e3);
    printf("most decoder buffers out at once: %d\n", mpp_dec_host_most_buffers_out());
    printf("ffmpeg -map 0:v:0 -map 0:a -f null: %.3f s CPU, %.3f ms per picture; player / ffmpeg: %.2f\n", ffmpeg_cpu,
           ffmpeg_per_picture * 1e3, per_picture / ffmpeg_per_picture);
    run_child({"rm", "-rf", top}, true);
    return 0;
}
