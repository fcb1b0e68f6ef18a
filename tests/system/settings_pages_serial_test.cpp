// The menu and the settings pages as a driver reaches them: taps through tools/touch-panel
// from the live view to every page the menu leads to, each page recognised by its title (or
// the menu by its tiles) in the snapshot and its snapshot kept in the build tree
// (tests/system/settings_pages/), a setting changed on each page that holds one and read back
// from both stores, and what the running device does with them once back in the live view:
// recording restarts, the rear camera's brightness and mirroring, the status LED left off, the
// LCD switched off after its time and lit again by a touch, the cameras' new frame rates, the
// long-file mark, drive files longer than a minute and the G-sensor's new driving threshold.
// One run under board-sim in scaled real time.

#include "framework/parameter/parameter.h"
#include "framework/settings/SysParam.h"
#include "support/card_files.h"
#include "support/program.h"
#include "support/run_text.h"
#include "support/screen.h"
#include "support/stored_settings.h"
#include "support/test_root.h"
#include "support/touch_panel.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

// Four times real time: the pages' timers and the recording still work on a shared host, though
// the encoder already drops frames (see the frame-rate check).
constexpr int kScale = 4;
// Host milliseconds of s seconds of the program's clock.
constexpr int clock_ms(double s) { return static_cast<int>(s * 1000 / kScale); }

// A screen as the test recognises it: a picture of its own at its place, or a part of it
// (the SAVE button covers the first 80 columns of a page's title).
struct Screen {
    const char* name;
    const char* picture;
    int x, y;
    Area part;
};

constexpr Area kTitleRightOfSave = {80, 0, 320, 60};
Screen Page(const char* name, const char* title) { return {name, title, 160, 260, kTitleRightOfSave}; }

// The live view by its title bar's keep icon (no GPS fix), the quick bar unfolded, the menu
// by the top of its live tile (the recording notice covers the rest for 3 s).
const Screen kLive = {"live", "desktop/xkeep.bmp", 420, 0, {}};
const Screen kQuickBar = {"quickbar", "desktop/quick_unfold.bmp", 27, 243, {0, 0, 70, 70}};
const Screen kMenu = {"menu", "menu/live.bmp", 0, 0, {0, 0, 120, 50}};
// The save question over a page, above its Cancel and OK buttons.
const Screen kSaveQuestion = {"savequestion", "msgbox/save_set.bmp", 81, 58, {0, 0, 318, 140}};
const Screen kSystem = Page("system", "system/title.bmp");
const Screen kLongFile = Page("longfile", "qel/title.bmp");
const Screen kDisplay = Page("display", "display/title.bmp");
const Screen kSens = Page("sensitivity", "sens/title.bmp");
const Screen kSound = Page("sound", "sound/title.bmp");
const Screen kCamera = Page("camera", "camera/title.bmp");
const Screen kCameraFps = Page("camerafps", "camerafps/title.bmp");
const Screen kCameraQ = Page("cameraquality", "cameraq/title.bmp");
const Screen kCameraIsp = Page("frontcamera", "cameraisp/title.bmp");
const Screen kCameraCif = Page("rearcamera", "cameracif/title.bmp");

// Tile centres: the menu's 120 x 160 tiles, the pages' buttons at y 260.
struct Point {
    int x, y;
};
constexpr Point kQuickMenu = {27 + 79 + 28, 243 + 7 + 33};
constexpr Point kMenuLive = {60, 80}, kMenuCamera = {180, 80}, kMenuSound = {300, 80}, kMenuSystem = {60, 240};
constexpr Point kButtonMenu = {40, 290}, kButtonExit = {120, 290}, kButtonSave = {200, 290};
constexpr Point kQuestionOk = {81 + 168 + 56, 58 + 147 + 30}, kQuestionCancel = {81 + 37 + 56, 58 + 147 + 30};
constexpr Point kHubQel = {80, 65}, kHubDisplay = {80, 195}, kHubSens = {400, 65};

// An option tile of a page: where it is tapped and the screen area it repaints.
struct Tile {
    Point at;
    Area box;
};
constexpr Tile kLeftHalf = {{120, 130}, {0, 0, 240, 260}}, kRightHalf = {{360, 130}, {240, 0, 480, 260}};
constexpr Tile kLeftThird = {{80, 130}, {0, 0, 160, 260}}, kMiddleThird = {{240, 130}, {160, 0, 320, 260}},
               kRightThird = {{400, 130}, {320, 0, 480, 260}};

// One setting of a page: its NAND bit field and, unless negative, its int in the card file's
// record; the value a fresh root holds and the one the taps step it to.
struct Setting {
    const char* name;
    int byte, bit, width;
    long sysOffset;
    int from, to;
};
#define SYS(f) static_cast<long>(offsetof(SysParam, f))
#define PARAM(f) static_cast<long>(offsetof(SysParam, parameter) + offsetof(sys_param, f))

// A video stream's frame rate by ffprobe: the track's own ("r_frame_rate") or the average over
// the file ("avg_frame_rate"); 0 when unreadable.
double frame_rate(const std::string& file, int stream, const char* entry) {
    if (file.find('\'') != std::string::npos) return 0;
    const std::string rate = run_text("ffprobe -v error -select_streams v:" + std::to_string(stream) +
                                      " -show_entries stream=" + entry + " -of csv=p=0 '" + file + "'");
    int num = 0, den = 0;
    if (sscanf(rate.c_str(), "%d/%d", &num, &den) != 2 || den == 0) return 0;
    return static_cast<double>(num) / den;
}

bool same_area(const Picture& a, const Picture& b, Area box) {
    if (a.w != b.w || a.h != b.h || box.x1 > a.w || box.y1 > a.h) return false;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x)
            if (a.at(x, y) != b.at(x, y)) return false;
    return true;
}

void copy_file(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
}

// The device under board-sim with its panel held by touch-panel, in a fresh root.
class SettingsPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The front camera's tuning files, one per mode, for the save to install.
        for (const char* mode : {"SD1_", "NUM_", "PRO_", "NV_"})
            m_Root.write((std::string("/vexmora/etc/IQ/") + mode + "jxf22_LA6111PA.xml").c_str(),
                         std::string("<tuning mode=\"") + mode + "\"/>\n");
        m_Panel = std::make_unique<TouchPanel>(m_Root, TOUCH_PANEL);
        ASSERT_TRUE(m_Panel->ready());
        m_Root.write("/board.txt", "");
        const std::vector<std::string> argv = {BOARD_SIM, "--root", m_Root.dir(), "--time-scale",
                                               std::to_string(kScale), "--key-base", std::to_string(test_key_base()),
                                               "--script", m_Root.path("/board.txt"), "--", program_path()};
        m_Prog = std::make_unique<Program>(m_Root.dir(), argv, std::vector<std::string>{}, true);
        ASSERT_TRUE(m_Prog->wait_for_output(": info: started", 30000)) << tail(*m_Prog);
        m_Kept = std::string(VEXMORA_BINARY_DIR) + "/tests/system/settings_pages";
        mkdir(m_Kept.c_str(), 0755);
    }

    void TearDown() override {
        if (m_Prog && m_Prog->started() && m_Prog->wait_exit(0) < 0) {
            m_Prog->close_input();
            kill(m_Prog->pid(), SIGTERM);
            m_Prog->wait_exit(30000);
        }
    }

    bool Showing(const Screen& s) {
        if (!snapshot(m_Root, *m_Prog, &m_Shown)) return false;
        return shows(m_Shown, Resource(s.picture), s.x, s.y, s.part);
    }

    const Picture& Resource(const std::string& name) {
        auto found = m_Pictures.find(name);
        if (found == m_Pictures.end()) found = m_Pictures.emplace(name, load_resource(name)).first;
        return found->second;
    }

    // Keeps the last snapshot for people to look at.
    void Keep(const std::string& name) {
        copy_file(m_Root.path("/run/screen.png"), m_Kept + "/" + name + ".png");
        copy_file(m_Root.path("/run/ui.png"), m_Kept + "/" + name + "-ui.png");
    }

    // Taps until the program's touch hook has seen a touch (a tap written while the panel tool
    // reopens its input may not reach it).
    bool Tap(Point p) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const size_t mark = m_Prog->output().size();
            if (!m_Panel->tap(p.x, p.y)) return false;
            const bool seen = wait_until([&] {
                m_Prog->read_output(20);
                return m_Prog->output().find("OnScreenUpdateTimer", mark) != std::string::npos;
            }, 3000);
            if (seen) {
                m_LastTap = Clock::now();
                return true;
            }
        }
        return false;
    }

    // Taps an option tile once: repeated only while the tile has not repainted, so that the
    // option steps exactly once.
    bool Step(const Tile& tile) {
        Picture before;
        if (!snapshot(m_Root, *m_Prog, &before)) return false;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!m_Panel->tap(tile.at.x, tile.at.y)) return false;
            m_LastTap = Clock::now();
            auto repainted = [&] {
                return snapshot(m_Root, *m_Prog, &m_Shown) && !same_area(before, m_Shown, tile.box);
            };
            if (wait_until(repainted, 3000)) return true;
        }
        return false;
    }

    // Taps p on from until to shows; a tap the page drops (the menu's first 3 s) is repeated,
    // but only while from still shows, so that no tap lands on the next page. The taps it
    // took, 0 when to never showed.
    int Go(const Screen& from, Point p, const Screen& to) {
        for (int attempt = 1; attempt <= 8; ++attempt) {
            if (!Tap(p)) return 0;
            bool there = false;
            const bool settled = wait_until([&] { return (there = Showing(to)) || Showing(from); }, 10000);
            if (there || (settled && wait_until([&] { return there = Showing(to); }, 3000))) {
                Keep(to.name);
                return attempt;
            }
            if (!settled) return 0;
        }
        return 0;
    }

    // The desktop takes taps once the screen timer has first expired after the start; a tap
    // before that only re-arms the timer. The first one it takes shows the quick bar.
    bool WaitForTheDesktop() {
        if (!m_Prog->wait_for_output("OnScreenTimer", clock_ms(120) + 30000)) return false;
        for (int attempt = 0; attempt < 10; ++attempt) {
            const size_t mark = m_Prog->output().size();
            if (!m_Panel->tap(240, 160)) return false;
            const bool taken = wait_until([&] {
                m_Prog->read_output(20);
                return m_Prog->output().find("info: MSG_LBUTTONUP", mark) != std::string::npos;
            }, 2000);
            if (taken) return wait_until([&] { return Showing(kQuickBar); }, 10000);
        }
        return false;
    }

    // The drive file that recording starts after the return to the live view, "" when none
    // came; seen holds the files before.
    std::string NextDriveFile(const std::vector<std::string>& seen) {
        std::string added;
        wait_until([&] {
            m_Prog->read_output(20);
            for (const std::string& f : files_in(m_Root, "/mnt/sdcard/Drive"))
                if (std::find(seen.begin(), seen.end(), f) == seen.end()) added = f;
            return !added.empty();
        }, 30000);
        return added;
    }

    // A drive shock of the G-sensor from board-sim, between the thresholds of sensDrive 3
    // (220) and 4 (140); true once board-sim has carried it out.
    bool Shock() {
        const size_t mark = m_Prog->output().size();
        if (!m_Prog->write_input("gsensor spike z 180\n")) return false;
        return wait_until([&] {
            m_Prog->read_output(20);
            return m_Prog->output().find("gsensor spike z 180", mark) != std::string::npos;
        }, 5000);
    }

    // Whether a collision was taken since mark, waiting up to ms for one.
    bool CollisionSince(size_t mark, int ms) {
        return wait_until([&] {
            m_Prog->read_output(20);
            return m_Prog->output().find("info: Collision: GX=", mark) != std::string::npos;
        }, ms);
    }

    // Each setting read back from both stores; the NAND record holds from before the page is
    // saved.
    void ExpectStored(const std::vector<Setting>& settings, bool before) {
        for (const Setting& s : settings) {
            const int want = before ? s.from : s.to;
            EXPECT_EQ(stored_nand_bits(m_Root, s.byte, s.bit, s.width), want) << s.name << (before ? " before" : "");
            if (s.sysOffset >= 0) {
                EXPECT_EQ(stored_card_int32(m_Root, s.sysOffset), want) << s.name << (before ? " before" : "");
            }
        }
    }

    // On a page: checks the stored values, taps each setting's tile once, saves by SAVE (or
    // by EXIT and OK to the question), and checks both stores once the next page shows.
    void StepAndSave(const Screen& page, const std::vector<std::pair<Tile, Setting>>& tiles, const Screen& next,
                     bool byExit = false) {
        SCOPED_TRACE(page.name);
        std::vector<Setting> settings;
        for (const auto& t : tiles) settings.push_back(t.second);
        ExpectStored(settings, true);
        for (const auto& t : tiles) ASSERT_TRUE(Step(t.first)) << t.second.name;
        if (byExit) {
            ASSERT_TRUE(Go(page, kButtonExit, kSaveQuestion)) << tail(*m_Prog);
            ExpectStored(settings, true);
            ASSERT_TRUE(Go(kSaveQuestion, kQuestionOk, next)) << tail(*m_Prog);
        } else {
            ASSERT_TRUE(Go(page, kButtonSave, next)) << tail(*m_Prog);
        }
        ExpectStored(settings, false);
    }

    TestRoot m_Root;
    std::unique_ptr<TouchPanel> m_Panel;
    std::unique_ptr<Program> m_Prog;
    std::string m_Kept;
    std::map<std::string, Picture> m_Pictures;
    Picture m_Shown;   // the last snapshot
    Clock::time_point m_LastTap;
};

TEST_F(SettingsPagesTest, TapsReachEveryPageAndTheSavedSettingsRunTheDevice) {
    ASSERT_TRUE(WaitForTheDesktop()) << tail(*m_Prog);
    Keep(kLive.name);
    const std::string kIndicatorBlinks = "echo timer > /sys/class/leds/vexmora,indicator/trigger";
    const std::string kIndicatorOff = "echo none > /sys/class/leds/vexmora,indicator/trigger";
    EXPECT_NE(m_Root.read("/run/shell.log").find(kIndicatorBlinks), std::string::npos)
        << "the LED blinks while recording";
    // At the stored driving sensitivity the shock is too weak for an event (5 s of the clock
    // are a hundred G-sensor samples).
    size_t shockMark = m_Prog->output().size();
    ASSERT_TRUE(Shock()) << tail(*m_Prog);
    EXPECT_FALSE(CollisionSince(shockMark, clock_ms(5))) << tail(*m_Prog);

    // From the quick bar the menu drops taps for its first 3 s, then opens the tile's page.
    ASSERT_TRUE(Go(kQuickBar, kQuickMenu, kMenu)) << tail(*m_Prog);
    {
        Picture shown, ui;
        ASSERT_TRUE(snapshot(m_Root, *m_Prog, &shown, &ui));
        EXPECT_EQ(shown.px, ui.px) << "the menu switches the colour key off: no video shows";
    }
    ASSERT_TRUE(Go(kMenu, kMenuSystem, kSystem)) << tail(*m_Prog);

    ASSERT_TRUE(Go(kSystem, kHubDisplay, kDisplay));
    ASSERT_NO_FATAL_FAILURE(StepAndSave(kDisplay,
                                        {{kLeftThird, {"lcdStatus", 39, 2, 2, SYS(lcdStatus), 3, 0}},
                                         {kMiddleThird, {"ledStatus", 39, 4, 2, SYS(ledStatus), 1, 2}}},
                                        kSystem));

    // A change refused at the question is not stored, and the reopened page starts again from
    // the stored values.
    ASSERT_TRUE(Go(kSystem, kHubSens, kSens));
    const Setting motion = {"sensMotion", 42, 0, 3, SYS(sensMotion), 2, 2};
    {
        SCOPED_TRACE("sensitivity, refused");
        ASSERT_TRUE(Step(kRightThird));
        ASSERT_TRUE(Go(kSens, kButtonExit, kSaveQuestion)) << tail(*m_Prog);
        ASSERT_TRUE(Go(kSaveQuestion, kQuestionCancel, kSystem)) << tail(*m_Prog);
        ExpectStored({motion}, false);
    }
    ASSERT_TRUE(Go(kSystem, kHubSens, kSens));
    ASSERT_NO_FATAL_FAILURE(StepAndSave(kSens,
                                        {{kLeftThird, {"sensPark", 41, 0, 3, SYS(sensPark), 2, 3}},
                                         {kMiddleThird, {"sensDrive", 41, 3, 3, SYS(sensDrive), 3, 4}}},
                                        kSystem));
    ExpectStored({motion}, false);   // the refused edit went with its page

    // The hub's MENU opens the menu, which takes the first tap at once.
    ASSERT_TRUE(Go(kSystem, kButtonMenu, kMenu));
    const int taps = Go(kMenu, kMenuSound, kSound);
    ASSERT_GT(taps, 0) << tail(*m_Prog);
    EXPECT_EQ(taps, 1) << "the menu opened by a page drops no tap";
    {
        SCOPED_TRACE("sound");
        ASSERT_TRUE(Step(kLeftThird));
        // The level applies at once: "Playback" 51 per level.
        EXPECT_TRUE(wait_until([&] { return m_Root.read("/run/sound/volume").find("204") == 0; }, 5000))
            << m_Root.read("/run/sound/volume");
        ASSERT_TRUE(Go(kSound, kButtonSave, kMenu));
        ExpectStored({{"sndSpeaker", 42, 3, 3, SYS(sndSpeaker), 3, 4}}, false);
    }

    ASSERT_TRUE(Go(kMenu, kMenuCamera, kCamera));
    ASSERT_TRUE(Go(kCamera, kLeftHalf.at, kCameraFps));
    ASSERT_NO_FATAL_FAILURE(StepAndSave(kCameraFps,
                                        {{kLeftHalf, {"camFFps", 43, 0, 3, SYS(camFFps), 4, 0}},
                                         {kRightHalf, {"camRFps", 43, 3, 1, SYS(camRFps), 1, 0}}},
                                        kCamera));
    EXPECT_EQ(stored_card_unsigned(m_Root, PARAM(front_reso) + offsetof(video_param, fps), 2), 15);
    EXPECT_EQ(stored_card_unsigned(m_Root, PARAM(cif_reso) + offsetof(video_param, fps), 2), 15);

    ASSERT_TRUE(Go(kCamera, kRightHalf.at, kCameraQ));
    ASSERT_TRUE(Go(kCameraQ, kLeftHalf.at, kCameraIsp));
    ASSERT_NO_FATAL_FAILURE(
        StepAndSave(kCameraIsp, {{kLeftHalf, {"camFBright", 43, 5, 2, SYS(camFBright), 2, 3}}}, kCameraQ));
    EXPECT_EQ(stored_card_int32(m_Root, SYS(camFSharp)), 1);
    EXPECT_EQ(stored_card_int32(m_Root, SYS(video_3dnr)), 1);
    EXPECT_EQ(stored_card_unsigned(m_Root, PARAM(video_3dnr), 1), 1);
    EXPECT_EQ(m_Root.read("/tmp/jxf22_LA6111PA.xml"), m_Root.read("/vexmora/etc/IQ/NV_jxf22_LA6111PA.xml"))
        << "the night mode's tuning installed";

    ASSERT_TRUE(Go(kCameraQ, kRightHalf.at, kCameraCif));
    ASSERT_NO_FATAL_FAILURE(StepAndSave(kCameraCif,
                                        {{kLeftHalf, {"camRBright", 47, 0, 2, SYS(camRBright), 1, 2}},
                                         {kRightHalf, {"camRNFlip", 44, 0, 1, SYS(camRNFlip), 0, 1}}},
                                        kCameraQ, true));

    // Back up the hubs to the menu and out to the live view: recording restarts.
    ASSERT_TRUE(Go(kCameraQ, kButtonExit, kCamera));
    ASSERT_TRUE(Go(kCamera, kButtonExit, kMenu));
    std::vector<std::string> seen = files_in(m_Root, "/mnt/sdcard/Drive");
    const size_t shellMark = m_Root.read("/run/shell.log").size();
    const size_t consoleMark = m_Prog->output().size();
    ASSERT_TRUE(Go(kMenu, kMenuLive, kLive));
    const Clock::time_point back = m_LastTap;
    const std::string fast = NextDriveFile(seen);
    ASSERT_FALSE(fast.empty()) << tail(*m_Prog);

    // The rear camera started mirrored and brightened to 155 (22 on the camera's -100..100).
    const std::string first = m_Prog->output().substr(0, consoleMark), again = m_Prog->output().substr(consoleMark);
    EXPECT_NE(first.find("cif_mirror: 0"), std::string::npos);
    EXPECT_NE(again.find("cif_mirror: 1"), std::string::npos);
    EXPECT_EQ(first.find("setBrightness:22 success!"), std::string::npos);
    EXPECT_NE(again.find("video1 setBrightness:22 success!"), std::string::npos);

    // The status LED stays off with the new setting.
    const std::string shell = m_Root.read("/run/shell.log").substr(shellMark);
    EXPECT_NE(shell.find(kIndicatorOff), std::string::npos);
    EXPECT_EQ(shell.find(kIndicatorBlinks), std::string::npos) << shell;

    // The LCD goes off a minute after the last touch.
    const char* backlight = "/sys/class/backlight/backlight.19/brightness";
    ASSERT_TRUE(wait_until([&] {
        m_Prog->read_output(20);
        return m_Root.read(backlight) == "0\n";
    }, clock_ms(90) + 10000)) << m_Root.read(backlight) << tail(*m_Prog);
    EXPECT_GE(Clock::now() - back, std::chrono::milliseconds(clock_ms(45))) << "not before its minute";
    // A touch of the dark screen lights it again.
    ASSERT_TRUE(m_Panel->tap(240, 160));
    EXPECT_TRUE(wait_until([&] {
        m_Prog->read_output(20);
        return m_Root.read(backlight) == "7\n";
    }, 10000)) << m_Root.read(backlight) << tail(*m_Prog);

    // The long-file page: the bit in NAND alone, the recorder's file length in the card file.
    ASSERT_TRUE(Go(kQuickBar, kQuickMenu, kMenu)) << tail(*m_Prog);
    ASSERT_TRUE(Go(kMenu, kMenuSystem, kSystem)) << tail(*m_Prog);
    ASSERT_TRUE(Go(kSystem, kHubQel, kLongFile));
    ASSERT_NO_FATAL_FAILURE(StepAndSave(kLongFile, {{kLeftHalf, {"qel", 48, 4, 1, -1, 0, 1}}}, kSystem));
    EXPECT_EQ(stored_card_int32(m_Root, PARAM(recodetime)), 600);
    ASSERT_TRUE(Go(kSystem, kButtonExit, kMenu));
    seen = files_in(m_Root, "/mnt/sdcard/Drive");
    ASSERT_TRUE(Go(kMenu, kMenuLive, kLive));
    const std::string longer = NextDriveFile(seen);
    ASSERT_FALSE(longer.empty()) << tail(*m_Prog);
    const Clock::time_point started = Clock::now();

    // The file recorded at the new rates was closed by the menu: its front track runs at 15
    // frames a second, its rear track too. A loaded host drops frames at this scale, so the
    // average only stays at or below the rate.
    const std::string drive = m_Root.path("/mnt/sdcard/Drive") + "/";
    for (int track : {0, 1}) {
        SCOPED_TRACE(fast + " track " + std::to_string(track));
        EXPECT_EQ(frame_rate(drive + fast, track, "r_frame_rate"), 15);
        const double average = frame_rate(drive + fast, track, "avg_frame_rate");
        EXPECT_GT(average, 5);
        EXPECT_LE(average, 15.5);
    }

    // The title bar carries the long-file mark left of the keep icon.
    EXPECT_TRUE(wait_until([&] { return Showing(kLive) && shows(m_Shown, Resource("desktop/Qel10.bmp"), 360, 0); },
                           5000));
    Keep("live-longfile");

    // Ten-minute files: the first drive file since the return is still open well past a minute.
    const auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    const int left = clock_ms(80) - static_cast<int>(passed.count());
    EXPECT_FALSE(wait_until([&] {
        m_Prog->read_output(20);
        return files_in(m_Root, "/mnt/sdcard/Drive").size() > seen.size() + 1;
    }, std::max(left, 0))) << "a second file within 80 s of the clock";

    // The G-sensor evaluates at the saved sensitivity: the same shock now makes an event.
    shockMark = m_Prog->output().size();
    ASSERT_TRUE(Shock()) << tail(*m_Prog);
    EXPECT_TRUE(CollisionSince(shockMark, clock_ms(5) + 5000)) << tail(*m_Prog);

    // board-sim reads its steps to the end of its input before it ends.
    m_Prog->close_input();
    kill(m_Prog->pid(), SIGTERM);
    EXPECT_EQ(m_Prog->wait_exit(60000), 0) << tail(*m_Prog);
}

}  // namespace
