#pragma once
// The HAL's thread: run() starts it, and it calls threadLoop() again for as long as that
// returns true and no exit was requested. A subclass whose threadLoop blocks must wake it
// when an exit is requested (onExitRequested). Joined at the latest by the destructor,
// which the subclass must not leave to run while its own members are gone: subclasses call
// requestExitAndWait() in their own destructor.

#include <atomic>
#include <string>
#include <thread>

class CamThread {
public:
    CamThread() = default;
    virtual ~CamThread();
    CamThread(const CamThread&) = delete;
    CamThread& operator=(const CamThread&) = delete;

    // 0 when the thread runs; -1 when it was already started or could not be created.
    // The name (at most 15 characters are kept) names the thread; priority is ignored here.
    int run(const char* name, int priority = 0);
    void requestExit();
    // Asks for the exit and joins; harmless when not running, and from the thread itself
    // (which then only asks).
    void requestExitAndWait();
    bool exitPending() const { return m_Exit.load(); }
    bool isRunning() const { return m_Running.load(); }
    // True when called on this thread itself.
    bool onThread() const { return m_Thread.get_id() == std::this_thread::get_id(); }

protected:
    virtual bool threadLoop() = 0;
    virtual void onExitRequested() {}

private:
    void loop();
    std::thread m_Thread;
    std::string m_Name;
    std::atomic<bool> m_Exit{false};
    std::atomic<bool> m_Running{false};
};
