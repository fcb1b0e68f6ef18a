/*
 * Couples senders and one consuming task through a deque and a count of handled entries, both
 * guarded by m_Mutex.
 */
#include "recorder/tasks/CommandQueue.h"

#include "board/clock.h"
#include "framework/helper/Debug.h"

CCommandQueue::CCommandQueue(const char* path, const char* timeout_text)
    : m_Path(path), m_TimeoutText(timeout_text) {}

bool CCommandQueue::QMessage(int command, int parameter) {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Queue.push_back({command, parameter});
    }
    std::unique_lock<std::mutex> lock(m_Mutex);
    // The lock was released after the push, so the task may have taken the entry already.
    if (m_Queue.empty()) return true;
    // A count of handled commands, not the bare signal: a spurious wake-up must not pass
    // for a handled command.
    const uint64_t seen = m_HandledCount;
    const auto deadline = board_deadline_ms(kWaitMs);
    if (m_Handled.wait_until(lock, deadline, [&] { return m_HandledCount != seen; })) return true;
    // Released before logging, so that the task can go on taking entries meanwhile.
    lock.unlock();
    DBG_ERROR(m_Path, "%s", m_TimeoutText);
    return false;
}

bool CCommandQueue::Take(_QMsg* out) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Queue.empty()) return false;
    *out = m_Queue.front();
    m_Queue.pop_front();
    return true;
}

void CCommandQueue::Handled() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Counted under the lock: a sender that saw 7 returns once it reads 8.
    ++m_HandledCount;
    m_Handled.notify_one();
}

size_t CCommandQueue::Size() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Queue.size();
}
