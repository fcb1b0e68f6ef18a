// The sleeps of the thread class on the scaled clock; run alone.
#include "framework/base/Thread.h"

#include "board/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <thread>

namespace {
using namespace std::chrono_literals;

// Speeds the clock up for one scope and returns it to normal speed on leaving, early returns
// included.
struct ScaledClock {
    explicit ScaledClock(double k) { board_clock_reset(k); }
    ~ScaledClock() { board_clock_reset(1); }
};

int64_t virtual_ms_of(const std::function<void()>& sleep) {
    int64_t start = board_mono_ns();
    sleep();
    // The division drops the fraction, so a sleep can measure one millisecond short; the lower
    // bounds in the tests allow for that.
    return (board_mono_ns() - start) / 1000000;
}

// Has to be a real handler: the default action of SIGUSR1 ends the process, and an ignored signal
// would not interrupt a sleep.
void on_signal(int) {}
}  // namespace

TEST(ThreadSleep, ZeroSleepsJustUnderASecond) {
    ScaledClock clock(100);
    struct Case { const char* what; std::function<void()> sleep; };
    const Case cases[] = {
        {"Sleep(0)", [] { CThread::Sleep(0); }},
        {"NanoSleep(0, 0)", [] { CThread::NanoSleep(0, 0); }},
    };
    for (const Case& c : cases) {
        auto host_start = std::chrono::steady_clock::now();
        int64_t ms = virtual_ms_of(c.sleep);
        EXPECT_GE(ms, 999) << c.what;
        // A second of program time is about 10 ms here, so a sleep on the unscaled clock would
        // exceed this limit.
        EXPECT_LT(std::chrono::steady_clock::now() - host_start, 900ms) << c.what;
    }
}

TEST(ThreadSleep, SleepsLastTheirScaledDuration) {
    ScaledClock clock(100);
    struct Case { const char* what; std::function<void()> sleep; int64_t want_ms; };
    const Case cases[] = {
        {"Sleep(1500)", [] { CThread::Sleep(1500); }, 1500},
        {"NanoSleep(2, 5e8)", [] { CThread::NanoSleep(2, 500000000); }, 2500},
        {"USleep(700000)", [] { CThread::USleep(700000); }, 700},
        {"SelectSleep(1, 200000)", [] { CThread::SelectSleep(1, 200000); }, 1200},
    };
    for (const Case& c : cases) {
        int64_t ms = virtual_ms_of(c.sleep);
        EXPECT_GE(ms, c.want_ms - 1) << c.what;
        // Late wake-ups are multiplied too: the 20000 ms of slack are 200 ms on the host.
        EXPECT_LT(ms, c.want_ms + 20000) << c.what;
    }
}

TEST(ThreadSleep, ASignalDoesNotShortenTheSleep) {
    ScaledClock clock(100);
    struct sigaction sa = {};
    sa.sa_handler = on_signal;   // no SA_RESTART: the sleep sees EINTR
    struct sigaction old;
    sigaction(SIGUSR1, &sa, &old);
    pthread_t sleeper = pthread_self();
    std::atomic<bool> done{false};
    std::thread kicker([&] {
        // The sleep of 5000 ms lasts about 50 ms on the host and the signals are sent about 5 ms
        // apart, so they are timed to fall inside it.
        for (int i = 0; i < 5 && !done; ++i) {
            std::this_thread::sleep_for(5ms);
            pthread_kill(sleeper, SIGUSR1);
        }
    });
    int64_t ms = virtual_ms_of([] { CThread::Sleep(5000); });
    done = true;
    // Joins before the old handler is restored; a signal arriving after that could meet the
    // default action and end the process.
    kicker.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_GE(ms, 4999);
}
