/*
 * Converts between the host's monotonic clock and virtual time through one shared Anchor. Readings
 * multiply the host time elapsed since the anchor by the scale, and wall time adds an offset to
 * that. Sleeps and deadlines go the other way, through board_host_ns, which divides by the scale.
 * Virtual time counts from the first use of the anchor or the latest board_clock_reset.
 */
#include "board/clock.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace {
constexpr int64_t kNs = 1000000000;

int64_t host_mono_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNs + ts.tv_nsec;
}

int64_t host_wall_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNs + ts.tv_nsec;
}

double scale_from_env() {
    const char* s = getenv("VEXMORA_TIME_SCALE");
    if (!s || !*s) return 1.0;
    char* end = nullptr;
    double k = strtod(s, &end);
    // The whole string must be a finite positive number: "10" is taken, while "10x", "0", "-2" and
    // "inf" fall back to 1.
    return (end && *end == '\0' && std::isfinite(k) && k > 0) ? k : 1.0;
}

// The anchor: host monotonic time at start, the virtual wall time at that instant, and K.
// Read on every clock reading, so it is kept in atomics; a reset replaces all three.
struct Anchor {
    std::atomic<int64_t> host_start;
    std::atomic<int64_t> wall_offset;   // virtual wall = wall_offset + virtual mono
    std::atomic<double> scale;
    Anchor() {
        host_start = host_mono_ns();
        wall_offset = host_wall_ns();
        scale = scale_from_env();
    }
};

Anchor& anchor() {
    // Built on first use and thread-safe, so even another file's static initialiser can read the
    // clock.
    static Anchor a;
    return a;
}

int64_t virtual_mono_ns() {
    Anchor& a = anchor();
    // At scale 10, 1.5 s of host time reads as 15 s.
    return static_cast<int64_t>(static_cast<double>(host_mono_ns() - a.host_start.load()) *
                                a.scale.load());
}

struct timespec to_ts(int64_t ns) {
    struct timespec ts;
    ts.tv_sec = ns / kNs;
    ts.tv_nsec = ns % kNs;
    // Division truncates toward zero, so -1 ns gives 0 s and -1 ns; the borrow turns it into -1 s
    // and 999999999 ns, as a timespec needs.
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += kNs;
        --ts.tv_sec;
    }
    return ts;
}
}  // namespace

int64_t board_mono_ns() { return virtual_mono_ns(); }

void board_wall(struct timespec* ts) { *ts = to_ts(anchor().wall_offset.load() + virtual_mono_ns()); }

time_t board_time(time_t* out) {
    struct timespec ts;
    board_wall(&ts);
    if (out) *out = ts.tv_sec;
    return ts.tv_sec;
}

int board_gettimeofday(struct timeval* tv) {
    struct timespec ts;
    board_wall(&ts);
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
    return 0;
}

int board_clock_gettime(clockid_t id, struct timespec* ts) {
    if (id == CLOCK_REALTIME) {
        board_wall(ts);
        return 0;
    }
    if (id == CLOCK_MONOTONIC || id == CLOCK_MONOTONIC_RAW || id == CLOCK_BOOTTIME) {
        *ts = to_ts(virtual_mono_ns());
        return 0;
    }
    errno = EINVAL;
    return -1;
}

int board_settime(const struct timespec* ts) {
    int64_t want = static_cast<int64_t>(ts->tv_sec) * kNs + ts->tv_nsec;
    // Solves wall = offset + mono for the offset, leaving monotonic time as it was.
    anchor().wall_offset.store(want - virtual_mono_ns());
    return 0;
}

double board_time_scale() { return anchor().scale.load(); }

void board_clock_reset(double scale) {
    Anchor& a = anchor();
    a.scale.store(scale > 0 ? scale : 1.0);
    a.host_start.store(host_mono_ns());
    a.wall_offset.store(host_wall_ns());
}

int64_t board_host_ns(int64_t virtual_ns) {
    if (virtual_ns <= 0) return 0;
    double k = board_time_scale();
    int64_t host = static_cast<int64_t>(std::ceil(static_cast<double>(virtual_ns) / k));
    return host > 0 ? host : 1;
}

int board_poll_ms(int virtual_ms) {
    if (virtual_ms <= 0) return virtual_ms;
    // Rounds up a second time: 5 ms at scale 10 is 500000 ns, which becomes 1 ms. Rounding down
    // would give 0 and turn a polling loop into a busy one.
    return static_cast<int>((board_host_ns(static_cast<int64_t>(virtual_ms) * 1000000) + 999999) / 1000000);
}

void board_sleep_ns(int64_t virtual_ns) {
    int64_t host = board_host_ns(virtual_ns);
    if (host <= 0) return;
    // An absolute end time lets the loop resume after a signal without lengthening the sleep.
    // clock_nanosleep returns the error itself instead of setting errno.
    struct timespec until = to_ts(host_mono_ns() + host);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

std::chrono::steady_clock::time_point board_deadline_ms(int64_t virtual_ms) {
    return std::chrono::steady_clock::now() +
           std::chrono::nanoseconds(board_host_ns(virtual_ms * 1000000));
}

struct timespec board_host_deadline_ms(int64_t virtual_ms) {
    return to_ts(host_mono_ns() + board_host_ns(virtual_ms * 1000000));
}
