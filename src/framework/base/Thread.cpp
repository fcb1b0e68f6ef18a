/*
 * Wraps a POSIX thread in an object whose virtual methods run on it. Start creates the thread,
 * EntryPoint marks it as current and calls Running, which lists the object and goes through
 * OnInit, Run and OnExit. Stop asks the body to quit and joins it, or detaches it when called from
 * the body itself. m_bRunning decides who may start or stop, while the separate count m_Bodies
 * tells the destructor when no body uses the object any longer.
 */
#include "framework/base/Thread.h"

#include "board/clock.h"
#include "framework/helper/Debug.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/select.h>

std::map<unsigned long, CThread*>& CThread::mThreadList() {
    // Never destroyed: detached bodies may still end while the process exits.
    static auto* list = new std::map<unsigned long, CThread*>;
    return *list;
}
pthread_mutex_t CThread::mThreadMutex = PTHREAD_MUTEX_INITIALIZER;

namespace {
// The object whose body runs on this thread, so that Stop knows when it is called from it.
thread_local CThread* t_Current = nullptr;

constexpr int64_t kNsPerSec = 1000000000;

void name_thread(const char* classname) {
    const char* slash = strrchr(classname, '/');
    const char* last = slash ? slash + 1 : classname;
    // Linux thread names hold 15 characters and a closing zero, so snprintf cuts longer ones. Only
    // the part after the last slash is used: "a/b/Thread" gives "Thread".
    char name[16];
    snprintf(name, sizeof(name), "%s", last);
    prctl(PR_SET_NAME, name, 0, 0, 0);
}
}  // namespace

CThread::CThread() : m_ThreadId(static_cast<pthread_t>(-1)) { OnCreate(); }

CThread::~CThread() {
    OnDestroy();
    WaitBodies();
}

int CThread::OnCreate() {
    CObject::OnCreate();
    SetClassname("vexmora/base/Thread");
    return 0;
}

void CThread::OnDestroy() {
    CObject::OnDestroy();
    Stop();
    // Stop returns at once when another caller stopped the thread or the body detached itself, yet
    // the body may still be running; this waits for it.
    WaitBodies();
}

int CThread::OnInit() {
    CDebug::Print(CDebug::NonBold, CDebug::Blue, CDebug::Default, "[[%s]] starting...(0x%x)%s\n",
                  GetClassname(), static_cast<unsigned>(pthread_self()), "");
    return 0;
}

int CThread::OnExit() {
    CDebug::Print(CDebug::NonBold, CDebug::Blue, CDebug::Default, "[[%s]] stopping...(0x%x)%s\n",
                  GetClassname(), static_cast<unsigned>(pthread_self()), "");
    return 0;
}

int CThread::Start(int policy, int priority) {
    // The exchange lets one of several callers through. The flag stays set after the body returns,
    // so another Start gets -1 until Stop has been called.
    if (m_bRunning.exchange(true)) return -1;
    {
        std::lock_guard<std::mutex> lock(m_BodyMutex);
        // Counted before the thread exists, since a short body could otherwise report its end
        // first.
        ++m_Bodies;
    }
    pthread_attr_t attr;
    pthread_attr_t* pattr = nullptr;
    if (policy != 0) {
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
        // Without this the new thread would inherit its creator's scheduling and ignore the policy
        // and priority set below.
        pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attr, policy);
        struct sched_param param;
        memset(&param, 0, sizeof(param));
        // Keeps the priority within 1 to 99: 0 becomes 1 and 150 becomes 99.
        param.sched_priority = std::clamp(priority, 1, 99);
        pthread_attr_setschedparam(&attr, &param);
        pattr = &attr;
    }
    pthread_t id;
    int rc = pthread_create(&id, pattr, EntryPoint, this);
    if (pattr) pthread_attr_destroy(pattr);
    if (rc != 0) {
        m_bRunning = false;
        // No body will run to report its end, so the count is taken back here; otherwise the
        // destructor would wait for ever.
        BodyEnded();
        return rc;
    }
    m_ThreadId = id;
    return 0;
}

int CThread::Stop() {
    // One caller only may join or detach: the body and its owner may stop it at once.
    if (!m_bRunning.exchange(false)) return 0;
    // Set before the join, which would otherwise wait for a loop that was never told to end.
    m_bQuit = true;
    if (t_Current == this) {
        // A thread cannot join itself; detaching lets the system free it when it ends. It uses its
        // own id because Start may not have stored m_ThreadId yet.
        pthread_detach(pthread_self());
    } else {
        pthread_join(m_ThreadId, nullptr);
    }
    return 1;
}

void CThread::WaitBodies() {
    // The body would be waiting for its own end.
    if (t_Current == this) return;
    std::unique_lock<std::mutex> lock(m_BodyMutex);
    m_BodyDone.wait(lock, [this] { return m_Bodies == 0; });
}

void CThread::BodyEnded() {
    std::lock_guard<std::mutex> lock(m_BodyMutex);
    --m_Bodies;
    // Notifying under the lock keeps a waiting destructor from going on, and destroying the
    // condition, before notify_all has returned.
    m_BodyDone.notify_all();
}

CThread* CThread::GetThread(unsigned long id) {
    pthread_mutex_lock(&mThreadMutex);
    auto it = mThreadList().find(id);
    CThread* found = (it == mThreadList().end()) ? nullptr : it->second;
    pthread_mutex_unlock(&mThreadMutex);
    // The lock is released by now, so the caller must make sure that the thread object still lives
    // while it uses the pointer.
    return found;
}

int CThread::GetThreadMode() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int scope = 0;
    // Read from fresh default attributes, so the answer describes the platform's default
    // contention scope and not a particular thread.
    pthread_attr_getscope(&attr, &scope);
    pthread_attr_destroy(&attr);
    return scope;
}

void* CThread::EntryPoint(void* self) {
    CThread* thread = static_cast<CThread*>(self);
    // Set before Running, so that a Stop from OnInit or Run detaches instead of joining itself.
    t_Current = thread;
    name_thread(thread->GetClassname());
    thread->Running();
    t_Current = nullptr;
    // The last touch of the object: its destructor may run as soon as this returns.
    thread->BodyEnded();
    return nullptr;
}

void CThread::Running() {
    unsigned long id = static_cast<unsigned long>(pthread_self());
    pthread_mutex_lock(&mThreadMutex);
    // Listed before OnInit, so GetThread already finds the object from there.
    mThreadList()[id] = this;
    pthread_mutex_unlock(&mThreadMutex);

    if (pthread_key_create(&m_TlsKey, nullptr) != 0) {
        m_TlsKey = kNoTlsKey;
    } else if (pthread_setspecific(m_TlsKey, this) != 0) {
        pthread_key_delete(m_TlsKey);
        m_TlsKey = kNoTlsKey;
    }

    // Run goes ahead whatever OnInit answered: derived tasks log their own failure there.
    OnInit();
    Run();
    OnExit();

    // A process has a limited number of such keys, so each body gives its own back.
    if (m_TlsKey != kNoTlsKey) pthread_key_delete(m_TlsKey);
    m_TlsKey = kNoTlsKey;

    pthread_mutex_lock(&mThreadMutex);
    auto it = mThreadList().find(id);
    if (it != mThreadList().end() && it->second == this) mThreadList().erase(it);
    pthread_mutex_unlock(&mThreadMutex);
}

void CThread::NanoSleep(long seconds, long nanoseconds) {
    // Zero does not mean "return at once": it sleeps just under a second, and so does Sleep(0).
    if (seconds == 0 && nanoseconds == 0) nanoseconds = 999999999;
    board_sleep_ns(static_cast<int64_t>(seconds) * kNsPerSec + nanoseconds);
}

// 1500 ms splits into 1 s and 500 * 1000000 ns.
void CThread::Sleep(unsigned long ms) { NanoSleep(static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)); }

int CThread::SelectSleep(int seconds, int microseconds) {
    int64_t host = board_host_ns(static_cast<int64_t>(seconds) * kNsPerSec +
                                 static_cast<int64_t>(microseconds) * 1000);
    // Rounds up to whole microseconds so the wait is not cut short: 1001 ns gives 2000 / 1000 = 2.
    int64_t us = (host + 999) / 1000;
    struct timeval tv;
    tv.tv_sec = us / 1000000;
    tv.tv_usec = us % 1000000;
    // With no descriptors to watch, select serves as a timer: 0 when the time is up, -1 when a
    // signal interrupts it.
    return select(0, nullptr, nullptr, nullptr, &tv);
}

void CThread::USleep(int microseconds) { board_sleep_ns(static_cast<int64_t>(microseconds) * 1000); }

void CThread::Yield() { sched_yield(); }
