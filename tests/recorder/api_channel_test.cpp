// The facade's event channel: what reaches the main task's callback, from which thread and
// when; the power-on and power-off order; the callbacks through which the lower layers
// report. The camera pipeline and the player are a recording stand-in.

#include "recorder/api/api_facade.h"

#include "fsmanage/fs_storage.h"
#include "pipeline_stand_in.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {
using Log = std::vector<std::string>;

// The channel's callback is held outside the fixture, so teardown drops it: a test that sends
// before its own power-on would otherwise reach the receiver of the test before.
struct ApiChannelTest : ::testing::Test {
    TestRoot root;
    void SetUp() override { stand_in::reset(); }
    void TearDown() override {
        release_vexmora_callback();
        api_set_poweroff_deinit(nullptr);
    }
};

// The release that api_poweroff_deinit runs, with the pipeline recording when it comes.
const Log kRelease = {"stop_ts_transfer 1", "stop_cache", "stoprec", "deinit 1", "videoplay_deinit", "destroy_lock",
                      "wifi_management_stop"};

// Holds the message's fields by value, so the checks can run after the callback has returned
// without touching the public_message it was handed.
struct Delivery {
    uint32_t id, type;
    intptr_t p2, p3;
    std::thread::id thread;
};
// The callback gets no context pointer, so its records go to namespace scope; a test that uses
// them has to clear them first. There is no lock, because the one test with a second thread joins
// it before reading.
std::vector<Delivery> g_Deliveries;

// Noting the current thread here is what shows where the channel runs its receiver.
void keep_delivery(public_message* msg, intptr_t p2, intptr_t p3) {
    g_Deliveries.push_back({msg->id, msg->type, p2, p3, std::this_thread::get_id()});
}

// MSG_FS_NOTIFY's path is the receiver's to free.
std::vector<std::string> g_Paths;
void keep_file_event(public_message* msg, intptr_t p2, intptr_t p3) {
    std::string text = "event " + std::to_string(msg->id) + " code " + std::to_string(p3);
    if (msg->id == MSG_FS_NOTIFY && p2) {
        char* path = reinterpret_cast<char*>(p2);
        text += std::string(" ") + path;
        // The path has to be copied into the text before this, and the sender has to have
        // allocated it with the malloc family.
        free(path);
    } else if (msg->id == MSG_FS_NOTIFY) {
        text += " null";
    } else {
        text += " " + std::to_string(p2);
    }
    stand_in::note(text);
}
}  // namespace

TEST_F(ApiChannelTest, DeliversOnTheSendersThreadOnlyBetweenPowerOnAndPowerOff) {
    g_Deliveries.clear();
    // With no receiver set, a send has to be dropped quietly rather than call through a null
    // pointer.
    api_send_msg(MSG_VIDEO_START, TYPE_BROADCAST, 1, 2);
    EXPECT_TRUE(g_Deliveries.empty());

    api_poweron_init(keep_delivery);
    // Needs more than 32 bits, so a parameter narrowed to int anywhere along the channel would
    // change it; its negative checks the sign as well.
    const intptr_t wide = static_cast<intptr_t>(0x7fedcba987654321);
    std::thread::id sender;
    // The join makes the vector safe to read here, and two deliveries already present after it
    // mean nothing is left waiting for another thread.
    std::thread([&] {
        sender = std::this_thread::get_id();
        api_send_msg(MSG_VIDEO_START, TYPE_BROADCAST, wide, -wide);
        api_send_msg(MSG_MODE_CHANGE_NOTIFY, TYPE_LOCAL, 3, 4);
    }).join();
    ASSERT_EQ(g_Deliveries.size(), 2u);
    // Ids and types are compared as plain numbers, so renumbering the enums fails here: 86 with
    // type 2 is the broadcast start, 80 with type 1 the local mode change.
    EXPECT_EQ(g_Deliveries[0].id, 86u);
    EXPECT_EQ(g_Deliveries[0].type, 2u);
    EXPECT_EQ(g_Deliveries[0].p2, wide);
    EXPECT_EQ(g_Deliveries[0].p3, -wide);
    EXPECT_EQ(g_Deliveries[0].thread, sender);
    EXPECT_EQ(g_Deliveries[1].id, 80u);
    EXPECT_EQ(g_Deliveries[1].type, 1u);

    // State 2 is a running recording, which gives the release something to stop and so an event it
    // could have sent.
    stand_in::set_state(2);
    g_Deliveries.clear();
    api_poweroff_deinit();
    EXPECT_TRUE(g_Deliveries.empty()) << "not even the MSG_VIDEO_STOP of the release";
    api_send_msg(MSG_VIDEO_START, TYPE_BROADCAST, 0, 0);
    EXPECT_TRUE(g_Deliveries.empty());
}

TEST_F(ApiChannelTest, PowerOnSetsUpTheGadgetUnlessMarkedThenTheLockThenTheCallback) {
    api_poweron_init(stand_in::event_callback);
    // Logged as id, type, p2, p3, hence "event 63 2 0 1".
    api_send_msg(MSG_SDCORD_CHANGE, TYPE_BROADCAST, 0, 1);
    EXPECT_EQ(stand_in::take(), (Log{"android_usb_init", "init_lock", "event 63 2 0 1"}));

    // The mere presence of this file, empty as it is, makes the next power-on skip
    // android_usb_init; init_lock still runs.
    root.write("/tmp/RV_USB_STATE_MASK_DEBUG", "");
    api_poweron_init(stand_in::event_callback);
    EXPECT_EQ(stand_in::take(), Log{"init_lock"});
}

TEST_F(ApiChannelTest, PowerOffClosesTheChannelThenReleasesInOrder) {
    api_poweron_init(stand_in::event_callback);
    stand_in::set_state(2);
    stand_in::take();
    api_poweroff_deinit();
    EXPECT_EQ(stand_in::take(), kRelease);

    api_poweron_init(stand_in::event_callback);
    // Dropping the callback by itself releases nothing: the log then holds the two power-on
    // entries and neither a stop nor the event sent next.
    release_vexmora_callback();
    api_send_msg(MSG_VIDEO_START, TYPE_BROADCAST, 0, 0);
    EXPECT_EQ(stand_in::take(), (Log{"android_usb_init", "init_lock"}));
}

TEST_F(ApiChannelTest, LowerLayerCallbacksSendTheirRowsEvents) {
    api_poweron_init(stand_in::event_callback);
    stand_in::take();
    // The lower layers pass small integers in their void pointer arguments, so the values are cast
    // and the pointers are not to be followed.
    auto p = [](intptr_t v) { return reinterpret_cast<void*>(v); };
    testing::internal::CaptureStdout();
    record_event_callback(0, p(5), p(9));
    // The sign of the first value picks the event: 5 arrives as event 57 in p2, while -3 becomes
    // event 39 and moves to p3. The 9 is dropped in both.
    record_event_callback(0, p(-3), p(9));
    record_event_callback(1, p(7), p(8));
    record_event_callback(2, p(7), p(8));
    hdmi_event_callback(4, p(1), p(2));
    cvbsout_event_callback(4, p(1), p(2));
    camere_event_callback(4, p(1), p(2));
    videoplay_event_callback(0, p(3), p(0));
    videoplay_event_callback(1, p(12), p(0));
    videoplay_event_callback(2, p(12), p(0));
    sd_event_callback(0, p(1), p(2));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "videoplay_event_callback cmd = 0, msg0 = 3, msg1 = 0\n"
              "videoplay_event_callback cmd = 1, msg0 = 12, msg1 = 0\n"
              "videoplay_event_callback cmd = 2, msg0 = 12, msg1 = 0\n");
    // Eleven calls leave eight events, because some commands have no event of their own. The
    // player's callback prints its line even then.
    EXPECT_EQ(stand_in::take(), (Log{"event 57 2 5 0", "event 39 2 0 -3", "event 59 2 7 8", "event 64 2 1 2",
                                     "event 65 2 1 2", "event 70 2 1 2", "event 75 2 3 0", "event 76 2 12 0"}));
}

TEST_F(ApiChannelTest, FileEventsCarryACopyOfThePathOrSwitchTheFile) {
    api_poweron_init(keep_file_event);
    stand_in::take();
    char path[] = "/mnt/sdcard/Drive/20240305-140709_DRV_D2R.mp4";
    // This is a local array and the receiver calls free on what it gets, so the callback must send
    // a heap copy; passing the pointer on would free stack memory.
    for (int code : {FILE_NEW, FILE_END, FILE_DEL, FILE_FULL, CARD_BAD, CARD_SLOW, FS_BAD, FS_NOSPC})
        fsfile_event_callbak(code, path, nullptr);
    fsfile_event_callbak(FILE_NEW, nullptr, nullptr);
    // Asks the recorder to move to the next file and sends no event.
    fsfile_event_callbak(FILE_OVERLONG, path, nullptr);
    // Ignores the path and sends the third argument as p2, with the code in p3.
    fsfile_event_callbak(SPEED_ADJ, path, reinterpret_cast<void*>(intptr_t{3}));
    // Codes without a row, the unknown 99 among them, leave no trace in the log.
    for (int code : {int(FILE_COLLI), int(CARD_COM), int(FAKE_LAPNEW), int(FAKE_LAPEND), int(FREE_SPACE), 99})
        fsfile_event_callbak(code, path, nullptr);
    const std::string p = path;
    EXPECT_EQ(stand_in::take(),
              (Log{"event 78 code 0 " + p, "event 78 code 1 " + p, "event 78 code 2 " + p, "event 78 code 4 " + p,
                   "event 78 code 7 " + p, "event 78 code 8 " + p, "event 78 code 9 " + p, "event 78 code 10 " + p,
                   "event 78 code 0 null", "switch_next_recfile " + p, "event 79 code 11 3"}));

    release_vexmora_callback();
    fsfile_event_callbak(FILE_NEW, path, nullptr);   // no receiver: nothing is copied to leak
    EXPECT_TRUE(stand_in::take().empty());
}

TEST_F(ApiChannelTest, BitRateSpeedMovesTheLevelTowardsTheSlowestAndReportsASlowCardThere) {
    api_poweron_init(keep_file_event);
    struct Case { int level, speed; int want_level; Log want; };
    // Each unit of speed takes two off the level, down to 3: 9 with speed 2 gives 5, and 5 with
    // speed 9 stops at 3. Speeds of zero or less and the even level 8 change nothing. At 3 a
    // further request sends event 78 with code 8 and no path. The largest int is there because
    // doubling it would overflow.
    const Case cases[] = {
        {9, 0, 9, {}},
        {9, -2, 9, {}},
        {8, 1, 8, {}},
        {9, 1, 7, {"reset_bitrate"}},
        {7, 1, 5, {"reset_bitrate"}},
        {9, 2, 5, {"reset_bitrate"}},
        {5, 9, 3, {"reset_bitrate"}},
        {9, 2147483647, 3, {"reset_bitrate"}},
        {3, 1, 3, {"event 78 code 8 null"}},
    };
    for (const Case& c : cases) {
        set_dyna_bitrate_level(c.level);
        stand_in::take();
        testing::internal::CaptureStdout();
        api_set_video_bitrate_speed(c.speed);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(get_dyna_bitrate_level(), c.want_level) << "level " << c.level << " speed " << c.speed;
        EXPECT_EQ(stand_in::take(), c.want) << "level " << c.level << " speed " << c.speed;
        if (c.want == Log{"reset_bitrate"}) {
            EXPECT_EQ(out, "api_set_video_bitrate_speed speed = " + std::to_string(c.speed) +
                               ", cur_bitrate = " + std::to_string(c.want_level) + "\n");
        }
    }
    // Teardown does not restore the level, so later tests would start from 3.
    set_dyna_bitrate_level(9);
}
