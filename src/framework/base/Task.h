#pragma once
// A task: a thread owning the System V queue of its key. Its loop takes every waiting
// message (CMD_QUIT to OnQuit), then one OnWork, then OnIdle when neither did anything; it
// never sleeps by itself. Anyone may post, also before the task starts.

#include "framework/base/Message.h"
#include "framework/base/MsgQueue.h"
#include "framework/base/Thread.h"

#include <map>
#include <pthread.h>
#include <type_traits>

// Sends a prepared message to the queue of key (created when missing). Nothing for a null
// message or a key of 0 or less.
void PostMessage(int key, const CMessage* msg);

class CTask : public CThread {
    template <class T>
    using IfText = std::enable_if_t<std::is_same_v<T, const char*> || std::is_same_v<T, char*>, int>;

public:
    CTask();
    explicit CTask(int key);
    ~CTask() override;

    int OnCreate() override;
    void OnDestroy() override;
    int OnInit() override;
    int OnExit() override;
    void Run() override;
    virtual int OnWork();
    virtual void OnIdle();
    virtual int OnQuit(const CMessage* msg);
    virtual int OnMessage(const CMessage* msg);

    int SetMsgQueue(int key);   // the queue id, or -1 (logged)
    int GetKey() const { return m_Key; }

    // Posting to a key. Only these arities exist on purpose: a three-, four- or five-argument
    // static form would silently take calls meant for the member PostMessage(command,
    // p0..p3) or for the window kit's PostMessage(hwnd, message, wparam, lparam) made inside
    // a task; as it is, such a mix-up does not compile.
    static void PostMessage(int key, const CMessage* msg);
    static void PostMessage(int key, int command);
    static void PostMessage(int key, int command, intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3);
    template <class T, IfText<T> = 0>
    static void PostMessage(int key, int command, T text) {
        CMessage msg(command, static_cast<const char*>(text));
        ::PostMessage(key, &msg);
    }
    template <class T>
    static void PostMessage(int key, int command, T* data, unsigned len) {
        CMessage msg(command, static_cast<const void*>(data), len);
        ::PostMessage(key, &msg);
    }
    template <class T, IfText<T> = 0>
    static void PostMessage(int key, int command, intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3,
                            T text) {
        CMessage msg(command, p0, p1, p2, p3, static_cast<const char*>(text));
        ::PostMessage(key, &msg);
    }
    template <class T>
    static void PostMessage(int key, int command, intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3,
                            T* data, unsigned len) {
        CMessage msg(command, p0, p1, p2, p3, static_cast<const void*>(data), len);
        ::PostMessage(key, &msg);
    }

    // Posting to the own queue.
    void PostMessage(const CMessage* msg);
    void PostMessage(int command);
    void PostMessage(int command, intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3);
    template <class T, IfText<T> = 0>
    void PostMessage(int command, T text) {
        CMessage msg(command, static_cast<const char*>(text));
        PostMessage(&msg);
    }
    template <class T>
    void PostMessage(int command, T* data, unsigned len) {
        CMessage msg(command, static_cast<const void*>(data), len);
        PostMessage(&msg);
    }
    template <class T, IfText<T> = 0>
    void PostMessage(int command, intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3, T text) {
        CMessage msg(command, p0, p1, p2, p3, static_cast<const char*>(text));
        PostMessage(&msg);
    }
    template <class T>
    void PostMessage(int command, intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3, T* data,
                     unsigned len) {
        CMessage msg(command, p0, p1, p2, p3, static_cast<const void*>(data), len);
        PostMessage(&msg);
    }

    // To every running task, the caller's own included, in key order.
    static void BroadcastMessage(const CMessage* msg);
    static void BroadcastMessage(int command);
    static void BroadcastMessage(int command, intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3);
    static void BroadcastMessage(int command, const char* text);
    static void BroadcastMessage(int command, const void* data, unsigned len);
    static void BroadcastMessage(int command, intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3,
                                 const char* text);
    static void BroadcastMessage(int command, intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3,
                                 const void* data, unsigned len);

protected:
    CMsgQueue m_MsgQueue;
    int m_Key = 0;

    // Every task whose thread runs, by key, under mTaskMutex (function-local for the same
    // reason as the thread list).
    static std::map<int, CTask*>& mTaskList();
    static pthread_mutex_t mTaskMutex;

private:
    int MessageLoop();   // 1 when a message was handled
};
