// The program starts as on the device: the start-up's log and threads, the windowing kit's
// loop that a stop signal ends, and what the screen shows (read through run/snapshot) with
// and without a card, with a foreign card, and with the ignition off. Each run in a fresh
// root with a queue key base of its own; in real time, as the notices' seconds are the
// user's.

#include "framework/base/Task.h"
#include "framework/settings/SysParam.h"
#include "recorder/tasks/TaskCommands.h"
#include "support/card_files.h"
#include "support/playback_wav.h"
#include "support/program.h"
#include "support/run_text.h"
#include "support/screen.h"
#include "support/test_root.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;
using Names = std::vector<std::string>;

constexpr const char* kAcc = "/sys/bus/platform/drivers/vexmora/vexmora.21/acc";

std::vector<std::string> env(double scale = 1) {
    return {"VEXMORA_IPC_KEY_BASE=" + std::to_string(test_key_base()), "VEXMORA_TIME_SCALE=" + std::to_string(scale)};
}

// The threads of the program by name, with their ids (which grow as they are made).
std::multimap<std::string, int> threads_of(pid_t pid) {
    std::multimap<std::string, int> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(dir + "/" + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            out.emplace(name, atoi(e->d_name));
        }
        closedir(d);
    }
    return out;
}

bool logged(const TestRoot& root, const std::string& entry) {
    for (const std::string& e : event_log(root))
        if (e == entry) return true;
    return false;
}

// Waits until the screen, a whole 480 x 320 one, shows the picture at (x0, y0) in full, or
// gives up after ms.
bool shows(const TestRoot& root, Program& prog, const Picture& pic, int x0, int y0, int ms) {
    Picture screen;
    return wait_until([&] {
        return snapshot(root, prog, &screen) && screen.w == 480 && screen.h == 320 && ::shows(screen, pic, x0, y0);
    }, ms);
}

void write_nand(const TestRoot& root, bool parkRecordOn) {
    resetNandDefaults();
    SysNandParam nand = *getNandConfig();
    nand.parkRecordOn = parkRecordOn;
    root.write("/dev/vendor_storage.d/item6.bin", std::string(reinterpret_cast<const char*>(&nand), sizeof nand));
}

void stop(Program& prog) {
    kill(prog.pid(), SIGTERM);
    ASSERT_EQ(prog.wait_exit(30000), 0) << tail(prog);
}

// Seconds of a recording's name stamp "YYYYMMDD-HHMMSS" (UTC).
long seconds_of(const std::string& name) {
    struct tm t {};
    if (sscanf(name.c_str(), "%4d%2d%2d-%2d%2d%2d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec) != 6)
        return 0;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return static_cast<long>(timegm(&t));
}

// The program's first two information lines.
Names first_info_lines(const std::string& out) {
    Names lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line) && lines.size() < 2;)
        if (line.find(": info: ") != std::string::npos) lines.push_back(line.substr(line.find(": info: ") + 8));
    return lines;
}
}  // namespace

TEST(StartupScreen, WithTheIgnitionOnItStartsItsThreadsRecordsAndEndsOnAStopSignal) {
    TestRoot root;
    Program prog(root.dir(), {program_path()}, env());
    ASSERT_TRUE(prog.wait_for_output(": info: started", 30000)) << prog.output();
    EXPECT_EQ(first_info_lines(prog.output()), (Names{"MODEL: TELQ", "VERSION: 03.05.03"}));
    std::multimap<std::string, int> threads;
    ASSERT_TRUE(wait_until([&] {
        threads = threads_of(prog.pid());
        for (const char* name : {"Watchdog", "Sound", "Main", "GUITask", "EnDecoder", "Device"})
            if (!threads.count(name)) return false;
        return true;
    }, 10000)) << prog.output();
    EXPECT_LT(threads.find("Main")->second, threads.find("GUITask")->second);   // started first

    ASSERT_TRUE(wait_until([&] { return !files_in(root, "/mnt/sdcard/Drive").empty(); }, 30000)) << prog.output();
    EXPECT_TRUE(wait_until([&] { return logged(root, "MODE ENTER-DRIVE"); }, 10000));
    stop(prog);
    for (const std::string& f : files_in(root, "/mnt/sdcard/Drive"))
        EXPECT_EQ(run_text("ffmpeg -nostdin -v error -i '" + root.path("/mnt/sdcard/Drive") + "/" + f + "' -f null - 2>&1"), "") << f;
}

TEST(StartupScreen, WithoutACardTheEmptyCardNoticeFillsTheScreenUntilThePowerGoes) {
    TestRoot root;
    root.write("/run/card", "present=0\n");
    const Picture empty = load_resource("msgbox/sdcard_empty.bmp");
    ASSERT_EQ(empty.w, 480);
    const auto started = Clock::now();
    Program prog(root.dir(), {program_path()}, env());
    ASSERT_TRUE(prog.started());
    EXPECT_TRUE(shows(root, prog, empty, 0, 0, 10000)) << prog.output();
    ASSERT_EQ(prog.wait_exit(60000), 0) << prog.output();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_GT(seconds, 9) << "three prompts 5 s apart, then the power-off";
    EXPECT_LT(seconds, 25);
    EXPECT_TRUE(root.exists("/run/poweroff"));
    EXPECT_EQ(root.read("/sys/rk816/tshutdown"), "0\n");
    EXPECT_EQ(tone_hz(wait_played_tones(root.path("/run/sound/playback.wav"), 4)), (std::vector<int>{900, 900, 900, 400}));
}

TEST(StartupScreen, AForeignCardIsOfferedAFormatWithTwoButtons) {
    TestRoot root;
    root.write("/run/card", "label=OTHER\n");
    const Picture box = load_resource("msgbox/sdcard_formatfree.bmp"), ok = load_resource("msgbox/ok.bmp"),
                  cancel = load_resource("msgbox/cancel.bmp");
    ASSERT_EQ(box.w, 318);
    Picture expected = box;
    for (const auto& button : {std::make_pair(&cancel, 37), std::make_pair(&ok, 168)})
        for (int y = 0; y < 61; ++y)
            for (int x = 0; x < 113; ++x) expected.px[static_cast<size_t>(147 + y) * 318 + button.second + x] = button.first->at(x, y);
    Program prog(root.dir(), {program_path()}, env());
    ASSERT_TRUE(prog.started());
    EXPECT_TRUE(shows(root, prog, expected, 81, 58, 15000)) << prog.output();
    stop(prog);
}

TEST(StartupScreen, WithTheIgnitionOffAndParkingOnItRecordsAParkingFile) {
    TestRoot root;
    root.write(kAcc, "0\n");
    Program prog(root.dir(), {program_path()}, env(2));
    ASSERT_TRUE(prog.wait_for_output(": info: started", 30000)) << prog.output();
    ASSERT_TRUE(wait_until([&] { return !files_in(root, "/mnt/sdcard/Timelapse").empty(); }, 60000)) << prog.output();
    EXPECT_TRUE(wait_until([&] { return logged(root, "MODE ENTER-PARK"); }, 10000));
    // The main task's park entry asks for the to-park display; once the board's buffers are
    // ready after this start in parking, the desktop asks for it again.
    EXPECT_TRUE(prog.wait_for_output("MSG_TOPARK_READY", 30000)) << prog.output();
    CTask::PostMessage(TASK_KEY_ENDECODER, CMD_ENCORD_BUFFER_READY, 1, 0, 0, 0);
    const auto times = [&] {
        prog.wait_for_output("\x01", 100);   // reads the console
        size_t n = 0;
        for (size_t at = prog.output().find("MSG_TOPARK_READY"); at != std::string::npos;
             at = prog.output().find("MSG_TOPARK_READY", at + 1))
            ++n;
        return n;
    };
    EXPECT_TRUE(wait_until([&] { return times() >= 2; }, 30000)) << prog.output();
    EXPECT_EQ(tone_hz(wait_played_tones(root.path("/run/sound/playback.wav"), 2)), (std::vector<int>{300, 600}));
    stop(prog);
}

TEST(StartupScreen, WithTheIgnitionOffAndParkingOffItShowsTheShutdownNoticeAndSwitchesOff) {
    for (bool keep : {true, false}) {
        TestRoot root;
        root.write(kAcc, "0\n");
        write_nand(root, false);
        if (keep) root.write("/mnt/sdcard/Keep/.folder", "");
        const Picture notice = load_resource(keep ? "msgbox/shutdown_parking.bmp" : "msgbox/shutdown_sdcard.bmp");
        Program prog(root.dir(), {program_path()}, env());
        ASSERT_TRUE(prog.started());
        bool sawMain = false;
        std::thread watch([&] {
            wait_until([&] {
                sawMain = sawMain || threads_of(prog.pid()).count("Main") > 0;
                return root.exists("/run/poweroff");
            }, 30000);
        });
        EXPECT_TRUE(shows(root, prog, notice, 0, 0, 5000)) << keep;
        EXPECT_EQ(prog.wait_exit(30000), 0) << prog.output();
        watch.join();
        EXPECT_TRUE(root.exists("/run/poweroff")) << keep;
        EXPECT_FALSE(sawMain) << keep;
    }
}

TEST(StartupScreen, AWindowingKitThatCannotStartEndsTheProgramWithStatusOne) {
    TestRoot root;
    std::vector<std::string> vars = env();
    vars.push_back("MG_GAL_ENGINE=nosuchengine");
    Program prog(root.dir(), {program_path()}, vars);
    ASSERT_TRUE(prog.started());
    EXPECT_EQ(prog.wait_exit(30000), 1) << prog.output();
    EXPECT_EQ(prog.output().find("MODEL:"), std::string::npos) << prog.output();
}

// An hour of driving at sixty times the speed: the files roll over every minute, and the
// GUI task keeps reading its queue, so no poster ever waits on it.
TEST(StartupScreen, AnHourOfDrivingLeavesTheGuisQueueNearlyEmpty) {
    TestRoot root;
    Program prog(root.dir(), {program_path()}, env(60));
    ASSERT_TRUE(prog.wait_for_output(": info: started", 30000)) << prog.output();
    char key[16];
    snprintf(key, sizeof key, "0x%08x", test_key_base() + TASK_KEY_GUI);
    const auto queued = [&] {
        std::istringstream in(run_text("ipcs -q"));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(key, 0) != 0) continue;
            std::istringstream fields(line);
            std::string k, id, owner, perms, bytes, messages;
            fields >> k >> id >> owner >> perms >> bytes >> messages;
            return atoi(messages.c_str());
        }
        return -1;
    };
    // The recordings' names carry the clock: the first one and the newest tell the time that
    // passed (older files make room for newer ones on the card).
    ASSERT_TRUE(wait_until([&] { return !files_in(root, "/mnt/sdcard/Drive").empty(); }, 30000)) << prog.output();
    const std::string first = files_in(root, "/mnt/sdcard/Drive").front();
    int most = 0;
    const auto end = Clock::now() + std::chrono::seconds(65);
    while (Clock::now() < end) {
        most = std::max(most, queued());
        prog.wait_for_output("\x01", 500);   // reads the console meanwhile, so the program never waits on it
    }
    EXPECT_GE(queued(), 0) << "the GUI's queue exists";
    EXPECT_LE(most, 3);
    const std::string last = files_in(root, "/mnt/sdcard/Drive").back();
    EXPECT_GE(seconds_of(last) - seconds_of(first), 50 * 60) << first << " " << last;
    stop(prog);
}
