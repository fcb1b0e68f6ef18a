// board-sim in fresh sandbox roots, checked from outside: its exit status and log, the
// environment its program gets, the stores its settings land in, and what each step leaves
// in the board's files, on the input FIFO, on the GPS pty and on the uevent socket.

#include "board/input.h"
#include "board/root.h"
#include "board/uevent.h"
#include "board/unique_fd.h"
#include "support/program.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
using Strings = std::vector<std::string>;

// The outcome of one finished run; status is -1 when there was no normal exit to take it from.
struct SimRun {
    int status;
    std::string out;
};

// board-sim with args (and the text as its standard input), its standard error merged.
SimRun run(const TestRoot& root, const std::string& args, const std::string& input = "") {
    // Input comes from a file, so board-sim meets its end right after the text, or at once when
    // the text is empty.
    const std::string in = root.dir() + "/stdin.txt";
    std::ofstream(in) << input;
    SimRun r{-1, ""};
    // A shell parses this line, so callers must quote inside args whatever the shell should leave
    // alone.
    const std::string cmd = std::string(BOARD_SIM) + " --root " + root.dir() + " " + args + " < " + in + " 2>&1";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return r;
    // The output is read to its end before pclose waits, so a run that prints much cannot block on
    // a full pipe.
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) r.out.append(buf, n);
    const int status = pclose(f);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Writes a script into the root and returns its path. Scripts that must exist side by side need
// different names, as in the table of bad options, which is built whole before its first run.
std::string script(const TestRoot& root, const std::string& text, const std::string& name = "script.txt") {
    const std::string path = root.dir() + "/" + name;
    std::ofstream(path) << text;
    return path;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The listener the recorder would be, on the root's uevent socket.
class Listener {
public:
    // Binds at construction, so a test makes its Listener before it starts board-sim; otherwise
    // early events would find nobody listening.
    Listener() : m_Fd(board_uevent_socket()) { EXPECT_EQ(board_uevent_bind(m_Fd.get()), 0); }
    Strings All() {
        Strings out;
        char buf[2048];
        // Takes what is already queued and stops as soon as nothing is left, without waiting. Call
        // it after the run, when all events have been sent.
        for (ssize_t n; (n = recv(m_Fd.get(), buf, sizeof buf, MSG_DONTWAIT)) > 0;) {
            std::string text;
            // The NUL after each field becomes '|', so a test can match a field with both its
            // borders, and a longer name or value does not pass for it.
            for (ssize_t i = 0; i < n; ++i) text += buf[i] ? buf[i] : '|';
            out.push_back(text);
        }
        return out;
    }

private:
    UniqueFd m_Fd;
};

TEST(BoardSim, BadOptionsSettingsAndScriptsEndWithStatusTwo) {
    TestRoot root;
    // The program's only act is to create this file, so its absence shows that board-sim refused
    // before starting it. The cases share the root, so a marker left by one would fail the later
    // ones too.
    const std::string marker = root.dir() + "/ran";
    const std::string program = " -- sh -c 'touch " + marker + "'";
    struct Case { const char* name; std::string args; const char* says; };
    const Case cases[] = {
        {"no program after --", "--", "usage:"},
        {"a time scale of 0", "--time-scale 0" + program, "usage:"},
        {"an unknown setting", "--setting sensFront=1" + program, "unknown setting sensFront"},
        {"a value out of range", "--setting sensDrive=6" + program, "sensDrive takes 0 to 5"},
        {"a value that is no number", "--setting parkVoltage=x" + program, "parkVoltage takes 0 to 6"},
        {"an unknown step", "--script " + script(root, "1 acc sideways\n", "a.txt") + program, "a.txt:1: acc on|off"},
        {"a line without its seconds", "--script " + script(root, "# comment\nacc on\n", "b.txt") + program,
         "b.txt:2: a line begins with its seconds"},
        {"a bad time", "--script " + script(root, "1 gps fix 1 2 3 2024-13-01T00:00:00\n", "c.txt") + program,
         "a time is YYYY-MM-DDTHH:MM:SS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SimRun r = run(root, c.args);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_TRUE(contains(r.out, c.says)) << r.out;
        EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the program never started";
    }
}

TEST(BoardSim, ProgramRunsInTheRootWithTheSettingsStoredAndItsStatusIsBoardSims) {
    TestRoot root;
    // The single quotes keep the outer shell from expanding the variables; the inner sh does it,
    // with the environment board-sim gave it. Its exit 3 must come back as board-sim's own status.
    const SimRun r = run(root,
                         "--time-scale 4 --key-base 4242 --setting sensDrive=5 --setting utcOffset=12 --bare -- "
                         "sh -c 'echo \"root=$VEXMORA_ROOT base=$VEXMORA_IPC_KEY_BASE\"; exit 3'");
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_TRUE(contains(r.out, "root=" + root.dir() + " base=4242")) << r.out;
    // The card's file: the magic, then SysParam, sensDrive at 60 and utcOffset at 220.
    const std::string file = root.read("/mnt/sdcard/Configs/sysenv.cfg");
    ASSERT_EQ(file.size(), 748u);
    int32_t drive, offset;
    // Copied out because the bytes of a string need not be aligned for an int32_t. With the magic
    // in front, sensDrive lies at 4 + 60 = 64 and utcOffset at 4 + 220 = 224.
    memcpy(&drive, file.data() + 4 + 60, 4);
    memcpy(&offset, file.data() + 4 + 220, 4);
    EXPECT_EQ(drive, 5);
    EXPECT_EQ(offset, 12);
    // NAND item 6: sensDrive in bits 3-5 of byte 41, utcOffset in bits 1-5 of byte 46.
    const std::string nand = root.read("/dev/vendor_storage.d/item6.bin");
    ASSERT_GE(nand.size(), 60u);
    // The cast keeps a byte with its top bit set from being sign-extended before the shift. Three
    // bits hold sensDrive, mask 7: 5 is stored as 5 << 3 = 40.
    EXPECT_EQ((static_cast<unsigned char>(nand[41]) >> 3) & 7, 5);
    // Five bits hold utcOffset, mask 31: 12 is stored as 12 << 1 = 24, and bit 0 belongs to
    // something else.
    EXPECT_EQ((static_cast<unsigned char>(nand[46]) >> 1) & 31, 12);
}

TEST(BoardSim, StepsReachTheBoardsFilesFifoPtyAndSocket) {
    TestRoot root;
    Listener uevents;
    // Opening the FIFO for reading and writing neither waits for a writer nor fails without one.
    // Held open across the run, it also keeps the reports readable after board-sim has gone.
    UniqueFd input(open(root.path("/dev/input/event0").c_str(), O_RDWR | O_NONBLOCK));
    ASSERT_TRUE(input.valid());
    const std::string steps =
        "0.2 acc off\n"
        "0.2 voltage 185\n"
        "0.3 thermtop 394\n"
        "0.3 gsensor 1 2 3\n"
        "0.3 gsensor spike z 400   # one sample off, then back\n"
        "0.3 rtc 2030-01-02 03:04:05\n"
        "0.4 uevent powerkey down\n"
        "0.4 uevent card-remove\n"
        "0.4 uevent raw change@/x ACTION=change SUBSYSTEM=display\n"
        "0.5 gps fix 37.5 -122.25 10 2027-06-01T03:00:00\n"
        "4 end\n";
    const SimRun r = run(root, "--bare --time-scale 2 --script " + script(root, steps) + " -- sleep 60");
    // The sleep is far from over when the script reaches its end step, which stops it with
    // SIGTERM; that gives 128 + 15 = 143.
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.out;
    // Each step logged with the seam's seconds at which it was carried out.
    for (const char* line : {"board-sim: 0.2", " acc off\n", " gsensor spike z 400\n", "board-sim: 4.", " end\n"})
        EXPECT_TRUE(contains(r.out, line)) << line << "\n" << r.out;

    const char* drv = "/sys/bus/platform/drivers/vexmora/vexmora.21/";
    EXPECT_EQ(root.read((std::string(drv) + "acc").c_str()), "0\n");
    EXPECT_EQ(root.read((std::string(drv) + "voltage").c_str()), "185\n");
    EXPECT_EQ(root.read((std::string(drv) + "thermtop").c_str()), "394\n");
    EXPECT_EQ(root.read("/dev/rtc0"), "2030-01-02 03:04:05\n");
    const std::string g = root.read("/dev/bma250");
    // A record is three 16-bit axes, 6 bytes, so three records make 18. Setting the level writes
    // one, and the spike writes two.
    ASSERT_EQ(g.size(), 18u) << "three records, none at the start of a bare board";
    int16_t rec[9];
    memcpy(rec, g.data(), sizeof rec);
    // The spike adds to the level in force: z goes from 3 to 3 + 400 = 403 for one record, then
    // back to 3, while x and y stay.
    EXPECT_EQ(std::vector<int16_t>(rec, rec + 9), (std::vector<int16_t>{1, 2, 3, 1, 2, 403, 1, 2, 3}));

    // A report a second once the ignition was given: {EV_MSC 1 acc}, {EV_MSC 2 count}, {EV_SYN}.
    board_input_event ev[3];
    // Takes the oldest report only; later ones stay in the FIFO. It already carries 185 because
    // the ignition and the voltage are both set at 0.2 s.
    ASSERT_EQ(read(input.get(), ev, sizeof ev), static_cast<ssize_t>(sizeof ev));
    EXPECT_EQ(ev[0].type, 4);
    EXPECT_EQ(ev[0].code, 1);
    EXPECT_EQ(ev[0].value, 0);
    EXPECT_EQ(ev[1].code, 2);
    EXPECT_EQ(ev[1].value, 185);
    EXPECT_EQ(ev[2].type, 0);

    const Strings events = uevents.All();
    // One for each uevent step. A bare board adds none of its own, unlike the default board, which
    // announces its buffers.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_TRUE(contains(events[0], "|SUBSYSTEM=platform|DRIVER=rk8xx-pwrkey|POWERKEY=DOWN|")) << events[0];
    EXPECT_EQ(events[1].rfind("remove@", 0), 0u) << events[1];
    EXPECT_TRUE(contains(events[1], "|SUBSYSTEM=block|DEVNAME=mmcblk0p1|DEVTYPE=partition|")) << events[1];
    // The words of a raw step become the fields of the message, in order and otherwise unchanged.
    EXPECT_EQ(events[2], "change@/x|ACTION=change|SUBSYSTEM=display|");
    EXPECT_TRUE(contains(root.read("/run/card"), "present=0")) << "the card's step keeps run/card in step";
    EXPECT_FALSE(root.exists("/dev/ttyS1")) << "the GPS port's link goes with the run";
}

// Reads the GPS pty's lines for a while.
std::string gps_lines(const std::string& port, int ms) {
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal. If the port cannot be
    // opened, the loop is skipped and the result is empty.
    UniqueFd fd(open(port.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK));
    std::string out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (fd.valid() && std::chrono::steady_clock::now() < end) {
        struct pollfd p = {fd.get(), POLLIN, 0};
        // The short timeout brings the loop back to its time limit even when the port stays
        // silent.
        if (poll(&p, 1, 50) != 1) continue;
        char buf[512];
        const ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n > 0) out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// The NMEA checksum: the XOR of the characters between '$' and '*', both left out. "$AB*" gives
// 0x41 ^ 0x42 = 0x03.
int checksum_of(const std::string& sentence) {
    unsigned char sum = 0;
    for (size_t i = 1; i < sentence.size() && sentence[i] != '*'; ++i) sum ^= static_cast<unsigned char>(sentence[i]);
    return sum;
}

TEST(BoardSim, DefaultBoardAndStepsTypedOnItsInput) {
    TestRoot root;
    Listener uevents;
    // Standard input: a step it refuses, steps it takes; the GPS module's lines are read
    // meanwhile from its port.
    const std::string input = "acc sideways\nthermtop 500\ngps fix 37.5 -122.25 10 2027-06-01T03:00:00\n";
    std::string lines, fixed;
    // Reads beside the run, because run() returns only once board-sim has ended and the port's
    // link is gone. It waits up to 20 s for the link to appear.
    std::thread reader([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!root.exists("/dev/ttyS1") && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lines = gps_lines(root.path("/dev/ttyS1"), 2500);
    });
    // At time scale 2 the script's 6 s are 3 s of real time, after the reader's 2.5 s, so the
    // sentence checked below comes from the fix typed on the input.
    const SimRun r = run(root, "--time-scale 2 --script " + script(root, "6 gps fix 37.5 -122.25 10 bad-checksum\n9 end\n") +
                                   " -- sleep 60",
                         input);
    // The reader thread writes lines, so they may be looked at only after the join.
    reader.join();
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.out;
    // A bad step typed on the input is reported and the run goes on, whereas one in a script ends
    // it with status 2.
    EXPECT_TRUE(contains(r.out, "board-sim: refused: acc sideways (acc on|off)")) << r.out;
    EXPECT_EQ(root.read("/sys/bus/platform/drivers/vexmora/vexmora.21/thermtop"), "500\n");
    EXPECT_EQ(root.read("/sys/bus/platform/drivers/vexmora/vexmora.21/acc"), "1\n");
    const std::string g = root.read("/dev/bma250");
    // One record of three 16-bit axes, written at the start without any gsensor step.
    ASSERT_EQ(g.size(), 6u) << "a level sensor";
    // The buffers ready 2 s after the start.
    const Strings events = uevents.All();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(contains(events[0], "|SUBSYSTEM=platform|DRIVER=vexmora|BUFFERREADY=true|")) << events[0];

    // An epoch a second, RMC and GGA with CR LF and right checksums: the fix typed at once
    // (the module's time runs on from the one given).
    size_t rmc = lines.find("$GPRMC,0300");
    ASSERT_NE(rmc, std::string::npos) << lines;
    const std::string sentence = lines.substr(rmc, lines.find("\r\n", rmc) - rmc);
    // Degrees turn into degrees and minutes: 37.5 is 37° 30', written 3730.00000, and -122.25 is
    // 122° 15' west. The date is day, month, year: 010627.
    EXPECT_TRUE(contains(sentence, ",A,3730.00000,N,12215.00000,W,10.0,0.0,010627,,,A*")) << sentence;
    EXPECT_EQ(std::stoi(sentence.substr(sentence.find('*') + 1), nullptr, 16), checksum_of(sentence));
    EXPECT_TRUE(contains(lines, "\r\n$GPGGA,0300")) << lines;
}

// The program's end ends board-sim while its standard input is still open, as a terminal is.
TEST(BoardSim, TheProgramsEndEndsItWhileItsInputIsOpen) {
    TestRoot root;
    Program sim(root.dir(), {BOARD_SIM, "--root", root.dir(), "--bare", "--", "sh", "-c", "exit 3"}, {}, true);
    ASSERT_TRUE(sim.started());
    // The 10 s limit is the check: a board-sim that waited for the end of its input would not get
    // here in time.
    EXPECT_EQ(sim.wait_exit(10000), 3) << sim.output();
}

TEST(BoardSim, WrongChecksumsOnRequest) {
    TestRoot root;
    std::string lines;
    std::thread reader([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!root.exists("/dev/ttyS1") && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The script's 3 s last 1.5 s at time scale 2, so this window spans about the whole run.
        lines = gps_lines(root.path("/dev/ttyS1"), 1500);
    });
    const SimRun r = run(root, "--bare --time-scale 2 --script " +
                                   script(root, "0 gps fix 1 2 3 bad-checksum\n3 end\n") + " -- sleep 60");
    reader.join();
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.out;
    const size_t rmc = lines.find("$GPRMC,");
    ASSERT_NE(rmc, std::string::npos) << lines;
    const std::string sentence = lines.substr(rmc, lines.find("\r\n", rmc) - rmc);
    // The checksum must still parse as hexadecimal, since stoi throws otherwise; only its value
    // has to be wrong.
    EXPECT_NE(std::stoi(sentence.substr(sentence.find('*') + 1), nullptr, 16), checksum_of(sentence)) << sentence;
}

}  // namespace
