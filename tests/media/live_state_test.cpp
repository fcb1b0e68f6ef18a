// The process-wide live-stream state: every state against every request, with what a
// caller reads back and what is printed.

#include "media/handler/live_state.h"

#include <gtest/gtest.h>

#include <string>

namespace {
// Brings the state to s through the transitions alone.
void reach(int s) {
    // Only receives what SetState writes back; reach() judges the result by Get(), so refused
    // requests on the way don't matter.
    int cur = -1;
    // This order ends in NONE from every state. From READY, RUN or RERUN the object passes through
    // RUN and PAUSE to NONE; from NONE all three requests are refused and nothing moves. PAUSE has
    // to come before NONE, because NONE requested while running leads to RERUN instead.
    for (int r : {LiveState::RUN, LiveState::PAUSE, LiveState::NONE}) LiveState::SetState(r, cur);
    ASSERT_EQ(LiveState::Get(), LiveState::NONE);
    switch (s) {
    case LiveState::READY: LiveState::SetState(LiveState::READY, cur); break;
    case LiveState::RUN:
        LiveState::SetState(LiveState::READY, cur);
        LiveState::SetState(LiveState::RUN, cur);
        break;
    case LiveState::PAUSE:
        // The nested call resets to NONE and climbs through READY to RUN again, so it goes one
        // level deep and no further.
        reach(LiveState::RUN);
        LiveState::SetState(LiveState::PAUSE, cur);
        break;
    case LiveState::RERUN:
        reach(LiveState::RUN);
        // Asking for NONE while running is the one way into RERUN; no request names it directly
        // with success.
        LiveState::SetState(LiveState::NONE, cur);
        break;
    default: break;
    }
    // A failed ASSERT returns from reach() alone, so the calling test still goes on, with the
    // failure recorded.
    ASSERT_EQ(LiveState::Get(), s);
}
}  // namespace

// Walks all 20 pairs of five states and four requests, comparing the result, the reported state,
// the new state and the exact printed text.
TEST(LiveState, EveryStateAgainstEveryRequest) {
    using L = LiveState;
    // Printed when NONE is requested in RUN, READY or RERUN, before it is known whether the change
    // succeeds; READY and RERUN print it and are then refused.
    constexpr const char* kWarn = "Warning: live destroy when not pausing, set state to recreate if running\n";
    struct Case {
        int from, request;
        bool ok;
        int to, cur;
        std::string middle;   // between "- next_state" and "-expect"
    };
    // In each row cur is the state before the request, also when the request is refused, while to
    // equals from in the refused rows.
    const Case cases[] = {
        {L::NONE, L::READY, true, L::READY, L::NONE, ""},
        {L::READY, L::READY, false, L::READY, L::READY, "can not change state [READY] to [READY]\n"},
        {L::RUN, L::READY, false, L::RUN, L::RUN, "can not change state [RUN] to [READY]\n"},
        {L::PAUSE, L::READY, false, L::PAUSE, L::PAUSE, "can not change state [PAUSE] to [READY]\n"},
        {L::RERUN, L::READY, false, L::RERUN, L::RERUN, "can not change state [RERUN] to [READY]\n"},

        {L::NONE, L::NONE, false, L::NONE, L::NONE, "can not change state [NONE] to [NONE]\n"},
        {L::PAUSE, L::NONE, true, L::NONE, L::PAUSE, ""},
        {L::RUN, L::NONE, true, L::RERUN, L::RUN, kWarn},
        {L::READY, L::NONE, false, L::READY, L::READY, std::string(kWarn) + "can not change state [READY] to [RERUN]\n"},
        {L::RERUN, L::NONE, false, L::RERUN, L::RERUN, std::string(kWarn) + "can not change state [RERUN] to [RERUN]\n"},

        {L::READY, L::RUN, true, L::RUN, L::READY, ""},
        {L::PAUSE, L::RUN, true, L::RUN, L::PAUSE, ""},
        {L::RERUN, L::RUN, true, L::RUN, L::RERUN, ""},
        {L::RUN, L::RUN, false, L::RUN, L::RUN, "can not change state [RUN] to [RUN]\n"},
        {L::NONE, L::RUN, false, L::NONE, L::NONE, "can not change state [NONE] to [RUN]\n"},

        {L::RUN, L::PAUSE, true, L::PAUSE, L::RUN, ""},
        {L::PAUSE, L::PAUSE, false, L::PAUSE, L::PAUSE, "can not change state [PAUSE] to [PAUSE]\n"},
        {L::READY, L::PAUSE, false, L::READY, L::READY, "can not change state [READY] to [PAUSE]\n"},
        {L::NONE, L::PAUSE, false, L::NONE, L::NONE, "can not change state [NONE] to [PAUSE]\n"},
        {L::RERUN, L::PAUSE, false, L::RERUN, L::RERUN, "can not change state [RERUN] to [PAUSE]\n"},
    };
    for (const Case& c : cases) {
        reach(c.from);
        // A value that is no expected answer, so a SetState that leaves cur unwritten is noticed.
        int cur = 99;
        // Capturing starts after reach(), whose own transitions print too.
        testing::internal::CaptureStdout();
        bool ok = L::SetState(c.request, cur);
        std::string out = testing::internal::GetCapturedStdout();
        // NONE asked for in RUN, READY or RERUN is turned into RERUN, and the closing line prints
        // the turned request. For READY <- NONE the first line shows NONE, the last shows RERUN,
        // and the state stays READY.
        const int shown = c.request == L::NONE && c.from != L::NONE && c.from != L::PAUSE ? L::RERUN : c.request;
        const std::string want = "- next_state: " + std::to_string(c.request) + "\n" + c.middle + "-expect: " +
                                 std::to_string(c.cur) + ", next_state: " + std::to_string(shown) + "\n";
        const std::string where = std::string(L::Name(c.from)) + " <- " + std::to_string(c.request);
        EXPECT_EQ(ok, c.ok) << where;
        EXPECT_EQ(cur, c.cur) << where;
        EXPECT_EQ(L::Get(), c.to) << where;
        EXPECT_EQ(out, want) << where;
    }
    // Requests that are no transition (RERUN is only reached through NONE) fail in every
    // state, with nothing to name.
    for (int from : {L::READY, L::NONE, L::RUN, L::PAUSE, L::RERUN})
        for (int request : {4, 5, -1}) {
            // Repeated for each request, so one that wrongly changed the state can't spoil the
            // next check.
            reach(from);
            int cur = 99;
            testing::internal::CaptureStdout();
            EXPECT_FALSE(L::SetState(request, cur));
            // Unlike a refused pair in the table, these report -1 rather than the current state,
            // and print no "can not change" line.
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "- next_state: " + std::to_string(request) +
                                                                  "\n-expect: -1, next_state: " +
                                                                  std::to_string(request) + "\n");
            EXPECT_EQ(cur, -1);
            EXPECT_EQ(L::Get(), from);
        }
    // The state belongs to the process, so it is put back for whatever test runs next in it.
    reach(L::NONE);
}
