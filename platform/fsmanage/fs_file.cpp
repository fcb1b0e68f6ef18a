/*
 * Keeps a table of open files by descriptor and gathers their writes in a per-file memory cache,
 * which goes to disk in pieces. Opening adds an entry and closing removes it; calls in between
 * look the entry up, lock it and work from its own position with pread and pwrite. Reads, seeks
 * and stats flush the cache first, so that the disk holds what was written. Pieces for files on
 * the card are checked against the card's state before they go out. An entry's mutex may be held
 * while taking g_TableMutex, never the other way round.
 */
#include "fsmanage/fs_file.h"

#include "board/files.h"
#include "fsmanage/fs_card.h"
#include "fsmanage/fs_event.h"
#include "fsmanage/fs_storage.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unistd.h>

namespace {
constexpr size_t kPiece = 128 * 1024;
constexpr size_t kMaxCache = 32 * kPiece;
constexpr const char* kCard = "/mnt/sdcard";

// The cache holds the file's bytes from cache_off up to cache_off + cache.size(), and pos is where
// the next read or write happens; the kernel's own file offset is not used.
struct Entry {
    std::mutex mutex;
    int fd = -1;
    std::string path;
    int flags = 0;
    bool writing = false;
    bool recording = false;
    bool direct = false;       // pictures: no cache
    bool released = false;     // the manager was released under the descriptor
    int error = 0;             // a failed write-out sticks, as on a failing card
    bool card_reported = false;   // CARD_BAD or FS_NOSPC already posted for this file
    int64_t pos = 0;
    int64_t cache_off = 0;
    std::vector<char> cache;
};

std::mutex g_TableMutex;
std::map<int, std::shared_ptr<Entry>> g_Table;
std::set<std::string> g_Writers;
// Cached bytes at which a file other than a picture is written out. It is loaded at each write, so
// a new bit rate also reaches files already open.
std::atomic<size_t> g_CacheBytes{kPiece};

std::mutex g_TraceMutex;
std::atomic<bool> g_Trace{false};
std::vector<std::string> g_TraceLines;
std::vector<std::pair<int, int>> g_Bitrates;

void trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* fmt, ...) {
    if (!g_Trace.load()) return;
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lock(g_TraceMutex);
    g_TraceLines.push_back(line);
}

bool on_card(const char* path) {
    size_t n = strlen(kCard);
    // The next character must end the path or the folder name, so "/mnt/sdcard/a" matches and
    // "/mnt/sdcard2" does not.
    return strncmp(path, kCard, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

// The shared pointer keeps the entry alive for the caller even if it leaves the table meanwhile.
std::shared_ptr<Entry> find(int fd) {
    std::lock_guard<std::mutex> lock(g_TableMutex);
    auto it = g_Table.find(fd);
    return it == g_Table.end() ? nullptr : it->second;
}

// Returns 0 or an errno value, not -1. Short writes carry on where they stopped, and a write of
// zero bytes becomes EIO, as retrying it could loop for ever.
int write_all(int fd, const char* data, size_t len, int64_t off) {
    while (len > 0) {
        ssize_t n = pwrite(fd, data, len, off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        data += n;
        len -= static_cast<size_t>(n);
        off += n;
    }
    return 0;
}

// Bytes of all files on the card (only asked while the card has a size of its own).
long long card_used_bytes(const std::string& dir) {
    long long used = 0;
    DIR* d = board_opendir(dir.c_str());
    if (!d) return 0;
    while (struct dirent* de = readdir(d)) {
        if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0) continue;
        std::string p = dir + "/" + de->d_name;
        struct stat st;
        if (board_lstat(p.c_str(), &st) != 0) continue;
        used += S_ISDIR(st.st_mode) ? card_used_bytes(p) : static_cast<long long>(st.st_size);
    }
    closedir(d);
    return used;
}

void report_card(Entry& e, int code) {
    if (e.card_reported) return;
    e.card_reported = true;
    fs_event_post(code, e.path.c_str());
}

// A write-out to the card meets the card as it is now: a card taken out fails with EIO
// (CARD_BAD), a card whose size the bytes would exceed with ENOSPC (FS_NOSPC), each
// reported once per file.
int card_accepts(Entry& e, int64_t off, size_t len) {
    if (!on_card(e.path.c_str())) return 0;
    fs_card_state st;
    if (fs_card_get_state(&st) != 0) return 0;
    if (!st.present || !st.mounted) {
        report_card(e, CARD_BAD);
        return EIO;
    }
    if (st.size_mib <= 0) return 0;
    struct stat fst;
    int64_t size = fstat(e.fd, &fst) == 0 ? fst.st_size : 0;
    // Only growth past the present end counts: with a 1000000-byte file, 131072 bytes at offset
    // 983040 end at 1114112 and grow it by 114112. Overwriting inside the file gives zero or less
    // and skips the walk over the card. Filling the card exactly is accepted.
    int64_t grow = off + static_cast<int64_t>(len) - size;
    if (grow > 0 && card_used_bytes(kCard) + grow > st.size_mib * 1024 * 1024) {
        report_card(e, FS_NOSPC);
        return ENOSPC;
    }
    return 0;
}

// Writes whole pieces out of the cache; with `all`, the last partial piece too.
int write_out(Entry& e, bool all) {
    // After the first failure nothing more is written: the same error answers later flushes,
    // including the one in close_entry.
    if (e.error) return e.error;
    size_t done = 0;
    // With 300000 bytes cached, two pieces of 131072 go out and 37856 bytes stay; with all set,
    // these follow as a third, shorter piece.
    while (e.cache.size() - done >= kPiece || (all && done < e.cache.size())) {
        size_t len = std::min(kPiece, e.cache.size() - done);
        int err = card_accepts(e, e.cache_off + static_cast<int64_t>(done), len);
        if (!err) err = write_all(e.fd, e.cache.data() + done, len, e.cache_off + static_cast<int64_t>(done));
        if (err) {
            e.error = err;
            return err;
        }
        done += len;
    }
    e.cache.erase(e.cache.begin(), e.cache.begin() + static_cast<std::ptrdiff_t>(done));
    e.cache_off += static_cast<int64_t>(done);
    return 0;
}

int64_t file_size(const Entry& e) {
    struct stat st;
    if (fstat(e.fd, &st) != 0) return -1;
    // Cached bytes may lie past the end on disk: 131072 bytes written and 68928 more cached after
    // them give 200000.
    return std::max<int64_t>(st.st_size, e.cache_off + static_cast<int64_t>(e.cache.size()));
}

// A usable entry for the calls below: -1 with errno set otherwise.
int check(const Entry* e) {
    if (!e) {
        errno = EBADF;
        return -1;
    }
    if (e->released) {
        errno = EIO;
        return -1;
    }
    return 0;
}

int open_entry(const char* path, int flags, mode_t mode, bool direct) {
    if (!path || !*path) {
        errno = EINVAL;
        return -1;
    }
    if (on_card(path) && !fs_sdcard_get_mount()) {
        errno = ENODEV;
        return -1;
    }
    auto e = std::make_shared<Entry>();
    e->path = path;
    e->flags = flags;
    e->writing = (flags & O_ACCMODE) != O_RDONLY;
    e->direct = direct;
    // Opening for writing without create or truncate does not count, and is not refused when the
    // path already has a writer.
    bool creating = e->writing && (flags & (O_CREAT | O_TRUNC));
    {
        // The check, the open and the insertion are one step under the lock, so of two threads
        // creating the same path only one gets past the check.
        std::lock_guard<std::mutex> lock(g_TableMutex);
        if (creating && g_Writers.count(path)) {
            errno = EBUSY;
            return -1;
        }
        e->fd = board_open(path, flags, mode);
        if (e->fd < 0) return -1;
        if (e->writing) g_Writers.insert(path);
        g_Table[e->fd] = e;
    }
    // fs_storage_file_created is called first, so it is told about pictures too; they just never
    // count as recordings and post no FILE_NEW or FILE_END.
    if (creating && (flags & O_CREAT)) e->recording = fs_storage_file_created(path) && !direct;
    if (flags & O_APPEND) e->pos = file_size(*e);
    trace("open 0x%x %s", static_cast<unsigned>(flags), path);
    if (e->recording) fs_event_post(FILE_NEW, path);
    return e->fd;
}

ssize_t write_entry(int fd, const void* buf, size_t size) {
    std::shared_ptr<Entry> e = find(fd);
    if (check(e.get()) != 0) return -1;
    std::lock_guard<std::mutex> lock(e->mutex);
    trace("write %zu", size);
    if (!e->writing) {
        errno = EBADF;
        return -1;
    }
    if (size == 0) return 0;
    if (!buf) {
        errno = EFAULT;
        return -1;
    }
    if (e->flags & O_APPEND) {
        if (int err = write_out(*e, true)) return errno = err, -1;
        e->pos = file_size(*e);
    }
    // The cache can hold only one unbroken range, so a write that does not continue it flushes the
    // old bytes and starts again at pos.
    if (e->cache.empty() || e->pos != e->cache_off + static_cast<int64_t>(e->cache.size())) {
        if (int err = write_out(*e, true)) return errno = err, -1;
        e->cache_off = e->pos;
    }
    const char* data = static_cast<const char*>(buf);
    e->cache.insert(e->cache.end(), data, data + size);
    e->pos += static_cast<int64_t>(size);
    // With a threshold of 131072, two writes of 100000 bytes reach 200000: one piece goes out and
    // 68928 bytes wait, now starting at offset 131072. For pictures the threshold is 0, so every
    // write goes out whole.
    size_t threshold = e->direct ? 0 : g_CacheBytes.load();
    if (e->cache.size() >= threshold) {
        if (int err = write_out(*e, e->direct)) return errno = err, -1;
    }
    return static_cast<ssize_t>(size);
}

int close_entry(int fd) {
    std::shared_ptr<Entry> e;
    {
        std::lock_guard<std::mutex> lock(g_TableMutex);
        auto it = g_Table.find(fd);
        if (it == g_Table.end()) {
            errno = EBADF;
            return -1;
        }
        e = it->second;
        // Removed before the descriptor is closed: the kernel may hand the number out again at
        // once, and erasing later could remove the new file's entry.
        g_Table.erase(it);
    }
    std::lock_guard<std::mutex> lock(e->mutex);
    trace("close");
    int err = e->released ? 0 : write_out(*e, true);
    int64_t size = file_size(*e);
    if (close(e->fd) != 0 && !err) err = errno;
    // A released entry was already reported by fs_file_release_all, and its path in g_Writers may
    // by now belong to a newer open.
    if (e->writing && !e->released) {
        {
            std::lock_guard<std::mutex> tl(g_TableMutex);
            g_Writers.erase(e->path);
        }
        fs_storage_file_closed(e->path.c_str(), size < 0 ? 0 : size);
        if (e->recording) fs_event_post(FILE_END, e->path.c_str());
    }
    if (err) {
        errno = err;
        return -1;
    }
    return 0;
}
}  // namespace

int fs_manage_open(const char* path, int flags, mode_t mode) { return open_entry(path, flags, mode, false); }

ssize_t fs_manage_write(int fd, const void* buf, size_t size) { return write_entry(fd, buf, size); }

ssize_t fs_manage_read(int fd, void* buf, size_t size) {
    std::shared_ptr<Entry> e = find(fd);
    if (check(e.get()) != 0) return -1;
    std::lock_guard<std::mutex> lock(e->mutex);
    trace("read %zu", size);
    // The flush leaves the cache empty, so pread sees the bytes written so far and the next write
    // starts a new cache at the moved pos.
    if (int err = write_out(*e, true)) return errno = err, -1;
    ssize_t n;
    do {
        n = pread(e->fd, buf, size, e->pos);
    } while (n < 0 && errno == EINTR);
    if (n > 0) e->pos += n;
    return n;
}

int64_t fs_manage_lseek(int fd, int64_t offset, int whence) {
    std::shared_ptr<Entry> e = find(fd);
    if (check(e.get()) != 0) return -1;
    std::lock_guard<std::mutex> lock(e->mutex);
    trace("lseek %lld %d", static_cast<long long>(offset), whence);
    if (int err = write_out(*e, true)) return errno = err, -1;
    int64_t base;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = e->pos; break;
    case SEEK_END: base = file_size(*e); break;
    default: errno = EINVAL; return -1;
    }
    // From a base of 100, an offset of -100 gives 0 and -101 is refused; positions past the end
    // are allowed.
    if (base < 0 || (offset < 0 && -offset > base)) {
        errno = EINVAL;
        return -1;
    }
    e->pos = base + offset;
    return e->pos;
}

int fs_manage_fstat(int fd, struct stat* st) {
    std::shared_ptr<Entry> e = find(fd);
    if (check(e.get()) != 0) return -1;
    if (!st) {
        errno = EFAULT;
        return -1;
    }
    std::lock_guard<std::mutex> lock(e->mutex);
    trace("fstat");
    if (int err = write_out(*e, true)) return errno = err, -1;
    return fstat(e->fd, st);
}

int fs_manage_close(int fd) { return close_entry(fd); }

int fs_manage_writetrail(int fd) {
    std::shared_ptr<Entry> e = find(fd);
    if (check(e.get()) != 0) return -1;
    std::lock_guard<std::mutex> lock(e->mutex);
    if (int err = write_out(*e, true)) return errno = err, -1;
    return 0;
}

int64_t fs_manage_get_tailoff(int fd) {
    std::shared_ptr<Entry> e = find(fd);
    if (check(e.get()) != 0) return -1;
    std::lock_guard<std::mutex> lock(e->mutex);
    return file_size(*e);
}

int fs_picture_open(const char* path, int flags, mode_t mode) { return open_entry(path, flags, mode, true); }

ssize_t fs_picture_write(int fd, const void* data, size_t size) { return write_entry(fd, data, size); }

int fs_picture_close(int fd) { return close_entry(fd); }

ssize_t fs_picture_mjpg_write(const char* path, const void* data, size_t size) {
    int fd = fs_picture_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return -1;
    ssize_t n = fs_picture_write(fd, data, size);
    // Closing may change errno, so the write's value is put back. A close that fails after a good
    // write turns the result into -1 and keeps its own errno.
    int saved = errno;
    if (fs_picture_close(fd) != 0 && n >= 0) return -1;
    errno = saved;
    return n;
}

int fs_cache_set_bitrate(int current, int original) {
    {
        std::lock_guard<std::mutex> lock(g_TraceMutex);
        g_Bitrates.emplace_back(current, original);
    }
    size_t per_second = current > 0 ? static_cast<size_t>(current) / 8 : 0;
    // Rounds one second of data up to whole pieces, kept between 1 and 32: 8000000 bits are
    // 1000000 bytes, which gives 8 pieces or 1048576 bytes. A rate of zero or less gives one
    // piece.
    size_t pieces = (per_second + kPiece - 1) / kPiece;
    g_CacheBytes.store(std::min(kMaxCache, std::max<size_t>(1, pieces) * kPiece));
    return 0;
}

void fs_file_release_all() {
    std::vector<std::shared_ptr<Entry>> open;
    {
        // The entries are copied here and locked only after g_TableMutex is let go, because
        // close_entry takes the two in the opposite order and the threads could deadlock.
        std::lock_guard<std::mutex> lock(g_TableMutex);
        for (auto& kv : g_Table) open.push_back(kv.second);
        g_Writers.clear();
    }
    for (auto& e : open) {
        std::lock_guard<std::mutex> lock(e->mutex);
        if (e->released) continue;
        write_out(*e, true);
        if (e->writing) fsync(e->fd);
        e->released = true;
        if (e->writing) {
            int64_t size = file_size(*e);
            fs_storage_file_closed(e->path.c_str(), size < 0 ? 0 : size);
        }
        if (e->recording) fs_event_post(FILE_END, e->path.c_str());
    }
}

void fs_manage_trace(bool on) {
    g_Trace.store(on);
    if (!on) {
        // Lines not yet taken are lost when tracing stops, so callers take them first.
        std::lock_guard<std::mutex> lock(g_TraceMutex);
        g_TraceLines.clear();
    }
}

std::vector<std::string> fs_manage_trace_take() {
    std::lock_guard<std::mutex> lock(g_TraceMutex);
    std::vector<std::string> out;
    out.swap(g_TraceLines);
    return out;
}

std::vector<std::pair<int, int>> fs_cache_bitrate_take() {
    std::lock_guard<std::mutex> lock(g_TraceMutex);
    std::vector<std::pair<int, int>> out;
    out.swap(g_Bitrates);
    return out;
}
