/*
 * Runs threadLoop on a thread of its own until it returns false or an exit is requested.
 */
#include "camhal/CamThread.h"

#include <pthread.h>
#include <system_error>

CamThread::~CamThread() {
    // The subclass part is already gone here, so onExitRequested resolves to the empty base
    // version and cannot wake a blocked loop.
    requestExitAndWait();
    // The last owner let go on the thread itself: it ends on its own once this returns.
    if (m_Thread.joinable()) m_Thread.detach();
}

int CamThread::run(const char* name, int) {
    // A loop that ended by itself still counts as started until requestExitAndWait joins it.
    if (m_Thread.joinable()) return -1;
    m_Name = name ? std::string(name).substr(0, 15) : std::string("CamThread");
    m_Exit = false;
    // Set before the thread starts, or a loop that ends at once could have its false overwritten.
    m_Running = true;
    try {
        m_Thread = std::thread(&CamThread::loop, this);
    } catch (const std::system_error&) {
        m_Running = false;
        return -1;
    }
    return 0;
}

void CamThread::loop() {
    pthread_setname_np(pthread_self(), m_Name.c_str());
    while (!m_Exit.load() && threadLoop()) {
    }
    m_Running = false;
}

void CamThread::requestExit() {
    m_Exit = true;
    onExitRequested();
}

void CamThread::requestExitAndWait() {
    requestExit();
    if (!m_Thread.joinable()) return;
    if (m_Thread.get_id() == std::this_thread::get_id()) return;
    m_Thread.join();
}
