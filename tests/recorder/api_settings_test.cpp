// The facade's setters and getters against a recording stand-in of the camera API: what
// each saves, what it applies in which order, and the event it sends last.

#include "recorder/api/api_facade.h"

#include "board/clock.h"
#include "fb/rkfb.h"
#include "pipeline_stand_in.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace {
using Log = std::vector<std::string>;

// What opening the pipeline logs with the default parameters; a test that saves other sizes has to
// spell out its own init line.
const Log kOpenVideo = {"setaudio 1", "record_mode 1", "init 1920x1080@30 1280x720@30 1920x1080@30"};

// Joins expected logs so that shared sequences can be reused. Vectors have no such operator, and a
// braced list cannot be an operand, so the rows write Log{...} around their own entries.
Log operator+(Log a, const Log& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct ApiSettingsTest : ::testing::Test {
    TestRoot root;
    void SetUp() override {
        parameter_recover();
        rk_fb_host_reset();
        stand_in::reset();
        root.write("/tmp/RV_USB_STATE_MASK_DEBUG", "");
        api_poweron_init(stand_in::event_callback);
        // Notes the stored volume at the moment the speaker is set, which makes the order of the
        // two steps visible: "speaker 40 with the setting at 60" means the speaker is changed
        // before the new value is saved.
        set_playback_volume_hook([](long v) {
            stand_in::note("speaker " + std::to_string(v) + " with the setting at " +
                           std::to_string(parameter_get_key_tone_volume()));
            return 0;
        });
        stand_in::take();
    }
    void TearDown() override {
        // The hook would otherwise stay installed and write to the log of later tests.
        set_playback_volume_hook(nullptr);
        release_vexmora_callback();
        api_set_poweroff_deinit(nullptr);
    }
};
}  // namespace

TEST_F(ApiSettingsTest, EachSetterSavesAppliesAndAnnouncesLast) {
    // One row runs a setter in a given pipeline state, then compares one number and the whole log.
    // Where a setter changes two things, saved packs both into that number.
    struct Case {
        const char* name;
        int state;   // of the pipeline when the setter runs
        std::function<void()> set;
        std::function<int()> saved;
        int want_saved;
        Log want;
    };
    // With state 0 the white balance is saved and announced but not applied. File length, quality,
    // time lapse and stamp run in state 2 and have to stop recording first and start it again
    // before the event. Packed values: flip 1 and a 180 degree turn give 1 * 10 + 1 = 11, lapse on
    // at interval 5 gives 105, burst on with 4 shots gives 104.
    const Case cases[] = {
        {"idc", 1, [] { api_set_video_idc(1); }, parameter_get_video_idc, 1, {"event 27 2 1 0"}},
        {"flip", 1, [] { api_set_video_flip(1); }, [] { return parameter_get_video_flip() * 10 + rk_fb_recalc_rotate(0) / 180; },
         11, {"event 28 2 1 0"}},
        {"microphone", 2, [] { api_mic_onoff(0); }, parameter_get_video_audio, 0, {"setaudio 0", "event 40 2 0 0"}},
        {"white balance", 1, [] { api_set_white_balance(3); }, parameter_get_wb, 3,
         {"white_balance 3", "event 12 2 3 0"}},
        {"white balance, no pipeline", 0, [] { api_set_white_balance(4); }, parameter_get_wb, 4, {"event 12 2 4 0"}},
        {"exposure", 2, [] { api_set_exposure_compensation(5); }, parameter_get_ex, 5, {"exposure 5", "event 15 2 5 0"}},
        {"backlight", 1, [] { api_set_lcd_backlight(150); },
         [] {
             rkfb_host_state s;
             rk_fb_host_state_get(&s);
             // The cast keeps 150 from turning into -106 where the stored value is a signed char.
             // Saved and applied brightness together make 150 * 1000 + 150 = 150150.
             return static_cast<int>(static_cast<unsigned char>(parameter_get_video_backlt())) * 1000 + s.backlight;
         },
         150150, {"event 13 2 150 0"}},
        {"frequency", 1, [] { api_set_video_freq(1); }, parameter_get_video_fre, 1, {"power_line 1", "event 22 2 1 0"}},
        {"key tone", 1, [] { api_set_key_tone(40); }, parameter_get_key_tone_volume, 40,
         {"speaker 40 with the setting at 60", "event 45 2 40 0"}},
        {"stabiliser", 1, [] { api_set_video_dvs_onoff(1); }, parameter_get_dvs_enabled, 1, {"dvs 1", "event 48 2 1 0"}},
        {"camera selection", 1, [] { api_set_abmode(0); }, parameter_get_abmode, 0,
         Log{"stop_ts_transfer 1", "stop_cache", "deinit 1", "event 87 2 0 0"} + kOpenVideo + Log{"event 41 2 0 0"}},
        {"file length", 2, [] { EXPECT_EQ(api_video_set_time_lenght(180), 0); }, parameter_get_recodetime, 180,
         {"stoprec", "storage 0 0 0", "startrec", "event 10 2 180 0"}},
        {"quality", 2, [] { api_set_video_quaity(7); }, [] { return static_cast<int>(parameter_get_bit_rate_per_pixel()); },
         7, {"stoprec", "reset_bitrate", "storage 0 0 0", "startrec", "event 26 2 7 0"}},
        {"time lapse on", 2, [] { api_set_video_time_lapse(5); },
         [] { return parameter_get_video_lapse_state() * 100 + parameter_get_time_lapse_interval(); }, 105,
         {"stoprec", "timelapseint 5", "startrec", "event 52 2 5 0"}},
        {"stamp off", 2, [] { api_video_mark_onoff(0, 1); }, parameter_get_video_mark, 0,
         {"stoprec", "osd 0 1", "startrec", "event 43 2 0 0"}},
        {"burst", 1, [] { EXPECT_EQ(api_set_photo_burst_num(4), 0); },
         [] { return parameter_get_photo_burst_state() * 100 + parameter_get_photo_burst_num(); }, 104,
         {"event 54 2 4 0"}},
        {"screen off time", 1, [] { api_set_video_autooff_screen(30); }, parameter_get_screenoff_time, 30,
         {"event 30 2 30 0"}},
        {"language", 1, [] { api_set_language(2); }, parameter_get_video_lan, 2, {"event 33 2 2 0"}},
    };
    for (const Case& c : cases) {
        // Each row starts from the defaults, which the key tone row relies on for its old volume
        // of 60. The lapse values are zeroed as well, so that switching it on is a real change.
        parameter_recover();
        parameter_save_time_lapse_interval(0);
        parameter_save_video_lapse_state(0);
        stand_in::set_state(c.state);
        // Drops what the preparation logged, leaving the setter's own entries.
        stand_in::take();
        c.set();
        EXPECT_EQ(c.saved(), c.want_saved) << c.name;
        EXPECT_EQ(stand_in::take(), c.want) << c.name;
    }
}

// Runs while recording, where a needless stop and start would show in the log at once.
TEST_F(ApiSettingsTest, UnchangedValuesChangeNothingAtAll) {
    stand_in::set_state(2);
    api_set_video_quaity(parameter_get_bit_rate_per_pixel());
    parameter_save_time_lapse_interval(5);
    parameter_save_video_lapse_state(0);
    // The interval is already 5 and only the state is off: the state is saved as on, but recording
    // is not interrupted and no event goes out.
    api_set_video_time_lapse(5);
    EXPECT_EQ(parameter_get_video_lapse_state(), 1) << "the state is still switched on";
    api_video_mark_onoff(parameter_get_video_mark(), 1);
    // Levels run from 0 to 3, so 4 and -1 are ignored and the volume stays at its default of 60.
    api_set_key_volume(4);
    api_set_key_volume(-1);
    EXPECT_TRUE(stand_in::take().empty());
    EXPECT_EQ(parameter_get_key_tone_volume(), 60);

    // Zero switches the lapse off, and is announced as event 51 where an interval sends 52.
    api_set_video_time_lapse(0);
    EXPECT_EQ(parameter_get_video_lapse_state() * 100 + parameter_get_time_lapse_interval(), 0);
    EXPECT_EQ(stand_in::take(), (Log{"stoprec", "timelapseint 0", "startrec", "event 51 2 0 0"}));
}

TEST_F(ApiSettingsTest, KeyLevelsMapBothWays) {
    struct Case { int level, volume; };
    for (const Case& c : {Case{0, 0}, Case{1, 20}, Case{2, 60}, Case{3, 100}}) {
        api_set_key_volume(c.level);
        EXPECT_EQ(parameter_get_key_tone_volume(), c.volume);
        EXPECT_EQ(api_get_key_level(), c.level);
    }
    // Volumes that match none of the levels read back as level 3, even one as low as 5. A volume
    // of 40 is one that api_set_key_tone can store.
    for (int volume : {40, 80, 5}) {
        parameter_save_key_tone_volume(volume);
        EXPECT_EQ(api_get_key_level(), 3) << volume;
    }
}

TEST_F(ApiSettingsTest, SystemTimeSetsTheClockAndTheRtcThenAnnouncesIt) {
    api_set_system_time(2024, 3, 5, 14, 7, 9);
    time_t now = board_time(nullptr);
    struct tm local;
    // The time is given as local time, so it is read back through the local zone.
    localtime_r(&now, &local);
    char text[32];
    // Seconds are left out because the clock may run on during the test; starting at second 9
    // leaves most of a minute before the text could change.
    strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    EXPECT_STREQ(text, "2024-03-05 14:07");
    // The first 16 characters are the date, hours and minutes, the same part as above.
    EXPECT_EQ(root.read("/dev/rtc0").substr(0, 16), "2024-03-05 14:07");
    EXPECT_EQ(stand_in::take(), Log{"event 16 2 0 0"});
    // Neither SetUp nor TearDown resets the clock, so later tests would see the date set here.
    board_clock_reset(1);
}

TEST_F(ApiSettingsTest, CameraSizesSaveOnlyRowsOfTheirTable) {
    // A table of two rows replaces the stored one; the image values 1 to 4 in the first row show
    // that the whole row is saved and not just its size.
    const video_param front[2] = {{1280, 720, 25, {}, 1, 2, 3, 4}, {1920, 1080, 30, {}, 0, 0, 0, 0}};
    parameter_save_front_cam_resolutions(front);
    parameter_save_front_cam_resolutions_max(2);
    // With a pipeline open the new size needs a close and a reopen, and the announcement comes
    // after both. In state 0 only the event remains.
    stand_in::set_state(1);
    testing::internal::CaptureStdout();
    api_set_front_rec_resolution(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "parameter_save_video_frontcamera_all:0 1280 720 25\nparameter_save_vcamresolution(0)\n");
    const video_param* saved = parameter_get_video_frontcamera_reso();
    // Packs both sides into one number: 1280 * 10000 + 720 = 12800720.
    EXPECT_EQ(saved->width * 10000 + saved->height, 12800720);
    EXPECT_EQ(saved->brightness * 1000 + saved->contrast * 100 + saved->hue * 10 + saved->saturation, 1234);
    EXPECT_EQ(parameter_get_vcamresolution(), 0);
    const Log reopened = {"stop_ts_transfer 1", "stop_cache", "deinit 0", "event 87 2 0 0", "setaudio 1",
                          "record_mode 1", "init 1280x720@25 1280x720@30 1920x1080@30"};
    EXPECT_EQ(stand_in::take(), reopened + Log{"event 17 2 0 0"});

    // Just past the two rows, below zero, and far outside. The size stays as it was, yet the event
    // still goes out with the id that was asked for, so its receiver cannot take the event as
    // proof of a change.
    for (int id : {2, -1, 1000}) {
        parameter_save_video_frontcamera_reso(&front[0]);
        stand_in::set_state(0);
        api_set_front_rec_resolution(id);
        EXPECT_EQ(parameter_get_video_frontcamera_reso()->width, 1280) << id;
        EXPECT_EQ(stand_in::take(), Log{"event 17 2 " + std::to_string(id) + " 0"});
    }

    // The built-in table bounds a row count read from the card.
    parameter_save_front_cam_resolutions(get_front_video_resolutions());
    // Claims 60 rows for the built-in table. Index 40 passes a check against that count alone, so
    // the width staying at 1280 shows that the table's real length is checked too.
    parameter_save_front_cam_resolutions_max(60);
    api_set_front_rec_resolution(40);
    EXPECT_EQ(parameter_get_video_frontcamera_reso()->width, 1280);

    stand_in::set_cif_rows({{1280, 720, 25, {}, 0, 0, 0, 0}, {960, 540, 25, {}, 0, 0, 0, 0}});
    // Takes out the event of the rejected index 40, which the comparison below does not list.
    stand_in::take();
    api_set_cif_rec_resolution(1);
    EXPECT_EQ(parameter_get_video_cifcamera_reso()->width, 960);
    api_set_cif_rec_resolution(-1);
    api_set_cif_rec_resolution(4);
    EXPECT_EQ(parameter_get_video_cifcamera_reso()->width, 960);
    EXPECT_EQ(stand_in::take(), (Log{"event 19 2 1 0", "event 19 2 -1 0", "event 19 2 4 0"}));
}

TEST_F(ApiSettingsTest, LicencePlateIsStoredPaddedAndOffTakesItOutOfTheStamp) {
    char text[] = "12A";
    api_set_video_license_plate(text);
    // Reads the full 24 bytes, since a string comparison would stop at the terminator and miss
    // leftovers behind it.
    char plate[24];
    memcpy(plate, parameter_get_licence_plate(), sizeof plate);
    EXPECT_STREQ(plate, "12A");
    // "12A" fills bytes 0 to 2 and its terminator byte 3, so the padding starts at 4.
    for (size_t i = 4; i < sizeof plate; ++i) EXPECT_EQ(plate[i], 0) << i;
    Log got = stand_in::take();
    ASSERT_EQ(got.size(), 1u);
    // The event carries the caller's own pointer as p2, printed as a number. Only the start of the
    // entry is compared, up to the space after that number; p3 is left open.
    EXPECT_EQ(got[0].rfind("event 32 2 " + std::to_string(reinterpret_cast<intptr_t>(text)) + " ", 0), 0u);

    parameter_save_licence_plate_flag(1);
    stand_in::set_state(2);
    // The word OFF clears the flag and is not treated as a plate. While recording, the stamp can
    // only change between a stop and a start.
    api_set_video_license_plate("OFF");
    EXPECT_EQ(parameter_get_licence_plate_flag(), 0);
    got = stand_in::take();
    ASSERT_EQ(got.size(), 4u);
    // The fourth entry is left out of the comparison.
    EXPECT_EQ(Log(got.begin(), got.begin() + 3), (Log{"stoprec", "osd 0 2", "startrec"}));
}

TEST_F(ApiSettingsTest, CompositeOutputSwitchesOnlyWhenConnected) {
    // Without the connect file nothing is written to the TV's mode, but the event is sent all the
    // same.
    api_set_video_cvbsout(2);
    EXPECT_EQ(stand_in::take(), Log{"event 29 2 2 0"});
    EXPECT_FALSE(root.exists("/sys/class/display/TV/mode"));

    root.write("/sys/class/display/TV/connect", "1\n");
    testing::internal::CaptureStdout();
    api_set_video_cvbsout(3);
    // The order of the two lines matters: the output is enabled first and given its mode second.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "echo 1 > /sys/class/display/TV/enable success\necho 720x480i-60 > /sys/class/display/TV/mode success\n");
    EXPECT_EQ(root.read("/sys/class/display/TV/mode"), "720x480i-60\n");
    int w = 0, h = 0;
    EXPECT_EQ(rk_fb_get_out_device(&w, &h), 3);
    api_set_video_cvbsout(0);
    // Zero switches the output off again through the enable file.
    EXPECT_EQ(root.read("/sys/class/display/TV/enable"), "0\n");
    EXPECT_EQ(stand_in::take(), (Log{"event 29 2 3 0", "event 29 2 0 0"}));
}
