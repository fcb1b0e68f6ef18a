// What the recorder control's tasks cost their callers, on the running pipeline of the
// synthetic cameras in a sandbox root of its own:
// - how long CEndecoder::QMessage blocks its caller (median, p99), with the task idle and
//   while it restarts the pipeline, beside the task's 15 ms step;
// - CMD_ENCORD_RESTART to the pipeline's MSG_VIDEO_START, beside the vehicle monitor's 12 s
//   check that reboots when parking has not begun by then;
// - CMD_POWEROFF to the write of the timed switch-off, before the power-off prompts, beside
//   the prompt thread's 250 ms wait that the power-off sits out.
// Each run is a child process of its own (the prompt thread stops only once per process).

#include "board/clock.h"
#include "board/power.h"
#include "board/root.h"
#include "camera/camera_pipeline_hooks.h"
#include "framework/base/MsgQueue.h"
#include "framework/base/Task.h"
#include "framework/parameter/parameter.h"
#include "framework/settings/SettingsLoad.h"
#include "framework/settings/SysParam.h"
#include "recorder/device/Sound.h"
#include "recorder/tasks/Endecoder.h"
#include "recorder/tasks/MainTask.h"
#include "recorder/tasks/TaskCommands.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;
constexpr int kRuns = 5;
constexpr int kIdleQueues = 40;   // per run
constexpr int kRestarts = 2;      // per run
constexpr int kUnknownCommand = 0x21000ff;   // taken, dropped, and signalled like any other

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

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

// The GUI's queue, read as the GUI task will; tells when the pipeline has (re)started.
class GuiReader {
public:
    GuiReader() : m_Thread([this] { Read(); }) { m_Thread.detach(); }
    bool wait_video_start(int count, Clock::time_point* at) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        bool ok = m_Cond.wait_for(lock, std::chrono::seconds(60), [&] { return m_Starts >= count; });
        *at = m_LastStart;
        return ok;
    }

private:
    void Read() {
        CMsgQueue queue(TASK_KEY_GUI);
        for (;;) {
            CMessage msg;
            if (!queue.Read(&msg)) continue;
            if (msg.GetCommand() != CMD_NOTIFY || msg.GetParameter(0) != MSG_VIDEO_START) continue;
            std::lock_guard<std::mutex> lock(m_Mutex);
            ++m_Starts;
            m_LastStart = Clock::now();
            m_Cond.notify_all();
        }
    }
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    int m_Starts = 0;
    Clock::time_point m_LastStart;
    std::thread m_Thread;
};

struct Sample {
    std::vector<double> idle, restarting, restart_to_start;
    double poweroff = -1;
};

bool timed_shutdown_written(const std::string& root) {
    std::ifstream in(root + "/sys/rk816/tshutdown");
    std::string v;
    in >> v;
    return v == "0";
}

// One run in this (child) process: the program's start as vexmora does it, then the figures.
int measure(const std::string& root, FILE* out) {
    board_set_power_recorder([](const char*) {});
    camera_pipeline_hooks_install();
    parameter_init_vexmora();
    CSound::get()->Start(0, 0);
    getSysStatus()->systemACC = 1;
    GuiReader gui;
    CMainTask* main_task = new CMainTask(TASK_KEY_MAIN);
    main_task->Start(0, 0);
    Clock::time_point at;
    if (!gui.wait_video_start(1, &at)) return 1;
    CEndecoder* encoder = CMainTask::GetEncoder();
    std::this_thread::sleep_for(std::chrono::seconds(1));   // recording has begun

    Sample s;
    for (int i = 0; i < kIdleQueues; ++i) {
        const Clock::time_point t0 = Clock::now();
        encoder->QMessage(kUnknownCommand, 0);
        s.idle.push_back(ms(Clock::now() - t0));
        std::this_thread::sleep_for(std::chrono::milliseconds(7));
    }
    for (int i = 0; i < kRestarts; ++i) {
        const Clock::time_point posted = Clock::now();
        CTask::PostMessage(TASK_KEY_ENDECODER, CMD_ENCORD_RESTART);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));   // the task is inside it now
        const Clock::time_point t0 = Clock::now();
        encoder->QMessage(kUnknownCommand, 0);
        s.restarting.push_back(ms(Clock::now() - t0));
        if (!gui.wait_video_start(2 + i, &at)) return 1;
        s.restart_to_start.push_back(ms(at - posted));
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const Clock::time_point posted = Clock::now();
    CTask::PostMessage(TASK_KEY_MAIN, CMD_POWEROFF, SYSTEM_QUIT_REASON_SHUTDOWN, 0, 0, 0);
    while (!timed_shutdown_written(root)) {
        if (Clock::now() - posted > std::chrono::seconds(30)) return 1;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    s.poweroff = ms(Clock::now() - posted);
    for (double v : s.idle) fprintf(out, "idle %f\n", v);
    for (double v : s.restarting) fprintf(out, "restarting %f\n", v);
    for (double v : s.restart_to_start) fprintf(out, "restart %f\n", v);
    fprintf(out, "poweroff %f\n", s.poweroff);
    fflush(out);
    return 0;
}

double pct(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}
}  // namespace

int main() {
    char tmpl[] = "/tmp/vexmora-bench-tasks-XXXXXX";
    const char* top = mkdtemp(tmpl);
    if (!top) return 1;
    const std::string root = std::string(top) + "/root";
    if (run_prepare_root(root) != 0) {
        fprintf(stderr, "bench: could not prepare %s\n", root.c_str());
        return 1;
    }
    Sample all;
    std::vector<double> poweroffs;
    for (int run = 0; run < kRuns; ++run) {
        const std::string results = std::string(top) + "/run" + std::to_string(run);
        const pid_t pid = fork();
        if (pid == 0) {
            // The program's console lines stay out of the figures.
            if (FILE* quiet = freopen("/dev/null", "w", stdout)) (void)quiet;
            setenv("VEXMORA_ROOT", root.c_str(), 1);
            setenv("VEXMORA_IPC_KEY_BASE", std::to_string(0x60000 + (getpid() % 4096) * 64).c_str(), 1);
            setenv("ALSA_CONFIG_PATH", (root + "/etc/asound.conf").c_str(), 1);
            if (board_root_init() != 0) _exit(1);
            std::ofstream(root + "/sys/rk816/tshutdown") << "1\n";
            FILE* out = fopen(results.c_str(), "w");
            const int rc = out ? measure(root, out) : 1;
            if (out) fclose(out);
            for (int key : {10000, 10010, 10020, 10030}) CMsgQueue::RemoveKey(key);
            _exit(rc);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "bench: run %d failed\n", run);
            return 1;
        }
        std::ifstream in(results);
        std::string kind;
        double v;
        while (in >> kind >> v) {
            if (kind == "idle") all.idle.push_back(v);
            else if (kind == "restarting") all.restarting.push_back(v);
            else if (kind == "restart") all.restart_to_start.push_back(v);
            else if (kind == "poweroff") poweroffs.push_back(v);
        }
    }
    printf("QMessage blocks its caller, task idle (%zu calls): median %.2f ms, p99 %.2f ms (the task's step is 15 ms)\n",
           all.idle.size(), pct(all.idle, 0.5), pct(all.idle, 0.99));
    printf("QMessage blocks its caller, pipeline restarting (%zu calls): median %.1f ms, p99 %.1f ms "
           "(the wait gives up after 5000 ms)\n",
           all.restarting.size(), pct(all.restarting, 0.5), pct(all.restarting, 0.99));
    printf("CMD_ENCORD_RESTART to MSG_VIDEO_START (%zu restarts): median %.0f ms, largest %.0f ms "
           "(the vehicle monitor reboots when parking has not begun 12000 ms after an ignition change)\n",
           all.restart_to_start.size(), pct(all.restart_to_start, 0.5), pct(all.restart_to_start, 1));
    printf("CMD_POWEROFF to the timed switch-off's write, prompts excluded (%zu runs): median %.1f ms, largest %.1f ms "
           "(the prompt thread's wait is 250 ms)\n",
           poweroffs.size(), pct(poweroffs, 0.5), pct(poweroffs, 1));
    const std::string rm = "rm -rf '" + std::string(top) + "'";
    if (system(rm.c_str()) != 0) fprintf(stderr, "bench: could not remove %s\n", top);
    return 0;
}
