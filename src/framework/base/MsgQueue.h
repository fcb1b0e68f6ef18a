#pragma once
// A System V message queue of a task key K, opened at K + VEXMORA_IPC_KEY_BASE (GetKey
// answers K). The queue outlives the object and the process until Remove or RemoveKey.
// Send blocks while the queue is full.

#include "framework/base/Message.h"

class CMsgQueue : public CObject {
public:
    CMsgQueue();
    explicit CMsgQueue(int key);
    ~CMsgQueue() override = default;

    int Open(int key);   // the queue id, -1 on failure
    bool Send(long type, const CMessage* msg);
    bool Send(const CMessage* msg) { return Send(1, msg); }
    // Blocks until a message of that type arrives. False when closed, on failure, and for a
    // message of a foreign size (which is taken off the queue).
    bool Read(long type, CMessage* msg);
    bool Read(CMessage* msg) { return Read(1, msg); }
    bool Peek(long type);   // a message of that type waits
    bool Remove();
    // Takes every waiting message off the queue without handling it. The count.
    int Drain();
    // Removes the queue of a task key. 0, or -1 when there is none or it cannot go.
    static int RemoveKey(int key);

    int GetQueueID() const { return m_QueueID; }
    int GetKey() const { return m_Key; }

    // The system key of a task key.
    static int SystemKey(int key);

private:
    int m_QueueID = -1;
    int m_Key = 0;
    int m_MsgSize = static_cast<int>(kMessageWireSize);
};
