#pragma once
// Holds a CMutex locked for the guard's scope. The mutex must outlive the guard.

#include "framework/base/Mutex.h"

class CLockGuard : public CObject {
public:
    explicit CLockGuard(const CMutex& mutex);
    ~CLockGuard() override;
    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;

private:
    const CMutex* m_pMutex;
};
