// Pacing of the synthetic source by the board clock; measures time, so it runs alone and
// with loose bounds.

#include "camhal/CamHwItf.h"
#include "camhal/IonCameraBufferAllocator.h"
#include "camhal/camhal_host.h"

#include "board/clock.h"
#include "support/test_root.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace {

class Stamps : public NewCameraBufferReadyNotifier {
public:
    bool bufferReady(std::weak_ptr<BufferBase> weak, int) override {
        std::shared_ptr<BufferBase> b = weak.lock();
        if (!b) return true;
        struct timeval tv;
        b->getTimestamp(&tv);
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Us.push_back(static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec);
        m_Cond.notify_all();
        return true;
    }
    std::vector<int64_t> waitFor(size_t n) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Cond.wait_for(lock, std::chrono::seconds(30), [&] { return m_Us.size() >= n; });
        return m_Us;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    std::vector<int64_t> m_Us;
};

// Virtual seconds that `frames` frames of a path span, from their time stamps.
double span_of(int num, int den, size_t frames) {
    auto dev = getCamHwItf(nullptr);
    auto path = dev->getPath(0);
    frm_info_s fmt = {{320, 180}, HAL_FRMAE_FMT_NV12, HAL_COLORSPACE_SMPTE170M, 30};
    if (!path->prepare(fmt, 5, std::make_shared<IonCameraBufferAllocator>(), false, 0)) return -1;
    if (num) dev->setFps(num, den);
    Stamps s;
    path->addBufferNotifier(&s);
    if (!path->start()) return -1;
    std::vector<int64_t> us = s.waitFor(frames + 1);
    path->stop();
    if (us.size() < frames + 1) return -1;
    return static_cast<double>(us[frames] - us[0]) / 1e6;
}

TEST(SyntheticPathPacing, FollowsTheRateAndTheClockScale) {
    TestRoot root;
    camhal_host_reset();
    board_clock_reset(1.0);
    EXPECT_NEAR(span_of(0, 0, 30), 1.0, 0.25) << "30 frames a second from the format";
    EXPECT_NEAR(span_of(2, 30, 15), 1.0, 0.25) << "setFps(2, 30): 15 frames a second";
    // Four times the clock: the same virtual span in a quarter of the host time.
    board_clock_reset(4.0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_NEAR(span_of(0, 0, 60), 2.0, 0.5);
    double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(host, 1.5) << "paced by the virtual clock, not the host's";
    board_clock_reset(1.0);
}

}  // namespace
