/*
 * Carries out file calls on device paths by mapping the path under the sandbox root and handing
 * the result to the libc call. Mapped does the translation for one call, and a path it refuses
 * ends the call before the host's files are touched. The helpers that read, write and copy whole
 * files are built on board_open and so share its flag handling. board_write_file also tells the
 * power, Wi-Fi and backlight code what was written, which is how a write to a plain file gets a
 * driver's effect.
 */
#include "board/files.h"

#include "board/backlight.h"
#include "board/input.h"
#include "board/power.h"
#include "board/root.h"
#include "board/wifi_driver.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
// A mapped path held on the stack for the length of one call.
struct Mapped {
    // Lives inside the object, so it must not be used after the call that made the Mapped returns.
    char path[PATH_MAX];
    bool ok;
    explicit Mapped(const char* devpath) : ok(board_map(devpath, path, sizeof path) == 0) {}
};

// Writing "0" to the power controller's switch-off attribute cuts the supply on the
// board; the timed variant does so three seconds later.
void notice_power_write(const char* path, const void* data, size_t len) {
    // Looks at the first byte alone, so "0" and "0\n" both count, while an empty write does
    // nothing.
    if (len == 0 || static_cast<const char*>(data)[0] != '0') return;
    // Compared with the path as the program gave it, not the mapped one, so another spelling of
    // the same file is not noticed.
    if (strcmp(path, "/sys/rk816/shutdown") == 0) board_power_lost("poweroff");
    else if (strcmp(path, "/sys/rk816/tshutdown") == 0) board_power_lost_after(3000, "poweroff");
}

}  // namespace

int board_open(const char* path, int flags, mode_t mode) {
    Mapped m(path);
    if (!m.ok) return -1;
    // Needs both paths: the device path tells whether this is an input node, the mapped one
    // whether a FIFO lies there. O_CLOEXEC keeps the descriptor out of programs started by exec.
    return ::open(m.path, board_input_open_flags(path, m.path, flags) | O_CLOEXEC, mode);
}

FILE* board_fopen(const char* path, const char* mode) {
    Mapped m(path);
    if (!m.ok) return nullptr;
    std::string md = mode;
    // The 'e' mode is fopen's form of O_CLOEXEC, added once so that streams behave like the
    // descriptors of board_open.
    if (md.find('e') == std::string::npos) md += 'e';
    return ::fopen(m.path, md.c_str());
}

DIR* board_opendir(const char* path) {
    Mapped m(path);
    return m.ok ? ::opendir(m.path) : nullptr;
}

int board_stat(const char* path, struct stat* st) {
    Mapped m(path);
    return m.ok ? ::stat(m.path, st) : -1;
}

int board_lstat(const char* path, struct stat* st) {
    Mapped m(path);
    return m.ok ? ::lstat(m.path, st) : -1;
}

int board_statfs(const char* path, struct statfs* st) {
    Mapped m(path);
    return m.ok ? ::statfs(m.path, st) : -1;
}

int board_access(const char* path, int mode) {
    Mapped m(path);
    return m.ok ? ::access(m.path, mode) : -1;
}

int board_mkdir(const char* path, mode_t mode) {
    Mapped m(path);
    return m.ok ? ::mkdir(m.path, mode) : -1;
}

int board_unlink(const char* path) {
    Mapped m(path);
    return m.ok ? ::unlink(m.path) : -1;
}

int board_rmdir(const char* path) {
    Mapped m(path);
    return m.ok ? ::rmdir(m.path) : -1;
}

int board_remove(const char* path) {
    Mapped m(path);
    return m.ok ? ::remove(m.path) : -1;
}

int board_rename(const char* from, const char* to) {
    // Both paths are mapped before anything is renamed, so a refusal of either leaves the files as
    // they were.
    Mapped a(from), b(to);
    return a.ok && b.ok ? ::rename(a.path, b.path) : -1;
}

int board_truncate(const char* path, off_t size) {
    Mapped m(path);
    return m.ok ? ::truncate(m.path, size) : -1;
}

int board_chmod(const char* path, mode_t mode) {
    Mapped m(path);
    return m.ok ? ::chmod(m.path, mode) : -1;
}

int board_mkfifo(const char* path, mode_t mode) {
    Mapped m(path);
    return m.ok ? ::mkfifo(m.path, mode) : -1;
}

int board_mkdirs(const char* path, mode_t mode) {
    Mapped m(path);
    if (!m.ok) return -1;
    size_t root_len = strlen(board_root());
    // Starts behind the root and its slash, so the root itself is not created. For "/a/b/c" the
    // loop cuts the string at each later slash and makes a, then a/b; the call after the loop
    // makes c.
    for (char* p = m.path + root_len + 1; *p; ++p) {
        if (*p != '/') continue;
        *p = '\0';
        int rc = ::mkdir(m.path, mode);
        *p = '/';
        // An existing parent is fine. If it is a plain file, the mkdir below it fails with
        // ENOTDIR.
        if (rc != 0 && errno != EEXIST) return -1;
    }
    if (::mkdir(m.path, mode) != 0 && errno != EEXIST) return -1;
    struct stat st;
    // EEXIST also comes back when the last name is a file, so success is given only for a folder.
    return ::stat(m.path, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

int board_write_file(const char* path, const void* data, size_t len, bool append) {
    int fd = board_open(path, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0644);
    if (fd < 0) return -1;
    size_t done = 0;
    // write may take fewer bytes than asked, so it is repeated from where it stopped; a signal is
    // no failure.
    while (done < len) {
        ssize_t n = ::write(fd, static_cast<const char*>(data) + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (done != len) return -1;
    // The notices run after the file is complete and closed, so a handler that reads it sees the
    // new content. A short write returns before them.
    notice_power_write(path, data, len);
    board_wifi_driver_notice(path, data, len);
    board_backlight_notice(path, data, len);
    return static_cast<int>(done);
}

int board_read_file(const char* path, char* buf, size_t size) {
    if (size == 0) return -1;
    int fd = board_open(path, O_RDONLY);
    if (fd < 0) return -1;
    size_t done = 0;
    // Keeps one byte for the terminator: a buffer of 64 takes at most 63 bytes, and a longer file
    // is cut there.
    while (done + 1 < size) {
        ssize_t n = ::read(fd, buf + done, size - 1 - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    buf[done] = '\0';
    return static_cast<int>(done);
}

int board_copy_file(const char* from, const char* to) {
    int in = board_open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return -1;
    int out = board_open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        close(in);
        return -1;
    }
    int rc = 0;
    // The kernel copies without the bytes passing through here where it can; a file system
    // that cannot falls back to plain reads and writes from where it stopped.
    bool in_kernel = true;
    static constexpr size_t kChunk = 1 << 20;
    std::vector<char> buf;
    for (;;) {
        ssize_t n;
        if (in_kernel) {
            // Null offsets make the call use and advance both file positions. The fallback can
            // therefore go on after the last chunk copied, without seeking.
            n = copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                in_kernel = false;
                continue;
            }
        } else {
            // Allocated on the first fallback read, so a copy done by the kernel needs no buffer.
            if (buf.empty()) buf.resize(kChunk);
            n = read(in, buf.data(), buf.size());
            if (n > 0) {
                // Writes out all of the chunk before the next read; bytes left over from a short
                // write would otherwise be missing from the copy.
                for (ssize_t done = 0; done < n;) {
                    ssize_t w = write(out, buf.data() + done, static_cast<size_t>(n - done));
                    if (w < 0 && errno == EINTR) continue;
                    if (w <= 0) {
                        rc = -1;
                        break;
                    }
                    done += w;
                }
                if (rc != 0) break;
            }
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) rc = -1;
        if (n <= 0) break;
    }
    close(in);
    // Some file systems report a failed write only at close, so its result counts towards the
    // copy.
    if (close(out) != 0) rc = -1;
    return rc;
}
