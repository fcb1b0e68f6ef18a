// The live preview as phones see it: real preview encoders fed with synthetic camera frames,
// phones on loopback. Parameter sets first, then every picture, key frames on joins, one
// encode whatever the number of watchers, and nothing encoded without one.

#include "link_fixture.h"

#include "rga/rga.h"

#include <cstdio>
#include <fstream>

namespace {
constexpr int kSrcW = 1280, kSrcH = 720;

std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

// The next preview frame; fails the test when another message or nothing comes.
Msg frame(PhoneClient& c, int timeout_ms = 10000) {
    Msg m = c.ReadUntil({Msg::SDAT}, timeout_ms);
    EXPECT_EQ(m.kind, Msg::SDAT) << PhoneClient::Describe(m);
    return m;
}

bool is_key(const Msg& m) {
    for (int t : nal_types(m.payload))
        if (t == 5) return true;
    return false;
}

struct Preview {
    ScaleEncodeoKarnHandler handler;
    explicit Preview(int cam) : handler(cam, preview_config(30)) {
        EXPECT_EQ(handler.Init(source_config(kSrcW, kSrcH)), 0);
    }
};

class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetSettingsRecords();
        getSysStatus()->systemVoltage = 12.5;
        server = start_server(&port);
    }
    TestRoot root;
    PostRecorder posts;
    int port = 0;
    std::unique_ptr<oKarnServer> server;
};

// Exposes the two buffers the encoder works in.
class BufferProbe : public ScaleEncodeoKarnHandler {
public:
    using ScaleEncodeoKarnHandler::ScaleEncodeoKarnHandler;
    size_t scaled_size() const { return yuv_buf_.size; }
    size_t output_size() const { return dst_buf_.size; }
    void* scaled() const { return yuv_buf_.buffer; }
    void* output() const { return dst_buf_.buffer; }
};
}  // namespace

// "SVSS 3": the parameter-set frame (voltage 0 before any picture), then every picture with
// the supply voltage; together they are an H.264 stream of 800x450 that decodes cleanly.
TEST_F(PreviewTest, WatcherGetsParameterSetsThenEveryPicture) {
    Preview front(3);
    auto c = phone(port);
    c->SendCam("SVSS", 3);
    Msg sets = frame(*c);
    EXPECT_EQ(sets.cam, 3);
    EXPECT_EQ(sets.voltage, 0);
    ASSERT_EQ(static_cast<int>(sets.payload.size()), front.handler.ParameterSetsSize());
    EXPECT_EQ(nal_types(sets.payload), (std::vector<int>{7, 8}));

    std::vector<Msg> pictures;
    {
        FrameFeeder feeder(front.handler, kSrcW, kSrcH, 30);
        while (pictures.size() < 40) pictures.push_back(frame(*c));
        c->SendTag("SVSP");
        ASSERT_TRUE(wait_until([&] { return front.handler.m_Enable.load() == 0; }));
    }
    // Whatever was encoded before the stop reached the phone, each picture once.
    while (pictures.size() < front.handler.Encoded()) pictures.push_back(frame(*c, 2000));
    EXPECT_EQ(pictures.size(), front.handler.Encoded());
    EXPECT_TRUE(is_key(pictures[0]));

    const std::string path = root.path("/tmp/preview.h264");
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(sets.payload.data()), static_cast<std::streamsize>(sets.payload.size()));
    for (const Msg& p : pictures) {
        EXPECT_EQ(p.cam, 3);
        EXPECT_EQ(p.voltage, 1250);
        out.write(reinterpret_cast<const char*>(p.payload.data()), static_cast<std::streamsize>(p.payload.size()));
    }
    out.close();
    EXPECT_EQ(run("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " + path + " 2>&1"),
              "h264,800,450\n");
    EXPECT_EQ(run("ffmpeg -v error -i " + path + " -f null - 2>&1"), "");
    EXPECT_EQ(run("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + path + " 2>&1"),
              std::to_string(pictures.size()) + "\n");
}

// A phone joining a camera that streams gets that camera's parameter sets and then a key
// frame at once, mid-GOP; a phone joining the other camera meanwhile gets that camera's.
TEST_F(PreviewTest, JoinGetsParameterSetsThenAKeyFrame) {
    Preview front(3), rear(4);
    FrameFeeder f3(front.handler, kSrcW, kSrcH, 30), f4(rear.handler, kSrcW, kSrcH, 30);
    auto a = phone(port);
    a->SendCam("SVSS", 3);
    frame(*a);
    for (int i = 0; i < 5; ++i) frame(*a);   // into the GOP

    auto b = phone(port);
    b->SendCam("SVSS", 3);
    Msg sets = frame(*b);
    EXPECT_EQ(sets.payload.size(), static_cast<size_t>(front.handler.ParameterSetsSize()));
    EXPECT_EQ(sets.voltage, 1250);   // that of the latest picture
    EXPECT_TRUE(is_key(frame(*b)));

    auto c = phone(port);
    c->SendCam("SVSS", 4);
    Msg sets4 = frame(*c);
    EXPECT_EQ(sets4.cam, 4);
    EXPECT_EQ(nal_types(sets4.payload), (std::vector<int>{7, 8}));
    Msg first4 = frame(*c);
    EXPECT_EQ(first4.cam, 4);
    EXPECT_TRUE(is_key(first4));
    // "SVSS 4" after "SVSS 3" on one session: only camera 4 from then on.
    // Pictures of camera 3 already on their way come first; after camera 4's parameter
    // sets no camera-3 picture follows.
    a->SendCam("SVSS", 4);
    Msg m = frame(*a);
    while (m.cam == 3) m = frame(*a);
    EXPECT_EQ(m.payload, sets4.payload);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(frame(*a).cam, 4);
}

// Two phones on camera 3 get the same pictures from one encode; the first "SVSP" stops only
// its own frames; with the last watcher gone nothing is scaled or encoded.
TEST_F(PreviewTest, OneEncodeServesEveryWatcher) {
    Preview front(3);
    FrameFeeder feeder(front.handler, kSrcW, kSrcH, 30);
    auto a = phone(port), b = phone(port);
    a->SendCam("SVSS", 3);
    frame(*a);
    b->SendCam("SVSS", 3);
    frame(*b);
    // From b's key frame on, both see the same pictures.
    Msg kb = frame(*b);
    Msg ka = frame(*a);
    while (ka.payload != kb.payload) ka = frame(*a);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(frame(*a).payload, frame(*b).payload) << i;

    a->SendTag("SVSP");
    a->SendTag("PING");
    ASSERT_EQ(reply(*a).kind, Msg::PING);
    EXPECT_EQ(a->Read(300).kind, Msg::TIMEOUT);   // frames of before the "PING" were read by reply()
    for (int i = 0; i < 5; ++i) frame(*b);
    EXPECT_EQ(front.handler.m_Enable.load(), 1);

    b.reset();
    ASSERT_TRUE(wait_until([&] { return front.handler.m_Enable.load() == 0; }));
    board_sleep_ms(100);
    const uint64_t encoded = front.handler.Encoded();
    const int offered = feeder.Offered();
    board_sleep_ms(300);
    EXPECT_EQ(front.handler.Encoded(), encoded);
    EXPECT_EQ(feeder.Offered(), offered);
}

// An encoder whose set-up failed stays listed and gives empty parameter-set frames.
TEST_F(PreviewTest, FailedSetUpStaysListedWithEmptyParameterSets) {
    ScaleEncodeoKarnHandler front(3, preview_config(30));
    testing::internal::CaptureStdout();
    rk_rga_host_fail_open(1);
    EXPECT_EQ(front.Init(source_config(kSrcW, kSrcH)), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("open rga fd failed in Init"), std::string::npos) << out;
    auto c = phone(port);
    c->SendTag("GCHL");
    EXPECT_EQ(reply(*c).a, 1);
    c->SendTag("GSFR");
    Msg g = frame(*c);
    EXPECT_EQ(g.cam, 3);
    EXPECT_EQ(g.voltage, 1250);
    EXPECT_TRUE(g.payload.empty());
    c->SendCam("SVSS", 3);
    EXPECT_TRUE(frame(*c).payload.empty());
}

// Both buffers, 800 x 464 x 1.5 bytes, come once from Init and serve every frame.
TEST_F(PreviewTest, BuffersAreAllocatedOnceInInit) {
    BufferProbe probe(3, preview_config(30));
    EXPECT_EQ(probe.scaled_size(), 0u);
    ASSERT_EQ(probe.Init(source_config(kSrcW, kSrcH)), 0);
    EXPECT_EQ(probe.scaled_size(), 556800u);
    EXPECT_EQ(probe.output_size(), 556800u);
    void* scaled = probe.scaled();
    void* output = probe.output();
    auto c = phone(port);
    c->SendCam("SVSS", 3);
    {
        FrameFeeder feeder(probe, kSrcW, kSrcH, 30);
        for (int i = 0; i < 11; ++i) frame(*c);
    }
    EXPECT_EQ(probe.scaled(), scaled);
    EXPECT_EQ(probe.output(), output);
}

// The header's voltage is volts times 100, truncated.
TEST(PreviewVoltage, HundredthsTruncated) {
    struct Case {
        double volts;
        int32_t want;
    } cases[] = {{12.5, 1250}, {12.599, 1259}, {0.0, 0}, {11.999, 1199}, {14.2, 1420}};
    for (const Case& c : cases) EXPECT_EQ(oKarnVoltage(c.volts), c.want) << c.volts;
}
