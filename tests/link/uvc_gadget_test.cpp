// The UVC gadget as a USB host sees it over the stand-in's socket: the probe and commit
// negotiation, the control answers and what they change in the recorder, the requests it
// stalls, and what the host's bad values get.

#include "uvc_fixture.h"

using namespace uvc_test;

namespace {

// The fields that a negotiation settles, in the order the case tables fill them: {3, 1, 500000} is
// format 3, frame 1, interval 500000. Intervals count 100 ns units, so 333333 is 30 frames a
// second and 1000000 is 10.
struct Want {
    uint8_t format, frame;
    uint32_t interval;
};

// Uses EXPECT rather than ASSERT, so one wrong record reports each field that differs, with the
// caller's label.
void expect_control(const uvc_streaming_control& c, const Want& w, const char* what) {
    EXPECT_EQ(c.bFormatIndex, w.format) << what;
    EXPECT_EQ(c.bFrameIndex, w.frame) << what;
    EXPECT_EQ(c.dwFrameInterval, w.interval) << what;
}

}  // namespace

TEST_F(UvcGadgetTest, ProbeLimitsAndNegotiation) {
    struct Limit {
        uint8_t request;
        Want want;
    };
    // The maximum raises only the two indexes. Its interval stays at 333333, the same as in the
    // minimum and the default.
    const Limit limits[] = {
        {kGetMax, {3, 3, 333333}},
        {kGetMin, {1, 1, 333333}},
        {kGetDef, {1, 1, 333333}},
    };
    for (const Limit& l : limits) {
        UvcHostClient::Answer a = Ask(l.request, kProbe, kStreaming, 0, 34);
        ASSERT_EQ(a.length, 34);
        const uvc_streaming_control c = control_of(a);
        expect_control(c, l.want, "limit");
        EXPECT_EQ(c.bmHint, 1);
        EXPECT_EQ(c.dwMaxPayloadTransferSize, 1024u);
        EXPECT_EQ(c.bmFramingInfo, 3);
        EXPECT_EQ(c.bPreferedVersion, 1);
        EXPECT_EQ(c.bMinVersion, 0);
        EXPECT_EQ(c.bMaxVersion, 1);
    }
    // GET_LEN answers as two little-endian bytes, so {34, 0} is the 34-byte record that the
    // requests above ask for.
    EXPECT_EQ(Ask(kGetLen, kProbe, kStreaming, 0, 2).bytes, (std::vector<uint8_t>{34, 0}));
    // In a GET_INFO answer bit 0 stands for GET and bit 1 for SET, so 3 means that the control
    // takes both.
    EXPECT_EQ(Ask(kGetInfo, kCommit, kStreaming, 0, 1).bytes, (std::vector<uint8_t>{3}));

    struct Case {
        Want asked, got;
        uint32_t max_frame;
    };
    // Indexes are clamped first, then the interval goes to the first one on offer that is not
    // shorter than asked. Format 0 becomes 1, frame 9 becomes 2, and interval 1 ends at 1000000.
    // For format 3 frame 1, 450000 lies between 333333 and 500000 and gets 500000. The first size
    // is 1280 * 720 * 2 = 1843200.
    const Case cases[] = {
        {{0, 9, 1}, {1, 2, 1000000}, 1843200},           // YUYV 1280x720 at its fastest
        {{2, 2, 3000000}, {2, 2, 1333333}, 1382400},     // slower than any: the slowest
        {{3, 1, 450000}, {3, 1, 500000}, 1382400},       // the next slower one
        {{9, 0, 333333}, {3, 1, 333333}, 1382400},       // indexes clamped
    };
    for (const Case& c : cases) {
        const uvc_streaming_control got = Probe(c.asked.format, c.asked.frame, c.asked.interval);
        expect_control(got, c.got, "probe");
        EXPECT_EQ(got.dwMaxVideoFrameSize, c.max_frame);
        EXPECT_EQ(got.bmHint, 1);   // kept from the record as it was
    }
    EXPECT_TRUE(CameraLog::take().empty());   // a probe changes nothing in the recorder
}

TEST_F(UvcGadgetTest, TheFirstCommitSetsTheCamerasAndTheNodeALaterOneOnlyItsRecord) {
    testing::internal::CaptureStdout();
    // Commit returns only after a GET_CUR behind it was answered, so the output, the setter calls
    // and the node's state below can be read without waiting.
    Commit(2, 3, 666666);
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("UVC_BUFFER_NUM = 3\n"), std::string::npos);
    EXPECT_NE(out.find("UVC: Setting format to: MJPG 1920x1080\n"), std::string::npos) << out;
    // 666666 * 100 ns is 66.7 ms, hence 15 frames a second. Taking the log also empties it, so the
    // check after the second commit sees only that commit's calls.
    EXPECT_EQ(CameraLog::take(), (std::vector<std::string>{"fps 15"}));
    int w = 0, h = 0;
    usb::uvc_get_user_resolution(&w, &h);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    EXPECT_EQ(usb::uvc_get_user_fcc(), uint32_t(V4L2_PIX_FMT_MJPEG));
    uvcgadget_host_state s = node_state();
    // MJPEG gets one byte a pixel here: 1920 * 1080 = 2073600.
    EXPECT_EQ(s.sizeimage, 2073600u);
    EXPECT_EQ(s.pixelformat, uint32_t(V4L2_PIX_FMT_MJPEG));

    // No stream-off came in between, so this commit must leave the cameras, the user resolution
    // and the node at the first one's settings. Only the record read back at the end shows 1, 1,
    // 333333.
    Commit(1, 1, 333333);
    EXPECT_TRUE(CameraLog::take().empty());
    usb::uvc_get_user_resolution(&w, &h);
    EXPECT_EQ(w, 1920);
    s = node_state();
    EXPECT_EQ(s.width, 1920u);
    EXPECT_EQ(s.sizeimage, 2073600u);
    expect_control(control_of(Ask(kGetCur, kCommit, kStreaming, 0, 34)), {1, 1, 333333}, "commit record");
}

TEST_F(UvcGadgetTest, ControlAnswersByEntity) {
    struct Case {
        uint8_t entity, cs, request;
        uint16_t length;
        int32_t want_length;          // -1: stalled
        std::vector<uint8_t> prefix;  // the first bytes of the answer
    };
    // An answer is as long as the host asked, up to a limit. The camera terminal's 64 is cut to
    // 60, while the extension unit's GET_CUR of 40 stops at the 32 bytes of its value. A request
    // that a control does not support gets an empty answer here, not a stall.
    const Case cases[] = {
        // camera terminal
        {1, 2, kGetCur, 1, 1, {2}},
        {1, 2, kGetInfo, 1, 1, {3}},
        {1, 2, kGetMax, 1, 0, {}},            // unsupported: empty
        {1, 4, kGetInfo, 4, 4, {100, 0, 0, 0}},
        {1, 9, kGetMax, 2, 2, {10, 0}},
        {1, 4, kGetCur, 64, 60, {100, 0}},    // never past the answer's record
        {1, 9, kGetDef, 65535, 60, {10, 0}},
        {1, 4, kGetLen, 2, 0, {}},
        {1, 3, kGetCur, 2, 0, {}},
        // processing unit
        {2, 2, kGetCur, 2, 2, {127, 0}},
        {2, 3, kGetMax, 2, 2, {255, 0}},
        {2, 6, kGetRes, 2, 2, {1, 0}},
        {2, 10, kGetDef, 2, 2, {127, 0}},
        {2, 16, kGetInfo, 1, 1, {3}},
        {2, 7, kGetLen, 2, 0, {}},
        {2, 5, kGetCur, 1, 1, {1}},
        {2, 5, kGetMax, 1, 0, {}},
        {2, 11, kGetCur, 2, 0, {}},
        // extension unit
        {6, 1, kGetLen, 2, 2, {4, 0}},
        {6, 1, kGetLen, 100, 60, {4}},
        {6, 1, kGetCur, 40, 32, {0, 0}},
        {6, 1, kGetMax, 4, 4, {0xff, 0xff, 0xff, 0xff}},
        {6, 1, kGetRes, 4, 4, {1, 0, 0, 0}},
        {6, 2, kGetCur, 4, 0, {}},
        // other entities
        {3, 1, kGetCur, 2, 0, {}},
        {7, 1, kGetCur, 2, 0, {}},
    };
    for (const Case& c : cases) {
        UvcHostClient::Answer a = Ask(c.request, c.cs, kControl, c.entity, c.length);
        EXPECT_EQ(a.length, c.want_length) << "entity " << int(c.entity) << " cs " << int(c.cs) << " req "
                                           << std::hex << int(c.request);
        // Must stop the test on a short answer, because the next line steps prefix.size() bytes
        // into it.
        ASSERT_GE(a.bytes.size(), c.prefix.size());
        EXPECT_EQ(std::vector<uint8_t>(a.bytes.begin(), a.bytes.begin() + c.prefix.size()), c.prefix);
    }
}

TEST_F(UvcGadgetTest, TheRequestErrorCodeFollowsTheLastControlRequest) {
    struct Case {
        uint8_t entity, cs, request;
        uint8_t code;
    };
    // The order matters: the good request in the second row has to bring the code back from 6 to 0
    // before the third sets 7. An unknown selector on a known entity, as in the last row, gives
    // the same 6 as an unknown entity.
    const Case cases[] = {
        {3, 1, kGetCur, 6},   // no such entity
        {2, 2, kGetCur, 0},
        {1, 4, kSetCur, 7},   // the control takes no such request
        {6, 5, kGetCur, 6},
    };
    EXPECT_EQ(Ask(kGetCur, 2, kControl, 0, 1).length, 0);   // nothing asked yet
    for (const Case& c : cases) {
        // The answer itself is ignored; this request only sets the code that the loop below reads
        // from entity 0.
        Ask(c.request, c.cs, kControl, c.entity, 2);
        for (int twice = 0; twice < 2; ++twice)   // reading the code does not change it
            EXPECT_EQ(Ask(kGetCur, 2, kControl, 0, 1).bytes, (std::vector<uint8_t>{c.code})) << int(c.entity);
    }
}

TEST_F(UvcGadgetTest, StandardVendorAndOtherInterfaceRequestsAreStalled) {
    struct Case {
        uint8_t type, request;
        uint16_t value, index;
    };
    // The last four rows each change one thing in 0xa1 0x81 0x0100 0x0001, the GET_CUR of the
    // probe that would be answered: the type, the recipient, the interface in the low byte of
    // index, or the selector in the high byte of value.
    const Case cases[] = {
        {0x80, 0x06, 0x0100, 0x0000},   // GET_DESCRIPTOR
        {0xc1, 0x81, 0x0100, 0x0001},   // vendor, to the streaming interface
        {0xa2, 0x81, 0x0100, 0x0001},   // class, to an endpoint
        {0xa1, 0x81, 0x0100, 0x0002},   // class, to interface 2
        {0xa1, 0x81, 0x0300, 0x0001},   // streaming interface, neither probe nor commit
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(host.SendSetup(c.type, c.request, c.value, c.index, 2));
        UvcHostClient::Answer a;
        ASSERT_TRUE(host.ReadAnswer(&a, 5000));
        EXPECT_TRUE(a.stalled()) << std::hex << int(c.type) << " " << c.value << " " << c.index;
    }
}

TEST_F(UvcGadgetTest, ProcessingUnitValuesReachTheRecorderWithinTheirRange) {
    struct Case {
        uint8_t cs;
        std::vector<uint8_t> bytes;
        int32_t length;
        const char* call;        // null: none
        int32_t read_back;       // GET_CUR afterwards; -1 for no check
    };
    // The rows share one gadget, so a refused value is checked against what an earlier row stored:
    // the brightness rows with bad lengths still read back 200. The white balance indexes fit
    // steps of 51: 50 gives 0, 102 gives 2, and 255 would give 5 but is held at 4.
    const Case cases[] = {
        {2, {200, 0}, 2, "brightness 200", 200},
        {3, {0xe8, 0x03, 0, 0}, 4, "contrast 255", 1000},   // the host's value kept, 255 to the camera
        {6, {10, 0xff, 0xff, 0xff}, 1, "hue 10", 10},        // bytes past the length count as 0
        {7, {0xff, 0xff, 0xff, 0xff}, 4, "saturation 255", 0xffff},
        {10, {102, 0}, 2, "white_balance 2", 102},
        {10, {255, 0}, 2, "white_balance 4", 255},            // the top index, not past it
        {10, {50, 0}, 2, "white_balance 0", 50},
        {5, {2}, 1, "power_line 2", -1},
        {5, {1, 0}, 2, nullptr, -1},                          // longer than the field
        {4, {90, 0}, 2, nullptr, 90},                         // gain is only kept
        {2, {1, 2, 3, 4, 5}, 5, nullptr, 200},                // too long for the field
        {2, {9}, 61, nullptr, 200},                           // past the record: ignored
        {2, {9}, -1, nullptr, 200},
    };
    for (const Case& c : cases) {
        CameraLog::take();
        SetValue(2, c.cs, c.bytes, c.length);
        // SetValue has waited for an answer behind the data stage, so a setter call caused by this
        // row is already in the log.
        const std::vector<std::string> calls = CameraLog::take();
        if (c.call) {
            EXPECT_EQ(calls, (std::vector<std::string>{c.call})) << int(c.cs);
        } else {
            EXPECT_TRUE(calls.empty()) << int(c.cs) << " " << (calls.empty() ? "" : calls[0]);
        }
        if (c.read_back >= 0) {
            UvcHostClient::Answer a = Ask(kGetCur, c.cs, kControl, 2, 2);
            ASSERT_EQ(a.length, 2);
            // The value is little-endian: 0xe8 | 0x03 << 8 is 1000.
            EXPECT_EQ(a.bytes[0] | a.bytes[1] << 8, c.read_back) << int(c.cs);
        }
    }
    // Power line is one byte wide, so it is read with length 1 here and skipped in the loop's
    // two-byte read. The 2 shows that the later two-byte write of 1 was not taken.
    EXPECT_EQ(Ask(kGetCur, 5, kControl, 2, 1).bytes, (std::vector<uint8_t>{2}));
}

TEST_F(UvcGadgetTest, TheExtensionControlKeepsItsBytes) {
    std::vector<uint8_t> bytes(32);
    // Bytes 1 to 32 are distinct and non-zero, so a shifted, cut or zeroed copy would show.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i + 1);
    SetValue(6, 1, bytes, 32);
    EXPECT_EQ(Ask(kGetCur, 1, kControl, 6, 40).bytes, bytes);
    EXPECT_EQ(Ask(kGetCur, 1, kControl, 6, 3).bytes, (std::vector<uint8_t>{1, 2, 3}));
    std::vector<uint8_t> longer(33, 0xee);
    SetValue(6, 1, longer, 33);   // longer than the control: kept as it was
    EXPECT_EQ(Ask(kGetCur, 1, kControl, 6, 32).bytes, bytes);
    EXPECT_TRUE(CameraLog::take().empty());
}

TEST_F(UvcGadgetTest, AShortProbeCountsItsMissingBytesAsZero) {
    // With only bmHint counted, format 3, frame 3 and interval 2000000 are read as 0, and the
    // clamping turns them into 1, 1 and the fastest interval, 333333.
    uvc_streaming_control c = control(3, 3, 2000000);
    UvcHostClient::Answer a;
    ASSERT_TRUE(host.Request(kSetCur, kProbe, kStreaming, 0, 2, &a));
    ASSERT_TRUE(host.SendData(2, &c, sizeof c));   // claims only bmHint of the record it carries
    expect_control(control_of(Ask(kGetCur, kProbe, kStreaming, 0, 34)), {1, 1, 333333}, "short probe");
}

TEST_F(UvcGadgetTest, ASecondThreadForTheNodeIsRefused) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(usb::uvc_gadget_pthread_init(kNode), -1);
    fflush(stdout);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("refused"), std::string::npos);
    EXPECT_EQ(Ask(kGetInfo, kProbe, kStreaming, 0, 1).bytes, (std::vector<uint8_t>{3}));   // the first serves on
}

TEST(UvcGadgetThread, StoppingWithoutANodeReturnsAtOnce) {
    // A video id of -1 means that no gadget is set up. This is a plain TEST because the fixture
    // would have started one.
    ASSERT_EQ(usb::uvc_get_user_video_id(), -1);
    usb::uvc_gadget_pthread_exit();
    EXPECT_EQ(usb::uvc_get_user_video_id(), -1);
}

TEST(UvcGadgetThread, ANodeWithoutVideoOutputEndsTheThread) {
    TestRoot root;
    ASSERT_EQ(uvcgadget_host_install(kNode), 0);
    // Has to come between install and thread start, since the thread looks at the node's output
    // capability as it begins.
    uvcgadget_host_set_output(false);
    testing::internal::CaptureStdout();
    ASSERT_EQ(usb::uvc_gadget_pthread_init(kNode), 0);
    // Init has returned 0 although the node is unusable, because the failure comes later on the
    // thread. Waiting for the thread to end also makes sure its message is printed before the
    // capture is read.
    EXPECT_TRUE(wait_until([] { return !usb::uvc_gadget_thread_running(); }));
    fflush(stdout);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("UVC: /dev/video5 is no video output device\n"),
              std::string::npos);
    EXPECT_EQ(usb::uvc_get_user_run_state(), 1);
    // Still needed after the thread ended by itself: the exit call is what leaves the video id at
    // -1 for the next test.
    usb::uvc_gadget_pthread_exit();
    EXPECT_EQ(usb::uvc_get_user_video_id(), -1);
    uvcgadget_host_uninstall();
}

TEST(UvcGadgetThread, AMissingNodeEndsTheThread) {
    TestRoot root;
    testing::internal::CaptureStdout();
    // Nothing is installed in this fresh root, so node 7 does not exist. Init succeeds all the
    // same, and the failed open shows only in the thread's output.
    ASSERT_EQ(usb::uvc_gadget_pthread_init(7), 0);
    EXPECT_TRUE(wait_until([] { return !usb::uvc_gadget_thread_running(); }));
    fflush(stdout);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("UVC: device open failed: "), std::string::npos);
    usb::uvc_gadget_pthread_exit();
}
