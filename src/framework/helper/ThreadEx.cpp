/*
 * Runs a stored callback on a thread and gives it a sleep that can be interrupted. Signal and
 * destruction each set a flag under the mutex and Wait tests both, so neither is lost when it
 * comes before the wait.
 */
#include "framework/helper/ThreadEx.h"

#include "board/clock.h"
#include "framework/helper/Debug.h"

CThreadEx::CThreadEx(OnCallback callback) {
    CThread::OnCreate();
    m_Callback = std::move(callback);
}

CThreadEx::~CThreadEx() { OnDestroy(); }

int CThreadEx::OnCreate() { return CThread::OnCreate(); }

void CThreadEx::OnDestroy() {
    {
        std::lock_guard<std::mutex> lock(guard);
        // Set before the base class is torn down, so a callback sleeping in Wait is released
        // first.
        m_bDestroying = true;
        signal.notify_all();
    }
    CThread::OnDestroy();
}

int CThreadEx::OnExit() {
    DBG_INFO("./vexmora/helper/ThreadEx", "");
    return CThread::OnExit();
}

int CThreadEx::Start(int policy, int priority) {
    if (IsRunning()) return -1;
    {
        std::lock_guard<std::mutex> lock(guard);
        // Cleared before the thread starts; doing it afterwards could erase a signal meant for the
        // new run.
        m_bSignalled = false;
    }
    return CThread::Start(policy, priority);
}

void CThreadEx::Run() {
    if (m_Callback) m_Callback(this);
}

void CThreadEx::Signal() {
    std::lock_guard<std::mutex> lock(guard);
    m_bSignalled = true;
    signal.notify_one();
}

bool CThreadEx::Wait(int ms) {
    auto deadline = board_deadline_ms(ms);
    std::unique_lock<std::mutex> lock(guard);
    bool woken = signal.wait_until(lock, deadline, [this] { return m_bSignalled || m_bDestroying; });
    // Signals do not add up: three before one Wait wake it once.
    if (woken) m_bSignalled = false;
    return woken;
}
