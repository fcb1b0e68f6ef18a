// Latency of a voice prompt: from CSound::Send to the first frame of the prompt that the
// sound mixer takes, median and largest over 100 prompts, printed beside the prompt thread's
// 250 ms wait (a prompt whose notification finds the thread busy waits for the next pass).
// Runs in a sandbox root of its own, on the sound fixture's card in real time.

#include "board/clock.h"
#include "board/root.h"
#include "framework/parameter/parameter.h"
#include "media/audio/playback/audio_output.h"
#include "recorder/device/Sound.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

// The mixer's intake, wrapped at link time (bench/CMakeLists.txt) so that the first frame of
// each prompt is seen as the mixer takes it.
extern "C" int __real__Z23default_push_play_frameP7AVFrameii(AVFrame* frame, int play_id, int wait_if_full);

namespace {
using Clock = std::chrono::steady_clock;

std::mutex g_Mutex;
std::condition_variable g_Taken;
bool g_Armed = false;
Clock::time_point g_TakenAt;

int run_prepare_root(const std::string& root) {
    std::string script = std::string(VEXMORA_BENCH_SOURCE_DIR) + "/scripts/prepare-root.sh";
    setenv("VEXMORA_BUILD", VEXMORA_BENCH_BINARY_DIR, 1);
    char* args[] = {const_cast<char*>("/bin/bash"), const_cast<char*>(script.c_str()),
                    const_cast<char*>(root.c_str()), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/bin/bash", nullptr, nullptr, args, environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
}  // namespace

extern "C" int __wrap__Z23default_push_play_frameP7AVFrameii(AVFrame* frame, int play_id, int wait_if_full) {
    const int rc = __real__Z23default_push_play_frameP7AVFrameii(frame, play_id, wait_if_full);
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (g_Armed) {
        g_Armed = false;
        g_TakenAt = Clock::now();
        g_Taken.notify_all();
    }
    return rc;
}

int main() {
    char tmpl[] = "/tmp/vexmora-bench-prompts-XXXXXX";
    const char* top = mkdtemp(tmpl);
    if (!top) return 1;
    const std::string root = std::string(top) + "/root";
    if (run_prepare_root(root) != 0 || board_set_root(root.c_str()) != 0) {
        fprintf(stderr, "bench: could not prepare %s\n", root.c_str());
        return 1;
    }
    setenv("ALSA_CONFIG_PATH", (root + "/etc/asound.conf").c_str(), 1);
    parameter_save_key_tone_volume(60);

    constexpr int kPrompts = 100;
    constexpr auto kGap = std::chrono::milliseconds(150);   // touch.wav lasts 100 ms
    CSound sound;
    sound.Start(0, 0);
    std::vector<double> latency;
    for (int i = 0; i < kPrompts; ++i) {
        std::unique_lock<std::mutex> lock(g_Mutex);
        g_Armed = true;
        const Clock::time_point sent = Clock::now();
        lock.unlock();
        sound.Send("touch.wav", SND_TOUCH);
        lock.lock();
        if (!g_Taken.wait_for(lock, std::chrono::seconds(5), [] { return !g_Armed; })) {
            fprintf(stderr, "bench: prompt %d never reached the mixer\n", i);
            return 1;
        }
        latency.push_back(ms(g_TakenAt - sent));
        lock.unlock();
        std::this_thread::sleep_for(kGap);
    }
    sound.Stop();
    default_wait_close_play();

    std::sort(latency.begin(), latency.end());
    printf("Send to the mixer's first frame over %d prompts: median %.3f ms, largest %.3f ms "
           "(the prompt thread waits at most 250 ms for a notification it misses)\n",
           kPrompts, latency[latency.size() / 2], latency.back());
    const std::string rm = "rm -rf '" + std::string(top) + "'";
    if (system(rm.c_str()) != 0) fprintf(stderr, "bench: could not remove %s\n", top);
    return 0;
}
