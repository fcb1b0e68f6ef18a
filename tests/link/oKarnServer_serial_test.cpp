// The server's clocks on the program's scaled clock (20 times real time): the 60-s session
// and 30-s watcher time-outs, wall-clock steps, the 10-s request and reply bounds and the
// 5-s recording wait. Times below are the program's (virtual) seconds.

#include "link_fixture.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

namespace {
constexpr double kScale = 20.0;

double now_s() { return static_cast<double>(board_mono_ns()) / 1e9; }

// Seconds until the recorder closes the phone's connection, -1 past the bound; what the
// phone received meanwhile is dropped.
double seconds_until_closed(PhoneClient& c, double from, double bound_s) {
    for (;;) {
        Msg m = c.Read(50);
        if (m.kind == Msg::CLOSED) return now_s() - from;
        if (now_s() - from > bound_s) return -1;
    }
}

class ClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        board_clock_reset(kScale);
        resetSettingsRecords();
        server = start_server(&port);
    }
    void TearDown() override {
        server.reset();
        board_clock_reset(1.0);
    }
    // A thread that hands camera 3's watchers a small key picture every 0.2 s while it lives.
    struct Pictures {
        std::atomic<bool> run{true};
        std::thread t;
        Pictures() {
            t = std::thread([this] {
                const uint8_t pic[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
                while (run) {
                    GlobalStreamingList.Streaming(3, pic, sizeof pic, true);
                    board_sleep_ms(200);
                }
            });
        }
        ~Pictures() {
            run = false;
            t.join();
        }
    };

    TestRoot root;
    PostRecorder posts;
    int port = 0;
    std::unique_ptr<oKarnServer> server;
};
}  // namespace

// Silent: closed 60 to about 70 s after connecting, the time-out line first. Pinging every
// 20 s keeps another session.
TEST_F(ClockTest, SilentSessionClosesAfterSixtySeconds) {
    auto kept = phone(port);
    testing::internal::CaptureStdout();
    const double t0 = now_s();
    auto silent = phone(port);
    kept->SendTag("PING");
    ASSERT_EQ(reply(*kept).kind, Msg::PING);
    double closed = -1;
    double last_ping = now_s();
    while (closed < 0 && now_s() - t0 < 90) {
        if (now_s() - last_ping > 20) {
            kept->SendTag("PING");
            ASSERT_EQ(reply(*kept).kind, Msg::PING);
            last_ping = now_s();
        }
        Msg m = silent->Read(20);
        if (m.kind == Msg::CLOSED) closed = now_s() - t0;
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_GE(closed, 60.0);
    EXPECT_LE(closed, 72.0);
    EXPECT_NE(out.find("] Ping Timeout(Server)"), std::string::npos) << out;
    kept->SendTag("PING");
    EXPECT_EQ(reply(*kept).kind, Msg::PING);
}

// A watcher silent for more than 30 s loses its frames 30 to about 40 s after its last ping;
// the session stays.
TEST_F(ClockTest, SilentWatcherLosesItsFrames) {
    Pictures pictures;
    auto c = phone(port);
    c->SendTag("PING");
    ASSERT_EQ(reply(*c).kind, Msg::PING);
    testing::internal::CaptureStdout();
    c->SendCam("SVSS", 3);
    c->SendTag("PING");
    ASSERT_EQ(reply(*c).kind, Msg::PING);
    const double last_ping = now_s();
    double last_frame = 0;
    while (now_s() - last_ping < 50) {
        Msg m = c->Read(20);
        if (m.kind == Msg::SDAT) last_frame = now_s() - last_ping;
        ASSERT_NE(m.kind, Msg::CLOSED);
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_GE(last_frame, 29.0);
    EXPECT_LE(last_frame, 41.0);
    EXPECT_NE(out.find("] Ping Timeout(Encoder)"), std::string::npos) << out;
    EXPECT_EQ(GlobalStreamingList.Watchers(3), 0);
    c->SendTag("PING");
    EXPECT_EQ(reply(*c).kind, Msg::PING);
    EXPECT_EQ(c->Read(500).kind, Msg::TIMEOUT);   // a ping does not bring the frames back
}

// The wall clock set 120 s forward or back (GPS, the time page) keeps every session and
// watcher that pings.
TEST_F(ClockTest, WallClockStepsKeepSessions) {
    Pictures pictures;
    auto c = phone(port);
    c->SendCam("SVSS", 3);
    for (int step : {120, -120}) {
        struct timespec ts;
        board_wall(&ts);
        ts.tv_sec += step;
        board_settime(&ts);
        const double t0 = now_s();
        double last_ping = 0;
        int frames = 0;
        while (now_s() - t0 < 45) {
            if (now_s() - last_ping > 15) {
                c->SendTag("PING");
                last_ping = now_s();
            }
            Msg m = c->Read(20);
            ASSERT_NE(m.kind, Msg::CLOSED) << "step " << step;
            if (m.kind == Msg::SDAT && now_s() - t0 > 35) ++frames;
        }
        EXPECT_GT(frames, 0) << "step " << step;
    }
}

// The time for a request runs from its first byte: one sent a byte every 4 s is cut off at
// 10 s, and so is a request that never completes.
TEST_F(ClockTest, IncompleteRequestClosesTenSecondsAfterItsFirstByte) {
    auto slow = phone(port), stuck = phone(port);
    slow->SendTag("CONN");
    ASSERT_EQ(reply(*slow).kind, Msg::ACKS);
    const double t0 = now_s();
    stuck->SendRaw("GCF", 3);
    double closed = -1;
    for (int i = 0; i < 4 && closed < 0; ++i) {
        slow->SendRaw(&"PING"[i], 1);
        const double until = now_s() + 4;
        while (now_s() < until) {
            if (slow->Read(20).kind == Msg::CLOSED) {
                closed = now_s() - t0;
                break;
            }
        }
    }
    EXPECT_GE(closed, 10.0);
    EXPECT_LE(closed, 12.5);
    double stuck_closed = seconds_until_closed(*stuck, t0, 20);
    EXPECT_GE(stuck_closed, 10.0);
    EXPECT_LE(stuck_closed, 12.5);
}

// No report from the recorder: "ACKS" after 5 s all the same.
TEST_F(ClockTest, RecordingRequestAnswersAfterFiveSecondsWithoutReport) {
    auto c = phone(port);
    c->SendTag("PING");
    ASSERT_EQ(reply(*c).kind, Msg::PING);
    const double t0 = now_s();
    c->SendTag("SROF");
    EXPECT_EQ(reply(*c).kind, Msg::ACKS);
    const double waited = now_s() - t0;
    EXPECT_GE(waited, 5.0);
    EXPECT_LE(waited, 7.0);
}

// A phone that sends but never reads: once the connection holds all it can, its replies
// wait, its further requests are not taken, and 10 s later the session ends; the other
// watcher's frames and replies go on meanwhile.
TEST_F(ClockTest, ReplyNotTakenEndsTheSession) {
    Pictures pictures;
    auto reader = phone(port);
    reader->SendCam("SVSS", 3);
    auto c = std::make_unique<PhoneClient>();
    ASSERT_TRUE(c->Connect("127.0.0.1", port, 5000));
    int tiny = 4096;
    setsockopt(c->Fd(), SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny);
    testing::internal::CaptureStdout();
    c->SendCam("SVSS", 3);
    // Requests whose replies are more than the connection can hold.
    std::vector<uint8_t> flood;
    for (int i = 0; i < 40000; ++i) flood.insert(flood.end(), {'G', 'C', 'F', 'G', 1, 0, 0, 0});
    std::thread sender([&] { c->SendRaw(flood.data(), flood.size()); });
    const double t0 = now_s();
    double gone = -1;
    while (gone < 0 && now_s() - t0 < 40) {
        reader->SendTag("PING");
        ASSERT_EQ(reply(*reader).kind, Msg::PING);
        board_sleep_ms(500);
        pollfd p = {c->Fd(), POLLRDHUP, 0};
        if (poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) gone = now_s() - t0;
    }
    shutdown(c->Fd(), SHUT_RDWR);
    sender.join();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_GE(gone, 10.0);
    EXPECT_LE(gone, 20.0);   // the connection fills first, then the 10 s run
    EXPECT_NE(out.find("] Send Timeout"), std::string::npos) << out.substr(0, 2000);
    EXPECT_TRUE(wait_until([&] { return server->Sessions() == 1; }));
    reader->SendTag("PING");
    EXPECT_EQ(reply(*reader).kind, Msg::PING);
}

// A connection that cannot be taken (no descriptor left) makes no session, and the server
// does not spin on it: it tries again a round later and then serves it.
TEST(ServerAccept, FailedAcceptMakesNoSession) {
    TestRoot root;
    board_clock_reset(1.0);
    int port = 0;
    auto server = start_server(&port);
    auto first = phone(port);
    first->SendTag("PING");
    ASSERT_EQ(reply(*first).kind, Msg::PING);
    PhoneClient waiting;
    testing::internal::CaptureStdout();
    rlimit old = {};
    getrlimit(RLIMIT_NOFILE, &old);
    rlimit low = old;
    const int lowest_free = dup(0);
    close(lowest_free);
    low.rlim_cur = static_cast<rlim_t>(lowest_free + 1);   // the phone's own socket, no more
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const bool connected = waiting.Connect("127.0.0.1", port, 5000);
    board_sleep_ms(1500);
    const size_t sessions = server->Sessions();
    setrlimit(RLIMIT_NOFILE, &old);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(connected);
    EXPECT_EQ(sessions, 1u);
    size_t fails = 0;
    for (size_t p = out.find("PS - Accept Failed"); p != std::string::npos; p = out.find("PS - Accept Failed", p + 1))
        ++fails;
    EXPECT_GE(fails, 1u);
    EXPECT_LE(fails, 3u) << out.substr(0, 500);
    waiting.SendTag("CONN");
    EXPECT_EQ(reply(waiting).kind, Msg::ACKS);
    EXPECT_EQ(server->Sessions(), 2u);
}
