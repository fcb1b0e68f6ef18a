#pragma once
// The frame clock of one synthetic camera, shared by its paths: frame n is due at the
// anchor time plus (n - anchor index) periods of the board's virtual monotonic clock. A
// change of rate keeps the index running from where it is.

#include <cstdint>
#include <mutex>
#include <sys/time.h>

class SceneClock {
public:
    void setRate(int numerator, int denominator);   // denominator / numerator fps
    bool rateSet();
    // Index of the frame due at or after a virtual monotonic time (and after `after`).
    uint32_t nextIndex(int64_t now_ns, int64_t after);
    int64_t dueNs(uint32_t index);
    int64_t periodNs();
    // Wall time of a frame in fast mode: the first frame's wall time plus index periods.
    struct timeval wallOf(uint32_t index);

private:
    void anchorLocked(int64_t now_ns);
    std::mutex m_Mutex;
    bool m_Anchored = false;
    bool m_RateSet = false;
    int64_t m_AnchorNs = 0;
    int64_t m_AnchorIndex = 0;
    int64_t m_PeriodNs = 1000000000 / 30;
    struct timeval m_Wall0 {};
};
