// The GUI's road and the program's start, printed as figures:
// - a CMD_NOTIFY posted to the GUI task's queue (10010) until the desktop's window procedure
//   takes it on the main thread, median and p99 over 10,000 notifications, beside a bare
//   System V post-to-receive in the same run (the GUI task's 15 ms step sets the floor);
// - exec of vexmora until the main task reports the first drive file (FILE_NEW), beside
//   record-sim's start until its first file appears, median of three runs each;
// - the live-view desktop's creation (resources, fonts, window and start-up checks) beside a
//   bare 480x320 main window of the kit, median of 50.
// Runs in sandbox roots of its own; the desktop's creation here starts no main task.

#include "board/power.h"
#include "board/root.h"
#include "framework/settings/SysParam.h"
#include "framework/base/MsgQueue.h"
#include "framework/base/Task.h"
#include "gui/GUITask.h"
#include "gui/QDesktop.h"
#include "minigui/minigui.h"
#include "minigui/window.h"
#include "recorder/tasks/TaskCommands.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

// The desktop's creation ends by starting the main task: not in this measurement.
int VexmoraMain() { return 0; }

namespace {
using Clock = std::chrono::steady_clock;
constexpr int kNotifications = 10000;
constexpr int kBareKey = 10090;
constexpr int kStartRuns = 3;
constexpr int kCreations = 50;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string fresh_root(const char* tag) {
    std::string tmpl = std::string("/tmp/vexmora-bench-") + tag + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) return std::string();
    const std::string root = tmpl + "/root";
    setenv("VEXMORA_BUILD", VEXMORA_BINARY_DIR, 1);
    if (run({"bash", std::string(VEXMORA_SOURCE_DIR) + "/scripts/prepare-root.sh", root}) != 0) return std::string();
    return root;
}

// Removes the folder fresh_root made around the root (rm refuses a path ending in "..").
void remove_root(const std::string& root) { run({"rm", "-rf", root.substr(0, root.rfind('/'))}); }

struct Figures {
    double median, p99;
};

Figures figures(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return {0, 0};
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// ---- notifications ---------------------------------------------------------------------------

std::vector<Clock::time_point> g_Posted(kNotifications), g_Taken(kNotifications);
std::atomic<int> g_TakenCount{0};
WNDPROC g_DesktopProc = nullptr;

int TimingProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    if (message == MSG_DESKTOP_PROCESS && wParam == MSG_FREESPACE) {
        const int seq = static_cast<int>(lParam & 0xFFFF);
        if (seq < kNotifications) g_Taken[seq] = Clock::now();
        ++g_TakenCount;
    }
    return g_DesktopProc(hWnd, message, wParam, lParam);
}

void post_paced(const std::function<void(int)>& post) {
    for (int i = 0; i < kNotifications; ++i) {
        g_Posted[i] = Clock::now();
        post(i);
        std::this_thread::sleep_for(std::chrono::microseconds(700));
    }
}

Figures bare_queue() {
    CMsgQueue queue(kBareKey);
    queue.Drain();
    std::vector<double> lat;
    std::thread reader([&] {
        CMsgQueue in(kBareKey);
        for (int n = 0; n < kNotifications; ++n) {
            CMessage msg;
            if (!in.Read(&msg)) continue;
            lat.push_back(ms(Clock::now() - g_Posted[msg.GetParameter(2)]));
        }
    });
    post_paced([](int i) { CTask::PostMessage(kBareKey, CMD_NOTIFY, MSG_FREESPACE, 0, i, 0); });
    reader.join();
    CMsgQueue::RemoveKey(kBareKey);
    return figures(lat);
}

Figures gui_road(CGUITask& task) {
    g_DesktopProc = SetWindowCallbackProc(task.GetHandle(), TimingProc);
    g_TakenCount = 0;
    std::thread poster(post_paced, [](int i) { CTask::PostMessage(TASK_KEY_GUI, CMD_NOTIFY, MSG_FREESPACE, 0, i, 0); });
    const auto end = Clock::now() + std::chrono::seconds(120);
    while (g_TakenCount < kNotifications && Clock::now() < end) {
        MSG msg;
        if (PeekMessageEx(&msg, task.GetHandle(), 0, 0, FALSE, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    poster.join();
    std::vector<double> lat;
    for (int i = 0; i < kNotifications; ++i) lat.push_back(ms(g_Taken[i] - g_Posted[i]));
    return figures(lat);
}

// ---- creation --------------------------------------------------------------------------------

double median_creation(bool desktop) {
    std::vector<double> v;
    for (int i = 0; i < kCreations; ++i) {
        const auto t0 = Clock::now();
        if (desktop) {
            CQDesktop d;
            d.Create();
            v.push_back(ms(Clock::now() - t0));
            d.Destroy();
        } else {
            MAINWINCREATE ci{};
            ci.dwStyle = WS_VISIBLE;
            ci.spCaption = "bare";
            ci.MainWindowProc = DefaultMainWinProc;
            ci.rx = 480;
            ci.by = 320;
            ci.hHosting = HWND_DESKTOP;
            HWND h = CreateMainWindowEx(&ci, nullptr, nullptr, nullptr, nullptr);
            v.push_back(ms(Clock::now() - t0));
            DestroyMainWindow(h);
        }
        MSG msg;
        while (PeekMessage(&msg, HWND_DESKTOP, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    }
    return figures(v).median;
}

// ---- the program's start ---------------------------------------------------------------------

bool has_file(const std::string& folder) {
    bool any = false;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) any = any || e->d_name[0] != '.';
        closedir(d);
    }
    return any;
}

// Spawns argv with VEXMORA_ROOT set and its output to log; the time until done() holds.
template <class Done>
double time_to(const std::string& root, std::vector<std::string> args, const std::string& log, int key, Done done) {
    std::vector<std::string> env_text = {"VEXMORA_ROOT=" + root, "VEXMORA_IPC_KEY_BASE=" + std::to_string(key)};
    for (char** e = environ; *e; ++e)
        if (strncmp(*e, "VEXMORA_ROOT=", 13) != 0 && strncmp(*e, "VEXMORA_IPC_KEY_BASE=", 21) != 0) env_text.push_back(*e);
    std::vector<char*> envp, argv;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid;
    const auto t0 = Clock::now();
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    double took = -1;
    while (Clock::now() - t0 < std::chrono::seconds(60)) {
        if (done()) {
            took = ms(Clock::now() - t0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(pid, SIGTERM);
    int status;
    waitpid(pid, &status, 0);
    return took;
}

bool log_holds(const std::string& log, const char* text) {
    FILE* f = fopen(log.c_str(), "r");
    if (!f) return false;
    std::string all;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
    fclose(f);
    return all.find(text) != std::string::npos;
}

double median_start(bool program) {
    std::vector<double> v;
    for (int i = 0; i < kStartRuns; ++i) {
        const std::string root = fresh_root(program ? "start" : "recordsim");
        if (root.empty()) return -1;
        const std::string log = root + "/../out.log";
        const int key = 3000000 + getpid() % 100000 * 16 + i;
        if (program) {
            v.push_back(time_to(root, {std::string(VEXMORA_BINARY_DIR) + "/src/vexmora"}, log, key,
                                [&] { return log_holds(log, "FILE_NEW:"); }));
        } else {
            v.push_back(time_to(root, {std::string(VEXMORA_BINARY_DIR) + "/tools/record-sim", "--root", root, "--seconds", "30"},
                                log, key, [&] { return has_file(root + "/mnt/sdcard/Drive"); }));
        }
        remove_root(root);
    }
    return figures(v).median;
}
}  // namespace

int main() {
    // Queues of its own, never those of a program running on the host.
    setenv("VEXMORA_IPC_KEY_BASE", std::to_string(5000000 + getpid() % 100000 * 128).c_str(), 1);
    const std::string root = fresh_root("gui");
    if (root.empty() || board_set_root(root.c_str()) != 0) {
        fprintf(stderr, "bench: could not prepare a root\n");
        return 1;
    }
    // The settings of a device that has run before; nothing here may end the process.
    resetSysParam();
    resetNandDefaults();
    board_set_power_recorder([](const char* kind) { fprintf(stderr, "bench: power cut (%s) ignored\n", kind); });
    if (InitGUI(0, nullptr) != 0) return 1;
    SetResPath("/vexmora/res/ko");

    const double desktop = median_creation(true), bare = median_creation(false);

    const Figures queue = bare_queue();
    CGUITask task(TASK_KEY_GUI);
    task.Start(0, 0);
    const Figures road = gui_road(task);
    task.Stop();
    TerminateGUI(0);
    CMsgQueue::RemoveKey(TASK_KEY_GUI);
    remove_root(root);

    const double start = median_start(true), recordsim = median_start(false);
    // The figures together at the end, apart from the desktop's own log lines.
    fflush(stdout);
    printf("\n");
    printf("CMD_NOTIFY to the desktop's window procedure: median %.2f ms, p99 %.2f ms over %d "
           "(bare queue post to receive: median %.3f ms, p99 %.3f ms; the GUI task sleeps 15 ms a step)\n",
           road.median, road.p99, kNotifications, queue.median, queue.p99);
    printf("exec of vexmora to the first drive file's FILE_NEW: %.0f ms median of %d "
           "(record-sim's start to its first file: %.0f ms)\n", start, kStartRuns, recordsim);
    printf("desktop creation: %.2f ms median of %d (a bare 480x320 main window: %.3f ms)\n", desktop, kCreations, bare);
    return 0;
}
