/*
 * Sends and receives CMessage records through a System V queue found by key. Open stores the queue
 * id that the other calls test, and a negative id makes them fail without a system call.
 */
#include "framework/base/MsgQueue.h"

#include <cerrno>
#include <cstdlib>
#include <sys/ipc.h>
#include <sys/msg.h>

CMsgQueue::CMsgQueue() { SetClassname("vexmora/base/MsgQueue"); }

CMsgQueue::CMsgQueue(int key) : CMsgQueue() { Open(key); }

int CMsgQueue::SystemKey(int key) {
    const char* base = getenv("VEXMORA_IPC_KEY_BASE");
    // With a base of 1000, task key 5 becomes system key 1005; unset or non-numeric text adds 0.
    return key + (base ? atoi(base) : 0);
}

int CMsgQueue::Open(int key) {
    m_Key = key;
    m_QueueID = msgget(SystemKey(key), IPC_CREAT | 0660);
    return m_QueueID;
}

bool CMsgQueue::Send(long type, const CMessage* msg) {
    if (m_QueueID < 0 || !msg) return false;
    // The type is written into a copy, as the caller's message is const.
    __tagMESSAGEType record = *msg->GetMessage();
    record.mtype = type;
    int rc;
    do {
        // A signal can interrupt a send that waits on a full queue; it is then repeated.
        rc = msgsnd(m_QueueID, &record, m_MsgSize, 0);
    } while (rc < 0 && errno == EINTR);
    return rc == 0;
}

bool CMsgQueue::Read(long type, CMessage* msg) {
    if (m_QueueID < 0 || !msg) return false;
    // MSG_NOERROR: an oversized message from elsewhere must leave the queue, or every later
    // peek would find it again and the task would never get past it.
    ssize_t n = msgrcv(m_QueueID, msg->GetMessage(), m_MsgSize, type, MSG_NOERROR);
    if (n != m_MsgSize) {
        // A short message has already overwritten part of the record, so it is reset to empty.
        if (n >= 0) *msg = CMessage();
        return false;
    }
    return true;
}

bool CMsgQueue::Peek(long type) {
    if (m_QueueID < 0) return false;
    // A waiting message does not fit into zero bytes, so without MSG_NOERROR the kernel answers
    // E2BIG and leaves it queued.
    return msgrcv(m_QueueID, nullptr, 0, type, IPC_NOWAIT) < 0 && errno == E2BIG;
}

bool CMsgQueue::Remove() {
    if (m_QueueID < 0) return false;
    int rc = msgctl(m_QueueID, IPC_RMID, nullptr);
    // Forgotten even if the removal failed, so the object counts as closed.
    m_QueueID = -1;
    return rc == 0;
}

int CMsgQueue::Drain() {
    if (m_QueueID < 0) return 0;
    __tagMESSAGEType record;
    int count = 0;
    while (msgrcv(m_QueueID, &record, m_MsgSize, 0, IPC_NOWAIT | MSG_NOERROR) >= 0) ++count;
    return count;
}

int CMsgQueue::RemoveKey(int key) {
    // Without IPC_CREAT, a missing queue is reported rather than created.
    int id = msgget(SystemKey(key), 0);
    if (id < 0) return -1;
    return msgctl(id, IPC_RMID, nullptr) == 0 ? 0 : -1;
}
