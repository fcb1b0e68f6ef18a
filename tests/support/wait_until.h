#pragma once
// Polling what a program under test produces, in host time: a test never sleeps for a thread,
// it waits on a result with a bound.

#include <chrono>
#include <thread>

// Checks cond every poll_ms until it holds; false once ms have passed without it.
template <class Cond>
bool wait_until(Cond cond, int ms, int poll_ms = 50) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
    }
    return true;
}
