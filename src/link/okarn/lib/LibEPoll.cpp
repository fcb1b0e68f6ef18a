/*
 * Wraps the epoll calls around one allocated record that holds the descriptor, the event array and
 * a name. ep_create builds the record and ep_free releases it, even when half built. ep_add,
 * ep_watch and ep_del change the set, and ep_wait fills the array that ep_event_fd reads, so the
 * results last until the next wait.
 */
#include "link/okarn/lib/LibEPoll.h"

#include "board/clock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {
uint32_t event_bits(int type) {
    switch (type) {
        case EPOLL_EVENT_IN: return EPOLLIN;
        case EPOLL_EVENT_OUT: return EPOLLOUT;
        case EPOLL_EVENT_ERR: return EPOLLERR;
        case EPOLL_EVENT_HUP: return EPOLLHUP;
        default: return 0;
    }
}

int host_timeout_ms(int timeout_ms) {
    // Zero (return at once) and negative values (no limit) keep their meaning for epoll_wait and
    // are not scaled.
    if (timeout_ms <= 0) return timeout_ms;
    int64_t host_ns = board_host_ns(static_cast<int64_t>(timeout_ms) * 1000000);
    // Rounds up, so a short positive wait does not become 0 and spin: 10000001 ns gives 11 ms, and
    // 1 ns gives 1 ms.
    return static_cast<int>((host_ns + 999999) / 1000000);
}
}  // namespace

EPoll_Source* ep_create(const char* name) {
    auto* ep = static_cast<EPoll_Source*>(calloc(1, sizeof(EPoll_Source)));
    if (!ep) return nullptr;
    // calloc leaves 0, which is a valid descriptor; -1 keeps ep_free from closing it when a later
    // step fails.
    ep->efd = -1;
    if (name) ep->epoll_name = strdup(name);
    ep->events = static_cast<epoll_event*>(calloc(kEPollEvents, sizeof(epoll_event)));
    if (ep->events) ep->efd = epoll_create1(EPOLL_CLOEXEC);
    if ((name && !ep->epoll_name) || !ep->events || ep->efd < 0) {
        ep_free(ep);
        return nullptr;
    }
    return ep;
}

int ep_free(EPoll_Source* ep) {
    if (!ep) return 0;
    if (ep->efd >= 0) close(ep->efd);
    free(ep->events);
    free(ep->epoll_name);
    free(ep);
    return 0;
}

int ep_add(EPoll_Source* ep, int fd, int type) {
    uint32_t bits = event_bits(type);
    if (!ep || !bits) return -1;
    epoll_event ev = {};
    ev.events = bits;
    ev.data.fd = fd;
    return epoll_ctl(ep->efd, EPOLL_CTL_ADD, fd, &ev) == 0 ? 0 : -1;
}

int ep_watch(EPoll_Source* ep, int fd, bool in, bool out) {
    if (!ep) return -1;
    epoll_event ev = {};
    // With neither flag the kernel still reports errors and hang-ups.
    ev.events = (in ? EPOLLIN : 0u) | (out ? EPOLLOUT : 0u);
    ev.data.fd = fd;
    return epoll_ctl(ep->efd, EPOLL_CTL_MOD, fd, &ev) == 0 ? 0 : -1;
}

int ep_del(EPoll_Source* ep, int fd) {
    if (!ep) return -1;
    epoll_ctl(ep->efd, EPOLL_CTL_DEL, fd, nullptr);
    return 0;
}

int ep_wait(EPoll_Source* ep, int timeout_ms) {
    if (!ep) return -1;
    int n;
    // A wait interrupted by a signal starts again with the full time-out.
    do {
        n = epoll_wait(ep->efd, ep->events, kEPollEvents, host_timeout_ms(timeout_ms));
    } while (n < 0 && errno == EINTR);
    return n;
}
