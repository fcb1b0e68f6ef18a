#pragma once
// The clock the sensor threads measure their intervals on: the ignition window, the supply
// tests, the thermal period and the GPS fix hold. It is the program's monotonic clock,
// never the wall clock, which GPS time and the user set, so that setting the clock neither
// stops a watch nor drops a fix. Tests may put a clock of their own in place. Any thread.

#include <cstdint>

// Milliseconds of the sensors' clock.
int64_t sensor_mono_ms();
// Whole seconds of the same clock.
inline int64_t sensor_mono_s() { return sensor_mono_ms() / 1000; }

// Replaces the clock (tests); null puts the program's monotonic clock back.
void sensor_set_clock(int64_t (*clock_ms)());
