// The program records on a fresh card: a minute of both cameras at 1080p (the clock run
// three times as fast) fills the card's Drive folder with files of both tracks, the sound
// and the data, stamped with the time and the logo; a stop ends it within three seconds
// with the open file's index written. It runs alone: the stop is timed.

#include "camhal/synthetic_scene.h"
#include "support/card_files.h"
#include "support/program.h"
#include "support/run_text.h"
#include "support/test_root.h"
#include "support/wait_until.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;

off_t size_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Luma of the video stream's frame nearest to a time (seconds).
std::vector<uint8_t> luma_at(const std::string& file, int stream, double at) {
    char cmd[1024];
    snprintf(cmd, sizeof cmd, "ffmpeg -v error -ss %.3f -i '%s' -map 0:%d -frames:v 1 -f rawvideo -pix_fmt gray -", at,
             file.c_str(), stream);
    std::vector<uint8_t> luma(static_cast<size_t>(kW) * kH);
    FILE* p = popen(cmd, "r");
    if (!p) return {};
    const size_t n = fread(luma.data(), 1, luma.size(), p);
    pclose(p);
    return n == luma.size() ? luma : std::vector<uint8_t>();
}

// Mean absolute difference of a box between a decoded frame and the scene it shows.
double stamp_in_box(const std::vector<uint8_t>& luma, const std::vector<uint8_t>& scene, int x, int y, int w, int h) {
    double sum = 0;
    for (int r = y; r < y + h; ++r)
        for (int c = x; c < x + w; ++c) sum += std::abs(int(luma[r * kW + c]) - int(scene[r * kW + c]));
    return sum / (w * h);
}

TEST(Recording, AMinuteFillsDriveWithStampedTwoCameraFilesAndAStopKeepsTheOpenOne) {
    TestRoot root;
    Program prog(root.dir(), {program_path()},
                 {"VEXMORA_IPC_KEY_BASE=" + std::to_string(test_key_base()), "VEXMORA_TIME_SCALE=3"});
    ASSERT_TRUE(prog.wait_for_output(": info: started", 30000)) << prog.output();
    // The first file closes after its minute; the next one then gets a few seconds.
    ASSERT_TRUE(wait_until([&] { return files_in(root, "/mnt/sdcard/Drive").size() >= 2; }, 120000)) << prog.output();
    const std::string second = root.path("/mnt/sdcard/Drive") + "/" + files_in(root, "/mnt/sdcard/Drive")[1];
    ASSERT_TRUE(wait_until([&] { return size_of(second) > 1 << 20; }, 60000));

    kill(prog.pid(), SIGTERM);
    const auto stop = std::chrono::steady_clock::now();
    ASSERT_EQ(prog.wait_exit(3000), 0) << "stopped within 3 s";
    EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::seconds(3));

    const std::vector<std::string> names = files_in(root, "/mnt/sdcard/Drive");
    ASSERT_EQ(names.size(), 2u);
    const std::regex name(R"(\d{8}-\d{6}_DRV_D2R\.mp4)");
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(std::regex_match(n, name));
        const std::string file = root.path("/mnt/sdcard/Drive") + "/" + n;
        EXPECT_EQ(run_text("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 '" + file + "'"),
                  "h264,1920,1080\nh264,1920,1080\naac\nmov_text,N/A,N/A\n");
    }
    const std::string first = root.path("/mnt/sdcard/Drive") + "/" + names[0];
    const double duration =
        atof(run_text("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + first + "'").c_str());
    EXPECT_NEAR(duration, 60.0, 1.0);
    const std::string data = run_text("ffmpeg -v error -i '" + first + "' -map 0:3 -c copy -f data - 2>/dev/null | head -c 4");
    EXPECT_EQ(data, "ZOPH");

    // Both tracks carry the stamp: the text line in its box at (288, 32), a new time every
    // second, and the logo at (1744, 32); the scene shows through elsewhere.
    for (int stream : {0, 1}) {
        SCOPED_TRACE(stream);
        std::vector<uint8_t> a = luma_at(first, stream, 10.0), b = luma_at(first, stream, 12.0);
        ASSERT_FALSE(a.empty());
        ASSERT_FALSE(b.empty());
        const int64_t index = synthetic_read_index(a.data(), kW, kH);
        ASSERT_GE(index, 0);
        std::vector<uint8_t> scene(static_cast<size_t>(kW) * kH * 3 / 2);
        synthetic_render_nv12(scene.data(), kW, kH, static_cast<uint32_t>(index), stream);
        scene.resize(static_cast<size_t>(kW) * kH);
        EXPECT_GT(stamp_in_box(a, scene, 288, 32, 1200, 32), 20.0) << "the text line";
        EXPECT_GT(stamp_in_box(a, scene, 1744, 32, 144, 48), 20.0) << "the logo";
        EXPECT_LT(stamp_in_box(a, scene, 288, 400, 1200, 32), 10.0) << "no stamp below it";
        // Two seconds on, the seconds' digits are drawn anew.
        int changed = 0;
        for (int r = 32; r < 64; ++r)
            for (int c = 288; c < 1488; ++c) changed += std::abs(int(a[r * kW + c]) - int(b[r * kW + c])) > 60;
        EXPECT_GT(changed, 40) << "the time moved on";
    }
}

}  // namespace
