#pragma once
// The own command queue of the encoder-control and device tasks. Any thread queues a command
// with its parameter (QMessage) and then waits, once and at most 5 s of the program's clock,
// until the task has handled one command, whichever it was; it returns at once when the task
// has already taken everything. The owning task takes one entry per OnWork round (Take) and
// reports each handled entry (Handled), a dropped code included. The wait runs on the
// program's clock, so a clock setting neither ends it early nor stretches it.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

struct _QMsg {
    int32_t command;
    int32_t parameter;
};

class CCommandQueue {
public:
    // path names the owner in log lines; timeout_text is the owner's time-out error line.
    CCommandQueue(const char* path, const char* timeout_text);
    CCommandQueue(const CCommandQueue&) = delete;
    CCommandQueue& operator=(const CCommandQueue&) = delete;

    static constexpr int kWaitMs = 5000;

    // Appends at the back and waits as above. false when the wait timed out (logged); the
    // command then stays queued and is handled later.
    bool QMessage(int command, int parameter);
    // The front entry, taken off the queue; false when there is none.
    bool Take(_QMsg* out);
    // Wakes one caller waiting in QMessage.
    void Handled();
    size_t Size() const;

private:
    const char* m_Path;
    const char* m_TimeoutText;
    std::deque<_QMsg> m_Queue;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Handled;
    uint64_t m_HandledCount = 0;
};
