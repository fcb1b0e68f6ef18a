// Starting and ending the kit, and its signal handling: SIGINT and SIGTERM reach the input
// thread through a pipe and end the InitGUI thread's loop; SIGSEGV ends the process with a
// non-zero status; SIGPIPE is ignored.

#include "kit/BitmapFont.h"
#include "kit/KitState.h"
#include "kit/ResourceStore.h"
#include "kit/Screen.h"
#include "kit/WindowFactory.h"
#include "minigui/gal.h"
#include "minigui/ial.h"
#include "minigui/minigui.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

// Starts and stops the toolkit under g_StartLock, with g_Started making a second start or stop do
// nothing. InitGUI installs the signal handlers first, then loads the settings, marks the kit as
// running, registers the controls and starts graphics before input; TerminateGUI ends input before
// graphics and puts the old handlers back last. The quit handler only writes a byte to
// g_SignalPipe, and the input thread gets the read end through kit_signal_fd.
int g_SignalPipe[2] = {-1, -1};
struct sigaction g_Saved[4];
const int kSignals[4] = {SIGINT, SIGTERM, SIGSEGV, SIGPIPE};
std::mutex g_StartLock;
bool g_Started = false;

void OnQuitSignal(int sig) {
    int saved = errno;
    unsigned char b = static_cast<unsigned char>(sig);
    // The pipe is non-blocking, so a full pipe drops the byte instead of hanging the interrupted
    // thread. errno is put back because that thread may be about to read it.
    if (g_SignalPipe[1] >= 0) (void)!write(g_SignalPipe[1], &b, 1);
    errno = saved;
}

void OnSegv(int) {
    static const char text[] = "minigui: segmentation fault\n";
    (void)!write(STDERR_FILENO, text, sizeof text - 1);
    // _exit runs no atexit handlers or destructors, which could touch damaged memory. With SIGSEGV
    // as 11 the status is 139.
    _exit(128 + SIGSEGV);
}

void InstallSignals() {
    // The pipe outlives TerminateGUI, so a later start reuses it.
    if (g_SignalPipe[0] < 0 && pipe2(g_SignalPipe, O_CLOEXEC | O_NONBLOCK) < 0)
        g_SignalPipe[0] = g_SignalPipe[1] = -1;
    for (int i = 0; i < 4; ++i) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sigemptyset(&sa.sa_mask);
        if (kSignals[i] == SIGPIPE) {
            sa.sa_handler = SIG_IGN;
        } else if (kSignals[i] == SIGSEGV) {
            sa.sa_handler = OnSegv;
        } else {
            sa.sa_handler = OnQuitSignal;
            sa.sa_flags = SA_RESTART;
        }
        sigaction(kSignals[i], &sa, &g_Saved[i]);
    }
}

void RestoreSignals() {
    for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &g_Saved[i], nullptr);
}

void ClearState() {
    CKitState& kit = CKitState::Get();
    std::lock_guard<std::mutex> held(kit.lock);
    kit.Reset();
    kit.running = false;
}

}  // namespace

int kit_signal_fd(void) { return g_SignalPipe[0]; }

int InitGUI(int, const char*[]) {
    std::lock_guard<std::mutex> held(g_StartLock);
    if (g_Started) return 0;
    InstallSignals();
    ReloadMgEtc();
    {
        CKitState& kit = CKitState::Get();
        std::lock_guard<std::mutex> state(kit.lock);
        // The thread that calls InitGUI becomes the desktop thread: kit_post_quit_to_desktop posts
        // to this queue.
        kit.desktopQueue = kit.CurrentQueue();
        kit.running = true;
    }
    kit_register_controls();
    int rc = mg_InitGAL();
    if (rc < 0) {
        ClearState();
        RestoreSignals();
        return rc;
    }
    if (mg_InitIAL() < 0) {
        mg_TerminateGAL();
        ClearState();
        RestoreSignals();
        return -1;
    }
    // Set only after both layers are up, so a failed InitGUI can be called again.
    g_Started = true;
    return 0;
}

void TerminateGUI(int) {
    std::lock_guard<std::mutex> held(g_StartLock);
    if (!g_Started) return;
    mg_TerminateIAL();
    ClearState();
    CResourceStore::Get().Clear();
    CBitmapFonts::Get().Clear();
    CScreen::Get().SetStateQuery(nullptr);
    CScreen::Get().SetSnapshotHook(nullptr);
    mg_TerminateGAL();
    __mg_shadow_rotate_flags = 0;
    __mg_ial_change_mouse_xy_hook = nullptr;
    RestoreSignals();
    g_Started = false;
}
