// The upward event channel: nothing happens until a callback is installed, events carry
// pointer-wide arguments, and the power-off release closes the channel first.

#include "framework/api/api.h"

#include <gtest/gtest.h>

namespace {
struct Event {
    int id = -1, type = -1;
    intptr_t msg0 = 0, msg1 = 0;
    int count = 0;
};
// Both tests share this record and neither clears it: the first expects a count of 0 before any
// event, the second compares with a count taken just before.
Event g_Event;
int g_DeinitCalls = 0;
bool g_ChannelOpenDuringDeinit = false;

void onEvent(int id, int type, intptr_t msg0, intptr_t msg1) {
    g_Event.id = id;
    g_Event.type = type;
    g_Event.msg0 = msg0;
    g_Event.msg1 = msg1;
    ++g_Event.count;
}

// Sends an event from inside the release and compares the counts, which shows whether the channel
// is still open at that moment.
void onDeinit() {
    ++g_DeinitCalls;
    int before = g_Event.count;
    api_send_msg(MSG_VIDEO_STOP, TYPE_BROADCAST, 0, 0);
    g_ChannelOpenDuringDeinit = g_Event.count != before;
}
}  // namespace

TEST(Api, EventsReachTheInstalledCallbackOnly) {
    api_set_msg_callback(nullptr);
    api_send_msg(MSG_POWEROFF, TYPE_BROADCAST, 1, 2);
    EXPECT_EQ(0, g_Event.count);

    api_set_msg_callback(onEvent);
    static int payload = 42;
    api_send_msg(MSG_VIDEOPLAY_UPDATETIME, TYPE_LOCAL, reinterpret_cast<intptr_t>(&payload), -7);
    EXPECT_EQ(1, g_Event.count);
    // The plain numbers pin the values of the two constants, so renumbering them fails here.
    EXPECT_EQ(76, g_Event.id);
    EXPECT_EQ(1, g_Event.type);
    EXPECT_EQ(&payload, reinterpret_cast<int*>(g_Event.msg0));
    EXPECT_EQ(-7, g_Event.msg1);
    // Leaves no callback behind, because the next test begins with a release while nothing is
    // installed.
    api_set_msg_callback(nullptr);
}

TEST(Api, PoweroffReleasesTheChannelBeforeTheInstalledRelease) {
    api_poweroff_deinit();   // nothing installed: only the channel, harmlessly
    api_set_msg_callback(onEvent);
    api_set_poweroff_deinit(onDeinit);
    api_poweroff_deinit();
    EXPECT_EQ(1, g_DeinitCalls);
    EXPECT_FALSE(g_ChannelOpenDuringDeinit);
    // The release must have dropped onEvent for good, so a later event leaves this count
    // unchanged.
    int before = g_Event.count;
    api_send_msg(MSG_POWEROFF, TYPE_BROADCAST, 0, 0);
    EXPECT_EQ(before, g_Event.count);
    api_set_poweroff_deinit(nullptr);
}
