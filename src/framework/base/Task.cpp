/*
 * Runs a message-driven thread and delivers messages by integer key. SetMsgQueue opens the queue,
 * OnInit enters the task in a shared list once its thread runs, Run alternates between messages
 * and work, and OnExit takes the task out again. Posting needs only a key and ignores the list;
 * broadcasting reads its keys from there. mTaskMutex guards the list in every method that uses it.
 */
#include "framework/base/Task.h"

#include "framework/helper/Debug.h"

#include <vector>

namespace {
constexpr const char* kPath = "vexmora/base/Task";
}

std::map<int, CTask*>& CTask::mTaskList() {
    // Never destroyed: detached bodies may still end while the process exits.
    static auto* list = new std::map<int, CTask*>;
    return *list;
}
pthread_mutex_t CTask::mTaskMutex = PTHREAD_MUTEX_INITIALIZER;

void PostMessage(int key, const CMessage* msg) {
    if (!msg || key <= 0) return;
    CMsgQueue queue(key);
    queue.Send(msg);
}

CTask::CTask() { OnCreate(); }

CTask::CTask(int key) {
    OnCreate();
    SetMsgQueue(key);
}

CTask::~CTask() { OnDestroy(); }

int CTask::OnCreate() {
    CThread::OnCreate();
    SetClassname(kPath);
    return 0;
}

void CTask::OnDestroy() { CThread::OnDestroy(); }

int CTask::SetMsgQueue(int key) {
    if (key <= 0) {
        DBG_ERROR(kPath, "wrong key");
        return -1;
    }
    m_Key = key;
    int id = m_MsgQueue.Open(key);
    if (id < 0) {
        DBG_ERROR(kPath, "cannot open message queue");
        return -1;
    }
    return id;
}

int CTask::OnInit() {
    CThread::OnInit();
    if (m_Key == 0) {
        DBG_ERROR(kPath, "task must have key value");
        return -1;
    }
    pthread_mutex_lock(&mTaskMutex);
    // A second task started with the same key replaces the first one's entry.
    mTaskList()[m_Key] = this;
    pthread_mutex_unlock(&mTaskMutex);
    return 0;
}

int CTask::OnExit() {
    pthread_mutex_lock(&mTaskMutex);
    auto it = mTaskList().find(m_Key);
    // The entry may by now belong to another task with the same key, which must stay listed.
    if (it != mTaskList().end() && it->second == this) mTaskList().erase(it);
    pthread_mutex_unlock(&mTaskMutex);
    return CThread::OnExit();
}

void CTask::Run() {
    // m_bQuit is looked at once per round, so a stop takes effect only after the waiting messages
    // and one OnWork. A CMD_QUIT message alone does not end the loop.
    while (!m_bQuit) {
        int handled = MessageLoop();
        // A handled message gives 1; an OnWork result of -1 brings the sum to 0, so OnIdle still
        // runs.
        int worked = OnWork();
        // Only the sum is tested: callers rely on a negative OnWork cancelling a message.
        if (handled + worked == 0) OnIdle();
    }
}

int CTask::MessageLoop() {
    // One object serves all reads, so a handler must copy what it needs after it returns.
    CMessage message;
    int handled = 0;
    while (m_MsgQueue.Peek(1)) {
        // A failed read goes back to Peek, so the previous message is not handled twice.
        if (!m_MsgQueue.Read(1, &message)) continue;
        if (message.GetCommand() == CMD_QUIT) {
            OnQuit(&message);
        } else {
            OnMessage(&message);
        }
        // The handlers' return values are ignored; calling one is enough to count.
        handled = 1;
    }
    return handled;
}

int CTask::OnWork() { return 0; }

// A derived task can pause here; with this empty body an idle loop turns without rest.
void CTask::OnIdle() {}

int CTask::OnQuit(const CMessage*) { return 0; }

int CTask::OnMessage(const CMessage*) { return 0; }

// The leading :: picks the free function; without it this method would call itself.
void CTask::PostMessage(int key, const CMessage* msg) { ::PostMessage(key, msg); }

void CTask::PostMessage(int key, int command) {
    CMessage msg(command);
    ::PostMessage(key, &msg);
}

void CTask::PostMessage(int key, int command, intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3) {
    CMessage msg(command, p0, p1, p2, p3);
    ::PostMessage(key, &msg);
}

void CTask::PostMessage(const CMessage* msg) {
    if (msg) m_MsgQueue.Send(msg);
}

void CTask::PostMessage(int command) {
    CMessage msg(command);
    PostMessage(&msg);
}

void CTask::PostMessage(int command, intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3) {
    CMessage msg(command, p0, p1, p2, p3);
    PostMessage(&msg);
}

void CTask::BroadcastMessage(const CMessage* msg) {
    if (!msg) return;
    // A send blocks while a queue is full; holding the list lock through it would stall every
    // task that starts, ends or broadcasts meanwhile, the full queue's own task among them,
    // which then never empties it.
    std::vector<int> keys;
    pthread_mutex_lock(&mTaskMutex);
    for (const auto& entry : mTaskList()) keys.push_back(entry.first);
    pthread_mutex_unlock(&mTaskMutex);
    // Sending by key means no pointer to a task is used after the lock is released. A task that
    // ended since the copy is still posted to, and one that started since is left out.
    for (int key : keys) ::PostMessage(key, msg);
}

void CTask::BroadcastMessage(int command) {
    // This and the following forms only build the message in different ways; the pointer form does
    // the sending.
    CMessage msg(command);
    BroadcastMessage(&msg);
}

void CTask::BroadcastMessage(int command, intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3) {
    CMessage msg(command, p0, p1, p2, p3);
    BroadcastMessage(&msg);
}

void CTask::BroadcastMessage(int command, const char* text) {
    CMessage msg(command, text);
    BroadcastMessage(&msg);
}

void CTask::BroadcastMessage(int command, const void* data, unsigned len) {
    CMessage msg(command, data, len);
    BroadcastMessage(&msg);
}

void CTask::BroadcastMessage(int command, intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3,
                             const char* text) {
    CMessage msg(command, p0, p1, p2, p3, text);
    BroadcastMessage(&msg);
}

void CTask::BroadcastMessage(int command, intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3,
                             const void* data, unsigned len) {
    CMessage msg(command, p0, p1, p2, p3, data, len);
    BroadcastMessage(&msg);
}
