#pragma once
// The message queue of one thread: messages posted to its windows, messages sent to them from
// other threads (each waits for its reply), and the quit request. Guarded by CKitState's lock;
// cv wakes the owner when anything arrives or a timer changes.

#include "minigui/window.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <thread>

class CThreadQueue;

// A message sent from another thread; the sender waits on its own queue until done.
struct CSentMessage {
    HWND hwnd = 0;
    int message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    int result = 0;
    bool done = false;
    std::shared_ptr<CThreadQueue> sender;
};

class CThreadQueue {
public:
    explicit CThreadQueue(std::thread::id owner) : m_Owner(owner) {}
    CThreadQueue(const CThreadQueue&) = delete;
    CThreadQueue& operator=(const CThreadQueue&) = delete;

    std::thread::id Owner() const { return m_Owner; }
    bool IsCurrentThread() const { return std::this_thread::get_id() == m_Owner; }

    // Posted messages waiting; a generous bound keeps a stalled owner from eating memory.
    static constexpr size_t kMaxPosted = 16384;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<CSentMessage>> sent;
    std::condition_variable cv;
    bool alive = true;

private:
    std::thread::id m_Owner;
};
