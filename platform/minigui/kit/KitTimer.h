#pragma once
// One installed timer: a period in ticks of 10 ms of the clock seam, an optional callback and
// the queue whose loop runs it.

#include "minigui/window.h"

#include <cstdint>
#include <memory>

class CThreadQueue;

struct CKitTimer {
    HWND hwnd = 0;
    int id = 0;
    unsigned int period = 1;     // ticks
    TIMERPROC proc = nullptr;
    std::weak_ptr<CThreadQueue> queue;
    int64_t dueNs = 0;           // virtual monotonic time of the next expiry
    uint64_t serial = 0;         // changes at every reset, so a running callback sees it
};

constexpr int64_t kTickNs = 10 * 1000 * 1000;
