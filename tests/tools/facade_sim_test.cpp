// facade-sim in fresh sandbox roots, checked from outside: its console, its exit status, the
// LED attributes and shell log it leaves, and the prompt tones on the sound card's WAV.

#include "support/playback_wav.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct SimRun {
    int status;
    std::string out;
};

// Runs facade-sim through a shell with both output streams merged. The status stays -1 if the
// shell cannot be started or does not exit normally.
SimRun run(const std::string& args) {
    SimRun r{-1, ""};
    FILE* f = popen((std::string(FACADE_SIM) + " " + args + " 2>&1").c_str(), "r");
    if (!f) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) r.out.append(buf, n);
    const int status = pclose(f);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A file that cannot be opened reads as empty, so a missing attribute shows up as a failed
// comparison.
std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A fresh, empty root folder (facade-sim prepares it), removed at the end.
class SimRoot {
public:
    SimRoot() {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
        // Only the outer folder is made here; the root inside it is left for facade-sim to create.
        char tmpl[] = "/tmp/vexmora-facade-sim-XXXXXX";
        m_Top = mkdtemp(tmpl);
        m_Dir = m_Top + "/root";
    }
    ~SimRoot() { run_rm(); }
    // A copy's destructor would remove the folder while the original still uses it.
    SimRoot(const SimRoot&) = delete;
    SimRoot& operator=(const SimRoot&) = delete;
    const std::string& dir() const { return m_Dir; }

private:
    void run_rm() {
        if (m_Top.empty()) return;
        std::string cmd = "rm -rf '" + m_Top + "'";
        if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", m_Top.c_str());
    }
    std::string m_Top, m_Dir;
};

}  // namespace

TEST(FacadeSim, SetsTheStateSwitchesLedsConvertsAndPlaysPromptsInOrder) {
    SimRoot root;
    const SimRun r = run("--root " + root.dir() +
                      " --time-scale 10 --oper drive --mode event --acc 1 --led indicator:on --led wifi:on"
                      " --led rcamera:on --voltage 310 --voltage 1006 --volume 4 --prompt 04.wav"
                      " --prompt 11.wav:hot --prompt 05.wav --prompt fcws.wav:adas");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("facade-sim: voltage 310 12.523986\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("facade-sim: voltage 1006 39.087321\n"), std::string::npos) << r.out;
    const std::string leds = root.dir() + "/sys/class/leds/vexmora,";
    // Each attribute file ends in its own newline, so the two joined contents check the trigger
    // and the delay at once.
    EXPECT_EQ(read(leds + "indicator/trigger") + read(leds + "indicator/delay_on"), "timer\n200\n");
    EXPECT_EQ(read(leds + "wifi/trigger") + read(leds + "wifi/delay_off"), "timer\n200\n");
    EXPECT_EQ(read(root.dir() + "/sys/bus/i2c/drivers/tp2825/3-0044/led"), "on\n");
    const std::string log = read(root.dir() + "/run/shell.log");
    // A match at position 0 means the log begins with this command, so no shell command was logged
    // before the indicator's.
    EXPECT_EQ(log.rfind("(echo timer > /sys/class/leds/vexmora,indicator/trigger) &\n", 0), 0u) << log;
    // Each prompt has its own tone, so the frequencies give the playing order: 04, 11, 05, fcws,
    // as on the command line, although the second and fourth are given with a kind of their own.
    EXPECT_EQ(tone_hz(played_tones(root.dir() + "/run/sound/playback.wav")), (std::vector<int>{500, 1100, 600, 1500}));
}

TEST(FacadeSim, TheMenuStateKeepsTheLedsOff) {
    SimRoot root;
    // The same two LED switches that give "timer" in the drive state; here both triggers must read
    // "none".
    const SimRun r = run("--root " + root.dir() + " --time-scale 10 --oper menu --led indicator:on --led wifi:on");
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string leds = root.dir() + "/sys/class/leds/vexmora,";
    EXPECT_EQ(read(leds + "indicator/trigger") + read(leds + "wifi/trigger"), "none\nnone\n");
}

TEST(FacadeSim, RefusesBadOptions) {
    SimRoot root;
    const std::string at = " --root " + root.dir();
    for (const char* args : {"", "--oper fly", "--mode fast", "--acc 2", "--led horn:on", "--led wifi:blink",
                             "--voltage 3x", "--prompt ../../etc/passwd", "--prompt 04.wav:loud", "--record 0",
                             "--time-scale 0", "--volume", "--unknown 1"}) {
        // The root goes last, so "--volume" is followed by another option instead of a number. The
        // empty case gets no root either and stands for a call without arguments.
        const std::string cmd = std::string(args) + (std::string(args).empty() ? "" : at);
        EXPECT_EQ(run(cmd).status, 2) << args;
    }
}

TEST(FacadeSim, RecordsThroughTheFacadeIntoADriveFile) {
    SimRoot root;
    const SimRun r = run("--root " + root.dir() + " --oper drive --record 3");
    ASSERT_EQ(r.status, 0) << r.out;
    const size_t start = r.out.find("facade-sim: event 86 2 0 0\n");
    const size_t stop = r.out.find("facade-sim: event 87 2 0 0\n");
    ASSERT_NE(start, std::string::npos) << r.out;
    ASSERT_NE(stop, std::string::npos) << r.out;
    // Both positions were checked before, because npos is the largest value and would upset this
    // comparison.
    EXPECT_LT(start, stop);
    // Searching from stop + 1 passes over the stop event itself and finds any later one.
    EXPECT_EQ(r.out.find("facade-sim: event", stop + 1), std::string::npos) << "the stop is the last event";
    // The root is fresh, so the folder holds this run's recordings only; the first name listed is
    // taken.
    FILE* ls = popen(("ls " + root.dir() + "/mnt/sdcard/Drive/").c_str(), "r");
    ASSERT_NE(ls, nullptr);
    char name[256] = "";
    ASSERT_NE(fgets(name, sizeof name, ls), nullptr);
    pclose(ls);
    std::string file = name;
    // fgets keeps the line's newline, which would otherwise end up inside the quoted path below.
    file.erase(file.find_last_not_of('\n') + 1);
    EXPECT_NE(file.find("_DRV_D2R.mp4"), std::string::npos) << file;
    // Prints one codec name a line, in stream order. Errors are merged in, so a complaint from
    // ffprobe also breaks the comparison.
    const std::string probe = "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + root.dir() +
                              "/mnt/sdcard/Drive/" + file + "' 2>&1";
    FILE* p = popen(probe.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string streams;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) streams += buf;
    pclose(p);
    // Two video streams, one audio stream and the text track, in this order.
    EXPECT_EQ(streams, "h264\nh264\naac\nmov_text\n");
}
