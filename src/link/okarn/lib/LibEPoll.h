#pragma once
// A thin epoll set: up to 100 ready descriptors per wait, each event carrying its descriptor.
// Any thread may add and remove descriptors while another waits. The wait's time-out runs on
// the program's clock (board/clock.h), so a scaled clock shortens it.

#include <cstdint>
#include <sys/epoll.h>
#include <sys/select.h>

constexpr int kEPollEvents = 100;

struct EPoll_Source {
    fd_set FDS;   // kept zero
    int efd;
    struct epoll_event* events;   // kEPollEvents records
    char* epoll_name;             // a private copy, or null
};

enum EPOLL_EVENT_TYPE { EPOLL_EVENT_IN = 0, EPOLL_EVENT_OUT = 1, EPOLL_EVENT_ERR = 2, EPOLL_EVENT_HUP = 3 };

// A new set, the name copied when given; null when anything fails (nothing is left).
EPoll_Source* ep_create(const char* name);
int ep_free(EPoll_Source* ep);   // 0; nothing for null
// Watches fd for one EPOLL_EVENT_TYPE. 0, or -1 for an unknown type, a null set or when the
// kernel refuses the descriptor.
int ep_add(EPoll_Source* ep, int fd, int type);
// Changes what fd is watched for: readable (in), writable (out), or neither. 0 or -1.
int ep_watch(EPoll_Source* ep, int fd, bool in, bool out);
int ep_del(EPoll_Source* ep, int fd);   // 0
// Waits up to timeout_ms (negative: no limit) for ready descriptors; their count (or -1),
// with ep->events[0..count) filled.
int ep_wait(EPoll_Source* ep, int timeout_ms);
// The descriptor of a ready event.
inline int ep_event_fd(const EPoll_Source* ep, int i) { return ep->events[i].data.fd; }
