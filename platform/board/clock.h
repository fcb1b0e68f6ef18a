#pragma once
// The one clock of the process. Virtual time runs K times as fast as the host's monotonic
// clock since start (K = VEXMORA_TIME_SCALE, default 1), so a long recording or a park
// time-out can be shortened in tests. Every reading of wall or monotonic time comes from
// here; setting the time (stime, settimeofday, the RTC) moves only the wall offset, never
// the host's clock. Sleeps and timed waits run on the host's monotonic clock for the scaled
// duration, rounded up and never 0, and a deadline never moves when the wall offset does.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <sys/time.h>

// Virtual monotonic time in nanoseconds (starts near 0 at process start).
int64_t board_mono_ns();
inline int64_t board_mono_ms() { return board_mono_ns() / 1000000; }

// Virtual wall time.
void board_wall(struct timespec* ts);
time_t board_time(time_t* out);
int board_gettimeofday(struct timeval* tv);
int board_clock_gettime(clockid_t id, struct timespec* ts);   // REALTIME or MONOTONIC

// Moves the wall clock to the given time (the host's clock is untouched). 0.
int board_settime(const struct timespec* ts);

// The time scale K.
double board_time_scale();

// Re-anchors the clock (tests, tools): scale K, and wall time restarting from the host's
// current wall time.
void board_clock_reset(double scale);

// Host nanoseconds that a virtual duration lasts: divided by K, rounded up, at least 1 for
// any positive duration. 0 or less stays 0.
int64_t board_host_ns(int64_t virtual_ns);

// The host milliseconds a poll or epoll time-out of virtual_ms lasts: rounded up, at least 1
// for any positive time-out; 0 and -1 stay as they are.
int board_poll_ms(int virtual_ms);

// Sleeps for a virtual duration, going on after signal interruptions.
void board_sleep_ns(int64_t virtual_ns);
inline void board_sleep_ms(int64_t ms) { board_sleep_ns(ms * 1000000); }

// Deadlines for timed waits, on the host's monotonic clock: a steady_clock time point for
// the standard library, and a CLOCK_MONOTONIC timespec for pthread conditions created with
// that clock.
std::chrono::steady_clock::time_point board_deadline_ms(int64_t virtual_ms);
struct timespec board_host_deadline_ms(int64_t virtual_ms);
