// Benchmark of the sensor threads: the CPU time each takes per minute of the clock seam at its
// own rate (the uevent notifier polling 10 times a second, the vehicle monitor with a board
// report a second and its 6-second thermal watch, the G-sensor sampling 20 times a second,
// the GPS receiver on a 1 Hz epoch of RMC, GGA, GSA and three GSV sentences read byte by
// byte), beside bare loops that only wake at those periods and a reader that takes the same
// GPS stream whole. The threads run together in a sandbox root of their own, at a time scale
// of 10; each one's CPU time is the kernel's count for that thread.

#include "board/clock.h"
#include "board/input.h"
#include "board/root.h"
#include "board/unique_fd.h"
#include "framework/base/MsgQueue.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "recorder/device/Gps.h"
#include "recorder/device/Gsensor.h"
#include "recorder/device/Monitor.h"
#include "recorder/device/UEventNotifier.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/input.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {
constexpr double kScale = 10;
constexpr int kSeamSeconds = 60;
constexpr long long kNs = 1000000000LL;

const char* const kEpoch[] = {
    "$GPRMC,120000.00,A,3733.41230,N,12658.97321,E,35.9,90.0,050324,,,A*5D\r\n",
    "$GPGGA,120000.00,3733.41230,N,12658.97321,E,1,08,1.01,120.0,M,20.0,M,,*50\r\n",
    "$GPGSA,A,3,23,29,07,08,09,18,26,28,,,,,1.94,1.18,1.54*0D\r\n",
    "$GPGSV,3,1,10,23,38,230,44,29,71,156,47,07,29,116,41,08,09,081,36*7F\r\n",
    "$GPGSV,3,2,10,09,13,229,35,18,28,045,38,26,60,273,45,28,46,107,42*79\r\n",
    "$GPGSV,3,3,10,10,05,326,,15,02,199,*7C\r\n",
};

std::string epoch() {
    std::string all;
    for (const char* s : kEpoch) all += s;
    return all;
}

int prepare_root(const std::string& root) {
    const std::string script = std::string(VEXMORA_SOURCE_DIR) + "/scripts/prepare-root.sh";
    setenv("VEXMORA_BUILD", VEXMORA_BINARY_DIR, 1);
    char* args[] = {const_cast<char*>("bash"), const_cast<char*>(script.c_str()), const_cast<char*>(root.c_str()),
                    nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/bin/bash", nullptr, nullptr, args, environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

// Nanoseconds the named thread has run so far, -1 when there is none.
long long thread_cpu_ns(const std::string& name) {
    long long ns = -1;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            const std::string task = std::string("/proc/self/task/") + e->d_name;
            std::string comm;
            std::getline(std::ifstream(task + "/comm"), comm);
            if (comm == name) std::ifstream(task + "/schedstat") >> ns;
        }
        closedir(dir);
    }
    return ns;
}

// A pty whose master the feeder writes and whose slave a reader opens.
struct Pty {
    int master = -1;
    std::string slave;
    bool Open() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
        slave = ptsname(master);
        return true;
    }
};

std::atomic<bool> g_Quit{false};

// Calls fn once a second of the seam.
void every_second(const char* name, void (*fn)(void*), void* arg) {
    prctl(PR_SET_NAME, name, 0, 0, 0);
    long long next = board_mono_ns();
    while (!g_Quit) {
        fn(arg);
        next += kNs;
        const long long wait = next - board_mono_ns();
        if (wait > 0) board_sleep_ns(wait);
    }
}

void write_report(void* arg) {
    const int fd = *static_cast<int*>(arg);
    const board_input_event ev[3] = {{0, 0, EV_MSC, 1, 1}, {0, 0, EV_MSC, 2, 320}, {0, 0, EV_SYN, 0, 0}};
    const ssize_t n = write(fd, ev, sizeof ev);
    (void)n;
}

void write_epoch(void* arg) {
    static const std::string e = epoch();
    const ssize_t n = write(static_cast<Pty*>(arg)->master, e.data(), e.size());
    (void)n;
}

// The bare loops: waking at a period and doing nothing else.
void bare_poll(const char* name, int ms) {
    prctl(PR_SET_NAME, name, 0, 0, 0);
    while (!g_Quit) poll(nullptr, 0, board_poll_ms(ms));
}

void bare_sleep(const char* name, int ms) {
    prctl(PR_SET_NAME, name, 0, 0, 0);
    while (!g_Quit) board_sleep_ms(ms);
}

// The GPS stream read whole: a wake a second, one read of everything waiting.
void whole_reader(const std::string& port) {
    prctl(PR_SET_NAME, "bare-gps-whole", 0, 0, 0);
    UniqueFd fd(open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    char buf[4096];
    while (!g_Quit) {
        struct pollfd p = {fd.get(), POLLIN, 0};
        if (poll(&p, 1, board_poll_ms(1000)) == 1) {
            const ssize_t n = read(fd.get(), buf, sizeof buf);
            (void)n;
        }
    }
}

struct Row {
    const char* thread;
    const char* what;
    bool sensor;
};
}  // namespace

int main() {
    char tmpl[] = "/tmp/vexmora-bench-sensors-XXXXXX";
    const char* top = mkdtemp(tmpl);
    if (!top) return 1;
    const std::string root = std::string(top) + "/root";
    if (prepare_root(root) != 0 || board_set_root(root.c_str()) != 0) {
        fprintf(stderr, "bench: could not prepare %s\n", root.c_str());
        return 1;
    }
    setenv("VEXMORA_IPC_KEY_BASE", std::to_string(0x70000 + (getpid() % 4096) * 64).c_str(), 1);
    // The threads' console lines stay out of the figures.
    const int figures = dup(STDOUT_FILENO);
    if (FILE* quiet = freopen("/dev/null", "w", stdout)) (void)quiet;
    board_clock_reset(kScale);
    Environment::SetOper(SS_OPER_DRIVE);
    Environment::m_bool_gps_ctrl = true;

    UniqueFd input(open((root + "/dev/input/event0").c_str(), O_RDWR | O_NONBLOCK));
    Pty gps, bare;
    if (!input.valid() || !gps.Open() || !bare.Open() || symlink(gps.slave.c_str(), (root + "/dev/ttyS1").c_str()) != 0) {
        fprintf(stderr, "bench: no board input or pty\n");
        return 1;
    }
    int input_fd = input.get();
    std::vector<std::thread> feeders;
    feeders.emplace_back(every_second, "feed-input", write_report, &input_fd);
    feeders.emplace_back(every_second, "feed-gps", write_epoch, &gps);
    feeders.emplace_back(every_second, "feed-gps-bare", write_epoch, &bare);
    feeders.emplace_back(bare_poll, "bare-poll-100", 100);
    feeders.emplace_back(bare_sleep, "bare-sleep-50", 50);
    feeders.emplace_back(bare_poll, "bare-poll-1000", 1000);
    feeders.emplace_back(whole_reader, bare.slave);

    CUEventNotifier uevents;
    CMonitor monitor;
    CGsensor gsensor;
    CGps receiver;
    uevents.Start(0, 0);
    monitor.Start(0, 0);
    gsensor.Start(0, 0);
    receiver.Start(0, 0);

    const Row rows[] = {
        {"UEvent", "uevent notifier, polls of 100 ms", true},
        {"Monitor", "vehicle monitor, a report a second, the watch each 6 s", true},
        {"Gsensor", "G-sensor, a sample each 50 ms", true},
        {"CGps", "GPS receiver, a 6-sentence epoch a second, byte by byte", true},
        {"bare-poll-100", "bare loop, a poll of 100 ms", false},
        {"bare-sleep-50", "bare loop, a sleep of 50 ms", false},
        {"bare-poll-1000", "bare loop, a poll of 1000 ms", false},
        {"bare-gps-whole", "the GPS stream read whole, once a second", false},
    };
    board_sleep_ms(5000);   // every thread started and the fix taken
    std::vector<long long> before;
    for (const Row& r : rows) before.push_back(thread_cpu_ns(r.thread));
    const long long start = board_mono_ns();
    board_sleep_ms(kSeamSeconds * 1000);
    const double seam_minutes = static_cast<double>(board_mono_ns() - start) / kNs / 60.0;
    std::vector<long long> after;
    for (const Row& r : rows) after.push_back(thread_cpu_ns(r.thread));

    g_Quit = true;
    receiver.Stop();
    gsensor.Stop();
    monitor.Stop();
    uevents.Stop();
    for (std::thread& t : feeders) t.join();
    unlink((root + "/dev/ttyS1").c_str());
    for (int key : {10000, 10010, 10020, 10030}) CMsgQueue::RemoveKey(key);

    FILE* out = fdopen(figures, "w");
    fprintf(out, "sensor threads, CPU per minute of the clock seam (run at time scale %.0f)\n", kScale);
    fprintf(out, "%-16s %12s %10s  %s\n", "thread", "ms/minute", "% core", "what");
    double sensors = 0;
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        if (before[i] < 0 || after[i] < 0) {
            fprintf(out, "%-16s %12s %10s  %s\n", rows[i].thread, "-", "-", rows[i].what);
            continue;
        }
        const double ms = static_cast<double>(after[i] - before[i]) / 1e6 / seam_minutes;
        if (rows[i].sensor) sensors += ms;
        fprintf(out, "%-16s %12.2f %9.4f%%  %s\n", rows[i].thread, ms, ms / 600.0, rows[i].what);
    }
    fprintf(out, "%-16s %12.2f %9.4f%%  the four sensor threads together (the bound: 0.5%%)\n", "together", sensors,
            sensors / 600.0);
    fclose(out);
    const std::string rm = std::string("rm -rf '") + top + "'";
    if (system(rm.c_str()) != 0) return 1;
    return 0;
}
