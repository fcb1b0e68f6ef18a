// Picture settings as the HAL gets them, preview switching, the queries about the open
// cameras and the user's noise file.

#include "camera_list_fixture.h"

#include "camera/camera_settings.h"
#include "camera/uvc.h"
#include "camhal/CamUSBDevHwItf.h"

using namespace camera_list_fixture;
using unit_fixture::stdout_of;

namespace {

// Calls the camera settings API against the host HAL and checks what comes out: the calls the HAL
// logs, the rows a query fills, the positions left on the cameras or the text printed. Tests that
// need working cameras open both through the fixture. Tests that need chosen types or positions
// build TestCamera objects and link them into video_list by hand under CameraListWriteLock. Those
// cameras are locals, so such a test must empty the list again before it returns.
class CameraSettings : public CameraListTest {
protected:
    // The HAL calls a setting made, from both cameras.
    static std::vector<std::string> calls_of(const std::function<void()>& set) {
        // Empties the log first, so calls left from opening the cameras or from the row before do
        // not end up in this result.
        camhal_host_take_calls();
        set();
        return camhal_host_take_calls();
    }
};

TEST_F(CameraSettings, ValuesReachTheHalThroughTheirMaps) {
    open_cameras(2);
    using Calls = std::vector<std::string>;
    struct Case {
        const char* what;
        std::function<void()> set;
        // Compared whole and in order: an extra call, a missing camera or the rear camera served
        // before the front one fails the row. An empty list means the HAL was not touched.
        Calls want;
    };
    // The picture values fit a linear map of 0..255 to -100..100, or to -90..90 for hue, rounded
    // to the nearest integer: 141 * 200 / 255 - 100 is 10.59 and arrives as 11, 127 gives -0.39
    // and arrives as 0. The HAL log prints a frame rate as its interval, so 60/2 reads 2/60, and a
    // rate goes to the front camera alone.
    const Case cases[] = {
        {"brightness 0", [] { video_record_set_brightness(0); }, {"isp setBrightness -100", "cif setBrightness -100"}},
        {"brightness 141", [] { video_record_set_brightness(141); }, {"isp setBrightness 11", "cif setBrightness 11"}},
        {"brightness 255", [] { video_record_set_brightness(255); }, {"isp setBrightness 100", "cif setBrightness 100"}},
        {"brightness 127", [] { video_record_set_brightness(127); }, {"isp setBrightness 0", "cif setBrightness 0"}},
        {"contrast 0", [] { video_record_set_contrast(0); }, {"isp setContrast -100", "cif setContrast -100"}},
        {"saturation 200", [] { video_record_set_saturation(200); }, {"isp setSaturation 57", "cif setSaturation 57"}},
        {"hue 255", [] { video_record_set_hue(255); }, {"isp setHue 90", "cif setHue 90"}},
        {"hue 0", [] { video_record_set_hue(0); }, {"isp setHue -90", "cif setHue -90"}},
        {"white balance 0", [] { video_record_set_white_balance(0); }, {"isp setWhiteBalance 4", "cif setWhiteBalance 4"}},
        {"white balance 1", [] { video_record_set_white_balance(1); }, {"isp setWhiteBalance 2", "cif setWhiteBalance 2"}},
        {"white balance 2", [] { video_record_set_white_balance(2); }, {"isp setWhiteBalance 1", "cif setWhiteBalance 1"}},
        {"white balance 3", [] { video_record_set_white_balance(3); }, {"isp setWhiteBalance 3", "cif setWhiteBalance 3"}},
        {"white balance 4", [] { video_record_set_white_balance(4); }, {"isp setWhiteBalance 0", "cif setWhiteBalance 0"}},
        {"white balance 5 is refused", [] { video_record_set_white_balance(5); }, {}},
        {"exposure 0", [] { video_record_set_exposure_compensation(0); }, {"isp setAeBias -200", "cif setAeBias -200"}},
        {"60 fps is 60/2", [] { video_record_set_fps(60); }, {"isp setFps 2/60"}},
        {"25 fps is 25/1", [] { video_record_set_fps(25); }, {"isp setFps 1/25"}},
        {"29 fps is 59/2", [] { video_record_set_fps(29); }, {"isp setFps 2/59"}},
        {"power line 0 touches no camera", [] { EXPECT_EQ(video_record_set_power_line_frequency(0), -1); }, {}},
        {"power line 2", [] { video_record_set_power_line_frequency(2); }, {"isp setAntiBandMode 2", "cif setAntiBandMode 2"}},
        {"focus 7 does nothing", [] { EXPECT_EQ(video_record_set_focus_mode(7), 0); }, {}},
        {"focus 3", [] { video_record_set_focus_mode(3); }, {"isp setFocusMode 3"}},
        {"sharpness 2", [] { video_record_set_sharpness(2); }, {"isp setFilterLevel 1 1 2"}},
        {"manual exposure", [] { video_record_set_exposure_mode(1, 2.5); },
         {"isp setAeMode 1", "isp setManualGain 2.50", "cif setAeMode 1", "cif setManualGain 2.50"}},
        {"night brightness", [] { video_record_set_night_brightness(3); },
         {"isp setNightBrightnessGain 12.00", "isp setNightBrightnessLevel 0.30"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(calls_of(c.set), c.want);
    }
    // Sets the refused value a second time to catch its message, as calls_of returns only the HAL
    // calls.
    EXPECT_NE(stdout_of([] { video_record_set_power_line_frequency(0); })
                  .find("video_record_set_power_line_frequency parameter wrong\n"),
              std::string::npos);
}

// A switch passes positions along the list: each displayed camera takes the one of the next
// displayed camera, and the last takes the first one's. With 4, 2, 3 this gives 2, 3, 4. The later
// steps build on the positions the earlier ones left.
TEST_F(CameraSettings, SwitchingMovesThePositionsAndHidingDoesNotBlank) {
    // Three displayed cameras A, B, C at a, b, c.
    TestCamera a(VIDEO_TYPE_ISP, 0), b(VIDEO_TYPE_CIF, 1), c(VIDEO_TYPE_USB, 2);
    a->disp_position = 4;
    b->disp_position = 2;
    c->disp_position = 3;
    Video* cams[] = {a.get(), b.get(), c.get()};
    {
        // The links and the head are set under one write lock, so a reader of the list cannot meet
        // a half-linked camera.
        CameraListWriteLock lock;
        for (int i = 0; i < 3; ++i) {
            cams[i]->pre = i ? cams[i - 1] : nullptr;
            cams[i]->next = i < 2 ? cams[i + 1] : nullptr;
        }
        video_list = a.get();
    }
    video_record_display_switch();
    EXPECT_EQ(a->disp_position, 2);
    EXPECT_EQ(b->disp_position, 3);
    EXPECT_EQ(c->disp_position, 4);
    // Two cameras swap; one without a position is left out.
    c->disp_position = -1;
    // With c out of the round, a and b are left holding 2 and 3 and trade them; c must keep its
    // -1.
    video_record_display_switch();
    EXPECT_EQ(a->disp_position, 3);
    EXPECT_EQ(b->disp_position, 2);
    EXPECT_EQ(c->disp_position, -1);
    // The front camera takes position 0 from whoever holds it.
    b->disp_position = 0;
    // The previous holder is not left without a place: b gives up 0 and gets the 3 that a had.
    video_record_display_switch_to_front(VIDEO_TYPE_ISP);
    EXPECT_EQ(a->disp_position, 0);
    EXPECT_EQ(b->disp_position, 3);
    // Hiding disables the position without blanking the layer; showing enables it again.
    ASSERT_EQ(vexmora_display_set_position(3, 1), 0);
    const unsigned blanks = display_blanks();
    // The call names a camera type, not a position: b is the CIF camera and stands at 3 by now, so
    // the flag of position 3 is the one to change.
    vexmora_video_record_display_show(VIDEO_TYPE_CIF, 0);
    EXPECT_EQ(vexmora_display_get_position(3), 0);
    EXPECT_EQ(display_blanks(), blanks);
    vexmora_video_record_display_show(VIDEO_TYPE_CIF, 1);
    EXPECT_EQ(vexmora_display_get_position(3), 1);
    {
        // The three cameras are destroyed when the test returns, so the list must let go of them
        // here.
        CameraListWriteLock lock;
        video_list = nullptr;
    }
}

TEST_F(CameraSettings, QueriesTellTheOpenCamerasAndNeverWritePastTheRows) {
    // Set before the cameras open, because the rear camera negotiates its format while it is being
    // initialised.
    camhal_host_set_cif_format(1280, 720, 25);
    open_cameras(2);
    video_param rows[3];
    // Fills the rows with a pattern, so a row that was zeroed can be told from one that was never
    // written: an untouched width reads 0x5a5a.
    memset(rows, 0x5a, sizeof rows);
    EXPECT_EQ(video_record_get_front_resolution(rows, 3), 0);
    EXPECT_EQ(rows[0].width, 2560);
    EXPECT_EQ(rows[0].height, 1440);
    EXPECT_EQ(rows[0].fps, 30);
    EXPECT_EQ(rows[1].width, 1920);
    EXPECT_EQ(rows[1].height, 1080);
    EXPECT_EQ(rows[1].fps, 30);
    // The front camera offers two sizes, and the spare third row is zeroed rather than left with
    // the pattern.
    EXPECT_EQ(rows[2].width, 0);
    EXPECT_EQ(video_record_get_cif_resolution(rows, 2), 0);
    EXPECT_EQ(rows[0].width, 1280);
    EXPECT_EQ(rows[0].height, 720);
    EXPECT_EQ(rows[0].fps, 25);
    EXPECT_EQ(rows[1].width, 0);
    memset(rows, 0x5a, sizeof rows);
    // Neither open camera answers this query, yet it succeeds and clears both rows it was given.
    EXPECT_EQ(video_record_get_back_resolution(rows, 2), 0);
    EXPECT_EQ(rows[0].width, 0);
    EXPECT_EQ(rows[1].fps, 0);
    EXPECT_EQ(rows[2].width, 0x5a5a) << "rows past the count stay";
    // One row asked for: one row written.
    memset(rows, 0x5a, sizeof rows);
    EXPECT_EQ(video_record_get_front_resolution(rows, 1), 0);
    EXPECT_EQ(rows[0].width, 2560);
    // With room for one row there is no zeroed row after the last size, so a caller cannot count
    // on finding one.
    EXPECT_EQ(rows[1].width, 0x5a5a);

    EXPECT_EQ(video_get_channels(), 2);
    EXPECT_EQ(video_record_get_cif_device_id(), 1);
    int id = -1;
    EXPECT_EQ(video_record_get_deviceid_by_type(&id, VIDEO_TYPE_CIF, 0), 1);
    EXPECT_EQ(id, 1);
    // The last argument counts cameras of the same type from 0, so 1 asks for a second rear
    // camera, which is not there.
    EXPECT_EQ(video_record_get_deviceid_by_type(&id, VIDEO_TYPE_CIF, 1), -1);
    EXPECT_EQ(video_is_exist(VIDEO_TYPE_ISP), 1);
    EXPECT_EQ(video_is_exist(VIDEO_TYPE_USB), 0);
    close_cameras();
    EXPECT_EQ(video_get_channels(), 0);
    EXPECT_EQ(video_record_get_cif_device_id(), -1);
}

TEST_F(CameraSettings, TheNoiseFileIsReadAsADecimalOrNotAtAll) {
    struct Case {
        const char* content;   // null: no file
        // The level expected after the row, not just from it: user_noise keeps its value when a
        // file is refused, so the rows depend on their order. The 42 of the first row lasts until
        // 99999999 replaces it.
        unsigned want;
        const char* says;
    };
    // Accepted is a run of digits up to the line end, LF or CRLF. A sign, a leading blank, a
    // trailing letter or an empty file is refused as a whole, so 8x does not become 8. Of a longer
    // number the first nine digits count: 123456789012 gives 123456789.
    const Case cases[] = {
        {"42\n", 42, "user_noise = 42\n"},
        {nullptr, 42, "/mnt/sdcard/dsp_cfg_noise not exist!"},
        {"abc\n", 42, "no noise level"},
        {"-5\n", 42, "no noise level"},
        {"", 42, "no noise level"},
        {" 7\n", 42, "no noise level"},
        {"99999999\r\n", 99999999, "user_noise = 99999999\n"},
        {"123456789012\n", 123456789, "user_noise = 123456789\n"},
        {"8x\n", 123456789, "no noise level"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(none)");
        if (c.content)
            s_Root->write("/mnt/sdcard/dsp_cfg_noise", c.content);
        else
            unlink(s_Root->path("/mnt/sdcard/dsp_cfg_noise").c_str());
        std::string out = stdout_of([] { video_record_get_user_noise(); });
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(user_noise.load(), c.want);
    }
}

std::atomic<int> g_XuRequests{0};
int xu_fake(unsigned long request, void*) {
    // Counts only control queries; any other ioctl also succeeds but leaves the count alone.
    if (request == UVCIOC_CTRL_QUERY) ++g_XuRequests;
    return 0;
}

TEST_F(CameraSettings, ExtensionUnitControlsReachOnlyUsbMjpegCameras) {
    TestCamera mjpeg(VIDEO_TYPE_USB, 4), yuyv(VIDEO_TYPE_USB, 5), front_cam(VIDEO_TYPE_ISP, 0);
    mjpeg->usb_type = USB_TYPE_MJPEG;
    yuyv->usb_type = USB_TYPE_YUYV;
    for (TestCamera* c : {&mjpeg, &yuyv}) (*c)->hal->dev = std::make_shared<CamUSBDevHwItf>(nullptr);
    front_cam->hal->dev = getCamHwItf(&g_test_cam_infos.isp_dev);
    {
        CameraListWriteLock lock;
        // The front camera heads the list, so a control has to pass over a camera that is not USB
        // before it gets to the MJPEG one.
        front_cam->next = mjpeg.get();
        mjpeg->pre = front_cam.get();
        mjpeg->next = yuyv.get();
        yuyv->pre = mjpeg.get();
        video_list = front_cam.get();
    }
    camhal_host_set_ioctl_handler(xu_fake);
    struct Case {
        unsigned ctrl;
        bool sends;
    };
    for (const Case c : {Case{VEXMORA_UVC_FLIP, true}, Case{VEXMORA_UVC_LED, true}, Case{VEXMORA_UVC_COLOR, false},
                         Case{42, false}}) {
        SCOPED_TRACE(c.ctrl);
        g_XuRequests = 0;
        vexmora_video_uvc_control(c.ctrl, 1, nullptr);
        // Asks whether any query went out, not how many, since the count covers the whole list.
        EXPECT_EQ(g_XuRequests.load() > 0, c.sends);
    }
    camhal_host_set_ioctl_handler(nullptr);
    {
        CameraListWriteLock lock;
        video_list = nullptr;
    }
}

}  // namespace
