/*
 * Locks in the constructor and unlocks in the destructor, so leaving the scope by return or
 * exception releases the mutex.
 */
#include "framework/base/LockGuard.h"

CLockGuard::CLockGuard(const CMutex& mutex) : m_pMutex(&mutex) {
    SetClassname("LockGuard");
    m_pMutex->Lock();
}

CLockGuard::~CLockGuard() {
    if (m_pMutex) m_pMutex->Unlock();
}
