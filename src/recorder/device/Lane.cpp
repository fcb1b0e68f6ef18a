/*
 * Searches camera frames for lane lines on a thread of its own and warns when the lane is left.
 * Frames pass through a single slot guarded by m_mutex: in state 1 CopyImage may fill it, in state
 * 2 Process works on it, frees it and goes back to 1. A frame offered in any other state than 1 is
 * dropped. A wait that times out also sets state 1, which opens the slot.
 */
#include "recorder/device/Lane.h"

#include "board/clock.h"
#include "framework/settings/SysParam.h"
#include "recorder/device/Adas.h"
#include "recorder/device/lanefind.h"
#include "recorder/tasks/TaskCommands.h"

#include <chrono>
#include <cstdio>

namespace {
constexpr int kPassWaitMs = 1000;
constexpr int kPassPauseMs = 5;
constexpr double kRho = 2.0;
constexpr double kTheta = 0.017453277777777776;   // 3.14159 / 180
}  // namespace

CLane* CLane::m_pSelf = nullptr;
bool CLane::m_flag = false;

CLane* CLane::get() {
    // The camera's feed may ask before the device task made it, from another thread.
    static std::once_flag once;
    std::call_once(once, [] {
        m_pSelf = new CLane();
        m_flag = true;
    });
    return m_pSelf;
}

CLane::CLane() { OnCreate(); }

CLane::~CLane() {
    // Before the lock, because the thread needs m_mutex to finish its pass.
    OnDestroy();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frame.reset();
}

int CLane::OnCreate() {
    std::lock_guard<std::mutex> lock(m_mutex);
    CThread::OnCreate();
    SetClassname("vexmora/device/Lane");
    ZOPH_preInit(kRho, kTheta);
    clearImages();
    ZOPH_ResetAxis();
    ZOPH_MemoryClear();
    return 0;
}

void CLane::OnDestroy() { CThread::OnDestroy(); }

int CLane::OnInit() { return CThread::OnInit(); }

int CLane::OnExit() { return CThread::OnExit(); }

int CLane::Stop() {
    {
        // Under the mutex, the quit flag cannot slip in between the test in Process and its wait,
        // where the wake-up would be lost. The lock is released before CThread::Stop so that the
        // thread can go on.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bQuit = true;
        m_cond.notify_one();
    }
    return CThread::Stop();
}

void CLane::Run() {
    while (!m_bQuit) {
        Process(kPassWaitMs, kRho, kTheta);
        CThread::Sleep(kPassPauseMs);
    }
}

int CLane::GetState() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

// Takes a share of the buffer and copies no pixels, so the feed's buffer stays in use until the
// pass ends. The caller blocks here while a frame is being processed.
void CLane::CopyImage(std::shared_ptr<rockchip::dpp::Buffer> frame) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state != 1 || !frame) return;
    m_frame = std::move(frame);
    m_state = 2;
    m_cond.notify_one();
}

bool CLane::Process(int waitMs, double rho, double theta) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_state != 2) {
        if (m_bQuit) return true;
        // On the program's clock: setting the wall clock neither stretches nor ends the wait.
        const auto deadline = board_deadline_ms(waitMs);
        // A single wait without a loop: after a new frame, a stop or a spurious wake-up Process
        // returns true and Run calls it again.
        m_cond.wait_until(lock, deadline);
        // A frame that came right at the deadline is processed by the next pass, not dropped.
        if (m_state == 2 || std::chrono::steady_clock::now() < deadline) return true;
        m_state = 1;
        return false;
    }
    ProcessFrame(rho, theta);
    m_frame.reset();   // frees the feed's slot for the next copy
    m_state = 1;
    return true;
}

// Under m_mutex.
void CLane::ProcessFrame(double rho, double theta) {
    const SysNandParam* nand = getNandConfig();
    const SysStatus* status = getSysStatus();
    const int threshold = adasSpeedThreshold(nand->adasSpeed);
    uint8_t* yuv = getYuvImage();
    if (!m_frame->GetAddress() || m_frame->GetSize() < static_cast<size_t>(kLaneYuvSize)) {
        printf("%s: frame of %zu bytes is not a %dx%d picture\n", "vexmora/device/Lane", m_frame->GetSize(),
               kLaneImageWidth, kLaneImageHeight);
        return;
    }
    // The weighting that follows works in place, so it gets a copy and the shared frame stays
    // unchanged.
    ZOPH_memcpy(yuv, m_frame->GetAddress(), kLaneYuvSize);
    ZOPH_ColorWeight(kLaneImageWidth, kLaneImageHeight, yuv, yuv);
    ZOPH_gaussian(kLaneImageWidth, kLaneImageHeight, yuv, getGaussianImage());
    ZOPH_canny(kLaneImageWidth, kLaneImageHeight, getGaussianImage(), getCannyImage(), 30, 50);
    const int lines = ZOPH_houghline(getCannyImage(), rho, theta, 10, 5, 1, kLaneMaxLines);
    SharePoint* sp = getSharePoint();
    if (lines) {
        ZOPH_ConfirmLines(lines);
        sp->lines = lines;
    } else {
        sp->find = 0;
    }
    // Warnings need a fix and the configured speed: with a threshold of 60, 60 km/h qualifies and
    // 59 does not. Below it the lines are still searched and shared.
    if (status->gpsStatus && status->gpsSpeed >= threshold) {
        const int w = ZOPH_Warning(lines);
        if (w == 1) adasWarn(ADAS_LDWS, "ldws.wav");
        if (w == 2) adasWarn(ADAS_LDWS_RIGHT, "ldws.wav");
        ZOPH_ResetAxis();
    }
    ZOPH_MemoryClear();
}
