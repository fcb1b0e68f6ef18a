#include "framework/system/Signal.h"

#include "board/clock.h"
#include "framework/api/api.h"
#include "framework/base/Message.h"
#include "framework/base/MsgQueue.h"
#include "framework/helper/Debug.h"
#include "framework/settings/SysParam.h"
#include "framework/system/SystemQuit.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
constexpr const char* kPath = "vexmora/tools/Signal";
const int kSignals[] = {SIGSEGV, SIGILL, SIGFPE, SIGINT, SIGQUIT, SIGABRT, SIGTERM, SIGBUS, SIGSYS, SIGIO, -1};

// How long the first signalled thread waits for the release before it asks the main task
// for the power-off anyway: a release that hangs (on a lock the faulting thread held) must
// not keep the device from switching off.
constexpr int kReleaseWaitMs = 5000;

int g_Request[2] = {-1, -1};   // handler -> release thread
int g_Released[2] = {-1, -1};  // release thread -> handler
int g_MainKey = 0;             // the main task's system key

// A console line built without stdio or the heap, the same bytes as the framework's error
// line: bold red, stamp, class path, function, line, text, reset.
class SignalLine {
public:
    void Text(const char* s) {
        while (*s && m_Len < sizeof m_Buf) m_Buf[m_Len++] = *s++;
    }
    void Number(unsigned long v, unsigned base, int width) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[v % base];
            v /= base;
        } while (v && n < static_cast<int>(sizeof digits));
        for (int pad = width - n; pad > 0; --pad) Text(" ");
        while (n > 0 && m_Len < sizeof m_Buf) m_Buf[m_Len++] = digits[--n];
    }
    void Emit() const {
        size_t done = 0;
        while (done < m_Len) {
            ssize_t n = write(STDOUT_FILENO, m_Buf + done, m_Len - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }

private:
    char m_Buf[320];
    size_t m_Len = 0;
};

unsigned stamp_ms() {
    struct timeval tv;
    board_gettimeofday(&tv);
    return static_cast<unsigned>((tv.tv_sec % 1000) * 1000 + tv.tv_usec / 1000);
}

void print_signal_line(int sig, int line) {
    char thread_name[17] = {};
    prctl(PR_GET_NAME, thread_name, 0, 0, 0);
    SignalLine out;
    out.Text("\33[1;31;49m[<<");
    out.Number(stamp_ms(), 10, 8);
    out.Text(">> ");
    out.Text(kPath);
    out.Text(":signal_handler:");
    out.Number(static_cast<unsigned long>(line), 10, 0);
    out.Text(": error: signal(");
    out.Number(static_cast<unsigned long>(sig), 10, 0);
    out.Text(") thread 0x");
    out.Number(static_cast<unsigned>(pthread_self()), 16, 0);
    out.Text(" (");
    out.Text(thread_name);
    out.Text(")\n\33[0m");
    out.Emit();
}

// Asks the release thread to run and waits for it, at most kReleaseWaitMs.
void run_release() {
    if (g_Request[1] < 0) return;
    char one = 1;
    if (write(g_Request[1], &one, 1) != 1) return;
    struct pollfd p = {g_Released[0], POLLIN, 0};
    while (poll(&p, 1, kReleaseWaitMs) < 0 && errno == EINTR) {
    }
}

void post_poweroff() {
    int id = msgget(g_MainKey, IPC_CREAT | 0660);
    if (id < 0) return;
    __tagMESSAGEType record;
    memset(&record, 0, sizeof record);
    record.mtype = 1;
    record.command = CMD_POWEROFF;
    record.param[0] = SYSTEM_QUIT_REASON_JACKOUT;
    while (msgsnd(id, &record, kMessageWireSize, 0) != 0 && errno == EINTR) {
    }
}

void signal_handler(int sig, siginfo_t*, void*) {
    print_signal_line(sig, __LINE__);
    if (__atomic_exchange_n(&getSysStatus()->powerOff, 1, __ATOMIC_SEQ_CST) == 0) {
        run_release();
        post_poweroff();
    }
    // All signals stay blocked while the handler runs, so this holds the thread for good.
    for (;;) pause();
}

// The release thread: the power-off event and the release take locks and allocate, which a
// signal handler must not.
void* release_main(void*) {
    prctl(PR_SET_NAME, "Signal", 0, 0, 0);
    char one;
    ssize_t n;
    while ((n = read(g_Request[0], &one, 1)) < 0 && errno == EINTR) {
    }
    if (n != 1) return nullptr;
    api_send_msg(MSG_POWEROFF, TYPE_BROADCAST, 0, 0);
    api_poweroff_deinit();
    one = 1;
    ssize_t w = write(g_Released[1], &one, 1);
    (void)w;
    return nullptr;
}

// The release thread takes no asynchronous signal, so the quit signals that main waits for
// never land on it; faults of its own still reach the handler. 0 or an error number.
int start_release_thread() {
    if (pipe2(g_Request, O_CLOEXEC) != 0 || pipe2(g_Released, O_CLOEXEC) != 0) return errno;
    sigset_t all, old;
    sigfillset(&all);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGSYS, SIGABRT, SIGTRAP}) sigdelset(&all, s);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_t thread;
    int rc = pthread_create(&thread, nullptr, release_main, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (rc != 0) return rc;
    pthread_detach(thread);
    return 0;
}
}  // namespace

void install_signal_handler() {
    g_MainKey = CMsgQueue::SystemKey(TASK_KEY_MAIN);
    stamp_ms();   // the clock is set up here, not for the first time inside a handler
    // Without the release thread the handler still posts the power-off, only without the
    // event and the release before it.
    if (int err = start_release_thread()) {
        for (int* fd : {&g_Request[0], &g_Request[1], &g_Released[0], &g_Released[1]}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
        DBG_ERROR(kPath, "release thread not started: %s", strerror(err));
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = signal_handler;
    action.sa_flags = SA_SIGINFO;
    sigfillset(&action.sa_mask);
    for (const int* s = kSignals; *s != -1; ++s) {
        if (sigaction(*s, &action, nullptr) != 0) DBG_ERROR(kPath, "sigaction failed: %s", strerror(errno));
    }
}
