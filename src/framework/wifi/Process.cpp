#include "framework/wifi/Process.h"

#include "board/clock.h"
#include "board/files.h"
#include "board/shell.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {
constexpr int kKillRounds = 100;
constexpr int kKillPeriodMs = 50;
constexpr size_t kCmdlineMax = 255;
constexpr size_t kKillCmdSize = 32;

// The ids of /proc in ascending order, as the kernel lists them.
std::vector<int> process_ids(bool* ok) {
    std::vector<int> ids;
    DIR* dir = board_opendir("/proc");
    *ok = dir != nullptr;
    if (!dir) return ids;
    while (struct dirent* e = readdir(dir)) {
        const char* n = e->d_name;
        if (!*n || !std::all_of(n, n + strlen(n), [](char c) { return isdigit(static_cast<unsigned char>(c)); }))
            continue;
        int id = atoi(n);
        if (id > 0) ids.push_back(id);
    }
    closedir(dir);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The program path of a process: its command line up to the first zero byte.
std::string program_path(int pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/cmdline", pid);
    int fd = board_open(path, O_RDONLY);
    if (fd < 0) return std::string();
    char buf[kCmdlineMax + 1];
    ssize_t n = read(fd, buf, kCmdlineMax);
    close(fd);
    if (n <= 0) return std::string();
    buf[n] = '\0';
    return std::string(buf);
}

// An exact match on the program, not a substring: "hostapd" must not find hostapd_cli or
// a process whose path merely contains the word, which KillByName would then end.
bool program_is(const std::string& prog, const std::string& name) {
    if (prog.empty() || name.empty()) return false;
    if (name.find('/') != std::string::npos) return prog == name;
    size_t slash = prog.rfind('/');
    return prog.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, name) == 0;
}

bool process_exists(int pid) {
    char path[32];
    snprintf(path, sizeof path, "/proc/%d", pid);
    return board_access(path, F_OK) == 0;
}

void send_terminate(int pid) { board_system_fmt(kKillCmdSize, "kill -15 %d", pid); }
}  // namespace

int GetPidByName(const std::string& name) {
    bool ok = false;
    std::vector<int> ids = process_ids(&ok);
    if (!ok) {
        printf("Can't open /proc\n");
        return -1;
    }
    for (int id : ids)
        if (program_is(program_path(id), name)) return id;
    return -1;
}

int KillByName(const std::string& name) {
    int pid = GetPidByName(name);
    if (pid < 0) return 0;
    printf("%s: %s\n", name.c_str(), program_path(pid).c_str());
    send_terminate(pid);
    for (int i = 0; i < kKillRounds; ++i) {
        board_sleep_ms(kKillPeriodMs);
        if (!process_exists(pid)) return 1;
        send_terminate(pid);
    }
    return 0;
}

int Execute(const char* cmd) {
    if (!cmd) return 1;
    return board_system(cmd);
}
