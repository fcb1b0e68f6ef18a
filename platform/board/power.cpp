/*
 * Ends the process as a loss of power would, unless a recorder is installed and takes the call
 * instead. The delayed form sleeps on a detached thread and then calls board_power_lost, so the
 * recorder is looked up when the delay ends. Without one, the marker is written first, then the
 * exit hooks run, then the process exits.
 */
#include "board/power.h"

#include "board/clock.h"
#include "board/files.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace {
std::atomic<board_power_fn> g_Recorder{nullptr};
std::atomic<int> g_HookCount{0};
void (*g_Hooks[8])() = {};
std::atomic<bool> g_HooksRan{false};

void write_marker(const char* kind) {
    char path[32];
    snprintf(path, sizeof path, "/run/%s", strcmp(kind, "reboot") == 0 ? "reboot" : "poweroff");
    FILE* f = board_fopen(path, "w");
    if (!f) return;
    fprintf(f, "%ld\n", static_cast<long>(board_time(nullptr)));
    fclose(f);
}
}  // namespace

void board_set_power_recorder(board_power_fn fn) { g_Recorder.store(fn); }

void board_at_exit(void (*fn)()) {
    int i = g_HookCount.fetch_add(1);
    if (i < 8) g_Hooks[i] = fn;
}

void board_run_exit_hooks() {
    // Only the first caller gets past this, so a clean end that meets a power cut runs the hooks
    // once.
    if (g_HooksRan.exchange(true)) return;
    int n = g_HookCount.load();
    // The counter goes on rising past the eighth registration, so the loop needs its own bound.
    for (int i = 0; i < n && i < 8; ++i)
        if (g_Hooks[i]) g_Hooks[i]();
}

void board_power_lost(const char* kind) {
    if (board_power_fn rec = g_Recorder.load()) {
        rec(kind);
        return;
    }
    fprintf(stdout, "board: power lost (%s)\n", kind);
    write_marker(kind);
    board_run_exit_hooks();
    // _exit does not flush stdio, so buffered output must be written here.
    fflush(nullptr);
    _exit(0);
}

void board_power_lost_after(int ms, const char* kind) {
    std::string k = kind;
    std::thread([ms, k] {
        board_sleep_ms(ms);
        board_power_lost(k.c_str());
    }).detach();
}
