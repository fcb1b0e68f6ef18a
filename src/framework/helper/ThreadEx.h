#pragma once
// A one-off thread whose body is a stored callback, with a wait the owner can cut short:
// a Signal after Start is kept until a Wait takes it; destruction ends any wait with true.
// The creator names it with a plain word, which also becomes the thread's name.

#include "framework/base/Thread.h"

#include <condition_variable>
#include <functional>
#include <mutex>

class CThreadEx : public CThread {
public:
    using OnCallback = std::function<int(void*)>;

    explicit CThreadEx(OnCallback callback);
    ~CThreadEx() override;

    int OnCreate() override;
    void OnDestroy() override;
    int OnExit() override;
    int Start(int policy, int priority) override;   // also forgets an earlier signal
    void Run() override;

    // Wakes the waiter, or the next Wait when nobody waits yet.
    void Signal();
    // True when a signal (or destruction) came, and takes the signal; false once ms have
    // passed on the program's clock.
    bool Wait(int ms);

private:
    OnCallback m_Callback;
    std::mutex guard;
    std::condition_variable signal;
    bool m_bSignalled = false;
    bool m_bDestroying = false;
};
