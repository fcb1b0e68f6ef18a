/*
 * Lets a thread sleep in epoll on two descriptors, a timerfd for ticks and an eventfd for
 * cancellation. Start clears both and arms the timer, Wait takes one tick, and Stop disarms and
 * raises the event to wake a sleeper. One read can return several ticks; the surplus goes into
 * m_fired, where later Waits take it before sleeping.
 */
#include "framework/helper/ClockTimer.h"

#include "board/clock.h"

#include <cerrno>
#include <fcntl.h>
#include <initializer_list>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {
constexpr int64_t kNsPerSec = 1000000000;

bool make_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool watch(int poll, int fd) {
    struct epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    return epoll_ctl(poll, EPOLL_CTL_ADD, fd, &ev) == 0;
}

void drain(int fd) {
    uint64_t count;
    while (read(fd, &count, sizeof(count)) == static_cast<ssize_t>(sizeof(count))) {
    }
}

struct timespec host_span(uint32_t ms) {
    int64_t ns = board_host_ns(static_cast<int64_t>(ms) * 1000000);
    struct timespec ts;
    ts.tv_sec = ns / kNsPerSec;
    ts.tv_nsec = ns % kNsPerSec;
    return ts;
}

// Host milliseconds of a virtual time-out, rounded up so that a wait never ends early.
int host_timeout_ms(int ms) {
    if (ms < 0) return -1;
    int64_t ns = board_host_ns(static_cast<int64_t>(ms) * 1000000);
    return static_cast<int>((ns + 999999) / 1000000);
}

int64_t host_now_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNsPerSec + ts.tv_nsec;
}
}  // namespace

// When a step fails, all descriptors end up as -1, and Start then refuses because m_event is
// negative.
CClockTimer::CClockTimer() {
    m_event = eventfd(0, 0);
    if (m_event < 0) return;
    m_poll = epoll_create1(EPOLL_CLOEXEC);
    m_timer = timerfd_create(CLOCK_MONOTONIC, 0);
    if (m_poll < 0 || m_timer < 0 || !make_nonblocking(m_timer) || !make_nonblocking(m_event) ||
        !watch(m_poll, m_timer) || !watch(m_poll, m_event)) {
        Destroy();
    }
}

CClockTimer::~CClockTimer() {
    if (m_event >= 0) Destroy();
}

bool CClockTimer::Start(uint32_t ms, bool autoReload) {
    // A one-shot timer stays marked as running after its tick, so it needs a Stop before the next
    // Start.
    if (ms == 0 || m_event < 0 || m_running) return false;
    // An event left by an earlier Stop would otherwise make the next Wait return at once.
    drain(m_event);
    drain(m_timer);
    struct itimerspec spec = {};
    spec.it_value = host_span(ms);
    if (autoReload) spec.it_interval = spec.it_value;
    m_fired = 0;
    bool armed = timerfd_settime(m_timer, 0, &spec, nullptr) == 0;
    m_running = armed;
    return armed;
}

bool CClockTimer::Stop() {
    if (!m_running) return true;
    struct itimerspec off = {};
    if (timerfd_settime(m_timer, 0, &off, nullptr) != 0) return false;
    // Cleared before the event is raised, so the woken waiter already sees that the timer has
    // stopped.
    m_running = false;
    m_fired = 0;
    uint64_t one = 1;
    if (write(m_event, &one, sizeof(one)) < 0) {
        // The counter cannot overflow from single increments; nothing else can fail here.
    }
    return true;
}

bool CClockTimer::Wait(int ms) {
    uint64_t pending = m_fired.load();
    while (pending != 0) {
        // A failed exchange reloads pending, so two waiters cannot take the same tick, and the
        // loop ends when none is left.
        if (m_fired.compare_exchange_weak(pending, pending - 1)) return true;
    }
    if (!m_running) return false;

    int timeout = host_timeout_ms(ms);
    int64_t until = timeout < 0 ? 0 : host_now_ns() + static_cast<int64_t>(timeout) * 1000000;
    struct epoll_event ev;
    int n;
    for (;;) {
        n = epoll_wait(m_poll, &ev, 1, timeout);
        if (n >= 0 || errno != EINTR) break;
        if (timeout >= 0) {
            // After an interrupting signal only the time left is waited for, so repeated signals
            // do not lengthen the time-out.
            int64_t left = until - host_now_ns();
            timeout = left > 0 ? static_cast<int>((left + 999999) / 1000000) : 0;
        }
    }
    if (n <= 0) return false;
    if (!m_running) return false;

    uint64_t count = 0;
    // The read does not block: if another waiter has emptied the timer, it fails and this Wait
    // answers false. With a 100 ms period and the first Wait 350 ms after Start, count is 3; this
    // call takes one tick and leaves 2.
    if (read(m_timer, &count, sizeof(count)) != static_cast<ssize_t>(sizeof(count)) || count == 0) return false;
    m_fired.fetch_add(count - 1);
    return true;
}

void CClockTimer::Destroy() {
    // Stop wakes a waiter but does not wait for it to leave, so no thread may still be inside Wait
    // when the descriptors are closed.
    Stop();
    for (int* fd : {&m_event, &m_timer, &m_poll}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}
