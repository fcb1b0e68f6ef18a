// The camera list's recording mode, frame-rate and format negotiation, and the small
// recording-control pieces the camera sources and the photo path use.
#include "camera/video_record.h"

#include "camhal/CamUSBDevHwItf.h"
#include "camhal/camhal_host.h"
#include "framework/parameter/parameter.h"
#include "fb/rkfb.h"

#include "camera_fixture.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

namespace {
// Members are built before SetUp runs, so the camera already exists when its device is attached.
// The recording mode is set without naming a camera and outlives a test, which is why TearDown
// puts it back to 1.
class CameraFormat : public ::testing::Test {
protected:
    void SetUp() override {
        // The stored picture settings' defaults, which a camera's opening applies.
        parameter_recover();
        camhal_host_reset();
        m_Cam->hal->dev = std::make_shared<CamUSBDevHwItf>(nullptr);
        // Taking the calls also empties the log. Whatever the set-up recorded is dropped here, so
        // a test can count its own calls from zero.
        camhal_host_take_calls();
    }
    void TearDown() override {
        camhal_host_reset();
        video_record_set_record_mode(1);
    }
    TestRoot m_Root;
    TestCamera m_Cam{VIDEO_TYPE_USB, 3, 640, 480};
};
}  // namespace

// Mode 2 shows that the mode is kept as a flag: it reads back as 1, prints the same line as mode 1
// and gives the same colour space and range.
TEST_F(CameraFormat, RecordModeChoosesColourSpaceAndYuvRange) {
    struct Case { int mode; int record; HAL_COLORSPACE space; int range; const char* line; };
    const Case cases[] = {
        {0, 0, HAL_COLORSPACE_JPEG, 3, "is_record_mode = 0, color_space = 7\n"},
        {1, 1, HAL_COLORSPACE_SMPTE170M, 0, "is_record_mode = 1, color_space = 1\n"},
        {2, 1, HAL_COLORSPACE_SMPTE170M, 0, "is_record_mode = 1, color_space = 1\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        video_record_set_record_mode(c.mode);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_EQ(video_record_get_record_mode(), c.record);
        EXPECT_EQ(color_space.load(), c.space);
        rkfb_host_state fb;
        rk_fb_host_state_get(&fb);
        EXPECT_EQ(fb.yuv_range, c.range) << "mode " << c.mode;
    }
}

// The rate is given as seconds per frame, num/den. Two requests are changed on the way: 1/29 goes
// out as 2/59, which is 59/2 = 29.50 frames a second, and 1/27 as 2/55, or 27.50. The others pass
// unreduced, so 2/60 stays 2/60.
TEST_F(CameraFormat, FrameRateIsAskedAsAFractionAndStoredWhenTaken) {
    struct Case { int num, den; const char* call; int ret; int fps_n, fps_d; const char* line; };
    // The order of rows matters: the refused 0/25 expects the 2/60 stored by the row before it.
    // The device is still asked in that row, and only the second printed line is missing.
    const Case cases[] = {
        {1, 29, "usb setFps 2/59", 0, 2, 59, "fps : 59/2\nvideo set fps is 29.50\n"},
        {1, 27, "usb setFps 2/55", 0, 2, 55, "fps : 55/2\nvideo set fps is 27.50\n"},
        {1, 30, "usb setFps 1/30", 0, 1, 30, "fps : 30/1\nvideo set fps is 30.00\n"},
        {2, 60, "usb setFps 2/60", 0, 2, 60, "fps : 60/2\nvideo set fps is 30.00\n"},
        {0, 25, "usb setFps 0/25", -1, 2, 60, "fps : 25/0\n"},   // refused: the last rate stays
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(video_set_fps(m_Cam.get(), c.num, c.den), c.ret) << c.call;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        std::vector<std::string> calls = camhal_host_take_calls();
        // Fatal, because the next line reads the first entry.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], c.call);
        EXPECT_EQ(m_Cam->fps_n, c.fps_n) << c.call;
        EXPECT_EQ(m_Cam->fps_d, c.fps_d) << c.call;
    }
}

// The request names MJPEG each time while the device grants the row's format, so the stored format
// must come from the answer. Size, colour space and rate are those of the request.
TEST_F(CameraFormat, TrialStoresTheGrantedFormatAndTheStreamKind) {
    struct Case { RK_FRMAE_FORMAT granted; int usb_type; };
    // NV12 has to follow MJPEG: it sets no kind of its own, so the value expected there is the one
    // the MJPEG row left behind.
    const Case cases[] = {
        {HAL_FRMAE_FMT_YUYV, USB_TYPE_YUYV},
        {HAL_FRMAE_FMT_H264, USB_TYPE_H264},
        {HAL_FRMAE_FMT_MJPEG, USB_TYPE_MJPEG},
        {HAL_FRMAE_FMT_NV12, USB_TYPE_MJPEG},   // another format leaves the kind
    };
    for (const Case& c : cases) {
        camhal_host_set_usb_format(c.granted);
        frm_info_s want = {{800, 600}, HAL_FRMAE_FMT_MJPEG, HAL_COLORSPACE_JPEG, 25};
        ASSERT_EQ(video_try_format(m_Cam.get(), want), 0);
        EXPECT_EQ(m_Cam->frmFmt.frmFmt, c.granted);
        EXPECT_EQ(m_Cam->frmFmt.colorSpace, HAL_COLORSPACE_JPEG);
        EXPECT_EQ(m_Cam->width, 800);
        EXPECT_EQ(m_Cam->height, 600);
        EXPECT_EQ(m_Cam->fps_d, 25);
        EXPECT_EQ(m_Cam->usb_type, c.usb_type) << c.granted;
    }
    // The refusal is armed for one trial. The camera still holds what the loop stored, 800x600 at
    // 25, and the checks below compare against that.
    camhal_host_fail_next(CAMHAL_FAIL_TRY_FORMAT, 1);
    // Size and rate both differ from the stored ones, so a value written before the device's
    // answer would show.
    frm_info_s other = {{320, 240}, HAL_FRMAE_FMT_MJPEG, HAL_COLORSPACE_JPEG, 15};
    EXPECT_EQ(video_try_format(m_Cam.get(), other), -1);
    EXPECT_EQ(m_Cam->width, 800) << "a refused trial changes nothing";
    EXPECT_EQ(m_Cam->frmFmt.fps, 25u);
    EXPECT_EQ(m_Cam->usb_type, USB_TYPE_MJPEG);
}

TEST_F(CameraFormat, PhotoEndAndFileNames) {
    m_Cam->photo.state = PHOTO_BEGIN;
    video_record_takephoto_end(m_Cam.get());
    EXPECT_EQ(m_Cam->photo.state, PHOTO_END);
    char name[128];
    video_record_getfilename(name, sizeof name, "/mnt/sdcard/Photo", 3, "0.jpg");
    std::string n = name;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(n.rfind("/mnt/sdcard/Photo/", 0), 0u) << n;
    // The ending was passed without a leading dot, so the dot in these six characters is put there
    // by the name builder. The part between directory and ending is left unchecked.
    EXPECT_EQ(n.substr(n.size() - 6), ".0.jpg") << n;
    EXPECT_EQ(video_record_h264_have_added(), 0);
    EXPECT_EQ(video_init_setting(m_Cam.get()), 0);
}
