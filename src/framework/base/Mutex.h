#pragma once
// A plain (non-recursive) POSIX mutex with the framework's life cycle. Lock results are the
// POSIX codes; TryLock answers 1 when it took the mutex. Not copyable.

#include "framework/base/Object.h"

#include <pthread.h>

class CMutex : public CObject {
public:
    CMutex();
    ~CMutex() override;
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    int OnCreate() override;
    void OnDestroy() override;

    int Init();
    int Destroy();
    int Lock() const;
    int Unlock() const;
    int TryLock() const;   // 1 acquired, 0 held elsewhere or on any error
    pthread_mutex_t* GetMutex() const { return &m_Mutex; }

private:
    // Locking changes only the lock state, so a const holder (a guard) may lock.
    mutable pthread_mutex_t m_Mutex;
    bool m_bInit = false;
};
