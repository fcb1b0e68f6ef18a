// The front camera on the image processor: its path formats, the inventory it needs, the
// sensor flip it keeps and a main path that does not prepare.

#include "camera_list_fixture.h"

#include "camera/isp_video.h"
#include "camhal/CameraBuffer.h"

using namespace camera_list_fixture;
using unit_fixture::stdout_of;

namespace {

// The image-processor camera is opened, started and closed here on a host-side camera library
// whose inventory, failures and call log the tests control. A TestCamera goes through
// isp_video_init, which settles the formats, then in some tests through isp_video_path, which
// prepares the paths, and isp_video_start, which makes frames flow. Each successful init is
// matched by isp_video_deinit. The fixture's with_mp and with_sp choose the paths, and both are
// switched on again before each test.
class IspVideo : public CameraListTest {
protected:
    void SetUp() override {
        CameraListTest::SetUp();
        with_mp = true;
        with_sp = true;
    }
};

TEST_F(IspVideo, MainPathIsCappedPerSideAtTheMaximumAndTheSelfPathIs640x360) {
    struct Case {
        unsigned w, h, fps;
        unsigned main_w, main_h;
    };
    // Width and height are capped separately, so the shape of the picture can change: 2560 x 720
    // becomes 1920 x 720, because only the width exceeds its limit.
    const Case cases[] = {
        {1920, 1080, 30, 1920, 1080},
        {2560, 1440, 30, 1920, 1080},
        {2560, 720, 25, 1920, 720},
        {640, 360, 30, 640, 360},
    };
    // The limit is a saved parameter that init reads, so it has to be set before the first camera
    // is opened.
    ASSERT_EQ(parameter_save_isp_max_resolution(1920, 1080), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        TestCamera cam(0, 0);
        ASSERT_EQ(isp_video_init(cam.get(), 0, c.w, c.h, c.fps), 0);
        EXPECT_EQ(cam->type, VIDEO_TYPE_ISP);
        EXPECT_EQ(cam->frmFmt.frmSize.width, c.main_w);
        EXPECT_EQ(cam->frmFmt.frmSize.height, c.main_h);
        EXPECT_EQ(cam->frmFmt.fps, c.fps);
        EXPECT_EQ(cam->frmFmt.frmFmt, HAL_FRMAE_FMT_NV12);
        EXPECT_EQ(cam->width, static_cast<int>(c.main_w));
        EXPECT_EQ(cam->spfrmFmt.frmSize.width, 640u);
        EXPECT_EQ(cam->spfrmFmt.frmSize.height, 360u);
        EXPECT_EQ(cam->spfrmFmt.fps, c.fps);
        isp_video_deinit(cam.get());
    }
    // The self path alone carries the main path's format.
    with_mp = false;
    TestCamera cam(0, 0);
    ASSERT_EQ(isp_video_init(cam.get(), 0, 1280, 720, 30), 0);
    EXPECT_EQ(cam->spfrmFmt.frmSize.width, 1280u);
    EXPECT_EQ(cam->spfrmFmt.frmSize.height, 720u);
    isp_video_deinit(cam.get());
}

TEST_F(IspVideo, TheDefaultsOpenBothPathsAtThirty) {
    TestCamera cam(0, 0);
    video_param* reso = parameter_get_video_frontcamera_reso();
    ASSERT_EQ(isp_video_init(cam.get(), 0, reso->width, reso->height, reso->fps), 0);
    // The ASSERT inside the lambda leaves only the lambda; the test itself goes on, and the checks
    // below then report the captured text.
    std::string out = stdout_of([&] { ASSERT_EQ(isp_video_path(cam.get()), 0); });
    EXPECT_NE(out.find("mp: width = 1920,height = 1080\n"), std::string::npos) << out;
    EXPECT_NE(out.find("sp: width =  640,height =  360\n"), std::string::npos) << out;
    EXPECT_EQ(IonCameraBuffer::liveCount(), 10) << "5 buffers on each path";
    ASSERT_EQ(isp_video_start(cam.get()), 0);
    EXPECT_EQ(cam->fps_d, 30);
    EXPECT_EQ(cam->fps_n, 1);
    // Frames are delivered asynchronously after the start, so the count is polled instead of read
    // once.
    EXPECT_TRUE(wait_until([&] { return cam->hal->spath->framesDelivered() > 0; }));
    isp_video_deinit(cam.get());
}

TEST_F(IspVideo, WithoutAnImageProcessorCameraTheOpeningFailsSilently) {
    camhal_host_set_inventory(false, true);
    video_record_init_lock();
    TestCamera cam(0, 0);
    std::string out = stdout_of([&] { EXPECT_EQ(isp_video_init(cam.get(), 0, 640, 360, 30), -1); });
    EXPECT_EQ(out, "");
    EXPECT_TRUE(cam->hal->dev) << "the device object stays for the caller to release";
}

TEST_F(IspVideo, TheSensorKeepsTheFlipItHadWhenTheProcessFirstOpenedIt) {
    auto opened_flip = [&]() {
        TestCamera cam(0, 0);
        // Calls logged earlier are thrown away, so the loop below sees those of this opening
        // alone.
        camhal_host_take_calls();
        EXPECT_EQ(isp_video_init(cam.get(), 0, 640, 360, 30), 0);
        // Lines that do not match leave flip as it is: -1 means that no setFlip was logged, and
        // with several the last one counts.
        int flip = -1;
        for (const std::string& call : camhal_host_take_calls()) sscanf(call.c_str(), "isp setFlip %d", &flip);
        isp_video_deinit(cam.get());
        return flip;
    };
    const int first = opened_flip();
    ASSERT_GE(first, 0);
    // The sensor now reports the opposite value. If first was 0, an opening that read the sensor
    // again would set 1 and fail the comparison.
    camhal_host_set_sensor_flip(first ? 0 : 1);
    EXPECT_EQ(opened_flip(), first);
}

TEST_F(IspVideo, AMainPathThatDoesNotPrepareLeavesTheSelfPathAlone) {
    TestCamera cam(0, 0);
    ASSERT_EQ(isp_video_init(cam.get(), 0, 640, 360, 30), 0);
    // Armed after init, the single failure falls on the first prepare inside isp_video_path, which
    // is the main path's.
    camhal_host_fail_next(CAMHAL_FAIL_PREPARE, 1);
    std::string out = stdout_of([&] { EXPECT_EQ(isp_video_path(cam.get()), -1); });
    EXPECT_NE(out.find("mp prepare faild!"), std::string::npos);
    EXPECT_EQ(out.find("sp: width"), std::string::npos);
    EXPECT_FALSE(cam->hal->spath);
    isp_video_deinit(cam.get());
}

}  // namespace
