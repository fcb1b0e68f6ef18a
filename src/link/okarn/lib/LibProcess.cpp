/*
 * Covers the start and the end of the process: InitSignal and InitRandomSeed prepare it, Panic or
 * a repeated stop signal ends it. The handlers share the flag pointer and one counter per signal,
 * and build their text by hand because printf may not be called inside a signal handler. The main
 * program is expected to see the cleared flag and stop by itself; the counters force the end if it
 * does not.
 */
#include "link/okarn/lib/LibProcess.h"

#include "board/clock.h"
#include "board/files.h"
#include "board/shell.h"
#include "link/okarn/lib/LibFile.h"
#include "link/okarn/lib/LibPrint.h"
#include "link/okarn/lib/LibTime.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {
constexpr int kStopSignals = 6;

std::atomic<int*> g_Flag{nullptr};
volatile sig_atomic_t g_IntCount = 0;
volatile sig_atomic_t g_TermCount = 0;

// Async-signal-safe: digits into a caller's buffer.
size_t put_int(char* out, int v) {
    char tmp[12];
    size_t n = 0;
    // Negating as unsigned keeps the smallest int in range, where -v would overflow.
    unsigned u = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
    do {
        // Digits come out last first: 120 fills tmp with 0, 2, 1, and the copy below turns them
        // round. The do loop lets 0 still print one digit.
        tmp[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    size_t len = 0;
    if (v < 0) out[len++] = '-';
    while (n) out[len++] = tmp[--n];
    return len;
}

size_t put_text(char* out, const char* s) {
    size_t n = strlen(s);
    memcpy(out, s, n);
    return n;
}

void write_all(const char* buf, size_t len) {
    while (len > 0) {
        ssize_t n = write(STDOUT_FILENO, buf, len);
        if (n <= 0) return;
        buf += n;
        len -= static_cast<size_t>(n);
    }
}

void report_stop(const char* prefix, int sig, volatile sig_atomic_t* count) {
    // The longest line, with the SIGTERM prefix and two 11-character numbers, takes 43 bytes.
    char line[96];
    size_t n = put_text(line, prefix);
    n += put_int(line + n, sig);
    n += put_text(line + n, ", CNT=");
    n += put_int(line + n, static_cast<int>(*count));
    line[n++] = '\n';
    write_all(line, n);
    if (int* flag = g_Flag.load()) *reinterpret_cast<volatile int*>(flag) = 0;
    // The count is printed before it is raised, so the first signal shows CNT=0 and the sixth
    // shows CNT=5 and exits. SIGINT and SIGTERM count separately.
    if (++*count >= kStopSignals) _exit(0);
}

void on_sigint(int sig) {
    write_all("\n", 1);
    report_stop("Get SIGINT - ", sig, &g_IntCount);
}

void on_sigterm(int sig) { report_stop("Get SIGTERM - ", sig, &g_TermCount); }

void on_ignored(int) {}

void install(int sig, void (*fn)(int)) {
    struct sigaction sa = {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}
}  // namespace

// A size of 0 becomes 1, so null can only mean that the allocation failed.
void* MALLOC(size_t size) { return calloc(1, size ? size : 1); }

void Panic(const char* file, int line, const char* func, const char* msg, int reboot) {
    TimeStamp_T ts;
    GetTime(&ts);
    // The result is ignored because 0 also comes back when the folder is already there.
    FolderCreate("/PANIC");
    char path[64];
    snprintf(path, sizeof path, "/PANIC/PANIC_%s", ts.str);
    if (FILE* f = board_fopen(path, "w")) {
        fprintf(f, "[%04d%02d%02d %02d:%02d:%02d] <%s:%d:%s> %s\n", ts.yr, ts.mt, ts.dy, ts.hr, ts.mi, ts.sc,
                file ? file : "", line, func ? func : "", msg ? msg : "");
        fclose(f);
    }
    Print("PANIC\n");
    Print("\t- File : %s\n", file ? file : "");
    Print("\t- Line : %dls\n", line);
    Print("\t- Func : %s\n", func ? func : "");
    Print("\t- Mesg : %s\n", msg ? msg : "");
    if (reboot == 1) {
        board_system("killall WatchDogTimer");
        board_system("reboot");
    }
    // _exit does not flush stdio buffers, so this must come first.
    fflush(nullptr);
    _exit(0);
}

void InitSignal(int* flag) {
    // Stored before the handlers go in, so that the first signal already finds the flag.
    g_Flag.store(flag);
    install(SIGINT, on_sigint);
    install(SIGTERM, on_sigterm);
    install(SIGPIPE, on_ignored);
    install(SIGFPE, on_ignored);
}

void InitRandomSeed() { srand(static_cast<unsigned>(board_time(nullptr))); }
