#pragma once
// The commands of a per-camera recorder and what a waiting sender hands in with one. A
// command is queued by any thread and executed by the camera's frame thread at the start
// of its next frame step.

#include <condition_variable>
#include <mutex>

enum EncoderMessageID {
    START_ENCODE = 1,
    STOP_ENCODE = 2,
    ENCODE_DISPATCH = 3,
    START_ENCODE_CIF = 4,
    STOP_ENCODE_CIF = 5,
    START_ENCODE_USB = 6,
    STOP_ENCODE_USB = 7,
    START_CACHE = 8,
    STOP_CACHE = 9,
    START_RECODEFILE = 10,
    START_NEXT_RECODEFILE = 11,
    STOP_RECODEFILE = 12,
    START_SAVE_CACHE = 13,
    STOP_SAVE_CACHE = 14,
    START_COLLISION = 15,
    ATTACH_USER_MDP = 16,
    DETACH_USER_MDP = 17,
    RECORD_RATE_CHANGE = 18,
    GEN_IDR_FRAME = 19,
    RESET_RECORD_BITRATE = 20,
    ID_NB = 21,
};

typedef void (*call_bef_wait)(void* arg);

// Run by a waiting sender after its command is queued and before it starts to wait.
struct FuncBefWaitMsg {
    call_bef_wait func_ = nullptr;
    void* arg_ = nullptr;
};

// The private rendezvous of one waiting sender: a command carries it as arg2 (and its
// condition as arg3). done is set, under mtx, by whoever ends the wait: the frame thread
// once the command ran, or the code that cancels or discards the command.
struct CommandWaiter {
    std::mutex mtx;
    std::condition_variable cond;
    bool done = false;
    int result = 0;   // 0 executed, -1 failed, cancelled or discarded
};

// Ends the wait of a command's sender with result: mutex is the command's CommandWaiter
// (arg2), cond its condition (arg3). Nothing for a null mutex (a command nobody waits for).
void do_notify(void* mutex, void* cond, int result);
