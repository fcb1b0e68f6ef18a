#pragma once
// A framework thread: one POSIX thread named after the class, running OnInit, Run, OnExit.
// Start, Stop and destruction belong to the owner; a subclass whose hooks use its own
// members stops the thread in its own destructor, since the body may not outlive them.

#include "framework/base/Mutex.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <pthread.h>

class CThread : public CObject {
public:
    CThread();
    ~CThread() override;
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    int OnCreate() override;
    void OnDestroy() override;
    virtual int OnInit();
    virtual int OnExit();
    // -1 when running; else the pthread_create result. A policy other than 0 asks for
    // explicit scheduling with the priority clamped to 1..99.
    virtual int Start(int policy, int priority);
    // 0 when not running; else 1 once the body was joined (or detached from inside it).
    virtual int Stop();
    virtual void Run() = 0;

    bool IsRunning() const { return m_bRunning; }
    pthread_t GetThreadID() const { return m_ThreadId; }

    static CThread* GetThread(unsigned long id);
    static int GetThreadMode();

    // The sleeps run on the program's clock and go on after signals. A sleep of 0 lasts
    // just under a second: callers rely on that.
    static void NanoSleep(long seconds, long nanoseconds);
    static void Sleep(unsigned long ms);
    static int SelectSleep(int seconds, int microseconds);
    static void USleep(int microseconds);
    static void Yield();

protected:
    // Waits until no body of this object runs any more (a detached one included), unless the
    // caller is that body.
    void WaitBodies();

    std::atomic<pthread_t> m_ThreadId;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bQuit{false};
    CMutex m_Mutex;
    pthread_key_t m_TlsKey = kNoTlsKey;

    // Every thread whose body runs, by thread id, under mThreadMutex. A function-local map,
    // since threads may start during static initialisation, before a global map would exist.
    static std::map<unsigned long, CThread*>& mThreadList();
    static pthread_mutex_t mThreadMutex;

private:
    static constexpr pthread_key_t kNoTlsKey = 1024;

    static void* EntryPoint(void* self);
    void Running();
    void BodyEnded();

    std::mutex m_BodyMutex;
    std::condition_variable m_BodyDone;
    int m_Bodies = 0;
};
