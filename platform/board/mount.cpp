/*
 * Turns a mount call into a recorded shell command line and then answers with success or with the
 * error set by board_mount_fail.
 */
#include "board/mount.h"

#include "board/shell.h"

#include <atomic>
#include <cerrno>
#include <string>

namespace {
std::atomic<int> g_MountError{0};
}

int board_mount(const char* source, const char* target, const char* fstype, unsigned long, const void*) {
    if (!source || !target || !fstype) {
        errno = EFAULT;
        return -1;
    }
    const int saved = errno;
    std::string line = std::string("mount -t ") + fstype + " " + source + " " + target;
    board_system(line.c_str());   // only recorded: the shell carries out no mount
    // Checked after the recording, so a mount made to fail still shows up in the log.
    if (int err = g_MountError.load()) {
        errno = err;
        return -1;
    }
    errno = saved;
    return 0;
}

void board_mount_fail(int err) { g_MountError.store(err); }
