// play-sim on recordings that record-sim made in a fresh sandbox root, checked from outside
// as a user would: the events and pictures it prints, the sound the fixture wrote, and the
// video layer it saved as PNG. Both tools run on a time scale; they run alone.

#include "camhal/synthetic_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <png.h>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

// Turns a frame index into seconds of the recording: index 45 belongs to 1.5 s.
constexpr int kFps = 30;

// Unlike the picture checks, which want error text, the callers here parse the output, so stderr
// is dropped. If popen fails, *status is left as it was; the tests start it at -1 so that this
// does not look like success.
std::string run(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* f = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!f) return "popen failed";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    const int st = pclose(f);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// One line of play-sim's output in a common form, so that events, pictures and timed commands can
// be compared on the same clock. Lines of the "at" kind carry no number and get the value 0.
struct Line {
    std::string kind;   // the event's name, "shown" or "at"
    long long value;    // the event's parameter, the picture's index
    double t;
};

std::vector<Line> parse(const std::string& out) {
    std::vector<Line> lines;
    // regex_match must cover the whole line, so other output is skipped. For example, "play-sim:
    // event EXIT 0 t=8.1" becomes kind "EXIT", value 0, t 8.1. The "shown" and "at" lines have
    // their time before the other field, hence the swapped groups below.
    const std::regex event(R"(play-sim: event (\w+) (-?\d+) t=([\d.]+))");
    const std::regex shown(R"(play-sim: shown \d+ t=([\d.]+) index=(-?\d+))");
    const std::regex at(R"(play-sim: at ([\d.]+) (\w+))");
    std::istringstream in(out);
    std::string l;
    std::smatch m;
    while (std::getline(in, l)) {
        if (std::regex_match(l, m, event))
            lines.push_back({m[1], std::stoll(m[2]), std::stod(m[3])});
        else if (std::regex_match(l, m, shown))
            lines.push_back({"shown", std::stoll(m[2]), std::stod(m[1])});
        else if (std::regex_match(l, m, at))
            lines.push_back({"at " + m[2].str(), 0, std::stod(m[1])});
    }
    return lines;
}

// Keeps the printed order, which the tests rely on when they compare neighbours or take the first
// and last entry.
std::vector<Line> only(const std::vector<Line>& lines, const std::string& kind) {
    std::vector<Line> out;
    for (const Line& l : lines)
        if (l.kind == kind) out.push_back(l);
    return out;
}

// A PNG's luma, as the limited-range picture it was drawn from.
bool png_luma(const std::string& path, int* w, int* h, std::vector<uint8_t>* luma) {
    png_image img;
    memset(&img, 0, sizeof img);
    // libpng's simplified API wants the struct zeroed and the version set before the first call.
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
    // Whatever the file holds, libpng converts it to three bytes per pixel, which the 3 * i
    // indexing below depends on.
    img.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) return false;
    *w = int(img.width);
    *h = int(img.height);
    luma->resize(size_t(*w) * *h);
    for (size_t i = 0; i < luma->size(); ++i) {
        // These weights give full-range luma from 0 to 255, which the next line squeezes into 16
        // to 235: white becomes 16 + 219 = 235 and black becomes 16.
        const double y = 0.299 * rgb[3 * i] + 0.587 * rgb[3 * i + 1] + 0.114 * rgb[3 * i + 2];
        (*luma)[i] = uint8_t(std::lround(16 + y * 219 / 255));
    }
    return true;
}

// The frame index in the scene's band of a picture saved as PNG. The corner marker's
// colour does not survive the way back from RGB, so only the band is read.
int64_t png_index(const std::vector<uint8_t>& luma, int w, int h) {
    const SceneLayout l = synthetic_layout(w, h);
    // The row halfway down the band, away from its upper and lower edges.
    const uint8_t* row = luma.data() + size_t((l.band_y0 + l.band_y1) / 2) * w;
    int64_t n = 0;
    for (int b = 0; b < kSceneIndexBits; ++b) {
        // Each bit is read at the centre of its block, where scaling and compression blur from the
        // neighbours matters least.
        const int v = row[l.block_x0 + b * l.block_w + l.block_w / 2];
        // Values from 91 to 159 are neither clearly dark nor clearly bright. One such block makes
        // the whole index unreadable, since a guessed bit could give a plausible but wrong number.
        if (v > 90 && v < 160) return -1;
        // The leftmost block is the highest bit: blocks read as bright, dark, bright at the end of
        // the band add binary 101, which is 5.
        n = (n << 1) | (v >= 160 ? 1 : 0);
    }
    return n;
}

// One sandbox for both tools: record-sim puts a recording on the card under m_Root and play-sim
// then reads it from there. The PNG folder lies beside the root, under m_Top, so removing m_Top
// clears everything.
class Sim {
public:
    Sim() {
        char tmpl[] = "/tmp/vexmora-play-sim-XXXXXX";
        m_Top = mkdtemp(tmpl);
        m_Root = m_Top + "/root";
    }
    ~Sim() { run("rm -rf '" + m_Top + "'"); }
    Sim(const Sim&) = delete;
    Sim& operator=(const Sim&) = delete;

    // A two-camera recording of the given seconds; its device path.
    std::string Record(int seconds) {
        int status = -1;
        run(std::string(RECORD_SIM) + " --root " + m_Root + " --rear --size 320x180 --rear-size 256x144 --time-scale 4" +
                " --seconds " + std::to_string(seconds),
            &status);
        EXPECT_EQ(status, 0);
        std::string name;
        // The loop keeps the last name it reads, which is the recording as long as the run leaves
        // one file in the folder.
        if (DIR* d = opendir((m_Root + "/mnt/sdcard/Drive").c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') name = e->d_name;
            closedir(d);
        }
        EXPECT_FALSE(name.empty());
        // The path leaves out m_Root because play-sim gets the root as its own option. host() adds
        // it again for files that the test opens itself.
        return "/mnt/sdcard/Drive/" + name;
    }
    std::string Play(const std::string& args, int* status) {
        return run(std::string(PLAY_SIM) + " --root " + m_Root + " " + args, status);
    }
    std::string png(const std::string& name) const { return m_Top + "/png/" + name; }
    std::string pngdir() const { return m_Top + "/png"; }
    std::string host(const std::string& rel) const { return m_Root + rel; }

private:
    std::string m_Top, m_Root;
};

// The recording is made once for the suite.
class PlaySim : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The tests share this sandbox, so sound and PNG files written by one playback are still
        // there when the next test starts.
        s_Sim = new Sim;
        s_File = s_Sim->Record(8);
    }
    static void TearDownTestSuite() {
        delete s_Sim;
        s_Sim = nullptr;
    }
    static inline Sim* s_Sim = nullptr;
    static inline std::string s_File;
};

}  // namespace

TEST_F(PlaySim, PlaysTheFrontCameraInOrderAtTheFilesPaceWithItsSound) {
    // Without this, a sound file left by an earlier playback could satisfy the checks below.
    std::remove(s_Sim->host("/run/sound/playback.wav").c_str());
    int status = -1;
    const std::string out = s_Sim->Play("--file " + s_File + " --time-scale 4 --out hdmi --out-size 320x180 --png " +
                                            s_Sim->pngdir(),
                                        &status);
    ASSERT_EQ(status, 0) << out.substr(0, 2000);
    const std::vector<Line> lines = parse(out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().kind, "UPDATETIME");
    EXPECT_EQ(lines.front().value, 0);
    const std::vector<Line> getic = only(lines, "GETIC");
    ASSERT_EQ(getic.size(), 1u);
    // The value is compared in microseconds: 8e6 is the 8 s that were recorded, with 0.15 s of
    // tolerance.
    EXPECT_NEAR(double(getic[0].value), 8e6, 1.5e5);
    const std::vector<Line> exits = only(lines, "EXIT");
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].value, 0);
    EXPECT_TRUE(only(lines, "FILEERROR").empty());
    const std::vector<Line> seconds = only(lines, "UPDATETIME");
    // The seconds start at 0 and must rise by exactly one, so a skipped or repeated second fails.
    for (size_t i = 1; i < seconds.size(); ++i) EXPECT_EQ(seconds[i].value, seconds[i - 1].value + 1);

    const std::vector<Line> shown = only(lines, "shown");
    // Eight seconds hold about 240 pictures. More than 210 must be shown, which leaves room for a
    // few dropped ones.
    ASSERT_GT(shown.size(), size_t(7 * kFps));
    double lo = 1e9, hi = -1e9;
    for (size_t i = 1; i < shown.size(); ++i) {
        EXPECT_GT(shown[i].value, shown[i - 1].value) << "in order, front camera only";
        // The first half second: the pictures catch up with the sound's start.
        if (shown[i].value < kFps / 2) continue;
        // How late a picture is against its place in the recording: index 60 belongs to 2.0 s, so
        // showing it at 2.1 gives 0.1. The limits on lo and hi bound the offset from the clock,
        // and the limit on their difference demands a steady pace.
        const double lag = shown[i].t - double(shown[i].value) / kFps;
        lo = std::min(lo, lag);
        hi = std::max(hi, lag);
    }
    EXPECT_GT(lo, -0.6) << "pictures at most the sound's output path ahead";
    EXPECT_LT(hi, 0.4);
    EXPECT_LT(hi - lo, 0.2);

    std::ifstream wav(s_Sim->host("/run/sound/playback.wav"), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(wav)), std::istreambuf_iterator<char>());
    // 44 bytes is the plain WAV header. The samples begin right after it, and the subtraction
    // below needs at least that many bytes.
    ASSERT_GT(bytes.size(), 44u);
    std::vector<int16_t> s((bytes.size() - 44) / 2);
    memcpy(s.data(), bytes.data() + 44, s.size() * 2);
    // The samples of two channels are interleaved at 16,000 per second each, so 8 s make 256,000
    // values.
    EXPECT_NEAR(double(s.size()) / 2 / 16000, 8.0, 0.5) << "the recording's length of sound";
    int crossings = 0;
    // Looks at the fourth second only. Steps of 2 stay on one channel, and i - 2 is that channel's
    // previous sample, so the first pair compared is 96000 and 96002. A sine changes sign twice
    // per period, hence 880 changes for 440 Hz.
    for (size_t i = 2 * 3 * 16000 + 2; i < 2 * 4 * 16000; i += 2) crossings += (s[i - 2] < 0) != (s[i] < 0) ? 1 : 0;
    EXPECT_NEAR(crossings, 880, 20) << "the microphone's 440 Hz tone";

    int w = 0, h = 0;
    std::vector<uint8_t> luma;
    ASSERT_TRUE(png_luma(s_Sim->png("exit-1.png"), &w, &h, &luma));
    EXPECT_EQ(png_index(luma, w, h), shown.back().value) << "the last picture played";
    ASSERT_TRUE(png_luma(s_Sim->png("after-1.png"), &w, &h, &luma));
    // Black is 16 in limited range. The limit of 17 allows for an RGB value of 1, which comes out
    // as 16.86 and rounds up.
    EXPECT_TRUE(std::all_of(luma.begin(), luma.end(), [](uint8_t v) { return v <= 17; })) << "black after the deinit";
}

TEST_F(PlaySim, ReversalResumesOnTheRearCameraAndCommandsSteerThePlayback) {
    int status = -1;
    const std::string out = s_Sim->Play("--file " + s_File +
                                            " --time-scale 4 --out hdmi --out-size 320x180 --at 1:pause --at 2:seek=2"
                                            " --at 3:step --at 4:pause --at 6:exit=3",
                                        &status);
    ASSERT_EQ(status, 0) << out.substr(0, 2000);
    const std::vector<Line> lines = parse(out);
    // The command exit=3 ends the first playback with the value 3, and a second one follows that
    // runs to its own end with 0.
    EXPECT_EQ(only(lines, "EXIT").size(), 2u);
    // Between the pause and the seek nothing is shown once what was on its way is out; the
    // seek shows one picture, the step one more.
    auto shown_between = [&](double from, double to) {
        // Both ends are left out, and the times are those printed with the pictures, on the scale
        // that the --at options use.
        std::vector<long long> v;
        for (const Line& l : lines)
            if (l.kind == "shown" && l.t > from && l.t < to) v.push_back(l.value);
        return v;
    };
    const std::vector<Line> at = only(lines, "at pause");
    ASSERT_EQ(at.size(), 2u);
    EXPECT_TRUE(shown_between(at[0].t + 0.2, 2.0).empty());
    const std::vector<long long> seek = shown_between(2.0, 3.0);
    ASSERT_EQ(seek.size(), 1u);
    const std::vector<long long> step = shown_between(3.0, 4.0);
    ASSERT_EQ(step.size(), 1u);
    // The step must move forward from the picture that the seek showed, not show it again.
    EXPECT_GT(step[0], seek[0]);
    // The second playback: the rear camera (its own tint, no index band at the front's
    // place is needed), from about where the first ended.
    EXPECT_NE(out.find("stream: 1 avct_coded w: 256, h:144"), std::string::npos);
    const std::vector<Line> exits = only(lines, "EXIT");
    EXPECT_EQ(exits[0].value, 3);
    EXPECT_EQ(exits[1].value, 0);
    // Takes the first second above 0 that is reported after the first EXIT. If there is none it
    // stays at -1 and fails the lower bound, as would a playback that began again from the start
    // and reported 1.
    long long resumed_second = -1;
    for (const Line& l : lines)
        if (l.kind == "UPDATETIME" && l.t > exits[0].t && l.value > 0 && resumed_second < 0) resumed_second = l.value;
    EXPECT_GE(resumed_second, 3);
    EXPECT_LE(resumed_second, 7);
}

TEST_F(PlaySim, FlipTurnsThePanelPictureAndBadRunsSayWhy) {
    int status = -1;
    std::string out = s_Sim->Play("--file " + s_File + " --time-scale 8 --flip --mute --png " + s_Sim->pngdir() +
                                      " --png-every 10 --at 1:cardout",
                                  &status);
    ASSERT_EQ(status, 0);
    std::vector<Line> lines = parse(out);
    ASSERT_EQ(only(lines, "EXIT").size(), 1u);
    EXPECT_EQ(only(lines, "EXIT")[0].value, 0) << "card out ends with the stored action";
    for (const Line& l : only(lines, "shown")) EXPECT_EQ(l.value, -1) << "turned on the panel";
    int w = 0, h = 0;
    std::vector<uint8_t> luma;
    // With --png-every 10, the tenth picture is among those saved. It is read as the panel shows
    // it, upright at 320x480.
    ASSERT_TRUE(png_luma(s_Sim->png("shown-10.png"), &w, &h, &luma));
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 480);
    // The panel turns by 270 degrees, the flip by 180 more: the scene's top-left marker, the
    // brightest of its corners, ends top-right.
    const int top_right = luma[size_t(3) * w + w - 4];
    // Each corner is sampled three pixels in from both edges, and the marker has to be more than
    // 20 luma steps brighter than each of the other three.
    for (int other : {int(luma[size_t(3) * w + 3]), int(luma[size_t(h - 4) * w + 3]), int(luma[size_t(h - 4) * w + w - 4])})
        EXPECT_GT(top_right, other + 20);

    // An unknown output and an unknown command are both refused with status 2, which sets them
    // apart from the timeout's status 1 below.
    s_Sim->Play("--file " + s_File + " --out moon", &status);
    EXPECT_EQ(status, 2);
    s_Sim->Play("--file " + s_File + " --at 1:dance", &status);
    EXPECT_EQ(status, 2);
    // At this scale the 8 s recording takes about 2 s, so it cannot finish within a timeout of 1.
    s_Sim->Play("--file " + s_File + " --time-scale 4 --timeout 1", &status);
    EXPECT_EQ(status, 1) << "no exit within the timeout";
    // A missing recording is not a failed run: the tool exits with 0 and reports the problem
    // through its events, FILEERROR and then EXIT with the value 4.
    out = s_Sim->Play("--file /mnt/sdcard/Drive/none.mp4 --time-scale 4", &status);
    EXPECT_EQ(status, 0);
    lines = parse(out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].kind, "FILEERROR");
    EXPECT_EQ(lines[2].kind, "EXIT");
    EXPECT_EQ(lines[2].value, 4);
}
