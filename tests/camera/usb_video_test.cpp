// The USB camera source on the HAL stand-in's USB device: the graph of each granted
// format, its failures, and what a cycle of opening and closing leaves behind.
#include "camera/usb_video.h"

#include "camera/units/h264_encode.h"
#include "camera/units/mjpg_nv12.h"
#include "camera/units/nv12_display.h"
#include "camera/units/nv12_encode.h"
#include "camera/units/nv12_mjpg.h"
#include "camera/units/nv12_ts.h"
#include "camera/units/yuyv_nv12_stream.h"
#include "camera/vpu/vpu_decode.h"
#include "camhal/CameraBuffer.h"
#include "camhal/camhal_host.h"
#include "framework/parameter/parameter.h"
#include "ion/ion_registry.h"

#include "board/clock.h"
#include "camera_fixture.h"
#include "support/test_root.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {
constexpr unsigned kW = 160;
// 120 is not a multiple of 16, so a buffer aligned to 16 rows has 128 of them; the byte count in
// the MJPEG test rests on that difference.
constexpr unsigned kH = 120;
// The id is printed and is appended to thread names, so literals such as "video7 path" and
// "NV12_Display7" change with it; "MJPG_NV127" is MJPG_NV12 followed by this 7.
constexpr int kId = 7;

// Runs the source against process-wide counts of threads, descriptors and ION buffers taken before
// each test. ExpectNothingLeft compares with them, so a test must first have let go of the units
// its camera holds, either by leaving the camera's scope or by calling renew_hal after
// usb_video_deinit.
class UsbVideo : public ::testing::Test {
protected:
    void SetUp() override {
        // The stored picture settings' defaults, which a camera's opening applies.
        parameter_recover();
        camhal_host_reset();
        camhal_host_set_fast(true);
        board_clock_reset(1.0);
        video_record_set_record_mode(1);
        // The baselines come after the resets, so whatever those leave open counts as already
        // there and not as left behind by the test.
        m_Threads = count_threads();
        m_Fds = count_fds();
        m_Ions = ion_live_buffers();
    }
    void TearDown() override {
        camhal_host_reset();
        video_record_set_record_mode(1);
    }
    // Opens the camera granting fmt and builds its graph; the graph's result.
    int Open(TestCamera& cam, RK_FRMAE_FORMAT fmt) {
        // The grant is set before usb_video_init because that call already depends on it: with
        // H.264 granted and record mode 0 it returns -1.
        camhal_host_set_usb_format(fmt);
        // -2 keeps a failed init apart from the -1 with which usb_video_path reports its failures
        // in the table further down.
        if (usb_video_init(cam.get(), kId, kW, kH, 30) != 0) return -2;
        return usb_video_path(cam.get());
    }
    bool Has(const char* thread) {
        std::vector<std::string> names = thread_names();
        return std::find(names.begin(), names.end(), thread) != names.end();
    }
    // Threads are waited for, as they may still be ending; descriptors and buffers are then
    // compared once. IonCameraBuffer objects have to be at zero, while ION buffers only return to
    // the count of SetUp.
    void ExpectNothingLeft() {
        EXPECT_TRUE(wait_until([&] { return count_threads() == m_Threads; })) << count_threads() << " threads";
        EXPECT_EQ(count_fds(), m_Fds);
        EXPECT_EQ(IonCameraBuffer::liveCount(), 0);
        EXPECT_EQ(ion_live_buffers(), m_Ions);
    }

    TestRoot m_Root;
    int m_Threads = 0, m_Fds = 0, m_Ions = 0;
};

bool processed(const std::shared_ptr<StreamPUBase>& pu) {
    return wait_until([&] { return pu->framesProcessed() > 0; });
}
}  // namespace

TEST_F(UsbVideo, YuyvCameraHangsTheConverterAndItsSinks) {
    for (int mode : {1, 0}) {
        video_record_set_record_mode(mode);
        TestCamera cam(VIDEO_TYPE_USB, kId);
        camhal_host_take_calls();
        testing::internal::CaptureStdout();
        ASSERT_EQ(Open(cam, HAL_FRMAE_FMT_YUYV), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("video7 path YUYV w: 160 h: 120\n"), std::string::npos);
        std::vector<std::string> calls = camhal_host_take_calls();
        EXPECT_NE(std::find(calls.begin(), calls.end(), "usb tryFormat 160x120 fmt 9 fps 30"), calls.end());
        EXPECT_EQ(cam->usb_type, USB_TYPE_YUYV);
        EXPECT_EQ(cam->frmFmt.colorSpace, mode ? HAL_COLORSPACE_SMPTE170M : HAL_COLORSPACE_JPEG);
        // Stays usable after usb_video_deinit, which resets members of the record but leaves the
        // record with the camera; the checks at the end of the loop read it again.
        hal& h = *cam->hal;
        ASSERT_TRUE(h.yuyv_nv12 && h.nv12_disp && h.nv12_mjpg && h.nv12_ts && h.bufAlloc);
        EXPECT_EQ(bool(h.nv12_enc), mode == 1) << "an encode unit in record mode only";
        EXPECT_FALSE(h.mjpg_nv12 || h.h264_enc);
        EXPECT_EQ(IonCameraBuffer::liveCount(), 4 + 4) << "the path's 4 and the converter's 4";
        ASSERT_EQ(usb_video_start(cam.get()), 0);
        // The casts give the list one element type, without which the loop could not deduce it.
        // nv12_enc is checked apart because it is empty in mode 0.
        for (auto pu : {std::static_pointer_cast<StreamPUBase>(h.yuyv_nv12),
                        std::static_pointer_cast<StreamPUBase>(h.nv12_disp),
                        std::static_pointer_cast<StreamPUBase>(h.nv12_mjpg),
                        std::static_pointer_cast<StreamPUBase>(h.nv12_ts)})
            EXPECT_TRUE(processed(pu)) << pu->name();
        if (mode) {
            EXPECT_TRUE(processed(h.nv12_enc));
        }
        for (const char* t : {"NV12_Display7", "NV12_MJPG7", "NV12_TS7", "YUYV_NV12"}) EXPECT_TRUE(Has(t)) << t;
        EXPECT_EQ(Has("NV12_Encode7"), mode == 1);
        usb_video_deinit(cam.get());
        EXPECT_FALSE(h.nv12_ts) << "the phone-preview unit is released";
        EXPECT_TRUE(h.nv12_disp) << "the others stay with the hal record";
        calls = camhal_host_take_calls();
        EXPECT_EQ(calls.back(), "usb deInitHw");
    }
    ExpectNothingLeft();
}

TEST_F(UsbVideo, MjpegCameraDecodesInto422BuffersForDisplayAndPreview) {
    {
        TestCamera cam(VIDEO_TYPE_USB, kId);
        size_t before = ion_live_bytes();
        testing::internal::CaptureStdout();
        ASSERT_EQ(Open(cam, HAL_FRMAE_FMT_MJPEG), 0);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("video7 path MJPEG w: 160 h: 120\n"), std::string::npos);
        hal& h = *cam->hal;
        EXPECT_EQ(cam->usb_type, USB_TYPE_MJPEG);
        ASSERT_TRUE(h.mjpg_nv12 && h.nv12_disp && h.nv12_ts);
        EXPECT_FALSE(h.nv12_enc || h.nv12_mjpg || h.yuyv_nv12 || h.h264_enc);
        // The path's 4 and the decoder's 3, each of 4:2:2 size at 16-aligned strides.
        EXPECT_EQ(IonCameraBuffer::liveCount(), 7);
        // The width of 160 is already a multiple of 16, while 120 rows round up to 128. At two
        // bytes a pixel a buffer has 160 * 128 * 2 = 40960 bytes, and seven have 286720.
        EXPECT_EQ(ion_live_bytes() - before, size_t(7) * 160 * 128 * 2);
        // The camera's decoder, as its thread makes it before the path starts.
        vpu_decode dec{};
        ASSERT_EQ(vpu_decode_jpeg_init(&dec, int(kW), int(kH)), 0);
        cam->jpeg_dec.decode = &dec;
        ASSERT_EQ(usb_video_start(cam.get()), 0);
        EXPECT_TRUE(processed(h.nv12_disp));
        EXPECT_TRUE(processed(h.nv12_ts));
        EXPECT_TRUE(Has("MJPG_NV127"));
        // The order matters: the path is taken down first, so that no unit still decodes, then the
        // camera forgets the decoder, and only then is it finished. dec is a local declared after
        // cam and goes out of scope before it, so the pointer must not stay set.
        usb_video_deinit(cam.get());
        cam->jpeg_dec.decode = nullptr;
        vpu_decode_jpeg_done(&dec);
    }
    ExpectNothingLeft();
}

TEST_F(UsbVideo, H264CameraOpensOnlyInRecordModeAndFeedsItsEncoderAlone) {
    {
        video_record_set_record_mode(0);
        TestCamera cam(VIDEO_TYPE_USB, kId);
        camhal_host_set_usb_format(HAL_FRMAE_FMT_H264);
        testing::internal::CaptureStdout();
        // Called directly and not through Open, which would turn the -1 expected here into -2.
        EXPECT_EQ(usb_video_init(cam.get(), kId, kW, kH, 30), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        usb_video_deinit(cam.get());
    }
    {
        video_record_set_record_mode(1);
        TestCamera cam(VIDEO_TYPE_USB, kId);
        testing::internal::CaptureStdout();
        ASSERT_EQ(Open(cam, HAL_FRMAE_FMT_H264), 0);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("video7 path H264 w: 160 h: 120\n"), std::string::npos);
        hal& h = *cam->hal;
        ASSERT_TRUE(h.h264_enc);
        EXPECT_FALSE(h.bufAlloc) << "no converter, no allocator";
        EXPECT_FALSE(h.nv12_disp || h.nv12_ts || h.mjpg_nv12 || h.yuyv_nv12);
        ASSERT_EQ(usb_video_start(cam.get()), 0);
        EXPECT_TRUE(processed(h.h264_enc));
        EXPECT_TRUE(Has("H264_Encode7"));
        usb_video_deinit(cam.get());
    }
    ExpectNothingLeft();
}

TEST_F(UsbVideo, FailuresSayWhereAndLeaveWhatWasMadeForTheTearDown) {
    struct Case {
        const char* what;
        // CAMHAL_FAULTS stands for no injected fault; the loop then leaves camhal_host_fail_next
        // out.
        camhal_fault fault;
        // 4 for the converter's buffers lets the path's four allocations through, so the fifth,
        // the converter's first, is the one that fails.
        int skip;        // calls of the kind that still succeed
        int usb_type;    // forced before the graph is built, -1 to keep
        // A step that is not run because an earlier one failed counts as 0, which is why a row
        // with want_init -1 has zeros behind it.
        int want_init, want_path, want_start;
        const char* line;
    };
    const Case cases[] = {
        {"device", CAMHAL_FAIL_INIT, 0, -1, -1, 0, 0, "video7 init fail!\n"},
        {"format trial", CAMHAL_FAIL_TRY_FORMAT, 0, -1, -1, 0, 0, "video try format failed!"},
        {"path preparation", CAMHAL_FAIL_PREPARE, 0, -1, 0, -1, 0, "mp prepare faild!\n"},
        {"converter's buffers", CAMHAL_FAIL_ALLOC, 4, -1, 0, -1, 0, "PU start failed!\n"},
        {"unknown stream kind", CAMHAL_FAULTS, 0, 5, 0, -1, 0, "video7 path NULL\n"},
        {"path start", CAMHAL_FAIL_START, 0, -1, 0, 0, -1, "mpath start failed!\n"},
    };
    for (const Case& c : cases) {
        TestCamera cam(VIDEO_TYPE_USB, kId);
        camhal_host_set_usb_format(HAL_FRMAE_FMT_YUYV);
        if (c.fault != CAMHAL_FAULTS) camhal_host_fail_next(c.fault, 1, c.skip);
        testing::internal::CaptureStdout();
        int init = usb_video_init(cam.get(), kId, kW, kH, 30);
        // Has to come between the two calls: usb_video_init sets the kind from the granted format,
        // and usb_video_path builds the graph by it.
        if (c.usb_type >= 0) cam->usb_type = c.usb_type;
        int path = init == 0 ? usb_video_path(cam.get()) : 0;
        int start = init == 0 && path == 0 ? usb_video_start(cam.get()) : 0;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(init, c.want_init) << c.what;
        EXPECT_EQ(path, c.want_path) << c.what;
        EXPECT_EQ(start, c.want_start) << c.what;
        EXPECT_NE(out.find(c.line), std::string::npos) << c.what << ": " << out;
        hal& h = *cam->hal;
        if (c.fault == CAMHAL_FAIL_ALLOC) {
            EXPECT_TRUE(h.yuyv_nv12) << "attached and kept";
            EXPECT_FALSE(h.nv12_disp) << "nothing after the failed attachment";
        }
        if (c.usb_type >= 0) {
            EXPECT_TRUE(h.mpath && h.bufAlloc) << "taken before the kind was looked at";
            EXPECT_EQ(out.find("path YUYV"), std::string::npos);
        }
        // Drops the calls made while opening, so that the last call checked below belongs to the
        // tear-down.
        camhal_host_take_calls();
        usb_video_deinit(cam.get());
        if (c.want_init == 0) {
            std::vector<std::string> calls = camhal_host_take_calls();
            EXPECT_EQ(calls.back(), "usb deInitHw") << c.what;
        }
    }
    ExpectNothingLeft();
}

TEST_F(UsbVideo, RepeatedOpeningAndClosingLeavesNothingBehind) {
    TestCamera cam(VIDEO_TYPE_USB, kId);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(Open(cam, HAL_FRMAE_FMT_YUYV), 0) << "cycle " << i;
        ASSERT_EQ(usb_video_start(cam.get()), 0) << "cycle " << i;
        ASSERT_TRUE(processed(cam->hal->nv12_disp)) << "cycle " << i;
        usb_video_deinit(cam.get());
        // usb_video_deinit leaves units such as nv12_disp in the hal record. The camera lives
        // through all the cycles, so without this call the last cycle's units would still be held
        // when ExpectNothingLeft counts.
        cam.renew_hal();
    }
    ExpectNothingLeft();
}
