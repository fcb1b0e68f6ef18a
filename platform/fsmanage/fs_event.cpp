/*
 * Runs jobs one after another on a single background thread that the first post creates. Posted
 * work enters a queue under a mutex; the thread takes jobs off the front, runs them with the mutex
 * free and signals once the queue has drained. File events are jobs too: they look up the
 * registered callback only when they run, so replacing it also affects events already queued.
 */
#include "fsmanage/fs_event.h"

#include "board/clock.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <sys/prctl.h>
#include <thread>

namespace {
// One worker for the whole process, started with the first job and joined at exit.
class CEventWorker {
public:
    CEventWorker() = default;
    // Jobs already queued still run before the join returns, because Run leaves only once the
    // queue is empty; jobs posted after m_Quit is set are dropped.
    ~CEventWorker() {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Quit = true;
        }
        m_Wake.notify_all();
        if (m_Thread.joinable()) m_Thread.join();
    }
    CEventWorker(const CEventWorker&) = delete;
    CEventWorker& operator=(const CEventWorker&) = delete;

    void Post(std::function<void()> job) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Quit) return;
        if (!m_Thread.joinable()) m_Thread = std::thread([this] { Run(); });
        m_Jobs.push_back(std::move(job));
        m_Wake.notify_all();
    }

    bool WaitIdle(int ms) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // A job that waits here sees its own m_Busy and gets false at the deadline.
        return m_Idle.wait_until(lock, board_deadline_ms(ms), [this] { return m_Jobs.empty() && !m_Busy; });
    }

private:
    void Run() {
        prctl(PR_SET_NAME, "fs_manage", 0, 0, 0);
        std::unique_lock<std::mutex> lock(m_Mutex);
        for (;;) {
            m_Wake.wait(lock, [this] { return m_Quit || !m_Jobs.empty(); });
            if (m_Jobs.empty()) return;   // quitting with nothing left
            std::function<void()> job = std::move(m_Jobs.front());
            m_Jobs.pop_front();
            // The job has left the queue but not finished, so WaitIdle needs this flag besides the
            // empty queue.
            m_Busy = true;
            // Unlocked so that the job, or a callback it calls, can post more work without
            // deadlocking.
            lock.unlock();
            job();
            lock.lock();
            m_Busy = false;
            if (m_Jobs.empty()) m_Idle.notify_all();
        }
    }

    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::condition_variable m_Idle;
    std::deque<std::function<void()>> m_Jobs;
    bool m_Busy = false;
    bool m_Quit = false;
    std::thread m_Thread;
};

CEventWorker& worker() {
    static CEventWorker w;
    return w;
}

std::atomic<fs_file_event_cb> g_Callback{nullptr};
}  // namespace

int fs_msg_file_reg_callback(fs_file_event_cb cb) {
    g_Callback.store(cb);
    return 0;
}

void fs_event_post(int code, const char* path) {
    std::string copy = path ? path : "";
    bool has_path = path != nullptr;
    worker().Post([code, copy, has_path] {
        fs_file_event_cb cb = g_Callback.load();
        if (!cb) return;
        std::string text = copy;   // the callback may keep nothing of ours past the call
        cb(code, has_path ? static_cast<void*>(&text[0]) : nullptr, nullptr);
    });
}

void fs_event_run(std::function<void()> job) { worker().Post(std::move(job)); }

bool fs_event_wait_idle(int ms) { return worker().WaitIdle(ms); }
