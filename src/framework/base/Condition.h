#pragma once
// A POSIX condition. Wait takes the caller's locked mutex and a limit in ms (0: none),
// reckoned on the wall clock but waited on the monotonic one, so setting the clock neither
// stretches nor cuts it. Not copyable.

#include "framework/base/Object.h"

#include <pthread.h>
#include <sys/time.h>
#include <time.h>

class CMutex;

class CCondition : public CObject {
public:
    CCondition();
    ~CCondition() override;
    CCondition(const CCondition&) = delete;
    CCondition& operator=(const CCondition&) = delete;

    int Init();
    int Destroy();
    int Signal();
    int Broadcast();
    // -1 for a null mutex; 0 when signalled; ETIMEDOUT once the deadline has passed.
    int Wait(CMutex* mutex, unsigned ms);
    pthread_cond_t* GetCondition() { return &m_Cond; }

    // The wall-clock deadline of a wait of ms begun at now.
    static struct timespec Deadline(const struct timeval& now, unsigned ms);

private:
    pthread_cond_t m_Cond;
    bool m_bInit = false;
};
