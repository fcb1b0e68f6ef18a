// The running program under board-sim, in scaled real time: a collision during a drive makes
// an event file, the GPS module's speed and position reach the data track, and the ignition
// going off parks; the power-offs of the board's sensors (ignition off without parking
// recording, a lost supply, a flat parked battery, heat, the power key held) each end the run
// as the board would.

#include "framework/sdkif/sdkif.h"
#include "support/card_files.h"
#include "support/playback_wav.h"
#include "support/program.h"
#include "support/run_text.h"
#include "support/test_root.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {
using Names = std::vector<std::string>;

bool logged(const TestRoot& root, const std::string& entry) {
    for (const std::string& e : event_log(root))
        if (e.rfind(entry, 0) == 0) return true;
    return false;
}

// The raw records of a recording's data track (the file's text track, copied out whole), by
// ffmpeg as an outside reader. The file lies under the test's own root, named by the recorder.
std::string data_track(const std::string& file) {
    if (file.find('\'') != std::string::npos) return "";
    return run_text("ffmpeg -nostdin -v error -i '" + file + "' -map 0:s:0 -c copy -f data - 2>/dev/null");
}

std::string tail(const std::string& s) { return s.substr(s.size() > 6000 ? s.size() - 6000 : 0); }

// vexmora under board-sim with a script; extra options before the script.
std::unique_ptr<Program> under_board(const TestRoot& root, double scale, const std::string& steps,
                                     const Names& options = {}) {
    const std::string script = root.dir() + "/board.txt";
    std::ofstream(script) << steps;
    Names argv = {BOARD_SIM, "--root", root.dir(), "--time-scale", std::to_string(scale), "--key-base",
                  std::to_string(test_key_base()), "--script", script};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("--");
    argv.push_back(program_path());
    return std::make_unique<Program>(root.dir(), argv);
}

TEST(VehicleSensors, CollisionMakesAnEventFileAndTheIgnitionOffParks) {
    TestRoot root;
    auto prog = under_board(root, 2,
                            "1 gps fix 37.56 126.98 35.9\n"
                            "8 gsensor spike z 400\n"
                            "20 acc off\n"
                            "45 thermtop 700\n");
    ASSERT_TRUE(prog->started());
    ASSERT_TRUE(prog->wait_for_output("info: Collision: GX=", 60000)) << tail(prog->output());
    ASSERT_TRUE(wait_until([&] { return !files_in(root, "/mnt/sdcard/Event").empty(); }, 60000)) << tail(prog->output());
    ASSERT_TRUE(wait_until([&] { return logged(root, "ACC OFF"); }, 60000)) << tail(prog->output());
    ASSERT_TRUE(wait_until([&] { return logged(root, "MODE ENTER-PARK"); }, 60000)) << tail(prog->output());
    ASSERT_TRUE(wait_until([&] { return !files_in(root, "/mnt/sdcard/Timelapse").empty(); }, 60000));
    // The mode check 12 s after the change finds park reached: no reboot, well past it.
    ASSERT_TRUE(prog->wait_for_output(" thermtop 700\n", 60000));
    EXPECT_FALSE(root.exists("/run/reboot")) << tail(prog->output());
    kill(prog->pid(), SIGTERM);
    EXPECT_EQ(prog->wait_exit(60000), 0) << tail(prog->output());

    // The drive file's data records carry the module's speed and position.
    const Names drive = files_in(root, "/mnt/sdcard/Drive");
    ASSERT_FALSE(drive.empty());
    const std::string records = data_track(root.path("/mnt/sdcard/Drive") + "/" + drive[0]);
    // The track also holds 2-byte empty samples where a frame came late (the MP4 muxer fills
    // gaps in time with them), so the last record is found by its tag.
    const size_t at = records.rfind("ZOPH");
    ASSERT_NE(at, std::string::npos);
    ASSERT_GE(records.size() - at, 64u);
    file_dat_info last;
    memcpy(&last, records.data() + at, sizeof last);
    EXPECT_FLOAT_EQ(last.gpsSpeed, 66) << "35.9 knots";
    EXPECT_NEAR(last.gpsLatitude, 37.56, 1e-4);
    EXPECT_NEAR(last.gpsLongitude, 126.98, 1e-4);
}

TEST(VehicleSensors, SensorPowerOffsEndTheRun) {
    struct Case {
        const char* name;
        std::string steps;
        Names options;
        Names logs;           // event log entries, in order
        const char* output;   // a line of the console
        // Parking must be reached within 12 s of the ignition going off, or the program
        // reboots: a case that parks runs slower, so that a loaded machine still makes it.
        double scale = 4;
    };
    const Case cases[] = {
        {"ignition off without parking recording", "3 acc off\n", {"--setting", "parkRecordOn=0"},
         {"ACC OFF", "POWER NPSOF"}, "reason: 3"},
        {"the supply lost", "6 voltage 185\n", {}, {"POWER DCUP"}, nullptr},
        {"parked at 8.88 V for a minute", "0 acc off\n12 voltage 208\n", {}, {"ACC OFF", "POWER LPSOF"}, nullptr,
         2},
        {"overheated, after hot and normal again", "4 thermtop 394\n14 thermtop 500\n26 thermtop 352\n", {},
         {}, "reason: 6"},
        {"the power key held 3 s", "6 uevent powerkey down\n", {}, {"POWER KSOF"}, "reason: 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRoot root;
        auto prog = under_board(root, c.scale, c.steps + "200 end\n", c.options);
        ASSERT_TRUE(prog->started());
        EXPECT_EQ(prog->wait_exit(120000), 0) << tail(prog->output());
        EXPECT_TRUE(root.exists("/run/poweroff")) << tail(prog->output());
        Names got;
        for (const std::string& e : event_log(root))
            for (const std::string& want : c.logs)
                if (e.rfind(want, 0) == 0) got.push_back(want);
        EXPECT_EQ(got, c.logs);
        if (c.output) {
            EXPECT_NE(prog->output().find(c.output), std::string::npos) << tail(prog->output());
        }
        if (std::string(c.name).rfind("overheated", 0) == 0) {
            // The hot state's warning prompt ("11.wav", the ninth prompt's tone) before the
            // heat ended the run.
            const std::vector<int> hz = tone_hz(played_tones(root.path("/run/sound/playback.wav")));
            EXPECT_NE(std::find(hz.begin(), hz.end(), 1100), hz.end()) << tail(prog->output());
        }
    }
}

}  // namespace
