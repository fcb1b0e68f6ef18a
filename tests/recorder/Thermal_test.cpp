// The thermal governor on the SoC sensor's files under a test root: bands and alarm pairs,
// each band's steps, the screen-off exception, bad configurations, the test cycle, and a
// governor installed in the uevent notifier.

#include "recorder/device/Thermal.h"

#include "board/uevent.h"
#include "framework/parameter/parameter.h"
#include "recorder/device/UEventNotifier.h"
#include "support/test_root.h"
#include "task_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>

namespace {
// The prefix ends in a slash so that a file name can be appended directly. It is a plain char
// pointer, so one side of each concatenation has to be made a std::string first.
constexpr const char* kTsadc = "/sys/devices/10370000.tsadc/";

struct ThermalTest : testing::Test {
    TestRoot root;

    // Every file and parameter the governor reads or changes goes back to its starting value here,
    // because EachBandStepsThePictureDown calls SetUp a second time in mid-test. The seeded values
    // end in a newline and the governor's own writes do not, so "200\n" against "200" tells an
    // untouched file from one written back to the same level.
    void SetUp() override {
        reset_task_state();
        root.write("/sys/dvfs/cpu_temp_target", "cpu:120\n");
        root.write((std::string(kTsadc) + "temp0_input").c_str(), "80\n");
        Alarms(false, false);
        root.write((std::string(kTsadc) + "temp0_min").c_str(), "0\n");
        root.write((std::string(kTsadc) + "temp0_max").c_str(), "0\n");
        root.write("/sys/class/backlight/rk28_bl/brightness", "200\n");
        root.write("/sys/class/graphics/fb0/fps", "fps:60\n");
        root.write("/dev/video_state", "");
        parameter_save_screenoff_time(-1);
        parameter_save_video_3dnr(1);
        parameter_save_debug_temp(0);
    }
    // Both alarm files are rewritten on each call, so an alarm raised for an earlier step cannot
    // linger into the next one.
    void Alarms(bool lower, bool upper) {
        root.write((std::string(kTsadc) + "temp0_min_alarm").c_str(), lower ? "1\n" : "0\n");
        root.write((std::string(kTsadc) + "temp0_max_alarm").c_str(), upper ? "1\n" : "0\n");
    }
    std::string Pair() {
        return root.read((std::string(kTsadc) + "temp0_min").c_str()) + "/" +
               root.read((std::string(kTsadc) + "temp0_max").c_str());
    }
    std::string Backlight() { return root.read("/sys/class/backlight/rk28_bl/brightness"); }
    std::string Fps() { return root.read("/sys/class/graphics/fb0/fps"); }
    std::string Ddr() { return root.read("/dev/video_state"); }
};

TEST_F(ThermalTest, AlarmsFollowTheBandAroundATargetOfAtMostHundred) {
    CThermal t;
    testing::internal::CaptureStdout();
    // Init already programs band 0's pair, with no alarm raised. The target file says 120, yet the
    // pairs below are those of a target of 100.
    ASSERT_EQ(t.Init(), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("info: <Thermal Version: v0.0.2>"), std::string::npos);
    EXPECT_EQ(Pair(), "85/95");
    // A null pair means that the step must leave both limit files alone.
    struct Step { bool lower, upper; int band; const char* pair; };
    const Step steps[] = {
        {false, true, 1, "85/100"}, {false, true, 2, "95/110"}, {false, true, 3, "100/115"},
        {false, true, 4, "110/115"}, {false, true, 4, nullptr},   // band 4 stays, nothing written
        {true, false, 3, "100/115"}, {false, false, 3, nullptr}, {true, false, 2, "95/110"},
        {true, false, 1, "85/100"}, {true, false, 0, "85/95"}, {true, false, 0, nullptr},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "to band " << s.band);
        Alarms(s.lower, s.upper);
        // The dashes make a missing write visible. Without them, a step that stays in band 4 would
        // read 110/115 from the step before, whether or not the governor had written it again.
        root.write((std::string(kTsadc) + "temp0_min").c_str(), "-");
        root.write((std::string(kTsadc) + "temp0_max").c_str(), "-");
        t.UpdateState();
        EXPECT_EQ(t.GetStatus(), s.band);
        EXPECT_EQ(Pair(), s.pair ? s.pair : "-/-");
    }
}

TEST_F(ThermalTest, EachBandStepsThePictureDown) {
    // The values expected after stepping up into the band. The backlight falls by 10 a band, from
    // 200 to 160, while the frame rate keeps its seeded text until band 3 writes 60 and band 4
    // writes 50.
    struct Step { int band; const char* backlight; const char* ddr; const char* fps; int dnr; };
    const Step up[] = {
        {1, "190", "L", "fps:60\n", 0}, {2, "180", "l", "fps:60\n", 0},
        {3, "170", "l", "60", 0},       {4, "160", "l", "50", 0},
    };
    for (bool screen_off_timer : {false, true}) {
        SCOPED_TRACE(screen_off_timer ? "screen-off timer set" : "no screen-off timer");
        // The first pass leaves its alarms, files and parameters changed, so the second needs a
        // fresh start. This has to come before the screen-off time is saved, as SetUp puts that
        // back to -1.
        SetUp();
        parameter_save_screenoff_time(screen_off_timer ? 30 : -1);
        CThermal t;
        ASSERT_EQ(t.Init(), 0);
        for (const Step& s : up) {
            SCOPED_TRACE(s.band);
            Alarms(false, true);
            t.UpdateState();
            // With a timer set, the backlight and the frame rate must stay as seeded, while the
            // DDR state and the noise reduction still follow the band.
            EXPECT_EQ(Backlight(), screen_off_timer ? "200\n" : s.backlight);
            EXPECT_EQ(Ddr(), s.ddr);
            EXPECT_EQ(Fps(), screen_off_timer ? "fps:60\n" : s.fps);
            EXPECT_EQ(parameter_get_video_3dnr(), s.dnr);
        }
        // Four lower alarms walk from band 4 through 3, 2 and 1 to 0.
        for (int band = 3; band >= 0; --band) {
            Alarms(true, false);
            t.UpdateState();
        }
        EXPECT_EQ(Backlight(), screen_off_timer ? "200\n" : "200");
        EXPECT_EQ(parameter_get_video_3dnr(), 1) << "switched on again in band 0";
    }
}

TEST_F(ThermalTest, BadConfigurationsAndAlarmPairsAreRefused) {
    CThermal t;
    ASSERT_EQ(t.Init(), 0);
    struct Case { int lower, upper; };
    // A zero on either side and a lower limit above the upper are refused. Equal limits are
    // accepted, as the 90/90 call after the loop shows.
    for (const Case& c : {Case{0, 90}, Case{80, 0}, Case{95, 90}}) {
        root.write((std::string(kTsadc) + "temp0_min").c_str(), "-");
        EXPECT_EQ(t.SetAlarm(c.lower, c.upper), -1);
        // Only the lower file was overwritten with a dash, so the 95 is still what Init wrote. The
        // result shows that a refused pair changes neither file, not even its valid half.
        EXPECT_EQ(Pair(), "-/95");
    }
    EXPECT_GT(t.SetAlarm(90, 90), 0);

    // With the backlight file gone, a new governor fails in Init. The file is put back afterwards,
    // so that the next failure can come only from the target.
    unlink(root.path("/sys/class/backlight/rk28_bl/brightness").c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(CThermal().Init(), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("error: Failure"), std::string::npos);

    // A target too short to hold the driver's word before its number is a read error.
    root.write("/sys/class/backlight/rk28_bl/brightness", "200\n");
    root.write("/sys/dvfs/cpu_temp_target", "12");
    testing::internal::CaptureStdout();
    EXPECT_EQ(CThermal().ParseCfg(), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Read Error"), std::string::npos);
}

TEST_F(ThermalTest, TestCycleVisitsEveryBandIn240Calls) {
    CThermal t;
    ASSERT_EQ(t.Init(), 0);
    parameter_save_debug_temp(1);
    std::vector<std::pair<int, int>> changes;   // call, band
    int band = 0;
    for (int call = 1; call <= 480; ++call) {
        // In debug mode GetStatus is more than a getter: each call advances the cycle, so it is
        // called exactly once per turn and its result kept.
        const int now = t.GetStatus();
        if (now != band) changes.push_back({call, now});
        band = now;
    }
    const std::vector<std::pair<int, int>> once = {{30, 1}, {60, 2}, {90, 3}, {120, 4},
                                                   {150, 3}, {180, 2}, {210, 1}, {240, 0}};
    std::vector<std::pair<int, int>> twice = once;
    // The second round repeats the first 240 calls later, so {30, 1} comes back as {270, 1}. The
    // loop walks the separate list because appending to the vector being walked would invalidate
    // its iterators.
    for (auto c : once) twice.push_back({c.first + 240, c.second});
    EXPECT_EQ(changes, twice);
    // While debugging, alarms move the band but take no action.
    Alarms(false, true);
    t.UpdateState();
    EXPECT_EQ(Backlight(), "200") << "as the cycle's band 0 left it";
    parameter_save_debug_temp(0);
}

TEST_F(ThermalTest, GovernorInstalledInTheNotifierRunsOnASensorChange) {
    auto governor = std::make_unique<CThermal>();
    ASSERT_EQ(governor->Init(), 0);
    CUEventNotifier notifier;
    // The governor is initialised first and then moved into the notifier, before Start, so it is
    // in place when the first event arrives. The test holds no pointer to it afterwards and
    // watches only its files.
    notifier.SetThermal(std::move(governor));
    ASSERT_EQ(notifier.Start(0, 0), 0);
    Alarms(false, true);
    // The NULs are appended as single characters, since a string literal with embedded NULs would
    // be cut at the first one when converted to std::string.
    const std::string change = std::string("change@/devices/10370000.tsadc") + '\0' + "ACTION=change" + '\0' +
                               "SUBSYSTEM=platform" + '\0' + "DRIVER=tsadc" + '\0';
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The notifier may not have bound its socket yet when the first datagram goes out, so the send
    // is repeated and its result ignored until the new pair appears or ten seconds have passed.
    while (Pair() != "85/100" && std::chrono::steady_clock::now() < end) {
        board_uevent_send(change.data(), change.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(Pair(), "85/100");
}

}  // namespace
