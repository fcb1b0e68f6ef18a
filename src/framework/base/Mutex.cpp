/*
 * Ties a pthread mutex to the object's life, with m_bInit recording whether it exists.
 */
#include "framework/base/Mutex.h"

CMutex::CMutex() { OnCreate(); }

CMutex::~CMutex() { OnDestroy(); }

int CMutex::OnCreate() {
    CObject::OnCreate();
    SetClassname("vexmora/base/Mutex");
    Init();
    return 0;
}

void CMutex::OnDestroy() {
    CObject::OnDestroy();
    Destroy();
}

int CMutex::Init() {
    // Initialising a live mutex again is undefined in POSIX, so a repeated call does nothing.
    if (m_bInit) return 0;
    int rc = pthread_mutex_init(&m_Mutex, nullptr);
    m_bInit = (rc == 0);
    return rc;
}

int CMutex::Destroy() {
    if (!m_bInit) return 0;
    int rc = pthread_mutex_destroy(&m_Mutex);
    // After a failure the flag stays set, so Destroy can be tried again.
    if (rc == 0) m_bInit = false;
    return rc;
}

int CMutex::Lock() const { return pthread_mutex_lock(&m_Mutex); }

int CMutex::Unlock() const { return pthread_mutex_unlock(&m_Mutex); }

int CMutex::TryLock() const { return pthread_mutex_trylock(&m_Mutex) == 0 ? 1 : 0; }
