// The live-stream muxer factory: the kinds registered before main (this binary names no
// muxer kind, so the registrations are there only because the library keeps them), which
// kind a request gives, and what a repeated registration or a failing muxer leaves.

#include "media/muxer/camera_ts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
class FailingMuxer : public CameraTsMuxer {
public:
    int init() override { return -1; }
};

class FailingAlloc : public CameraTsAlloc {
public:
    explicit FailingAlloc(const char* id) : id_(id) {}
    const char* Identifier() const override { return id_; }
    std::shared_ptr<CameraTsMuxer> NewProduct() override { return NewInitialised<FailingMuxer>(); }

private:
    const char* id_;
};
}  // namespace

TEST(CameraTs, BothKindsAreRegisteredBeforeMain) {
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

TEST(CameraTs, UnrecognisedTextIsRefusedWithAWarningWhenTheStreamIsPrepared) {
    std::shared_ptr<CameraTsMuxer> m = CameraTs::Instance().Create("file:/mnt/sdcard/x.ts");
    ASSERT_TRUE(m);
    testing::internal::CaptureStderr();
    EXPECT_EQ(m->init_uri("file:/mnt/sdcard/x.ts", 30, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning, unrecognized uri: file:/mnt/sdcard/x.ts!\n");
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
    EXPECT_TRUE(m->StartByOutside());
}

TEST(CameraTs, AKindWhoseMuxerFailsItsInitGivesNothing) {
    static FailingAlloc failing("tutk");
    ASSERT_FALSE(CameraTs::Instance().Create("tutk://UID1234"));
    CameraTs::Instance().RegisterFactory("tutk", &failing);
    EXPECT_EQ(CameraTs::Instance().Factory("tutk"), &failing);
    EXPECT_FALSE(CameraTs::Instance().Create("tutk://UID1234"));
}
