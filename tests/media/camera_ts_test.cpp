// The live-stream muxer factory: the kinds registered before main (this binary names no
// muxer kind, so the registrations are there only because the library keeps them), which
// kind a request gives, and what a repeated registration or a failing muxer leaves.

#include "media/muxer/camera_ts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// Checks how the process-wide CameraTs registry turns a request string into a muxer. Create gives
// one only when a registered kind takes the request and the muxer's init() succeeds; the tests
// then tell the kinds apart by StartByOutside(), true for pipe and false for ff. The two classes
// here supply a kind whose init() fails, offered once under a taken identifier and once under a
// free one. Registrations outlive a test, so the exact list in the first test holds only until
// "tutk" is registered.
class FailingMuxer : public CameraTsMuxer {
public:
    int init() override { return -1; }
};

class FailingAlloc : public CameraTsAlloc {
public:
    // Keeps the pointer, not a copy, so the text must outlive the object; the tests pass string
    // literals.
    explicit FailingAlloc(const char* id) : id_(id) {}
    const char* Identifier() const override { return id_; }
    std::shared_ptr<CameraTsMuxer> NewProduct() override { return NewInitialised<FailingMuxer>(); }

private:
    const char* id_;
};
}  // namespace

TEST(CameraTs, BothKindsAreRegisteredBeforeMain) {
    // Compares order and count too: a further registered kind fails here.
    EXPECT_EQ(CameraTs::Instance().Identifiers(), (std::vector<std::string>{"ff", "pipe"}));
    EXPECT_STREQ(CameraTs::Instance().Factory("pipe")->Identifier(), "pipe");
    EXPECT_STREQ(CameraTs::Instance().Factory("ff")->Identifier(), "ff");
}

TEST(CameraTs, EachRequestGivesTheMuxerOfItsKind) {
    enum Kind { kNone, kPipe, kFF };
    struct Case {
        const char* request;
        Kind kind;
    };
    // The file: address gets an ff muxer here, although init_uri refuses it in the next test:
    // choosing a kind is looser than opening.
    const Case cases[] = {
        {"pipe:///tmp/ru110z_video_fifo", kPipe}, {"rtp://127.0.0.1:20000", kFF}, {"rtsp://10.0.0.2/live", kFF},
        {"rtmp://10.0.0.2/app", kFF},            {"file:/mnt/sdcard/x.ts", kFF}, {"tutk://UID1234", kNone},
        {nullptr, kNone},
    };
    for (const Case& c : cases) {
        const std::string what = c.request ? c.request : "(null)";
        std::shared_ptr<CameraTsMuxer> m = CameraTs::Instance().Create(c.request);
        ASSERT_EQ(m != nullptr, c.kind != kNone) << what;
        if (!m) continue;
        EXPECT_EQ(m->StartByOutside(), c.kind == kPipe) << what;
        EXPECT_EQ(m->State(), CameraTsMuxer::kRunning) << what;
        EXPECT_TRUE(m->Running()) << what;
        EXPECT_EQ(m->Error(), 0) << what;
        EXPECT_TRUE(m->drop_none_keyframe()) << what;
    }
}

TEST(CameraTs, TheLibavformatKindTakesOnlyStreamAddresses) {
    struct Case {
        const char* uri;
        const char* format;   // null: refused with the warning
    };
    const Case cases[] = {
        {"rtp://127.0.0.1:20000", "rtp_mpegts"}, {"rtsp://10.0.0.2/live", "rtsp"}, {"rtmp://10.0.0.2/app", "flv"},
        {"file:/mnt/sdcard/x.ts", nullptr},      {"rtpx://10.0.0.2", nullptr},   {"udp://10.0.0.2:1", nullptr},
        {"/mnt/sdcard/x.flv", nullptr},
    };
    for (const Case& c : cases) {
        std::shared_ptr<CameraTsMuxer> m = CameraTs::Instance().Create(c.uri);
        ASSERT_TRUE(m) << c.uri;
        // Started after Create, so the comparisons below see the output of init_uri alone.
        testing::internal::CaptureStderr();
        EXPECT_EQ(m->init_uri(c.uri, 30, 0), c.format ? 0 : -1) << c.uri;
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.format) {
            EXPECT_STREQ(m->get_out_format(), c.format) << c.uri;
            EXPECT_EQ(err, "") << c.uri;
        } else {
            EXPECT_EQ(err, std::string("warning, unrecognized uri: ") + c.uri + "!\n");
        }
    }
}

TEST(CameraTs, ARepeatedIdentifierKeepsTheFirstFactory) {
    static FailingAlloc second("pipe");
    CameraTsAlloc* first = CameraTs::Instance().Factory("pipe");
    testing::internal::CaptureStderr();
    CameraTs::Instance().RegisterFactory("pipe", &second);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "repeated identifier : pipe\n");
    EXPECT_EQ(CameraTs::Instance().Factory("pipe"), first);
    std::shared_ptr<CameraTsMuxer> m = CameraTs::Instance().Create("pipe:///tmp/ru110z_video_fifo");
    ASSERT_TRUE(m);
    // Had the second factory taken over, its failing init() would have left no muxer to ask.
    EXPECT_TRUE(m->StartByOutside());
}

TEST(CameraTs, AKindWhoseMuxerFailsItsInitGivesNothing) {
    // Static because the registry keeps this bare pointer, as the Factory check shows, beyond the
    // end of the test.
    static FailingAlloc failing("tutk");
    ASSERT_FALSE(CameraTs::Instance().Create("tutk://UID1234"));
    CameraTs::Instance().RegisterFactory("tutk", &failing);
    EXPECT_EQ(CameraTs::Instance().Factory("tutk"), &failing);
    EXPECT_FALSE(CameraTs::Instance().Create("tutk://UID1234"));
}
