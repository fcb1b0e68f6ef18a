#pragma once
// Small helpers of the system: a deferred call (later), the two word-joining shell runners,
// and the reader of one USB device attribute from sysfs. The shell runners go through the
// program's shell; sysfs_attr keeps its answer in one static buffer (not reentrant).

#include "board/clock.h"

#include <cstdio>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

// later(ms, async, f, args...): calls f(args...) ms milliseconds from now. With async the
// call happens on a detached thread of its own and the constructor returns at once (the
// object may go immediately; nothing joins the thread). Without, it sleeps and calls on
// the caller's thread. The arguments are copied.
class later {
public:
    template <class Callable, class... Args>
    later(int ms, bool async, Callable&& function, Args&&... args) {
        auto call = std::bind(std::forward<Callable>(function), std::forward<Args>(args)...);
        if (!async) {
            board_sleep_ms(ms);
            call();
            return;
        }
        try {
            std::thread([ms, call]() mutable {
                board_sleep_ms(ms);
                call();
            }).detach();
        } catch (const std::system_error& e) {
            fprintf(stderr, "later: cannot start a thread: %s\n", e.what());
        }
    }
};

// Runs "cmd path" (and "cmd src dest") through the shell on a worker thread and waits for
// it. The words after the command must be single shell words (no blanks, quotes or
// control characters); a line that does not fit the 80-byte buffer is refused. Returns 1.
int simpleOneArgCmd(const char* cmd, const char* path);
int simpleTwoArgCmd(const char* cmd, const char* src, const char* dest);

// The attribute file /sys/bus/usb/devices/<dev>/<attr> with trailing blanks cut (its first
// byte always stays); null when missing, empty or unreadable. Valid until the next call.
char* sysfs_attr(const char* dev, const char* attr);
