/*
 * Holds the one folder that device paths are mapped into, and does the mapping. Both ways of
 * setting the root go through check_and_set, which stores a resolved path in g_Root under
 * g_RootMutex. board_map rejects bad paths before it looks at the root, then puts the root in
 * front of the device path; board_path wraps it.
 */
#include "board/root.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

namespace {
std::mutex g_RootMutex;
char g_Root[PATH_MAX] = "";
bool g_Tried = false;

// Nothing shared is touched until the checks have passed, so a refused folder leaves the earlier
// root in use.
int check_and_set(const char* dir, const char* what) {
    if (!dir || !*dir) {
        fprintf(stderr, "vexmora: %s is not set; refusing to run on the host's own files\n", what);
        return -1;
    }
    if (dir[0] != '/') {
        fprintf(stderr, "vexmora: %s must be an absolute path, not \"%s\"\n", what, dir);
        return -1;
    }
    char real[PATH_MAX];
    if (!realpath(dir, real)) {
        fprintf(stderr, "vexmora: %s \"%s\" is missing: %s\n", what, dir, strerror(errno));
        return -1;
    }
    struct stat st;
    if (stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "vexmora: %s \"%s\" is not a folder\n", what, dir);
        return -1;
    }
    // Compared after realpath, so that a link to / or a spelling such as "/tmp/.." is caught too.
    if (strcmp(real, "/") == 0) {
        fprintf(stderr, "vexmora: %s resolves to /; the host's /sys and /dev are not the board's\n", what);
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_RootMutex);
    snprintf(g_Root, sizeof g_Root, "%s", real);
    g_Tried = true;
    return 0;
}

// A path climbs when one of its components is "..".
bool climbs(const char* path) {
    for (const char* p = path; *p;) {
        while (*p == '/') ++p;
        const char* end = strchrnul(p, '/');
        // Only a whole component counts: "/a/../b" climbs, while "/a/..b" does not, its component
        // being three characters long.
        if (end - p == 2 && p[0] == '.' && p[1] == '.') return true;
        p = end;
    }
    return false;
}
}  // namespace

int board_root_init() { return check_and_set(getenv("VEXMORA_ROOT"), "VEXMORA_ROOT"); }

int board_set_root(const char* dir) { return check_and_set(dir, "the sandbox root"); }

const char* board_root() {
    std::lock_guard<std::mutex> lock(g_RootMutex);
    return g_Root;
}

int board_map(const char* devpath, char* out, size_t size) {
    if (!devpath || devpath[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    if (climbs(devpath)) {
        errno = EACCES;
        return -1;
    }
    bool need_init;
    {
        std::lock_guard<std::mutex> lock(g_RootMutex);
        // The first mapping claims the attempt under the lock, so a failed start is not tried
        // again by each later call. The lock is released before board_root_init, because
        // check_and_set takes the same mutex and would deadlock.
        need_init = !g_Root[0] && !g_Tried;
        g_Tried = true;
    }
    if (need_init && getenv("VEXMORA_ROOT")) board_root_init();
    std::lock_guard<std::mutex> lock(g_RootMutex);
    if (!g_Root[0]) {
        errno = ENOENT;
        return -1;
    }
    int n = snprintf(out, size, "%s%s", g_Root, devpath);
    // snprintf's count leaves out the closing zero, so n equal to size is already cut short: 16
    // bytes hold 15 characters.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

std::string board_path(const char* devpath) {
    char buf[PATH_MAX];
    if (board_map(devpath, buf, sizeof buf) != 0) return std::string();
    return buf;
}

bool board_name_ok(const char* name) {
    if (!name || !*name) return false;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
    return strchr(name, '/') == nullptr;
}
