/*
 * Turns virtual monotonic time into frame indexes and back, counting from one anchor that the
 * first nextIndex or wallOf call sets. Each public method takes m_Mutex itself, while anchorLocked
 * expects its caller to hold it. setRate may come before or after the anchor is set.
 */
#include "camhal/SceneClock.h"

#include "board/clock.h"

void SceneClock::setRate(int numerator, int denominator) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    int64_t now = board_mono_ns();
    if (m_Anchored) {   // keep the frame index running across the change
        // Divides by the old period, so this must run before m_PeriodNs is replaced; the
        // unfinished part of a period is discarded.
        m_AnchorIndex += (now - m_AnchorNs) / m_PeriodNs;
        m_AnchorNs = now;
    }
    m_PeriodNs = static_cast<int64_t>(1000000000LL) * numerator / denominator;
    // nextIndex and setRate divide by the period, so it must not be 0.
    if (m_PeriodNs <= 0) m_PeriodNs = 1;
    m_RateSet = true;
}

bool SceneClock::rateSet() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_RateSet;
}

void SceneClock::anchorLocked(int64_t now_ns) {
    if (m_Anchored) return;
    m_Anchored = true;
    m_AnchorNs = now_ns;
    m_AnchorIndex = 0;
    board_gettimeofday(&m_Wall0);
}

uint32_t SceneClock::nextIndex(int64_t now_ns, int64_t after) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    anchorLocked(now_ns);
    int64_t elapsed = now_ns - m_AnchorNs;
    // Rounds up to the next due frame: with a period of 33333333 ns and anchor index 0, 40000000
    // ns elapsed gives 2, and after = 2 then makes it 3.
    int64_t n = m_AnchorIndex + (elapsed + m_PeriodNs - 1) / m_PeriodNs;
    if (n <= after) n = after + 1;
    return static_cast<uint32_t>(n);
}

int64_t SceneClock::dueNs(uint32_t index) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_AnchorNs + (static_cast<int64_t>(index) - m_AnchorIndex) * m_PeriodNs;
}

int64_t SceneClock::periodNs() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_PeriodNs;
}

struct timeval SceneClock::wallOf(uint32_t index) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    anchorLocked(board_mono_ns());
    int64_t us = static_cast<int64_t>(m_Wall0.tv_sec) * 1000000 + m_Wall0.tv_usec +
                 static_cast<int64_t>(index) * m_PeriodNs / 1000;
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(us / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
    return tv;
}
