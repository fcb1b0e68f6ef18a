// touch-panel: holds a simulated touch panel for a sandbox root while it runs.
//   touch-panel --root DIR [--factory]
// The panel's pty stands at DIR/dev/input/ts0; each line written to the FIFO DIR/run/touch
// becomes touches: "tap X Y" (a screen point), "press X Y", "release", "raw X Y P". A bad
// line gets an error line and writes nothing. --factory first stores this panel's own
// calibration in the root's NAND settings record, as the factory does, so that taps land
// where they are aimed. SIGTERM or SIGINT end it; the regular file comes back at ts0.

#include "touch_panel.h"

#include "board/root.h"
#include "framework/settings/NandConfig.h"
#include "framework/settings/SysParam.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_Stop = 0;

void OnStop(int) { g_Stop = 1; }

int Usage() {
    fprintf(stderr, "usage: touch-panel --root DIR [--factory]\n");
    return 2;
}

bool StoreFactoryCalibration(const std::string& root) {
    if (board_set_root(root.c_str()) < 0) return false;
    loadNandConfig();
    memcpy(getNandConfig()->ts, kTouchPanelCalibration, sizeof kTouchPanelCalibration);
    saveNandConfig();
    return true;
}

// A FIFO of our own at run/touch, opened read-write so that it never reports an end when a
// writer goes.
int OpenCommands(const std::string& root, std::string* path) {
    mkdir((root + "/run").c_str(), 0755);
    *path = root + "/run/touch";
    struct stat st;
    if (lstat(path->c_str(), &st) == 0 && !S_ISFIFO(st.st_mode)) unlink(path->c_str());
    if (mkfifo(path->c_str(), 0600) < 0 && errno != EEXIST) return -1;
    return open(path->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

void RunLines(CTouchPanel& panel, std::string* pending, const char* data, size_t n) {
    pending->append(data, n);
    size_t eol;
    while ((eol = pending->find('\n')) != std::string::npos) {
        std::string line = pending->substr(0, eol);
        pending->erase(0, eol + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        std::string error;
        if (!panel.Command(line, &error) && !error.empty()) fprintf(stderr, "%s\n", error.c_str());
    }
    if (pending->size() > 4096) pending->clear();   // no line is that long
}

}  // namespace

int main(int argc, char** argv) {
    std::string root;
    bool factory = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--root") == 0 && i + 1 < argc) root = argv[++i];
        else if (strcmp(argv[i], "--factory") == 0) factory = true;
        else return Usage();
    }
    if (root.empty()) return Usage();
    if (board_set_root(root.c_str()) < 0) return 1;
    root = board_root();
    if (factory && !StoreFactoryCalibration(root)) {
        fprintf(stderr, "touch-panel: cannot store the calibration\n");
        return 1;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnStop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    CTouchPanel panel;
    if (!panel.Attach(root)) return 1;
    std::string fifo;
    int commands = OpenCommands(root, &fifo);
    if (commands < 0) {
        fprintf(stderr, "touch-panel: cannot make %s: %s\n", fifo.c_str(), strerror(errno));
        return 1;
    }
    printf("touch-panel: panel %s at %s/dev/input/ts0; write lines to %s\n", panel.SlavePath().c_str(),
           root.c_str(), fifo.c_str());
    fflush(stdout);

    std::string pending;
    while (!g_Stop) {
        struct pollfd p = {commands, POLLIN, 0};
        int n = poll(&p, 1, 200);
        if (n <= 0) continue;
        char buf[512];
        ssize_t got;
        while ((got = read(commands, buf, sizeof buf)) > 0) RunLines(panel, &pending, buf, static_cast<size_t>(got));
    }
    close(commands);
    unlink(fifo.c_str());
    panel.Detach();
    return 0;
}
