// The facade's camera pipeline and UI modes against a recording stand-in of the camera API
// and the player: what each call asks of them, in which order, with which event, and the
// mode it leaves; a suspend through the sandbox's power state and frame buffer.

#include "recorder/api/api_facade.h"

#include "fb/rkfb.h"
#include "pipeline_stand_in.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {
using Log = std::vector<std::string>;

// The stored sizes: front 1920x1080, back 1280x720, CIF 1920x1080, all at 30.
const std::string kInitVideo = "init 1920x1080@30 1280x720@30 1920x1080@30";
// Record mode 1 opens for video with a size for each camera.
const Log kOpenVideo = {"setaudio 1", "record_mode 1", kInitVideo};
// Record mode 0 opens for photos and gives all three cameras the one stored photo size.
const Log kOpenPhoto = {"setaudio 1", "record_mode 0", "init 1920x1080@30 1920x1080@30 1920x1080@30"};

// The entries a close leaves: black is handed on to deinit, and "stoprec" is there only if a
// recording was running. The stop event comes last, when the pipeline is already gone.
Log close_pipeline(int black, bool recording) {
    Log l = {"stop_ts_transfer 1", "stop_cache"};
    if (recording) l.push_back("stoprec");
    l.push_back("deinit " + std::to_string(black));
    l.push_back("event 87 2 0 0");
    return l;
}

// Lets the table below build its logs from the shared open and close sequences.
Log operator+(Log a, const Log& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The preview callbacks write to the same log as the pipeline, so their place between closing,
// opening and the mode event can be checked.
struct ApiVideoTest : ::testing::Test {
    TestRoot root;
    void SetUp() override {
        parameter_recover();
        rk_fb_host_reset();
        stand_in::reset();
        root.write("/tmp/RV_USB_STATE_MASK_DEBUG", "");
        api_poweron_init(stand_in::event_callback);
        api_reg_ui_preview_callback([] { stand_in::note("preview_enter"); },
                                    [] { stand_in::note("preview_exit"); });
        stand_in::take();
    }
    void TearDown() override {
        api_reg_ui_preview_callback(nullptr, nullptr);
        release_vexmora_callback();
        api_set_poweroff_deinit(nullptr);
    }
    // The count keeps growing from row to row, so callers compare two readings.
    unsigned screen_offs() const {
        rkfb_host_state s;
        rk_fb_host_state_get(&s);
        return s.screen_offs;
    }
    // Reaches a mode through transitions that only the table below checks.
    void enter(int mode) {
        // Asking for the current mode does nothing, so the way through two other modes makes sure
        // the last change really happens, even when the target is the mode already set. The log is
        // emptied afterwards.
        api_change_mode(MODE_PLAY);
        api_change_mode(MODE_NONE);
        api_change_mode(mode);
        stand_in::take();
    }
};
}  // namespace

TEST_F(ApiVideoTest, OpensForVideoOrPhotosWithTheStoredSizes) {
    api_video_init(0);
    EXPECT_EQ(stand_in::take(), kOpenVideo);
    EXPECT_EQ(api_get_mode(), MODE_RECORDING);

    // A saved photo size replaces the default for all three cameras, and the rate stays 30.
    photo_param photo = {2560, 1440, 5};
    parameter_save_photo_param(&photo);
    parameter_save_video_audio(0);
    parameter_save_collision_level(1);
    api_video_init(1);
    EXPECT_EQ(stand_in::take(), (Log{"setaudio 0", "record_mode 0", "init 2560x1440@30 2560x1440@30 2560x1440@30",
                                     "start_cache 5"}));
    EXPECT_EQ(api_get_mode(), MODE_PHOTO);
}

TEST_F(ApiVideoTest, ClosingStopsEverythingAndReportsTheStopLast) {
    stand_in::set_state(2);
    api_video_deinit(0);
    EXPECT_EQ(stand_in::take(), close_pipeline(0, true));
    EXPECT_EQ(api_video_get_record_state(), 0);
    // The first close left state 0. Closing again still runs every step except the stop of a
    // recording, and passes its argument on to deinit.
    api_video_deinit(1);
    EXPECT_EQ(stand_in::take(), close_pipeline(1, false));
}

TEST_F(ApiVideoTest, StartsOnlyAReadyPipelineAndNeverTwiceAtOnce) {
    struct Case { int state, start_rc, want; };
    // Only state 1, open but idle, reaches startrec. States 0 and 2 give -1 without a call, and a
    // failing start also comes back as -1.
    for (const Case& c : {Case{0, 0, -1}, Case{2, 0, -1}, Case{1, 0, 0}, Case{1, -1, -1}}) {
        stand_in::set_state(c.state);
        stand_in::set_start_result(c.start_rc);
        EXPECT_EQ(api_start_rec(), c.want) << "state " << c.state;
        EXPECT_EQ(stand_in::take(), c.state == 1 ? Log{"startrec"} : Log{}) << "state " << c.state;
    }

    stand_in::set_state(1);
    stand_in::set_start_result(0);
    stand_in::hold_start(true);
    // The async policy is needed: a deferred call would not begin until get, and the wait below
    // would run out.
    std::future<int> first = std::async(std::launch::async, api_forced_start_rec);
    ASSERT_TRUE(stand_in::wait_start_entered(10000));
    // Returns 0 at once although it starts nothing; the log later holds a single startrec.
    EXPECT_EQ(api_forced_start_rec(), 0);
    // Has to come before get, which would otherwise wait for a start that is still held.
    stand_in::release_start();
    EXPECT_EQ(first.get(), 0);
    EXPECT_EQ(stand_in::take(), Log{"startrec"});
    EXPECT_EQ(api_video_get_record_state(), 2);

    api_stop_rec();
    api_forced_stop_rec_nosync();   // no longer recording: nothing
    EXPECT_EQ(stand_in::take(), Log{"stoprec"});
}

TEST_F(ApiVideoTest, ReopeningKeepsTheRecordModeAndRecordsAgainIfItDid) {
    api_video_reinit();
    EXPECT_TRUE(stand_in::take().empty()) << "no pipeline: nothing";

    stand_in::set_state(2);
    // State 2 is remembered across the close, so the reopened pipeline records again; from state 1
    // it is opened only.
    api_video_reinit_ext(1);
    EXPECT_EQ(stand_in::take(), close_pipeline(1, true) + kOpenVideo + Log{"startrec"});

    stand_in::set_state(1);
    // Record mode 0 must survive the reopening, so the photo sizes come back and not the video
    // ones.
    stand_in::set_record_mode(0);
    api_video_reinit();
    EXPECT_EQ(stand_in::take(), close_pipeline(0, false) + kOpenPhoto);

    stand_in::set_state(2);
    stand_in::set_record_mode(1);
    api_video_reinit_flip(1);
    // The flip is announced between the close and the reopening, with the pipeline down.
    EXPECT_EQ(stand_in::take(), close_pipeline(0, true) + Log{"event 28 2 1 0"} + kOpenVideo + Log{"startrec"});
    EXPECT_EQ(parameter_get_video_flip(), 1);
}

TEST_F(ApiVideoTest, ModeChangesActAndReportByThePairOfModes) {
    // The two kinds differ only in the message type, 1 for local and 2 for broadcast. The old mode
    // follows as p2 and the new one as p3, so recording to photo reads "event 80 1 0 1".
    const std::string L = "event 80 1 ", B = "event 80 2 ";
    auto ev = [](const std::string& kind, int old_mode, int new_mode) {
        return kind + std::to_string(old_mode) + " " + std::to_string(new_mode);
    };
    struct Case {
        int old_mode, new_mode;
        Log want;
        int mode_after;
        bool suspends;
    };
    // Wifi stops before the pipeline closes, and a second deinit follows the stop event. The
    // reopening and the mode event that each row adds come after the wake-up.
    const Log kSuspendFromRecording = Log{"wifi_management_stop"} + close_pipeline(1, false) + Log{"deinit 1"};
    // A suspend is not a mode to stay in: recording, photo and preview return to themselves, while
    // play comes back as preview. The event still names 7 as the new mode. Leaving play or the
    // explorer for recording only reports the change and opens no pipeline, unlike the same step
    // from preview.
    const Case cases[] = {
        {MODE_NONE, MODE_RECORDING, kOpenVideo + Log{ev(L, -1, 0)}, MODE_RECORDING, false},
        {MODE_CHARGING, MODE_PHOTO, kOpenPhoto + Log{ev(L, 8, 1)}, MODE_PHOTO, false},
        {MODE_USBDIALOG, MODE_PREVIEW, {ev(B, 5, 3)}, MODE_PREVIEW, false},
        {MODE_RECORDING, MODE_CHARGING, close_pipeline(1, false) + Log{ev(B, 0, 8)}, MODE_CHARGING, false},
        {MODE_PHOTO, MODE_PREVIEW, close_pipeline(1, false) + Log{"preview_enter", ev(B, 1, 3)}, MODE_PREVIEW, false},
        {MODE_RECORDING, MODE_PHOTO, close_pipeline(0, false) + kOpenPhoto + Log{ev(L, 0, 1)}, MODE_PHOTO, false},
        {MODE_RECORDING, MODE_SUSPEND, kSuspendFromRecording + kOpenVideo + Log{ev(L, 0, 7)}, MODE_RECORDING, true},
        {MODE_PHOTO, MODE_SUSPEND, kSuspendFromRecording + kOpenPhoto + Log{ev(L, 1, 7)}, MODE_PHOTO, true},
        {MODE_RECORDING, MODE_EXPLORER, {ev(B, 0, 2)}, MODE_EXPLORER, false},
        {MODE_PREVIEW, MODE_CHARGING, {"preview_exit", ev(B, 3, 8)}, MODE_CHARGING, false},
        {MODE_PREVIEW, MODE_RECORDING, Log{"preview_exit"} + kOpenVideo + Log{ev(L, 3, 0)}, MODE_RECORDING, false},
        {MODE_PREVIEW, MODE_SUSPEND, {"preview_exit", "preview_enter", ev(B, 3, 7)}, MODE_PREVIEW, true},
        {MODE_PREVIEW, MODE_PLAY, {ev(B, 3, 4)}, MODE_PLAY, false},
        {MODE_PLAY, MODE_USBDIALOG, {"videoplay_deinit", "preview_exit", ev(B, 4, 5)}, MODE_USBDIALOG, false},
        {MODE_PLAY, MODE_PREVIEW, {"videoplay_deinit", ev(B, 4, 3)}, MODE_PREVIEW, false},
        {MODE_PLAY, MODE_SUSPEND, {"videoplay_deinit", "preview_exit", ev(B, 4, 7)}, MODE_PREVIEW, true},
        {MODE_PLAY, MODE_RECORDING, {ev(B, 4, 0)}, MODE_RECORDING, false},
        {MODE_EXPLORER, MODE_RECORDING, {ev(B, 2, 0)}, MODE_RECORDING, false},
    };
    for (const Case& c : cases) {
        enter(c.old_mode);
        ASSERT_EQ(api_get_mode(), c.old_mode);
        // Empties the file, so that "mem" from an earlier row cannot pass for a suspend in this
        // one.
        root.write("/sys/power/state", "");
        const unsigned offs = screen_offs();
        api_change_mode(c.new_mode);
        const std::string at = "from " + std::to_string(c.old_mode) + " to " + std::to_string(c.new_mode);
        EXPECT_EQ(stand_in::take(), c.want) << at;
        EXPECT_EQ(api_get_mode(), c.mode_after) << at;
        EXPECT_EQ(root.read("/sys/power/state"), c.suspends ? "mem\n" : "") << at;
        // A suspend turns the screen off exactly once, and the check below wants it on again after
        // every row.
        EXPECT_EQ(screen_offs() - offs, c.suspends ? 1u : 0u) << at;
        EXPECT_EQ(rk_fb_get_screen_state(), 1) << at;
    }
    // The suspend goes through the shell runner, which logs the command as well as writing the
    // file.
    EXPECT_NE(root.read("/run/shell.log").find("echo mem > /sys/power/state\n"), std::string::npos);
}

TEST_F(ApiVideoTest, TheCurrentModeDoesNothingAndTheWifiComesBackOnlyWhenSetOn) {
    enter(MODE_PREVIEW);
    api_change_mode(MODE_PREVIEW);
    EXPECT_TRUE(stand_in::take().empty());

    // The rows of the table above ran with the default setting and list no wifi start; with it
    // saved as 1 the start appears just before the last entry.
    parameter_save_wifi_en(1);
    enter(MODE_RECORDING);
    api_change_mode(MODE_SUSPEND);
    const Log got = stand_in::take();
    // Keeps the index below from wrapping around on a short log.
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[got.size() - 2], "wifi_management_start");
}

TEST_F(ApiVideoTest, ModeChangesWorkBeforePowerOnAndAfterPowerOff) {
    enter(MODE_PREVIEW);
    api_poweroff_deinit();
    stand_in::take();
    // Runs from another thread with the channel closed. The step from preview to play only
    // reports, so with no receiver the log stays empty while the mode still changes.
    std::thread([] { api_change_mode(MODE_PLAY); }).join();
    EXPECT_EQ(api_get_mode(), MODE_PLAY);
    EXPECT_TRUE(stand_in::take().empty()) << "the channel is closed";
}
