/*
 * Serves the sensors' time from a replaceable function held in an atomic pointer, or from
 * board_mono_ms() without one.
 */
#include "recorder/device/sensor_clock.h"

#include "board/clock.h"

#include <atomic>

namespace {
std::atomic<int64_t (*)()> g_Clock{nullptr};
}  // namespace

int64_t sensor_mono_ms() {
    int64_t (*clock)() = g_Clock.load();
    return clock ? clock() : board_mono_ms();
}

void sensor_set_clock(int64_t (*clock_ms)()) { g_Clock.store(clock_ms); }
