// The phone link's server over loopback, as a phone meets it: every request's reply byte for
// byte, the recording requests, the session states, and what bad or greedy phones get.

#include "link_fixture.h"

#include "link/okarn/oKarnProtocol.h"

#include <poll.h>
#include <sys/socket.h>

namespace {
std::string bytes(std::initializer_list<int32_t> ints, const char* tag) {
    std::string s(tag, 4);
    for (int32_t v : ints) s.append(reinterpret_cast<const char*>(&v), 4);
    return s;
}

// Exactly n bytes from the phone's socket within a bound ("" when fewer came).
std::string read_exact(PhoneClient& c, size_t n, int timeout_ms = 10000) {
    std::string out;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out.size() < n && std::chrono::steady_clock::now() < until) {
        pollfd p = {c.Fd(), POLLIN, 0};
        if (poll(&p, 1, 50) != 1) continue;
        char buf[256];
        ssize_t got = recv(c.Fd(), buf, std::min(sizeof buf, n - out.size()), 0);
        if (got <= 0) break;
        out.append(buf, static_cast<size_t>(got));
    }
    return out;
}

// True when the recorder closed the connection within the bound, with nothing sent first.
bool closed_silently(PhoneClient& c, int timeout_ms = 5000) {
    pollfd p = {c.Fd(), POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return false;
    char b;
    return recv(c.Fd(), &b, 1, 0) == 0;
}

class ServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_Root = new TestRoot();
        resetSettingsRecords();
        s_Server = start_server(&s_Port).release();
    }
    static void TearDownTestSuite() {
        delete s_Server;
        delete s_Root;
    }
    // Phones of an earlier test are gone before the next begins.
    void SetUp() override {
        PostRecorder::take();
        ASSERT_TRUE(wait_until([] { return s_Server->Sessions() == 0; }));
    }

    static TestRoot* s_Root;
    static oKarnServer* s_Server;
    static int s_Port;
    PostRecorder m_Posts;
};
TestRoot* ServerTest::s_Root = nullptr;
oKarnServer* ServerTest::s_Server = nullptr;
int ServerTest::s_Port = 0;
}  // namespace

// Each request, then "PING": the bytes that come back are the request's reply and then
// exactly "PING", so a request that answers nothing is seen to answer nothing.
TEST_F(ServerTest, RequestsAnswerByteForByte) {
    struct Case {
        const char* name;
        std::string request;
        std::string reply;
    } cases[] = {
        {"CONN", "CONN", "ACKS"},
        {"PING", "PING", "PING"},
        {"GCHL without encoders", "GCHL", bytes({0}, "SCHL")},
        {"GSFR without encoders", "GSFR", ""},
        {"GCFG of an unknown id", bytes({200}, "GCFG"), bytes({-1, 4, 0}, "SCFG")},
        {"SCFG of length 0", bytes({10, 0}, "SCFG"), ""},
        {"SCFG of a negative length", bytes({10, -5}, "SCFG"), ""},
        {"SRON first", "SRON", "NACK"},
        {"SVSP while not streaming", "SVSP", ""},
        {"SVSS of a camera without encoder", std::string("SVSS\x05", 5), ""},
        {"GSID", "GSID", ""},
    };
    auto c = phone(s_Port);
    for (const Case& k : cases) {
        ASSERT_TRUE(c->SendRaw(k.request.data(), k.request.size()));
        ASSERT_TRUE(c->SendTag("PING"));
        EXPECT_EQ(read_exact(*c, k.reply.size() + 4), k.reply + "PING") << k.name;
    }
    EXPECT_TRUE(PostRecorder::take().empty());
}

TEST_F(ServerTest, UnknownTagClosesWithoutReply) {
    auto c = phone(s_Port);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(c->SendTag("ABCD"));
    EXPECT_TRUE(closed_silently(*c));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Undefined CMD - 41 42 43 44\n"), std::string::npos) << out;
}

TEST_F(ServerTest, GsidPrintsTheSessions) {
    auto a = phone(s_Port), b = phone(s_Port);
    a->SendTag("PING");
    b->SendTag("PING");
    ASSERT_EQ(reply(*a).kind, Msg::PING);
    ASSERT_EQ(reply(*b).kind, Msg::PING);
    testing::internal::CaptureStdout();
    a->SendTag("GSID");
    a->SendTag("PING");
    ASSERT_EQ(reply(*a).kind, Msg::PING);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("now connect session id = "), std::string::npos) << out;
    EXPECT_NE(out.find(", 127.0.0.1\r\n"), std::string::npos) << out;
    size_t lines = 0;
    for (size_t p = out.find("ssid = "); p != std::string::npos; p = out.find("ssid = ", p + 1)) ++lines;
    EXPECT_EQ(lines, 2u) << out;
}

// The phone's record of what it asked, not the recorder's state: "SRON" is refused until a
// "SROF" was taken; each taken request posts its command and answers once the recorder
// reports video, or after 5 s.
TEST_F(ServerTest, RecordingRequestsFollowWhatThePhoneAsked) {
    auto c = phone(s_Port);
    c->SendTag("SRON");
    EXPECT_EQ(reply(*c).kind, Msg::NACK);
    c->SendTag("SROF");
    ASSERT_TRUE(wait_until([] { return PostRecorder::count() == 1; }));
    s_Server->Vexmora_Signal();
    EXPECT_EQ(reply(*c).kind, Msg::ACKS);
    c->SendTag("SROF");
    EXPECT_EQ(reply(*c).kind, Msg::NACK);
    c->SendTag("SRON");
    ASSERT_TRUE(wait_until([] { return PostRecorder::count() == 2; }));
    s_Server->Vexmora_Signal();
    EXPECT_EQ(reply(*c).kind, Msg::ACKS);
    c->SendTag("SRON");
    EXPECT_EQ(reply(*c).kind, Msg::NACK);
    std::vector<Post> want = {{10030, 0x2100003, 0}, {10030, 0x2100002, 0}};
    EXPECT_EQ(PostRecorder::take(), want);
}

// A recording request waits for its report without holding up anyone: another phone is
// answered meanwhile, and the waiting phone's next request is answered after its "ACKS".
// A report given before the request was taken does not end its wait.
TEST_F(ServerTest, PendingRecordingRequestDelaysOnlyItsSession) {
    auto a = phone(s_Port), b = phone(s_Port);
    a->SendTag("PING");
    ASSERT_EQ(reply(*a).kind, Msg::PING);
    s_Server->Vexmora_Signal();   // an earlier report: must not end the wait to come
    a->SendTag("SROF");
    a->SendTag("PING");
    ASSERT_TRUE(wait_until([] { return PostRecorder::count() == 1; }));
    b->SendTag("PING");
    EXPECT_EQ(reply(*b).kind, Msg::PING);
    EXPECT_EQ(reply(*a, 300).kind, Msg::TIMEOUT);
    s_Server->Vexmora_Signal();
    EXPECT_EQ(reply(*a).kind, Msg::ACKS);
    EXPECT_EQ(reply(*a).kind, Msg::PING);
    // Back to the start state for the other tests.
    a->SendTag("SRON");
    ASSERT_TRUE(wait_until([] { return PostRecorder::count() == 2; }));
    s_Server->Vexmora_Signal();
    EXPECT_EQ(reply(*a).kind, Msg::ACKS);
}

TEST_F(ServerTest, TemperatureTestRequestsPostToTheGui) {
    auto c = phone(s_Port);
    c->SendTag("WTLO");
    c->SendTag("WTLN");
    c->SendTag("PING");
    ASSERT_EQ(reply(*c).kind, Msg::PING);
    std::vector<Post> want = {{10010, 0x2000001, 111}, {10010, 0x2000001, 112}};
    EXPECT_EQ(PostRecorder::take(), want);
}

// Setting writes with short and long data: 1 to 3 bytes make the value with zero high
// bytes, more than 64 close the session with nothing applied or saved.
TEST_F(ServerTest, SettingDataLengths) {
    auto c = phone(s_Port);
    getNandConfig()->sndTouch = 0;
    getSysParam()->sndTouch = 0;
    const uint8_t one = 1;
    ASSERT_TRUE(c->SendSetConfigData(12, 1, &one, 1));
    EXPECT_EQ(reply(*c).kind, Msg::SCOK);
    EXPECT_EQ(getNandConfig()->sndTouch, 1);
    const uint8_t three[3] = {2, 0, 0};
    ASSERT_TRUE(c->SendSetConfigData(10, 3, three, 3));
    EXPECT_EQ(reply(*c).kind, Msg::SCOK);
    EXPECT_EQ(getSysParam()->sndSpeaker, 2);

    const std::string before = s_Root->read("/dev/vendor_storage.d/item6.bin");
    std::vector<uint8_t> long_data(65, 0);
    ASSERT_TRUE(c->SendSetConfigData(10, 65, long_data.data(), long_data.size()));
    EXPECT_TRUE(closed_silently(*c));
    EXPECT_EQ(getSysParam()->sndSpeaker, 2);
    EXPECT_EQ(s_Root->read("/dev/vendor_storage.d/item6.bin"), before);
}

// Streaming states: "SVSS" for a camera without encoder keeps the watcher and sends
// nothing; "SVSP" in STATUS_CONFIG changes nothing; events reach only the sessions not in
// STATUS_CONFIG.
TEST_F(ServerTest, StreamingStatesAndEvents) {
    auto a = phone(s_Port), b = phone(s_Port);
    a->SendCam("SVSS", 5);
    a->SendTag("PING");
    ASSERT_EQ(reply(*a).kind, Msg::PING);
    EXPECT_EQ(GlobalStreamingList.Watchers(5), 1);
    a->SendTag("SCFM");
    a->SendTag("SVSP");
    a->SendTag("PING");
    ASSERT_EQ(reply(*a).kind, Msg::PING);
    EXPECT_EQ(GlobalStreamingList.Watchers(5), 1);
    b->SendTag("PING");
    ASSERT_EQ(reply(*b).kind, Msg::PING);

    s_Server->BroadCast_Event(100, 1, 2);
    Msg ev = reply(*b);
    EXPECT_EQ(ev.kind, Msg::EVNT);
    EXPECT_EQ(ev.a, 100);
    EXPECT_EQ(ev.b, 1);
    EXPECT_EQ(ev.c, 2);
    EXPECT_EQ(reply(*a, 300).kind, Msg::TIMEOUT);

    // "SVSS" leaves the configuration state; the old camera's entry goes first.
    a->SendCam("SVSS", 6);
    a->SendTag("PING");
    ASSERT_EQ(reply(*a).kind, Msg::PING);
    EXPECT_EQ(GlobalStreamingList.Watchers(5), 0);
    EXPECT_EQ(GlobalStreamingList.Watchers(6), 1);
    s_Server->BroadCast_Event(101, 0, 1);
    EXPECT_EQ(reply(*a).kind, Msg::EVNT);
    a.reset();
    EXPECT_TRUE(wait_until([] { return GlobalStreamingList.Watchers(6) == 0; }));
}

// A watcher that went into STATUS_CONFIG and then disconnected leaves the frame table with
// its session: frames after it never reach its socket or its send lock.
TEST_F(ServerTest, ConfigStateWatcherLeavesWithItsSession) {
    ScaleEncodeoKarnHandler front(3, preview_config(30));
    {
        auto c = phone(s_Port);
        c->SendCam("SVSS", 3);
        c->SendTag("SCFM");
        c->SendTag("PING");
        ASSERT_EQ(reply(*c).kind, Msg::PING);
        ASSERT_EQ(GlobalStreamingList.Watchers(3), 1);
        EXPECT_EQ(front.m_Enable.load(), 1);
    }
    ASSERT_TRUE(wait_until([] { return GlobalStreamingList.Watchers(3) == 0; }));
    EXPECT_EQ(front.m_Enable.load(), 0);
    // A new phone may now get the closed socket's number; a frame of camera 3 must not
    // reach it, as it does not watch.
    auto next = phone(s_Port);
    next->SendTag("PING");
    ASSERT_EQ(reply(*next).kind, Msg::PING);
    const uint8_t picture[] = {0, 0, 0, 1, 0x65, 1, 2, 3};
    GlobalStreamingList.Streaming(3, picture, sizeof picture, true);
    EXPECT_EQ(next->Read(300).kind, Msg::TIMEOUT);
}

TEST_F(ServerTest, ChannelMaskAndParameterSetsFollowTheEncoders) {
    auto c = phone(s_Port);
    {
        ScaleEncodeoKarnHandler front(3, preview_config(30));
        c->SendTag("GCHL");
        EXPECT_EQ(reply(*c).a, 1);
        ScaleEncodeoKarnHandler rear(4, preview_config(30));
        c->SendTag("GCHL");
        EXPECT_EQ(reply(*c).a, 3);
        // Neither has been set up: their parameter-set frames are empty, camera 3 first.
        getSysStatus()->systemVoltage = 12.5;
        c->SendTag("GSFR");
        Msg f3 = c->Read(5000), f4 = c->Read(5000);
        ASSERT_EQ(f3.kind, Msg::SDAT);
        ASSERT_EQ(f4.kind, Msg::SDAT);
        EXPECT_EQ(f3.cam, 3);
        EXPECT_EQ(f4.cam, 4);
        EXPECT_EQ(f3.voltage, 1250);
        EXPECT_TRUE(f3.payload.empty());
        EXPECT_TRUE(f4.payload.empty());
    }
    c->SendTag("GCHL");
    EXPECT_EQ(reply(*c).a, 0);
}

// At most 8 sessions: a ninth connection is taken and closed at once, with a line.
TEST_F(ServerTest, NinthSessionClosedAtOnce) {
    std::vector<std::unique_ptr<PhoneClient>> phones;
    for (int i = 0; i < 8; ++i) {
        phones.push_back(phone(s_Port));
        phones.back()->SendTag("PING");
        ASSERT_EQ(reply(*phones.back()).kind, Msg::PING);
    }
    testing::internal::CaptureStdout();
    auto ninth = phone(s_Port);
    EXPECT_TRUE(closed_silently(*ninth));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Session Limit (127.0.0.1)"), std::string::npos) << out;
    phones.pop_back();
    ASSERT_TRUE(wait_until([] { return s_Server->Sessions() == 7; }));
    auto again = phone(s_Port);
    again->SendTag("CONN");
    EXPECT_EQ(reply(*again).kind, Msg::ACKS);
}

// Stop ends listening only: a connected phone keeps its session; Start listens again.
TEST_F(ServerTest, StopKeepsSessions) {
    auto c = phone(s_Port);
    c->SendTag("PING");
    ASSERT_EQ(reply(*c).kind, Msg::PING);
    s_Server->Stop();
    EXPECT_EQ(s_Server->ListenPort(), -1);
    PhoneClient refused;
    EXPECT_FALSE(refused.Connect("127.0.0.1", s_Port, 1000));
    c->SendTag("PING");
    EXPECT_EQ(reply(*c).kind, Msg::PING);
    setenv("VEXMORA_LINK_PORT", std::to_string(s_Port).c_str(), 1);
    s_Server->Start(7994);
    unsetenv("VEXMORA_LINK_PORT");
    ASSERT_EQ(s_Server->ListenPort(), s_Port);
    EXPECT_EQ(s_Root->read("/run/link.port"), std::to_string(s_Port) + "\n");
    auto d = phone(s_Port);
    d->SendTag("CONN");
    EXPECT_EQ(reply(*d).kind, Msg::ACKS);
}

// A port already taken: "Listen Failed", nothing listens, and Start does nothing more until
// Stop.
TEST(ServerListen, TakenPortFailsUntilStopAndStart) {
    TestRoot root;
    int taken_port = 0;
    auto holder = start_server(&taken_port);
    oKarnServer server;
    setenv("VEXMORA_LINK_PORT", std::to_string(taken_port).c_str(), 1);
    testing::internal::CaptureStdout();
    server.Start(7994);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Listen Failed (" + std::to_string(taken_port) + ")"), std::string::npos) << out;
    EXPECT_EQ(server.ListenPort(), -1);
    holder.reset();
    server.Start(7994);
    EXPECT_EQ(server.ListenPort(), -1);   // still the failed listener
    server.Stop();
    server.Start(7994);
    EXPECT_EQ(server.ListenPort(), taken_port);
    unsetenv("VEXMORA_LINK_PORT");
}

