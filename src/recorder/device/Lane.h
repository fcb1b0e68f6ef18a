#pragma once
// The lane-departure thread ("Lane"): runs the lane finder on the 400 x 240 NV12 copies the
// driver-assistance unit hands over, one at a time, and turns a confirmed departure into a
// desktop notification and the "ldws.wav" prompt while the car is at or above the warning
// speed with a GPS fix. Lanes are found and published at every speed.
// The program's instance is get(), which the device task creates and starts before any
// camera runs; CopyImage may be called from any thread at any time. Creating an instance
// prepares the lane finder, whose records every instance shares: tests make their own
// instances one at a time.

#include "dpp/Buffer.h"
#include "framework/base/Thread.h"

#include <condition_variable>
#include <memory>
#include <mutex>

class CLane : public CThread {
public:
    static CLane* get();

    CLane();
    ~CLane() override;
    CLane(const CLane&) = delete;
    CLane& operator=(const CLane&) = delete;

    int OnCreate() override;
    void OnDestroy() override;
    int OnInit() override;
    int OnExit() override;
    // Also wakes a pass that waits for a frame, so that the thread ends at once.
    int Stop() override;
    void Run() override;

    // Offers one 400 x 240 NV12 frame. Kept only while the thread waits for one; otherwise
    // no reference remains and the caller's release frees it.
    void CopyImage(std::shared_ptr<rockchip::dpp::Buffer> frame);
    // One pass: processes a pending frame, or waits up to waitMs for one. True after a
    // processed frame or a wake-up, false after a time-out.
    bool Process(int waitMs, double rho, double theta);

    // 0 idle (before the first time-out), 1 waiting for a frame, 2 a frame is pending.
    int GetState();

private:
    void ProcessFrame(double rho, double theta);

    int m_state = 0;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::shared_ptr<rockchip::dpp::Buffer> m_frame;

    static CLane* m_pSelf;
    static bool m_flag;
};
