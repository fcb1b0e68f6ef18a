/*
 * Keeps a map from socket to client record, where each client owns a queue and, once started, a
 * sender thread. StreamingListBroadCasting pushes an entry into the listed queues, and a sender
 * reaches its own queue through the record it is given. Removal has a fixed order: live goes to 0,
 * the thread is joined, then queue and record are freed, because the thread may use both until it
 * ends. The list's mutex guards the map; StreamingListDel lets go of it during the join,
 * StreamingListDelNolock does not.
 */
#include "link/okarn/lib/LibStreamingList.h"

#include "link/okarn/lib/LibPrint.h"

#include <cstdio>
#include <new>
#include <vector>

namespace {
StreamingListClient_T* find(StreamingList_T* sl, int sock) {
    auto it = sl->sclist.find(sock);
    return it == sl->sclist.end() ? nullptr : it->second;
}

void stop_sender(StreamingListClient_T* c) {
    c->live.store(0);
    if (c->started) pthread_join(c->thid, nullptr);
    c->started = false;
}

void release(StreamingListClient_T* c) {
    StreamingQueueFree(c->sq);
    delete c;
}
}  // namespace

StreamingList_T* StreamingListCreate(StreamingSenderFunc streaming) {
    StreamingList_T* sl = new (std::nothrow) StreamingList_T();
    if (sl) sl->streaming = streaming;
    return sl;
}

int StreamingListAdd(StreamingList_T* sl, int sock, std::mutex* mutex, void* userdata) {
    if (!sl) return -1;
    printf("<StreamingListAdd> [%p] client - %d\n", static_cast<void*>(sl), sock);
    std::lock_guard<std::mutex> lock(sl->mutex);
    if (find(sl, sock)) {
        printf("<StreamingListAdd> Client Sock Collision - %d\n", sock);
        // The lock is already held and std::mutex is not recursive, so StreamingListDel would
        // block here. If the old client is already leaving, this returns at once, and the
        // assignment to sclist below replaces its entry while the waiting delete still frees the
        // old record.
        StreamingListDelNolock(sl, sock);
    }
    auto* c = new (std::nothrow) StreamingListClient_T();
    if (!c) return -1;
    c->sq = StreamingQueueCreate(kStreamingClientQueue);
    if (!c->sq) {
        delete c;
        return -1;
    }
    c->sock = sock;
    // Must be 1 before pthread_create, since the sender may read it at once.
    c->live.store(1);
    c->started = false;
    c->leaving = false;
    c->mutex = mutex;
    c->userdata = userdata;
    sl->sclist[sock] = c;
    // A null sender function also takes the else branch; started then stays false, so a later
    // delete skips the join.
    if (sl->streaming && pthread_create(&c->thid, nullptr, sl->streaming, c) == 0) c->started = true;
    else Print("\n\n\t\t<StreamingListAdd> Thread Create Failed\n\n");
    return 0;
}

int StreamingListDel(StreamingList_T* sl, int sock) {
    if (!sl) return 0;
    Print("<StreamingListDel> #1\n");
    StreamingListClient_T* c = nullptr;
    {
        std::lock_guard<std::mutex> lock(sl->mutex);
        Print("<StreamingListDel> #2\n");
        c = find(sl, sock);
        // A client another delete is already waiting for counts as gone.
        if (!c || c->leaving) {
            Print("<StreamingListDel> Can not found client #1 - %d\n", sock);
            return 0;
        }
        // Keeps a second delete from joining the same thread again while the lock is released.
        c->leaving = true;
        Print("<StreamingListDel> #3\n");
    }
    Print("<StreamingListDel> #4\n");
    c->live.store(0);
    Print("<StreamingListDel> #5\n");
    if (c->started) pthread_join(c->thid, nullptr);
    c->started = false;
    Print("<StreamingListDel> #6\n");
    {
        std::lock_guard<std::mutex> lock(sl->mutex);
        Print("<StreamingListDel> #7\n");
        auto it = sl->sclist.find(sock);
        // An add during the join may have put a new client under this socket; comparing with c
        // leaves that one listed.
        if (it != sl->sclist.end() && it->second == c) sl->sclist.erase(it);
        Print("<StreamingListDel> #8\n");
        release(c);
        Print("<StreamingListDel> #9\n");
    }
    Print("<StreamingListDel> #10\n");
    return 0;
}

int StreamingListDelNolock(StreamingList_T* sl, int sock) {
    if (!sl) return 0;
    printf("<StreamingListDelNolock> [%p] Delete Client #2 - %d\n", static_cast<void*>(sl), sock);
    StreamingListClient_T* c = find(sl, sock);
    if (!c || c->leaving) {
        printf("<StreamingListDel> [%p] Can not found client #2 - %d\n", static_cast<void*>(sl), sock);
        return 0;
    }
    stop_sender(c);
    sl->sclist.erase(sock);
    release(c);
    return 0;
}

int StreamingListFree(StreamingList_T* sl) {
    if (!sl) return 0;
    {
        std::lock_guard<std::mutex> lock(sl->mutex);
        // The sockets are gathered first because StreamingListDelNolock erases from the map, which
        // would invalidate the loop's iterator.
        std::vector<int> socks;
        for (const auto& entry : sl->sclist) {
            printf("<StreamingListFree> [%p] Delete Push - %d\n", static_cast<void*>(sl), entry.first);
            socks.push_back(entry.first);
        }
        for (int sock : socks) {
            printf("<StreamingListFree> [%p] Delete Client - %d\n", static_cast<void*>(sl), sock);
            StreamingListDelNolock(sl, sock);
        }
    }
    // The mutex is a member of sl, so the block above has to end and unlock it first.
    delete sl;
    return 0;
}

int StreamingListBroadCasting(StreamingList_T* sl, const RingBufferIndex_T* rbi) {
    if (!sl || !rbi) return 0;
    std::lock_guard<std::mutex> lock(sl->mutex);
    // A full queue drops its oldest entry, so a slow client does not hold up the others.
    for (const auto& entry : sl->sclist) StreamingQueuePush(entry.second->sq, rbi, 0);
    return static_cast<int>(sl->sclist.size());
}

int StreamingListCount(StreamingList_T* sl) {
    if (!sl) return 0;
    std::lock_guard<std::mutex> lock(sl->mutex);
    return static_cast<int>(sl->sclist.size());
}
