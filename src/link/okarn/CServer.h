#pragma once
// The base of the phone link's server: one epoll set and one thread ("CommServer") that,
// while it runs, calls ClientPreEvent, waits up to 1 s for ready descriptors and calls
// ClientEvent for each, all under the server lock. The most derived class starts the thread
// when it is complete (Begin) and stops it before it starts to go (End), so the thread never
// meets a half-built or half-destroyed object.

#include "link/okarn/lib/LibEPoll.h"
#include "link/okarn/lib/LibThread.h"

#include <mutex>
#include <string>

class CServer {
public:
    CServer();
    virtual ~CServer();
    CServer(const CServer&) = delete;
    CServer& operator=(const CServer&) = delete;

    // On the server thread, under the server lock: one ready descriptor, and the step
    // before every wait. The base versions print their name and return 1.
    virtual int ClientEvent(int fd);
    virtual int ClientPreEvent();

    void Lock() { Mutex.lock(); }
    void Unlock() { Mutex.unlock(); }
    bool Running() const { return EPTh != nullptr; }

protected:
    // Starts the thread (once); -1 when it cannot be made. End joins it (harmless twice).
    int Begin();
    void End();

    EPoll_Source* EPoll = nullptr;
    std::string ServName;
    std::recursive_mutex Mutex;

private:
    static void* EPThread(void* arg);

    ThreadCaller_Source* EPTh = nullptr;
};
