#pragma once
// Where the live stream stands, process-wide and shared by every camera's live handler:
// NONE (no stream), READY (started, waiting for its first start request), RUN (packets
// flow), PAUSE (started, packets held back), RERUN (stopped while running: the next start
// resumes at once). Every change is one compare-and-swap, so any thread may ask for one.

#include <atomic>

class LiveState {
public:
    enum State { READY = 0, NONE = 1, RUN = 2, PAUSE = 3, RERUN = 4 };

    // One transition towards next_state: NONE -> READY; PAUSE -> NONE, or RUN -> RERUN (a
    // NONE asked for while running); READY, PAUSE or RERUN -> RUN; RUN -> PAUSE. True with
    // cur_state the state replaced; false with cur_state the state found (-1 for a request
    // that is no state).
    static bool SetState(int next_state, int& cur_state);
    static int Get() { return live_state_.load(); }
    static const char* Name(int state);

private:
    static bool Swap(int from, int to, int& cur_state);

    static std::atomic<int> live_state_;
};
