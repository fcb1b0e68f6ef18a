// The running program drives recording by itself: with the ignition on and a card it records
// drive files, with the ignition off parking files (and a motion file once the buffers are
// ready), without a card it prompts three times and switches off. Each run in a fresh root,
// in scaled real time; the prompts are read from the sound card's WAV (tone k of the prompt
// list is 300 + 100 k Hz: "00.wav" 300, "03.wav" 400, "04.wav" 500, "05.wav" 600, "09.wav" 900).

#include "framework/base/Task.h"
#include "recorder/tasks/TaskCommands.h"
#include "support/card_files.h"
#include "support/playback_wav.h"
#include "support/program.h"
#include "support/run_text.h"
#include "support/test_root.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <sys/stat.h>

namespace {
using Names = std::vector<std::string>;

long long size_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

std::string decode_errors(const std::string& path) {
    return run_text("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1");
}

double duration_of(const std::string& path) {
    return atof(run_text("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'").c_str());
}

// Whether the lines hold want in this order (others may come between).
bool in_order(const Names& lines, const Names& want) {
    size_t i = 0;
    for (const std::string& l : lines)
        if (i < want.size() && l.rfind(want[i], 0) == 0) ++i;
    return i == want.size();
}

std::vector<std::string> env(double scale) {
    return {"VEXMORA_IPC_KEY_BASE=" + std::to_string(test_key_base()), "VEXMORA_TIME_SCALE=" + std::to_string(scale)};
}

void stop(Program& prog) {
    kill(prog.pid(), SIGTERM);
    ASSERT_EQ(prog.wait_exit(60000), 0) << tail(prog);
}

void expect_all_play(const TestRoot& root, const char* folder) {
    for (const std::string& name : files_in(root, folder))
        EXPECT_EQ(decode_errors(root.path(folder) + "/" + name), "") << folder << "/" << name;
}
}  // namespace

TEST(RecorderControl, WithTheIgnitionOnAndACardItRecordsDriveFilesOfAMinute) {
    TestRoot root;
    Program prog(root.dir(), {program_path()}, env(2));   // a minute of the clock in 30 s
    ASSERT_TRUE(prog.started());
    ASSERT_TRUE(wait_until([&] { return files_in(root, "/mnt/sdcard/Drive").size() >= 2; }, 120000)) << prog.output();
    EXPECT_EQ(root.read("/sys/bus/platform/drivers/vexmora/vexmora.21/gps"), "on\n");
    EXPECT_TRUE(in_order(event_log(root), {"BOOTUP", "MODE SS", "MODE ENTER-DRIVE"}));
    EXPECT_EQ(tone_hz(wait_played_tones(root.path("/run/sound/playback.wav"), 2)), (std::vector<int>{300, 500}));
    stop(prog);

    const Names drive = files_in(root, "/mnt/sdcard/Drive");
    ASSERT_GE(drive.size(), 2u);
    static const std::regex name(R"(\d{8}-\d{6}_DRV_D2R\.mp4)");   // both cameras
    for (const std::string& f : drive) EXPECT_TRUE(std::regex_match(f, name)) << f;
    EXPECT_NEAR(duration_of(root.path("/mnt/sdcard/Drive") + "/" + drive[0]), 60, 2);
    expect_all_play(root, "/mnt/sdcard/Drive");   // the last one closed by the stop
    EXPECT_TRUE(files_in(root, "/mnt/sdcard/Timelapse").empty());
}

TEST(RecorderControl, WithTheIgnitionOffItRecordsParkingAndMotionFiles) {
    TestRoot root;
    root.write("/sys/bus/platform/drivers/vexmora/vexmora.21/acc", "0\n");
    Program prog(root.dir(), {program_path()}, env(2));
    ASSERT_TRUE(prog.started());
    ASSERT_TRUE(wait_until([&] { return !files_in(root, "/mnt/sdcard/Timelapse").empty(); }, 60000)) << prog.output();
    EXPECT_TRUE(in_order(event_log(root), {"BOOTUP", "MODE SS", "MODE ENTER-PARK"}));
    EXPECT_EQ(root.read("/sys/bus/platform/drivers/vexmora/vexmora.21/gps"), "off\n");
    EXPECT_EQ(tone_hz(wait_played_tones(root.path("/run/sound/playback.wav"), 2)), (std::vector<int>{300, 600}));

    // The buffers ready, the synthetic scene's movement starts a motion file.
    CTask::PostMessage(TASK_KEY_ENDECODER, CMD_ENCORD_BUFFER_READY, 1, 0, 0, 0);
    // The encoder-control task has taken the report of the ready buffers.
    ASSERT_TRUE(wait_until([&] { return in_order(event_log(root), {"MODE ENTER-PARK", "ACC ENTER-PARK"}); }, 30000))
        << prog.output();
    ASSERT_TRUE(wait_until([&] { return !files_in(root, "/mnt/sdcard/Motion").empty(); }, 60000)) << prog.output();
    const std::string motion = root.path("/mnt/sdcard/Motion") + "/" + files_in(root, "/mnt/sdcard/Motion")[0];
    ASSERT_TRUE(wait_until([&] { return size_of(motion) > 1000000; }, 30000));
    stop(prog);

    EXPECT_TRUE(files_in(root, "/mnt/sdcard/Drive").empty());
    expect_all_play(root, "/mnt/sdcard/Timelapse");
    expect_all_play(root, "/mnt/sdcard/Motion");
    static const std::regex name(R"(\d{8}-\d{6}_MOT_P\dR\.mp4)");
    EXPECT_TRUE(std::regex_match(files_in(root, "/mnt/sdcard/Motion")[0], name)) << files_in(root, "/mnt/sdcard/Motion")[0];
}

TEST(RecorderControl, WithoutACardItPromptsThreeTimesAndSwitchesOff) {
    TestRoot root;
    root.write("/run/card", "present=0\n");
    const auto started = std::chrono::steady_clock::now();
    Program prog(root.dir(), {program_path()}, env(1));
    ASSERT_TRUE(prog.started());
    ASSERT_EQ(prog.wait_exit(60000), 0) << prog.output();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GT(seconds, 10) << "three prompts 5 s apart, then the power-off";
    EXPECT_LT(seconds, 30);
    EXPECT_TRUE(root.exists("/run/poweroff"));
    EXPECT_EQ(root.read("/sys/rk816/tshutdown"), "0\n");
    EXPECT_EQ(tone_hz(wait_played_tones(root.path("/run/sound/playback.wav"), 4)), (std::vector<int>{900, 900, 900, 400}));
}
