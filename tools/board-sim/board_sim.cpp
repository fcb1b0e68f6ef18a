// board-sim: the board around the recorder, in a sandbox root.
//
//   board-sim --root DIR [--time-scale K] [--key-base N] [--setting NAME=VALUE]...
//             [--script FILE] [--bare] [-- PROGRAM ARG...]
//
// DIR is laid out by scripts/prepare-root.sh first (what is there is kept). Each --setting
// stores a setting, by its name in the settings module (sensDrive, adasLdws, ...), in both
// stores. PROGRAM runs with VEXMORA_ROOT, VEXMORA_IPC_KEY_BASE (N, 0 by default) and
// VEXMORA_TIME_SCALE (K, 1 by default); SIGINT and SIGTERM are passed on to it and board-sim
// ends with its status. Unless --bare the board starts with the ignition on, a supply count of
// 320 (12.91 V), the thermistor at 700 (about 62 degrees), a level G-sensor, a GPS module
// without a fix, and the board driver's buffers ready 2 s after the start.
//
// Steps: the script's lines "SECONDS STEP" (seconds of the clock seam since the start; '#'
// begins a comment) and standard input's lines "STEP" (at once). Each step carried out is
// logged "board-sim: SECONDS STEP" on standard error. A script step that cannot be carried out
// ends the run with status 2; one on standard input is refused and the run goes on.
//   acc on|off, voltage COUNT    the ignition and the supply count, reported once a second
//   thermtop VALUE               the board thermistor's reading (lower is hotter)
//   gsensor X Y Z                the G-sensor's level raw values
//   gsensor spike x|y|z SIZE     one sample SIZE off the level on an axis, then the level
//   gps nofix | off | fix LAT LON KNOTS [YYYY-MM-DDTHH:MM:SS] [bad-checksum]
//                                the module's epochs; its UTC runs on from the time given, by
//                                default from the clock less the stored UTC offset
//   uevent card-add | card-remove | buffer-ready true|false | powerkey down|up|touch |
//          battery N | ac 0|1 | tp2825 add|remove|change | wlan0 add|remove | raw S...
//                                a kernel event, held until the recorder listens
//   rtc YYYY-MM-DD HH:MM:SS      the RTC's time
//   lanes LB LT RB RT [SECONDS]  the camera's road: lines crossing rows 188 and 128 of a 400x240
//                                view at those x, reached over SECONDS
//   objects [X,Y,W,H,DIST]...    the vehicle boxes (640x360) the analysis reports from now on
//   end                          SIGTERM to the program
// Exit status: the program's, 0 without one, 2 for bad options, settings or steps.

#include "board.h"

#include "board/clock.h"
#include "board/root.h"
#include "framework/settings/NandConfig.h"
#include "framework/settings/SettingFields.h"
#include "framework/settings/SettingsLoad.h"
#include "framework/settings/SysConfigFile.h"
#include "framework/settings/SysParam.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <sstream>
#include <spawn.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {
struct Setting {
    std::string name;
    std::string value;
};

struct ScriptStep {
    double seconds;
    Words step;
    int line;
};

struct Options {
    std::string root;
    double time_scale = 1.0;
    long key_base = 0;
    std::vector<Setting> settings;
    std::string script;
    bool bare = false;
    std::vector<std::string> program;
};

std::atomic<int> g_Exit{-1};   // a status to end with, set by a step thread
int g_Wake = -1;               // wakes the main loop
std::atomic<pid_t> g_Program{0};

void usage() {
    fprintf(stderr,
            "usage: board-sim --root DIR [--time-scale K] [--key-base N] [--setting NAME=VALUE]...\n"
            "                 [--script FILE] [--bare] [-- PROGRAM ARG...]\n");
}

void wake() {
    const uint64_t one = 1;
    const ssize_t n = write(g_Wake, &one, sizeof one);
    (void)n;
}

void end_with(int status) {
    int none = -1;
    g_Exit.compare_exchange_strong(none, status);
    wake();
}

void log_step(const Words& step) {
    std::string text;
    for (const std::string& w : step) text += (text.empty() ? "" : " ") + w;
    fprintf(stderr, "board-sim: %.2f %s\n", board_mono_ns() / 1e9, text.c_str());
}

Words split(const std::string& line) {
    Words out;
    std::istringstream in(line.substr(0, line.find('#')));
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--") {
            for (++i; i < argc; ++i) o->program.push_back(argv[i]);
            return !o->program.empty();
        } else if (a == "--bare") {
            o->bare = true;
        } else if (a == "--root" && has_value) {
            o->root = argv[++i];
        } else if (a == "--script" && has_value) {
            o->script = argv[++i];
        } else if (a == "--time-scale" && has_value) {
            char* end = nullptr;
            o->time_scale = strtod(argv[++i], &end);
            if (*end != '\0' || !(o->time_scale > 0)) return false;
        } else if (a == "--key-base" && has_value) {
            char* end = nullptr;
            o->key_base = strtol(argv[++i], &end, 10);
            if (*end != '\0' || o->key_base < 0) return false;
        } else if (a == "--setting" && has_value) {
            const std::string s = argv[++i];
            const size_t eq = s.find('=');
            if (eq == std::string::npos || eq == 0) return false;
            o->settings.push_back({s.substr(0, eq), s.substr(eq + 1)});
        } else {
            return false;
        }
    }
    return !o->root.empty();
}

int prepare_root(const std::string& root) {
    const std::string script = std::string(VEXMORA_SOURCE_DIR) + "/scripts/prepare-root.sh";
    char* args[] = {const_cast<char*>("bash"), const_cast<char*>(script.c_str()), const_cast<char*>(root.c_str()),
                    nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/bin/bash", nullptr, nullptr, args, environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

// The settings as the recorder loads them, with the ones given stored in both stores.
bool apply_settings(const std::vector<Setting>& settings) {
    parameter_init_vexmora();
    size_t count = 0;
    const SettingField* fields = settingFields(&count);
    for (const Setting& s : settings) {
        const SettingField* field = nullptr;
        for (size_t i = 0; i < count; ++i)
            if (s.name == fields[i].name) field = &fields[i];
        if (!field) {
            fprintf(stderr, "board-sim: unknown setting %s\n", s.name.c_str());
            return false;
        }
        char* end = nullptr;
        const long v = strtol(s.value.c_str(), &end, 10);
        if (s.value.empty() || *end != '\0' || !settingInRange(*field, v)) {
            fprintf(stderr, "board-sim: %s takes %d to %d, not \"%s\"\n", field->name, field->min, field->max,
                    s.value.c_str());
            return false;
        }
        getSysParam()->*field->sys = static_cast<int32_t>(v);
        field->nandSet(getNandConfig(), static_cast<int>(v));
    }
    if (!settings.empty()) {
        saveSysConfigFile();
        saveNandConfig();
    }
    return true;
}

bool read_script(const std::string& path, const Board& board, std::vector<ScriptStep>* out) {
    std::ifstream in(path);
    if (!in) {
        fprintf(stderr, "board-sim: cannot read %s\n", path.c_str());
        return false;
    }
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        Words w = split(line);
        if (w.empty()) continue;
        char* end = nullptr;
        const double seconds = strtod(w[0].c_str(), &end);
        if (*end != '\0' || !(seconds >= 0)) {
            fprintf(stderr, "board-sim: %s:%d: a line begins with its seconds\n", path.c_str(), number);
            return false;
        }
        w.erase(w.begin());
        const std::string why = board.Check(w);
        if (!why.empty()) {
            fprintf(stderr, "board-sim: %s:%d: %s\n", path.c_str(), number, why.c_str());
            return false;
        }
        out->push_back({seconds, w, number});
    }
    return true;
}

void run_script(Board* board, std::vector<ScriptStep> steps) {
    for (const ScriptStep& s : steps) {
        const long long wait = static_cast<long long>(s.seconds * 1e9) - board_mono_ns();
        if (wait > 0) board_sleep_ns(wait);
        if (g_Exit >= 0) return;
        log_step(s.step);
        if (!board->Run(s.step)) {
            fprintf(stderr, "board-sim: script line %d could not be carried out\n", s.line);
            end_with(2);
            return;
        }
    }
}

void run_input(Board* board) {
    for (std::string line; std::getline(std::cin, line);) {
        const Words w = split(line);
        if (w.empty()) continue;
        const std::string why = board->Check(w);
        if (!why.empty()) {
            fprintf(stderr, "board-sim: refused: %s (%s)\n", line.c_str(), why.c_str());
            continue;
        }
        log_step(w);
        if (!board->Run(w)) fprintf(stderr, "board-sim: refused: %s (could not be carried out)\n", line.c_str());
    }
}

pid_t start_program(const Options& o) {
    std::vector<std::string> env_text = {"VEXMORA_ROOT=" + o.root, "VEXMORA_IPC_KEY_BASE=" + std::to_string(o.key_base),
                                         "VEXMORA_TIME_SCALE=" + std::to_string(o.time_scale)};
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(&e[0]);
    for (char** e = environ; *e; ++e) {
        const std::string s = *e;
        if (s.rfind("VEXMORA_ROOT=", 0) == 0 || s.rfind("VEXMORA_IPC_KEY_BASE=", 0) == 0 ||
            s.rfind("VEXMORA_TIME_SCALE=", 0) == 0)
            continue;
        env.push_back(*e);
    }
    env.push_back(nullptr);
    std::vector<char*> argv;
    for (const std::string& a : o.program) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The program gets its own signal mask back, and no terminal input: steps are typed here.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &files, &attr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        fprintf(stderr, "board-sim: cannot start %s: %s\n", argv[0], strerror(rc));
        return -1;
    }
    return pid;
}

int status_of(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return 1;
}
}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, &o)) {
        usage();
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    if (!getenv("VEXMORA_BUILD")) setenv("VEXMORA_BUILD", VEXMORA_BINARY_DIR, 1);
    if (prepare_root(o.root) != 0) {
        fprintf(stderr, "board-sim: could not prepare %s\n", o.root.c_str());
        return 2;
    }
    char real[4096];
    if (!realpath(o.root.c_str(), real) || board_set_root(real) != 0) return 2;
    o.root = real;
    setenv("TZ", "UTC0", 0);
    tzset();
    if (!apply_settings(o.settings)) return 2;

    Board board;
    std::vector<ScriptStep> script;
    if (!o.script.empty() && !read_script(o.script, board, &script)) return 2;

    // The stop signals and the program's end are taken by the main loop alone.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    const int signals = signalfd(-1, &mask, SFD_CLOEXEC);
    g_Wake = eventfd(0, EFD_CLOEXEC);
    // The seam's seconds count from here, next to the program's own start.
    board_clock_reset(o.time_scale);
    if (signals < 0 || g_Wake < 0 || !board.Start(o.bare)) return 2;
    board.OnEnd([] {
        if (pid_t pid = g_Program.load()) kill(pid, SIGTERM);
        else end_with(0);
    });

    if (!o.program.empty()) {
        const pid_t pid = start_program(o);
        if (pid < 0) {
            board.Stop();
            return 2;
        }
        g_Program = pid;
    }
    std::thread(run_script, &board, script).detach();
    std::thread(run_input, &board).detach();

    int status = 0;
    for (;;) {
        struct pollfd p[2] = {{signals, POLLIN, 0}, {g_Wake, POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR) break;
        if (g_Exit >= 0) {
            status = g_Exit;
            if (pid_t pid = g_Program.load()) {
                kill(pid, SIGTERM);
                int ws;
                waitpid(pid, &ws, 0);
            }
            break;
        }
        if (!(p[0].revents & POLLIN)) continue;
        struct signalfd_siginfo info;
        if (read(signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
        const pid_t pid = g_Program.load();
        if (info.ssi_signo == SIGCHLD) {
            int ws;
            if (pid && waitpid(pid, &ws, WNOHANG) == pid) {
                status = status_of(ws);
                break;
            }
        } else if (pid) {
            kill(pid, static_cast<int>(info.ssi_signo));
        } else {
            break;
        }
    }
    board.Stop();
    // Not fflush(nullptr): that takes standard input's lock too, which the input thread holds
    // while it waits for a line, and a terminal left open would keep board-sim from ending.
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}
