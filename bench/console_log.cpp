// The cost of one console log line (CDebug::Print through DBG_INFO) written to /dev/null
// and to a file, from one thread and from four at once. Prints its figures.

#include "framework/helper/Debug.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
constexpr int kLines = 200000;

double run_lines(int threads, int lines_each) {
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([lines_each, t] {
            for (int i = 0; i < lines_each; ++i)
                DBG_INFO("vexmora/bench/ConsoleLog", "line %d of thread %d with a value %s", i, t, "text");
        });
    }
    for (auto& w : workers) w.join();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(ns) / (static_cast<double>(threads) * lines_each);
}

void measure(const char* target, const char* path, FILE* report) {
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        fprintf(report, "cannot open %s\n", path);
        return;
    }
    dup2(fd, STDOUT_FILENO);
    close(fd);
    double one = run_lines(1, kLines);
    double four = run_lines(4, kLines / 4);
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    fprintf(report, "%-10s one thread: %7.0f ns/line (%.0f lines/s)   four threads: %7.0f ns/line\n", target,
            one, 1e9 / one, four);
}
}  // namespace

int main() {
    std::string base = std::to_string(710000000 + (getpid() % 100000) * 64);
    setenv("VEXMORA_IPC_KEY_BASE", base.c_str(), 1);
    // The figures go to the original standard output, kept aside while the lines are timed.
    FILE* report = fdopen(dup(STDOUT_FILENO), "w");
    if (!report) return 1;
    setvbuf(report, nullptr, _IOLBF, 0);
    measure("/dev/null", "/dev/null", report);
    char file[] = "/tmp/vexmora-console-bench-XXXXXX";
    int fd = mkstemp(file);
    if (fd >= 0) {
        close(fd);
        measure("file", file, report);
        unlink(file);
    }
    return 0;
}
