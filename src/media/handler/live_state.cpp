/*
 * Holds the live stream's state in one atomic integer; SetState turns a request into the
 * compare-and-swaps allowed for it and reports the state that the last one met.
 */
#include "media/handler/live_state.h"

#include <cstdio>

namespace {
// Indexed by the state's number, so the order follows the enum.
const char* const kStateInfo[] = {"READY", "NONE", "RUN", "PAUSE", "RERUN"};

bool is_state(int s) { return s >= LiveState::READY && s <= LiveState::RERUN; }
}  // namespace

std::atomic<int> LiveState::live_state_{LiveState::NONE};

const char* LiveState::Name(int state) { return is_state(state) ? kStateInfo[state] : ""; }

bool LiveState::Swap(int from, int to, int& cur_state) {
    // A failed exchange writes the value found into expected; a successful one leaves from there.
    int expected = from;
    bool ok = live_state_.compare_exchange_strong(expected, to, std::memory_order_seq_cst);
    cur_state = expected;
    return ok;
}

bool LiveState::SetState(int next_state, int& cur_state) {
    printf("- next_state: %d\n", next_state);
    bool ok = false;
    switch (next_state) {
    case READY:
        ok = Swap(NONE, READY, cur_state);
        break;
    case NONE:
        ok = Swap(PAUSE, NONE, cur_state);
        // A request while already NONE ends here, false and without the recreate message.
        if (ok || cur_state == NONE) break;
        printf("Warning: live destroy when not pausing, set state to recreate if running\n");
        next_state = RERUN;
        ok = Swap(RUN, RERUN, cur_state);
        break;
    case RUN:
        // Each swap is tried only if the one before failed.
        ok = Swap(READY, RUN, cur_state) || Swap(PAUSE, RUN, cur_state) || Swap(RERUN, RUN, cur_state);
        break;
    case PAUSE:
        ok = Swap(RUN, PAUSE, cur_state);
        break;
    default:
        cur_state = -1;
        break;
    }
    if (!ok && is_state(cur_state) && is_state(next_state))
        printf("can not change state [%s] to [%s]\n", kStateInfo[cur_state], kStateInfo[next_state]);
    printf("-expect: %d, next_state: %d\n", cur_state, next_state);
    return ok;
}
