#include "framework/settings/AtomicFile.h"

#include "board/files.h"
#include "board/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::mutex g_WriteMutex;

bool writeAll(int fd, const void* data, size_t len) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}
}  // namespace

int writeFileAtomic(const char* devpath, const void* data, size_t len, mode_t mode) {
    std::lock_guard<std::mutex> lock(g_WriteMutex);
    std::string tmp = std::string(devpath) + ".tmp";
    UniqueFd fd(board_open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (fd.get() < 0) return -1;
    // A temporary file left by an earlier cut keeps its old mode through O_CREAT; a FAT card
    // may refuse the change, which leaves nothing at risk there.
    (void)fchmod(fd.get(), mode);
    bool ok = writeAll(fd.get(), data, len) && fsync(fd.get()) == 0;
    ok = close(fd.release()) == 0 && ok;
    if (!ok || board_rename(tmp.c_str(), devpath) != 0) {
        board_unlink(tmp.c_str());
        return -1;
    }
    return 0;
}
