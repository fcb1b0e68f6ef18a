// The daemons' control-socket client against a fake daemon under the test root.

#include "link/legacy/wpa_ctrl.h"

#include "board/clock.h"
#include "fake_daemon.h"
#include "support/test_root.h"

#include <cctype>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {
// Opens real client connections to a fake daemon whose socket sits at kDaemon below the test root;
// where a test needs particular answers, it passes a callback from command to reply. The fixture
// speeds up the board clock and lists the client sockets found in /tmp, while request() runs one
// exchange and sends lines that are not the reply to g_Unsolicited. That vector is global, so a
// test clears it before an exchange whose lines it checks. The results told apart here are 0 for
// success, -1 for failure and -2 for a timeout.
constexpr const char* kDaemon = "/tmp/hostapd/wlan0";

// The clock runs 100 times as fast: the one-second and ten-second waits take 10 and 100 ms.
class WpaCtrlTest : public ::testing::Test {
protected:
    void SetUp() override { board_clock_reset(100); }
    // The clock setting outlives the fixture, so it goes back to 1 for the next test in the
    // process.
    void TearDown() override { board_clock_reset(1); }

    // A directory that cannot be opened gives an empty list as well.
    std::vector<std::string> local_names() const {
        std::vector<std::string> out;
        DIR* d = opendir(root.path("/tmp").c_str());
        if (!d) return out;
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind("wpa_ctrl_", 0) == 0) out.push_back(e->d_name);
        closedir(d);
        return out;
    }

    TestRoot root;
};

std::vector<std::string> g_Unsolicited;
// Stores the line twice, once by length and once as a C string. The halves agree only when
// msg[len] is a terminator: "abc" with length 3 must give "abc|abc".
void record_unsolicited(char* msg, size_t len) { g_Unsolicited.push_back(std::string(msg, len) + "|" + msg); }

// A failure and an empty reply both return "", so callers must look at rc. cap also limits the
// unsolicited lines, which pass through the same buffer.
std::string request(wpa_ctrl* c, const std::string& cmd, int* rc, size_t cap = 64) {
    std::vector<char> buf(cap);
    // Goes in as the room in buf and comes back as the length of the reply.
    size_t len = cap;
    *rc = wpa_ctrl_request(c, cmd.data(), cmd.size(), buf.data(), &len, record_unsolicited);
    return *rc == 0 ? std::string(buf.data(), len) : std::string();
}
}  // namespace

TEST_F(WpaCtrlTest, ConnectionsAreNumberedAndAStaleNameIsTakenOver) {
    FakeDaemon daemon(kDaemon);
    ASSERT_TRUE(daemon.ok());
    // In a child the process's count starts at 0, as in a fresh program.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child's first connection will want this name: its own pid and count 1, so pid 1234
        // gives wpa_ctrl_1234-1.
        std::string stale = root.path(("/tmp/wpa_ctrl_" + std::to_string(getpid()) + "-1").c_str());
        int s = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path, stale.c_str(), stale.size() + 1);
        // _exit skips destructors and exit handlers, so the child does not tear down the root and
        // daemon that the parent still uses.
        if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(10);
        close(s);   // the name stays behind, as after a crash
        wpa_ctrl* a = wpa_ctrl_open(kDaemon);
        wpa_ctrl* b = wpa_ctrl_open(kDaemon);
        if (!a || !b) _exit(11);
        std::string na = a->local.sun_path, nb = b->local.sun_path;
        // Binding to an existing path fails, so getting this very name shows that the client
        // removed the leftover first.
        if (na != stale) _exit(12);
        if (nb.substr(nb.size() - 2) != "-2") _exit(13);
        wpa_ctrl_close(a);
        wpa_ctrl_close(b);
        _exit(access(stale.c_str(), F_OK) == 0 ? 14 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit code and fails here.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 bind, 11 open, 12 first name, 13 second name, 14 left behind";
}

TEST_F(WpaCtrlTest, RepliesUnsolicitedLinesAndAttach) {
    FakeDaemon daemon(kDaemon, [](const std::string& cmd) -> std::string {
        // The marker splits the answer into separate datagrams: the event goes out first, then the
        // reply.
        if (cmd == "PING") return std::string(FakeDaemon::kEventFirst) + "<3>CTRL-EVENT-X" + FakeDaemon::kEventFirst + "PONG\n";
        if (cmd == "EMPTY") return FakeDaemon::kEmpty;
        if (cmd == "LONG") return std::string(FakeDaemon::kEventFirst) + "<" + std::string(20, 'e') + FakeDaemon::kEventFirst + "x";
        return "";
    });
    ASSERT_TRUE(daemon.ok());
    wpa_ctrl* c = wpa_ctrl_open(kDaemon);
    ASSERT_NE(c, nullptr);
    EXPECT_GE(wpa_ctrl_get_fd(c), 0);
    int rc = -9;
    g_Unsolicited.clear();
    EXPECT_EQ(request(c, "PING", &rc), "PONG\n");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(g_Unsolicited, std::vector<std::string>{"<3>CTRL-EVENT-X|<3>CTRL-EVENT-X"});

    EXPECT_EQ(request(c, "EMPTY", &rc), "");
    EXPECT_EQ(rc, 0) << "an empty datagram is a whole reply";

    // An unsolicited line that fills the buffer is terminated one byte early.
    g_Unsolicited.clear();
    // With 8 bytes of room, 7 characters and a terminator remain of the 21-character line: '<' and
    // six 'e'. The cut-off rest must not be taken for the reply.
    EXPECT_EQ(request(c, "LONG", &rc, 8), "x");
    EXPECT_EQ(g_Unsolicited, std::vector<std::string>{"<eeeeee|<eeeeee"});

    EXPECT_EQ(wpa_ctrl_attach(c), 0);
    EXPECT_EQ(daemon.attached(), 1u);
    // Sent outside any request, so it waits in the socket until wpa_ctrl_recv fetches it.
    daemon.Event("<2>AP-STA-CONNECTED aa:bb:cc:dd:ee:ff");
    EXPECT_EQ(wpa_ctrl_pending(c), 1);
    char buf[64];
    size_t len = sizeof buf;
    EXPECT_EQ(wpa_ctrl_recv(c, buf, &len), 0);
    EXPECT_EQ(std::string(buf, len), "<2>AP-STA-CONNECTED aa:bb:cc:dd:ee:ff");
    EXPECT_EQ(wpa_ctrl_detach(c), 0);
    wpa_ctrl_close(c);
    EXPECT_TRUE(local_names().empty());
}

TEST_F(WpaCtrlTest, AttachWantsExactlyOkAndANewline) {
    // Each answer misses "OK\n" differently: no newline, one byte too many, other text.
    for (const char* answer : {"OK", "OK\n\n", "FAIL\n"}) {
        FakeDaemon daemon(kDaemon, [answer](const std::string&) { return std::string(answer); });
        wpa_ctrl* c = wpa_ctrl_open(kDaemon);
        ASSERT_NE(c, nullptr);
        // Here -1 means that an answer came and was wrong; silence would give -2.
        EXPECT_EQ(wpa_ctrl_attach(c), -1) << answer;
        wpa_ctrl_close(c);
    }
}

TEST_F(WpaCtrlTest, IdleAndUnansweredConnectionsTimeOut) {
    FakeDaemon daemon(kDaemon, [](const std::string&) { return std::string(FakeDaemon::kSilent); });
    wpa_ctrl* c = wpa_ctrl_open(kDaemon);
    ASSERT_NE(c, nullptr);
    // Measured on the scaled board clock, so the limits below are the nominal 1000 and 10000 ms.
    const int64_t t0 = board_mono_ms();
    EXPECT_EQ(wpa_ctrl_pending(c), 0);
    EXPECT_GE(board_mono_ms() - t0, 1000) << "the pending test waits its second";
    int rc = 0;
    const int64_t t1 = board_mono_ms();
    request(c, "SCAN", &rc);
    EXPECT_EQ(rc, -2);
    EXPECT_GE(board_mono_ms() - t1, 10000);
    EXPECT_EQ(wpa_ctrl_attach(c), -2);
    char buf[8];
    size_t len = sizeof buf;
    EXPECT_EQ(wpa_ctrl_recv(c, buf, &len), -1) << "nothing waits on the non-blocking socket";
    wpa_ctrl_close(c);
}

TEST_F(WpaCtrlTest, AFailedOpenLeavesNothingBehind) {
    // No daemon listens here; a local socket bound before the connection fails must be removed
    // again.
    EXPECT_EQ(wpa_ctrl_open("/tmp/hostapd/none"), nullptr);
    // The path has 205 characters, while sun_path holds 108 bytes on Linux.
    EXPECT_EQ(wpa_ctrl_open(("/tmp/" + std::string(200, 'x')).c_str()), nullptr) << "does not fit a socket address";
    EXPECT_EQ(wpa_ctrl_open("/tmp/../../etc/x"), nullptr);
    EXPECT_TRUE(local_names().empty());
    // A caller may pass on the null from a failed open; closing it must do nothing.
    wpa_ctrl_close(nullptr);
}

TEST(WpaCtrlRandom, BytesAndLettersAndDigits) {
    unsigned char bytes[32] = {};
    EXPECT_EQ(os_get_random(bytes, sizeof bytes), 0);
    char text[200];
    memset(text, 0, sizeof text);
    EXPECT_EQ(wpa_ctrl_randum(text, 199), 0);
    // isalnum is defined only for EOF and unsigned char values, hence the cast.
    for (int i = 0; i < 199; ++i) EXPECT_TRUE(isalnum(static_cast<unsigned char>(text[i])));
    // Only 199 characters were asked for, so the zero in the last byte must survive.
    EXPECT_EQ(text[199], '\0');
}
