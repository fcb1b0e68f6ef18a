#include "board/devreq.h"

#include "board/clock.h"
#include "board/files.h"
#include "board/input.h"
#include "board/root.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/rtc.h>
#include <linux/watchdog.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
struct Device {
    std::string path;
    bool prefix;
    board_ioctl_fn fn;
};

std::mutex g_DevMutex;

std::vector<Device>& devices();

// ---- RTC: a text file of local time "YYYY-MM-DD HH:MM:SS", the time of its last write.

// Whole seconds of the clock seam since the file was last written (by the program, its
// shell's hwclock or the board simulator): the host's time since then, at the seam's scale.
time_t rtc_seconds_since_write(const char* devpath) {
    struct stat st;
    if (board_stat(devpath, &st) != 0) return 0;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const double host = static_cast<double>(now.tv_sec - st.st_mtim.tv_sec) +
                        static_cast<double>(now.tv_nsec - st.st_mtim.tv_nsec) / 1e9;
    return host > 0 ? static_cast<time_t>(host * board_time_scale()) : 0;
}

// The time written, run on by the seconds since: a clock runs between its settings.
bool rtc_read_running(const char* devpath, struct tm* tm) {
    char text[64] = "";
    if (board_read_file(devpath, text, sizeof text) <= 0 ||
        sscanf(text, "%d-%d-%d %d:%d:%d", &tm->tm_year, &tm->tm_mon, &tm->tm_mday, &tm->tm_hour,
               &tm->tm_min, &tm->tm_sec) != 6)
        return false;
    tm->tm_year -= 1900;
    tm->tm_mon -= 1;
    // The fields are a calendar reading: stepped in UTC, so no time zone shifts them.
    const time_t t = timegm(tm) + rtc_seconds_since_write(devpath);
    gmtime_r(&t, tm);
    return true;
}

int rtc_ioctl(int fd, const char* devpath, unsigned long request, void* arg) {
    (void)fd;
    auto* t = static_cast<struct rtc_time*>(arg);
    if (request == RTC_RD_TIME) {
        struct tm tm = {};
        if (!rtc_read_running(devpath, &tm)) {
            time_t now = board_time(nullptr);   // an RTC never written keeps running time
            localtime_r(&now, &tm);
        }
        memset(t, 0, sizeof *t);
        t->tm_sec = tm.tm_sec;
        t->tm_min = tm.tm_min;
        t->tm_hour = tm.tm_hour;
        t->tm_mday = tm.tm_mday;
        t->tm_mon = tm.tm_mon;
        t->tm_year = tm.tm_year;
        return 0;
    }
    if (request == RTC_SET_TIME) {
        char text[64];
        int n = snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d\n", t->tm_year + 1900,
                         t->tm_mon + 1, t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec);
        return board_write_file(devpath, text, static_cast<size_t>(n), false) < 0 ? -1 : 0;
    }
    errno = ENOTTY;
    return -1;
}

// ---- Watchdog: never the host's; its state is written to run/watchdog for the tests and
// the board simulator to read.
std::atomic<int> g_WdTimeout{0};
std::atomic<long> g_WdKicks{0};

void watchdog_write_state() {
    char text[128];
    int n = snprintf(text, sizeof text, "timeout=%d\nkicks=%ld\nlast_ms=%lld\n", g_WdTimeout.load(),
                     g_WdKicks.load(), static_cast<long long>(board_mono_ms()));
    board_write_file("/run/watchdog", text, static_cast<size_t>(n), false);
}

int watchdog_ioctl(int, const char*, unsigned long request, void* arg) {
    switch (request) {
    case WDIOC_SETTIMEOUT:
        g_WdTimeout = *static_cast<int*>(arg);
        watchdog_write_state();
        return 0;
    case WDIOC_GETTIMEOUT:
        *static_cast<int*>(arg) = g_WdTimeout.load();
        return 0;
    case WDIOC_KEEPALIVE:
        ++g_WdKicks;
        watchdog_write_state();
        return 0;
    default:
        errno = ENOTTY;
        return -1;
    }
}

// ---- NAND vendor storage: {u32 tag, u16 id, u16 len, u8 data[]}; one file per item.
constexpr unsigned long kVendorRead = 0x40047601;
constexpr unsigned long kVendorWrite = 0x40047602;
constexpr size_t kVendorMax = 3048;

int vendor_ioctl(int, const char*, unsigned long request, void* arg) {
    auto* req = static_cast<uint8_t*>(arg);
    uint16_t id, len;
    memcpy(&id, req + 4, 2);
    memcpy(&len, req + 6, 2);
    if (len > kVendorMax) len = kVendorMax;
    char item[64];
    snprintf(item, sizeof item, "/dev/vendor_storage.d/item%u.bin", id);
    if (request == kVendorRead) {
        int fd = board_open(item, O_RDONLY);
        uint16_t got = 0;
        if (fd >= 0) {
            ssize_t n = pread(fd, req + 8, len, 0);
            close(fd);
            if (n < 0) return -1;
            got = static_cast<uint16_t>(n);
        }
        memcpy(req + 6, &got, 2);
        return 0;
    }
    if (request == kVendorWrite) {
        board_mkdirs("/dev/vendor_storage.d", 0755);
        return board_write_file(item, req + 8, len, false) < 0 ? -1 : 0;
    }
    errno = ENOTTY;
    return -1;
}

// ---- G-sensor: 6-byte records {int16 x, y, z}; at the end of a file the last record holds.
constexpr unsigned long kGsensorRead = 0x80064201;

int gsensor_ioctl(int fd, const char*, unsigned long request, void* arg) {
    if (request != kGsensorRead) {
        errno = ENOTTY;
        return -1;
    }
    ssize_t n = read(fd, arg, 6);
    if (n == 6) return 0;
    struct stat st;
    memset(arg, 0, 6);
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 6)
        return pread(fd, arg, 6, (st.st_size / 6 - 1) * 6) == 6 ? 0 : -1;
    return 0;
}

std::vector<Device>& devices() {
    static std::vector<Device> list = {
        {"/dev/rtc0", false, rtc_ioctl},
        {"/dev/rtc", false, rtc_ioctl},
        {"/dev/watchdog", false, watchdog_ioctl},
        {"/dev/vendor_storage", false, vendor_ioctl},
        {"/dev/bma250", false, gsensor_ioctl},
        {"/dev/input/event", true, board_input_ioctl},
    };
    return list;
}
}  // namespace

void board_register_device(const char* devpath, board_ioctl_fn fn) {
    std::string p = devpath;
    bool prefix = !p.empty() && p.back() == '*';
    if (prefix) p.pop_back();
    std::lock_guard<std::mutex> lock(g_DevMutex);
    devices().push_back({p, prefix, fn});
}

int board_fd_devpath(int fd, char* out, size_t size) {
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0) return -1;
    target[n] = '\0';
    const char* root = board_root();
    size_t root_len = strlen(root);
    if (root_len == 0 || strncmp(target, root, root_len) != 0 || target[root_len] != '/') return -1;
    if (snprintf(out, size, "%s", target + root_len) >= static_cast<int>(size)) return -1;
    return 0;
}

int board_ioctl(int fd, unsigned long request, void* arg) {
    char devpath[PATH_MAX];
    if (board_fd_devpath(fd, devpath, sizeof devpath) != 0) {
        errno = ENOTTY;
        return -1;
    }
    board_ioctl_fn fn = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_DevMutex);
        // Later registrations win, so a stand-in may take over a built-in device.
        for (auto it = devices().rbegin(); it != devices().rend(); ++it) {
            bool match = it->prefix ? strncmp(devpath, it->path.c_str(), it->path.size()) == 0
                                    : it->path == devpath;
            if (match) {
                fn = it->fn;
                break;
            }
        }
    }
    if (!fn) {
        errno = ENOTTY;
        return -1;
    }
    return fn(fd, devpath, request, arg);
}
