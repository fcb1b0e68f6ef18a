/*
 * Implements a select() that also understands device nodes with a registered wait handler.
 * board_select sorts its descriptors into such nodes, whose handler is asked for their state, and
 * ordinary ones, which go to poll. A waiting thread lists its own event descriptor in g_Waiters,
 * and board_device_notify writes to the listed ones so that the waits ask the handlers again.
 * Handlers are looked up once at the start of a wait, so one registered later has no effect on a
 * wait in progress.
 */
#include "board/devwait.h"

#include "board/clock.h"
#include "board/device_table.h"
#include "board/devreq.h"
#include "board/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace {

DeviceTable<board_wait_fn>& wait_handlers() {
    static DeviceTable<board_wait_fn> table;
    return table;
}

// Every thread waiting in board_select has an event descriptor here, which a notification
// makes readable. It is registered before the nodes are looked at, so a change between the
// look and the wait still ends the wait.
std::mutex g_WaitMutex;
std::vector<int> g_Waiters;

// One descriptor per thread, made at its first wait and reused by later ones. It has to be
// non-blocking: drain reads until the counter is zero and would hang there otherwise.
int thread_wake_fd() {
    thread_local UniqueFd wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    return wake.get();
}

void drain(int fd) {
    uint64_t count;
    while (read(fd, &count, sizeof count) > 0) {
    }
}

class WaiterRegistration {
public:
    explicit WaiterRegistration(int fd) : m_Fd(fd) {
        std::lock_guard<std::mutex> lock(g_WaitMutex);
        g_Waiters.push_back(fd);
    }
    ~WaiterRegistration() {
        std::lock_guard<std::mutex> lock(g_WaitMutex);
        // Takes out a single entry, so the list holds a descriptor as often as it has live
        // registrations.
        g_Waiters.erase(std::find(g_Waiters.begin(), g_Waiters.end(), m_Fd));
    }
    WaiterRegistration(const WaiterRegistration&) = delete;
    WaiterRegistration& operator=(const WaiterRegistration&) = delete;

private:
    int m_Fd;
};

struct Watched {
    int fd;
    int wanted;             // BOARD_WAIT_* asked for
    board_wait_fn node;     // null for an ordinary descriptor
    char devpath[PATH_MAX];
    int ready = 0;
};

bool in(const fd_set* set, int fd) { return set && FD_ISSET(fd, set); }

int ready_from_poll(short revents, int wanted) {
    int ready = 0;
    // A hang-up or an error counts as readable because a read would then return at once instead of
    // blocking.
    if (revents & (POLLIN | POLLHUP | POLLERR)) ready |= BOARD_WAIT_READ;
    if (revents & (POLLOUT | POLLERR)) ready |= BOARD_WAIT_WRITE;
    if (revents & POLLPRI) ready |= BOARD_WAIT_EXCEPT;
    return ready & wanted;
}

short poll_events(int wanted) {
    short events = 0;
    if (wanted & BOARD_WAIT_READ) events |= POLLIN;
    if (wanted & BOARD_WAIT_WRITE) events |= POLLOUT;
    if (wanted & BOARD_WAIT_EXCEPT) events |= POLLPRI;
    return events;
}

int count_bits(int mask) { return __builtin_popcount(static_cast<unsigned>(mask)); }

// Milliseconds of host time left until the deadline, for poll: -1 without one.
int poll_timeout_ms(bool has_deadline, int64_t deadline_ns) {
    if (!has_deadline) return -1;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t left = deadline_ns - (int64_t(now.tv_sec) * 1000000000 + now.tv_nsec);
    if (left <= 0) return 0;
    // Rounded up so that poll does not return just short of the deadline: 1,500,000 ns left give 2
    // ms, and 1 ns gives 1 ms rather than a run of zero-length polls.
    int64_t ms = (left + 999999) / 1000000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

void board_register_device_wait(const char* devpath, board_wait_fn fn) { wait_handlers().add(devpath, fn); }

void board_device_notify() {
    // board_select calls the node handlers without holding this lock, which is why a handler may
    // notify without deadlock.
    std::lock_guard<std::mutex> lock(g_WaitMutex);
    const uint64_t one = 1;
    for (int fd : g_Waiters) (void)!write(fd, &one, sizeof one);
}

int board_select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, struct timeval* timeout) {
    if (nfds < 0 || nfds > FD_SETSIZE || (timeout && (timeout->tv_sec < 0 || timeout->tv_usec < 0))) {
        errno = EINVAL;
        return -1;
    }
    std::vector<Watched> watched;
    for (int fd = 0; fd < nfds; ++fd) {
        int wanted = (in(readfds, fd) ? BOARD_WAIT_READ : 0) | (in(writefds, fd) ? BOARD_WAIT_WRITE : 0) |
                     (in(exceptfds, fd) ? BOARD_WAIT_EXCEPT : 0);
        if (!wanted) continue;
        Watched w{fd, wanted, nullptr, {}, 0};
        if (board_fd_devpath(fd, w.devpath, sizeof w.devpath) == 0) w.node = wait_handlers().find(w.devpath);
        watched.push_back(w);
    }

    bool has_deadline = timeout != nullptr;
    int64_t deadline_ns = 0;
    if (has_deadline) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // A timeout of 2 s and 500000 us is 2,500,000,000 ns of virtual time, turned into host
        // time before it is added to the monotonic clock.
        int64_t virt = int64_t(timeout->tv_sec) * 1000000000 + int64_t(timeout->tv_usec) * 1000;
        deadline_ns = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec + board_host_ns(virt);
    }

    const int wake = thread_wake_fd();
    if (wake < 0) return -1;
    WaiterRegistration registration(wake);
    std::vector<struct pollfd> fds;
    int total = 0;
    for (;;) {
        // Must come before the handlers are asked. A notification from here on leaves the counter
        // above zero and ends the poll below; drained after the look, it would be lost.
        drain(wake);
        total = 0;
        fds.clear();
        for (Watched& w : watched) {
            w.ready = w.node ? (w.node(w.fd, w.devpath) & w.wanted) : 0;
            total += count_bits(w.ready);
            if (!w.node) fds.push_back({w.fd, poll_events(w.wanted), 0});
        }
        fds.push_back({wake, POLLIN, 0});
        // With a node already ready, poll does not wait but still collects the ordinary
        // descriptors that are ready too.
        int rc = poll(fds.data(), fds.size(), total > 0 ? 0 : poll_timeout_ms(has_deadline, deadline_ns));
        if (rc < 0) return -1;
        // Counts ordinary descriptors alone: nodes have no entry in fds, and both loops walk
        // watched in the same order.
        size_t i = 0;
        for (Watched& w : watched) {
            if (w.node) continue;
            if (fds[i].revents & POLLNVAL) {
                errno = EBADF;
                return -1;
            }
            w.ready = ready_from_poll(fds[i].revents, w.wanted);
            // Conditions are counted, not descriptors: one that is both readable and writable adds
            // 2, as under select().
            total += count_bits(w.ready);
            ++i;
        }
        if (total > 0) break;
        if (fds.back().revents & POLLIN) continue;   // a node changed: look again
        // The deadline is checked again because a wait longer than INT_MAX milliseconds is cut
        // into several polls.
        if (has_deadline && poll_timeout_ms(true, deadline_ns) == 0) break;
    }
    if (readfds) FD_ZERO(readfds);
    if (writefds) FD_ZERO(writefds);
    if (exceptfds) FD_ZERO(exceptfds);
    for (const Watched& w : watched) {
        // A set is not null when its bit is ready: ready is masked by wanted, and in() gives no
        // bit for a null set.
        if (w.ready & BOARD_WAIT_READ) FD_SET(w.fd, readfds);
        if (w.ready & BOARD_WAIT_WRITE) FD_SET(w.fd, writefds);
        if (w.ready & BOARD_WAIT_EXCEPT) FD_SET(w.fd, exceptfds);
    }
    return total;
}
