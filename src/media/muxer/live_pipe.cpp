#include "media/muxer/live_pipe.h"

#include "board/clock.h"
#include "board/files.h"
#include "board/unique_fd.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A full FIFO is polled for room this long at a time, so that a stopped job is noticed.
constexpr int64_t kWaitStepNs = 50 * 1000000LL;

int wait_step_ms() { return static_cast<int>((board_host_ns(kWaitStepNs) + 999999) / 1000000); }

// Only a FIFO owned by this process's user is ours: whatever else sits at the path was put
// there by someone else.
bool is_own_fifo(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if (!S_ISFIFO(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    if (st.st_uid != geteuid()) {
        errno = EPERM;
        return false;
    }
    return true;
}
}  // namespace

int OpenPipe(const char* path) {
    if (!path) return -1;
    struct stat st;
    // lstat: a dangling link counts as present and is refused by the open below.
    if (board_lstat(path, &st) != 0) {
        if (errno != ENOENT || board_mkfifo(path, 0660) != 0) {
            printf("mkfifo %s failed, errno: %d\n", path, errno);
            return -1;
        }
    }
    UniqueFd fd(board_open(path, O_RDWR | O_NONBLOCK | O_NOFOLLOW));
    if (!fd.valid() || !is_own_fifo(fd.get())) {
        printf("open %s fail, errno: %d\n", path, errno);
        return -1;
    }
    return fd.release();
}

void ClosePipe(int& fd) {
    if (fd >= 0 && close(fd) != 0) fprintf(stderr, "close fd <%d> failed, errno: %d\n", fd, errno);
    fd = -1;
}

int pipe_write(int fd, const void* buf, size_t size, const std::function<bool()>& cancelled) {
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, p + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) break;
        // The reader lags: wait for room, but not past the end of the job.
        while (!cancelled()) {
            struct pollfd pfd = {fd, POLLOUT, 0};
            int r = poll(&pfd, 1, wait_step_ms());
            if (r > 0 || (r < 0 && errno != EINTR)) break;
        }
        if (cancelled()) break;
    }
    if (done == size) return 0;
    printf("write pipe failed, expectly write %u bytes, really write %u bytes\n", static_cast<unsigned>(size),
           static_cast<unsigned>(done));
    return -1;
}
