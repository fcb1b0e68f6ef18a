/*
 * Runs an epoll loop on one thread and turns each ready descriptor into a virtual call. Begin
 * starts the thread, EPThread repeats the pre-event step, the wait and the event calls until its
 * live flag clears, and End joins it.
 */
#include "link/okarn/CServer.h"

#include "board/clock.h"
#include "link/okarn/lib/LibPrint.h"

#include <cstdio>
#include <sys/prctl.h>

namespace {
constexpr int kWaitMs = 1000;
constexpr int kStartDelayMs = 1000;
}  // namespace

CServer::CServer() : ServName("CommServer") {
    EPoll = ep_create(ServName.c_str());
    Print("<CServer> EPoll - %p\n", static_cast<void*>(EPoll));
}

CServer::~CServer() {
    // The thread uses EPoll, so it must be joined before the set is freed.
    End();
    ep_free(EPoll);
}

int CServer::ClientEvent(int) {
    Print("Server::ClientEvent\n");
    return 1;
}

int CServer::ClientPreEvent() {
    Print("Server::ClientPreEvent\n");
    return 1;
}

int CServer::Begin() {
    if (EPTh) return 0;
    if (!EPoll) return -1;
    EPTh = ThreadStart(EPThread, this);
    return EPTh ? 0 : -1;
}

void CServer::End() {
    ThreadJoin(EPTh);
    // Clearing the handle makes Running false and lets a later Begin start a new thread.
    EPTh = nullptr;
}

void* CServer::EPThread(void* arg) {
    auto* tc = static_cast<ThreadCaller_Source*>(arg);
    auto* self = static_cast<CServer*>(tc->arg);
    prctl(PR_SET_NAME, self->ServName.c_str());
    // The first second is the server's own settling time; End during it still returns at once.
    const int64_t start = board_mono_ms();
    while (tc->live.load() && board_mono_ms() - start < kStartDelayMs) board_sleep_ms(20);
    if (!tc->live.load()) return nullptr;
    Print("<%s> Start EPThread\n", self->ServName.c_str());
    while (tc->live.load()) {
        {
            std::lock_guard<std::recursive_mutex> lock(self->Mutex);
            self->ClientPreEvent();
        }
        // The lock is not held while waiting, so other threads can take it then.
        int n = ep_wait(self->EPoll, kWaitMs);
        // A failed wait gives -1 and skips the loop. The live flag is read before each event, so a
        // stop takes effect in the middle of a batch.
        for (int i = 0; i < n && tc->live.load(); ++i) {
            std::lock_guard<std::recursive_mutex> lock(self->Mutex);
            self->ClientEvent(ep_event_fd(self->EPoll, i));
        }
    }
    return nullptr;
}
