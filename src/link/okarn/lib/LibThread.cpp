/*
 * Pairs a pthread with a heap record holding its run flag and argument. A started record must go
 * exactly once to ThreadJoin or ThreadWait, since both free it.
 */
#include "link/okarn/lib/LibThread.h"

#include <new>

ThreadCaller_Source* ThreadStart(ThreadFunc func, void* arg) {
    auto* tc = new (std::nothrow) ThreadCaller_Source();
    if (!tc) return nullptr;
    tc->thid = 0;
    // Set before pthread_create, because the new thread may test it immediately.
    tc->live.store(1);
    tc->arg = arg;
    if (pthread_create(&tc->thid, nullptr, func, tc) != 0) {
        delete tc;
        return nullptr;
    }
    return tc;
}

void ThreadJoin(ThreadCaller_Source* tc) {
    if (!tc) return;
    tc->live.store(0);
    if (tc->thid) pthread_join(tc->thid, nullptr);
    tc->thid = 0;
    delete tc;
}

void ThreadWait(ThreadCaller_Source* tc) {
    if (!tc) return;
    if (tc->thid) pthread_join(tc->thid, nullptr);
    delete tc;
}
