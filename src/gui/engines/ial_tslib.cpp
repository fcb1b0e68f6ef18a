/*
 * Serves the touch panel to the kit as a one-button mouse. wait_event watches the panel's
 * descriptor, mouse_update reads one sample under the handle lock, and the two getters return what
 * it stored. The handle pointer is published at start and withdrawn at the end, both under that
 * lock, and a calibration can take over the reading through TSLibClaim. The environment variables
 * must be set before ts_open and ts_config, which look them up.
 */
#include "gui/engines/ial_tslib.h"

#include "board/root.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <tslib.h>

namespace {

std::mutex g_HandleLock;
std::atomic<struct tsdev*> ts{nullptr};
std::atomic<bool> g_Claimed{false};

// Only the input thread touches these.
int mousex = 0;
int mousey = 0;
int button = 0;

// The first read after a load empties the terminal; with a non-blocking descriptor it
// returns at once.
void PrimeLocked(struct tsdev* dev) {
    // The caller must hold the handle lock, since this reads from the shared handle.
    struct ts_sample discard;
    ts_read(dev, &discard, 1);
}

void MakeNonBlocking(struct tsdev* dev) {
    int fd = ts_fd(dev);
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int mouse_update(void) {
    struct tsdev* dev = ts.load();
    // Returning 0 leaves position and button as they were while a calibration has the panel.
    if (!dev || g_Claimed.load()) return 0;
    struct ts_sample sample;
    int n;
    {
        CTsDevLock held;
        n = ts_read(dev, &sample, 1);
    }
    if (n <= 0) return 0;
    // A release keeps the last touched point, so the button goes up where the finger left rather
    // than at the release sample's coordinates.
    if (sample.pressure > 0) {
        mousex = sample.x;
        mousey = sample.y;
    }
    button = sample.pressure > 0 ? IAL_MOUSE_LEFTBUTTON : 0;
    return 1;
}

void mouse_getxy(int* x, int* y) {
    *x = mousex;
    *y = mousey;
}

int mouse_getbutton(void) { return button; }

int wait_event(int which, int maxfd, fd_set* in, fd_set* out, fd_set* except, struct timeval* timeout) {
    fd_set own;
    if (!in) {
        FD_ZERO(&own);
        in = &own;
    }
    struct tsdev* dev = ts.load();
    // Without a handle the descriptor is -1 and the call still waits for the caller's descriptors
    // or the timeout.
    int fd = dev ? ts_fd(dev) : -1;
    // A panel at its end (a regular file, a terminal whose holder has gone) is left out of
    // the wait: it would be ready for ever with nothing to read.
    bool watch = (which & IAL_MOUSEEVENT) && fd >= 0 && !g_Claimed.load() && !IAL_DeviceEnded(fd);
    if (watch) FD_SET(fd, in);
    (void)maxfd;   // the whole descriptor range is waited on
    int n = select(FD_SETSIZE, in, out, except, timeout);
    if (n < 0) return -1;
    if (n == 0) return 0;
    if (watch && fd > 0 && FD_ISSET(fd, in)) {
        // The kit did not put this descriptor in, so it is removed before returning.
        FD_CLR(fd, in);
        return IAL_MOUSEEVENT;
    }
    return 0;
}

}  // namespace

int TSLibSetEnvironment(void) {
    std::string conf = board_path("/etc/ts.conf");
    if (conf.empty()) return -1;
    setenv("TSLIB_CONFFILE", conf.c_str(), 1);
    setenv("TSLIB_PLUGINDIR", TSLIB_PLUGIN_DIR, 1);
    return TSLibSetCalibFile("/tmp/pointercal");
}

int TSLibSetCalibFile(const char* devpath) {
    std::string host = devpath ? board_path(devpath) : std::string();
    if (host.empty()) return -1;
    return setenv("TSLIB_CALIBFILE", host.c_str(), 1);
}

CTsDevLock::CTsDevLock() { g_HandleLock.lock(); }
CTsDevLock::~CTsDevLock() { g_HandleLock.unlock(); }

BOOL InitTSLibInput(INPUT* input, const char* mdev, const char*) {
    const char* env = getenv("TSLIB_TSDEVICE");
    // A nonempty TSLIB_TSDEVICE wins over the configured device; with neither, the engine does not
    // start.
    const char* device = env && *env ? env : (mdev && *mdev ? mdev : nullptr);
    if (!device) return FALSE;
    // The device name is the board's; a name that would leave the sandbox opens nothing.
    char host[PATH_MAX];
    if (board_map(device, host, sizeof host) < 0) return FALSE;
    struct tsdev* dev = ts_open(host, 0);
    if (!dev) return FALSE;
    CTsDevLock held;
    if (ts_config(dev)) {
        ts_close(dev);
        return FALSE;
    }
    // This must precede the first read, which would otherwise wait for a touch with the lock held.
    MakeNonBlocking(dev);
    PrimeLocked(dev);
    mousex = mousey = button = 0;
    g_Claimed.store(false);
    // The handle becomes visible once it is configured and primed, so GetTsDev never returns a
    // half-prepared one.
    ts.store(dev);
    input->update_mouse = mouse_update;
    input->get_mouse_xy = mouse_getxy;
    input->set_mouse_xy = nullptr;
    input->get_mouse_button = mouse_getbutton;
    input->set_mouse_range = nullptr;
    input->wait_event = wait_event;
    return TRUE;
}

void TermTSLibInput(void) {
    CTsDevLock held;
    // The pointer is cleared before closing and under the lock, so a reader that compares its
    // handle afterwards gets a mismatch.
    struct tsdev* dev = ts.exchange(nullptr);
    if (dev) ts_close(dev);
    g_Claimed.store(false);
}

struct tsdev* GetTsDev(void) { return ts.load(); }

void TSLibClaim(bool claimed) { g_Claimed.store(claimed); }

int TSLibReadRaw(struct tsdev* dev, struct ts_sample* sample) {
    CTsDevLock held;
    // The comparison is made under the lock, so the engine cannot close the handle between this
    // test and the read.
    if (!dev || dev != ts.load()) {
        errno = ENODEV;
        return -1;
    }
    return ts_read_raw(dev, sample, 1);
}

int TSLibReload(struct tsdev* dev) {
    CTsDevLock held;
    // The tests run left to right: a null or outdated handle is never passed to ts_reconfig.
    if (!dev || dev != ts.load() || ts_reconfig(dev) != 0) return -1;
    PrimeLocked(dev);
    return 0;
}
