// Streaming from the UVC gadget as a USB host sees it: stream on maps and queues the node's
// buffers, stream off gives them back, a start the node refuses leaves the stream stopped,
// and the buffers keep coming whether or not anything feeds the exchange.

#include "uvc_fixture.h"

#include <cerrno>

using namespace uvc_test;

namespace {

std::string take_stdout() {
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST_F(UvcGadgetTest, WithoutACommitEveryBufferGoesAtItsFullLength) {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(host.SendStreamOn());
    for (int i = 0; i < 6; ++i) {   // more than the node has: they come round again
        UvcHostClient::Frame f;
        ASSERT_TRUE(host.ReadFrame(&f, 5000)) << i;
        EXPECT_EQ(f.bytes.size(), 640u * 360 * 2);   // the node's first format
        EXPECT_EQ(f.fcc, uint32_t(V4L2_PIX_FMT_YUYV));
    }
    const std::string out = take_stdout();
    EXPECT_NE(out.find("UVC: 4 buffers allocated.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("UVC: Starting video stream.\n"), std::string::npos);
    EXPECT_EQ(node_state().buffers, 4u);

    ASSERT_TRUE(host.SendStreamOff());
    EXPECT_TRUE(wait_until([] { return !node_state().streaming && node_state().buffers == 0; }));
}

TEST_F(UvcGadgetTest, AfterACommitTheStreamWaitsAtMostAnIntervalForAFrame) {
    Commit(2, 2, 1000000);   // MJPEG 1280x720 at 10 frames a second, nothing feeding it
    ASSERT_TRUE(host.SendStreamOn());
    ReadFrames(8);
    // The gadget answers meanwhile, and a frame written now is the next one sent.
    EXPECT_EQ(Ask(kGetInfo, 2, kControl, 2, 1).bytes, (std::vector<uint8_t>{3}));
    std::vector<uint8_t> jpeg(5000, 0x5a);
    ASSERT_TRUE(wait_until([] { return usb::uvc_buffer_write_enable() == 1; }));
    usb::uvc_buffer_write(nullptr, 0, jpeg.data(), uint32_t(jpeg.size()), V4L2_PIX_FMT_MJPEG);
    bool found = false;
    for (int i = 0; i < 20 && !found; ++i) {
        UvcHostClient::Frame f;
        ASSERT_TRUE(host.ReadFrame(&f, 5000));
        found = f.bytes == jpeg;
    }
    EXPECT_TRUE(found);

    ASSERT_TRUE(host.SendStreamOff());
    EXPECT_TRUE(wait_until([] { return node_state().buffers == 0 && usb::uvc_buffer_process_state() == 0; }));
    EXPECT_FALSE(node_state().streaming);
    // A stream-off releases the exchange: the next commit takes effect again.
    CameraLog::take();
    Commit(3, 1, 333333);
    EXPECT_EQ(CameraLog::take(), (std::vector<std::string>{"fps 30"}));
    EXPECT_EQ(node_state().width, 640u);
}

TEST_F(UvcGadgetTest, AStartTheNodeRefusesLeavesTheStreamStopped) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* line;
    };
    const Case cases[] = {
        {"no buffer", [] { uvcgadget_host_grant_buffers(0); }, nullptr},
        {"one buffer", [] { uvcgadget_host_grant_buffers(1); }, "UVC: Insufficient buffer memory.\n"},
        {"reqbufs", [] { uvcgadget_host_fail_next(UVCGADGET_FAIL_REQBUFS, 1, ENOMEM); },
         "UVC: Unable to allocate buffers: Cannot allocate memory (12).\n"},
        {"querybuf", [] { uvcgadget_host_fail_next(UVCGADGET_FAIL_QUERYBUF, 1, EIO); },
         "UVC: VIDIOC_QUERYBUF failed for buf 0: Input/output error (5).\n"},
        {"qbuf", [] { uvcgadget_host_fail_next(UVCGADGET_FAIL_QBUF, 1, EIO); },
         "UVC: VIDIOC_QBUF failed : Input/output error (5).\n"},
        {"streamon", [] { uvcgadget_host_fail_next(UVCGADGET_FAIL_STREAMON, 1, EIO); },
         "UVC: Unable to start streaming Input/output error (5).\n"},
    };
    for (const Case& c : cases) {
        c.arrange();
        testing::internal::CaptureStdout();
        ASSERT_TRUE(host.SendStreamOn());
        // The answer to a request behind it shows the start is over.
        Ask(kGetInfo, kProbe, kStreaming, 0, 1);
        const std::string out = take_stdout();
        if (c.line) {
            EXPECT_NE(out.find(c.line), std::string::npos) << c.what << ": " << out;
        }
        EXPECT_EQ(out.find("UVC: Starting video stream."), std::string::npos) << c.what;
        const uvcgadget_host_state s = node_state();
        EXPECT_FALSE(s.streaming) << c.what;
        EXPECT_EQ(s.buffers, 0u) << c.what;   // nothing kept from the attempt
        uvcgadget_host_grant_buffers(32);
        ASSERT_TRUE(host.SendStreamOff());
    }
    // The next start goes through.
    ASSERT_TRUE(host.SendStreamOn());
    UvcHostClient::Frame f;
    EXPECT_TRUE(host.ReadFrame(&f, 5000));
}

TEST_F(UvcGadgetTest, ADisconnectIsPrintedAndTheStreamGoesOn) {
    ASSERT_TRUE(host.SendStreamOn());
    UvcHostClient::Frame f;
    ASSERT_TRUE(host.ReadFrame(&f, 5000));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(host.SendDisconnect());
    Ask(kGetInfo, kProbe, kStreaming, 0, 1);
    EXPECT_NE(take_stdout().find("UVC: Possible USB shutdown requested from Host, seen via UVC_EVENT_DISCONNECT\n"),
              std::string::npos);
    ReadFrames(4);
    EXPECT_TRUE(node_state().streaming);
}

TEST_F(UvcGadgetTest, StoppingTheThreadWhileStreamingGivesTheBuffersBack) {
    Commit(1, 1, 333333);
    ASSERT_TRUE(host.SendStreamOn());
    ReadFrames(2);
    usb::uvc_gadget_pthread_exit();
    const uvcgadget_host_state s = node_state();
    EXPECT_FALSE(s.streaming);
    EXPECT_EQ(s.buffers, 0u);
    EXPECT_EQ(usb::uvc_buffer_process_state(), 0);
    EXPECT_EQ(usb::uvc_get_user_video_id(), -1);
}

TEST(UvcHostLink, MalformedRecordsCloseOnlyTheirConnection) {
    TestRoot root;
    CameraLog cameras;
    ASSERT_EQ(uvcgadget_host_install(kNode), 0);
    ASSERT_EQ(usb::uvc_gadget_pthread_init(kNode), 0);
    const std::string socket = root.path("/run/uvc-host");
    const std::vector<std::vector<uint8_t>> bad = {
        {1, 0},                                      // shorter than a kind
        {5, 0, 0, 0, 0xa1, 0x81},                    // a setup cut short
        {1, 0, 0, 0, 0},                             // a connect one byte long
        std::vector<uint8_t>(200, 6),                // longer than any record
        {0x99, 0, 0, 0},                             // no such kind
        {0x81, 0, 0, 0},                             // an answer, which only the gadget sends
    };
    for (const std::vector<uint8_t>& record : bad) {
        UvcHostClient host;
        ASSERT_TRUE(host.Connect(socket));
        UvcHostClient second;   // one host at a time: a second is closed at once
        ASSERT_TRUE(second.Connect(socket));
        EXPECT_TRUE(second.WaitClosed(5000));
        ASSERT_TRUE(host.SendRaw(record.data(), record.size()));
        EXPECT_TRUE(host.WaitClosed(5000)) << record.size();
    }
    UvcHostClient host;
    ASSERT_TRUE(host.Connect(socket));
    UvcHostClient::Answer a;
    ASSERT_TRUE(host.Request(kGetMax, kProbe, kStreaming, 0, 34, &a));
    EXPECT_EQ(control_of(a).bFormatIndex, 3);
    host.Close();
    usb::uvc_gadget_pthread_exit();
    uvcgadget_host_uninstall();
}

TEST(UvcHostLink, RecordsWaitUntilTheGadgetSubscribed) {
    TestRoot root;
    ASSERT_EQ(uvcgadget_host_install(kNode), 0);
    UvcHostClient host;
    ASSERT_TRUE(host.Connect(root.path("/run/uvc-host")));
    ASSERT_TRUE(host.SendSetup(0xa1, kGetInfo, 0x0100, 0x0001, 1));
    UvcHostClient::Answer a;
    EXPECT_FALSE(host.ReadAnswer(&a, 50));   // no gadget yet
    ASSERT_EQ(usb::uvc_gadget_pthread_init(kNode), 0);
    ASSERT_TRUE(host.ReadAnswer(&a, 5000));
    EXPECT_EQ(a.bytes, (std::vector<uint8_t>{3}));
    host.Close();
    usb::uvc_gadget_pthread_exit();
    uvcgadget_host_uninstall();
}

TEST(UvcGadgetNode, IdsOutsideTheGadgetsRangeAreRefused) {
    TestRoot root;
    for (int id : {-1, 0, 1, 30, 99}) EXPECT_EQ(uvcgadget_host_install(id), -1) << id;
    EXPECT_FALSE(node_state().installed);
    ASSERT_EQ(uvcgadget_host_install(2), 0);
    EXPECT_TRUE(root.exists("/dev/video2"));
    uvcgadget_host_uninstall();
    EXPECT_FALSE(root.exists("/dev/video2"));
    EXPECT_FALSE(root.exists("/run/uvc-host"));
}
