#pragma once
// The process-wide queue of voice prompts and key clicks, and the thread ("Sound") that
// plays them one after another through the media engine's sound-file player, each at the
// key-tone volume its kind asks for. Tasks, sensor threads and pages queue a prompt by file
// name and go on at once; every prompt plays, in the order queued across all senders. Key
// clicks and the factory test's prompts only try the queue: they are dropped while a
// prompt is taken or played, so the GUI thread never waits. PlayAlone plays on the
// caller's thread for the power-off paths, once the thread was stopped.
// The start-up makes the instance (get) and starts it before any other thread uses it.

#include "framework/base/Condition.h"
#include "framework/base/Mutex.h"
#include "framework/base/String.h"
#include "framework/base/Thread.h"

#include <deque>

enum SND_TYPE {
    SND_NOR = 0,           // at the current key-tone volume
    SND_ADAS = 1,          // at the driver-assistance prompt volume (adasSound)
    SND_HOT = 2,           // at 80
    SND_MANUFACTURE = 3,   // at 100
    SND_NONE = 4,
    SND_TOUCH = 5,
};

struct _SNDMsg {
    String name;   // the prompt's file name, such as "04.wav"
    SND_TYPE type;
};

class CSound : public CThread {
public:
    // The program's instance, made on the first call (not started).
    static CSound* get();

    // One of its own: the program uses get(), tests make their own.
    CSound();
    ~CSound() override;
    CSound(const CSound&) = delete;
    CSound& operator=(const CSound&) = delete;

    // Queues a prompt and wakes the thread; never waits for a pass, never drops a record.
    // Nothing while the factory mode is on.
    void Send(String name, SND_TYPE type);
    // Queues "touch.wav" only when the queue is free at once, key clicks are on and the
    // screen is not off for heat.
    void Click();
    // Queues a factory-test prompt when the queue is free at once (also in factory mode).
    void Manufacture(String name);
    // Plays one prompt to its end on this thread at its kind's volume. 0, or -1 when its
    // path does not fit.
    int Play(String name, SND_TYPE type);
    // Plays one prompt to its end on this thread at the current volume, without the queue.
    int PlayAlone(String name);
    // Sets the speaker to 0, 20, 40, 60 or 80 for the levels 0 to 4 (a level above 4 acts as
    // 4, below 0 as 0) and stores it as the key-tone volume. 0.
    int Volume(int level);
    // Drops every queued prompt.
    void bufSoundRemoveAll();
    // One pass: waits up to ms for a prompt (0 would wait for ever), then plays every queued
    // prompt, also those queued while it plays. The thread runs passes of 250 ms; Stop lets
    // it finish its current one, play what is queued by then, and end.
    void Process(int ms);

protected:
    int OnCreate() override;
    void OnDestroy() override;
    int OnInit() override;
    int OnExit() override;
    void Run() override;

private:
    void Append(const char* name, SND_TYPE type);
    void PlayQueued();   // under the queue mutex
    bool TakeFront(_SNDMsg* out);

    // Held by the thread for a whole pass, released only inside its wait; Click and
    // Manufacture only try it.
    CMutex m_QueueMutex;
    // Guards the records; held for one append or one removal.
    CMutex m_ContentsMutex;
    CCondition m_Signal;
    std::deque<_SNDMsg> m_Queue;

    static bool m_flag;
    static CSound* m_pSound;
};
