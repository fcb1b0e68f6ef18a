// The camera list: which video nodes become cameras, what each camera gets, what its thread
// does with it, and how the list is set up and torn down.

#include "camera_list_fixture.h"

#include "camera/camera_settings.h"
#include "camhal/CamCifDevHwItf.h"
#include "media/encode_handler/encode_handler.h"
#include "media/handler/scale_encode_ts_handler.h"
#include "rga/rga.h"

#include <unistd.h>

using namespace camera_list_fixture;
using unit_fixture::has_thread;
using unit_fixture::stderr_of;
using unit_fixture::stdout_of;

namespace {

std::atomic<int> g_GadgetId{-1};
int gadget_fake(int id) {
    g_GadgetId = id;
    return 0;
}

// Called under the list's write lock.
std::atomic<int> g_ReadyCalls{0};
void ready_fake(int) { ++g_ReadyCalls; }

class CameraList : public CameraListTest {
protected:
    void SetUp() override {
        CameraListTest::SetUp();
        static const camera_link_hooks link = {nullptr, gadget_fake};
        camera_link_hooks_install(&link);
        g_GadgetId = -1;
    }
    // (id, type) of every camera in list order.
    static std::vector<std::pair<int, int>> cameras() {
        CameraListReadLock lock;
        std::vector<std::pair<int, int>> out;
        for (Video* v = video_list; v; v = v->next) out.emplace_back(v->deviceid, v->type);
        return out;
    }
};

struct Node {
    int id;
    const char* bus;
};

TEST_F(CameraList, NodesBecomeTheCamerasTheSettingsAsk) {
    struct Case {
        const char* what;
        int cam_num;
        int abmode;
        std::vector<Node> nodes;
        std::vector<std::pair<int, int>> want;
        const char* says;   // a line of the opening, or ""
        int gadget;         // the id handed to the gadget thread, -1 none
    };
    const Case cases[] = {
        {"one camera configured opens no node", 1, 2, {}, {{0, VIDEO_TYPE_ISP}}, "video0 is isp\n", -1},
        {"front and rear", 10, 2, {{0, "platform:rkisp"}, {1, "platform:rkcif"}},
         {{0, VIDEO_TYPE_ISP}, {1, VIDEO_TYPE_CIF}}, "video1 is cif\n", -1},
        {"a second isp node is not added", 10, 2, {{0, "platform:rkisp"}, {1, "platform:rkisp"}, {2, "platform:rkcif"}},
         {{0, VIDEO_TYPE_ISP}, {2, VIDEO_TYPE_CIF}}, "", -1},
        {"a gadget node starts the gadget and adds nothing", 10, 2, {{0, "gadget"}, {1, "platform:rkisp"}},
         {{1, VIDEO_TYPE_ISP}}, "", 0},
        {"another bus", 10, 2, {{0, "usb-0000:00:14.0-1"}, {1, "platform:rkisp"}}, {{1, VIDEO_TYPE_ISP}},
         "businfo error!\n", -1},
        {"front only", 10, 0, {{0, "platform:rkisp"}, {1, "platform:rkcif"}}, {{0, VIDEO_TYPE_ISP}}, "", -1},
        {"rear only", 10, 1, {{0, "platform:rkisp"}, {1, "platform:rkcif"}}, {{1, VIDEO_TYPE_CIF}}, "", -1},
        {"a camera setting outside 0 to 2", 10, 3, {{0, "platform:rkisp"}, {1, "platform:rkcif"}}, {}, "", -1},
        {"the last id is tried", 10, 2, {{29, "platform:rkcif"}}, {{29, VIDEO_TYPE_CIF}}, "video29 is cif\n", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_GadgetId = -1;
        parameter_save_cam_num(c.cam_num);
        parameter_save_abmode(c.abmode);
        std::vector<camhal_node> nodes;
        for (const Node& n : c.nodes) nodes.push_back({n.id, n.bus, "camera"});
        ASSERT_EQ(camhal_host_set_nodes(nodes.data(), static_cast<int>(nodes.size())), 0);
        std::string out = stdout_of([&] { open_cameras(static_cast<int>(c.want.size())); });
        EXPECT_EQ(cameras(), c.want);
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(g_GadgetId.load(), c.gadget);
        EXPECT_EQ(video_record_get_state(), 1);
        close_cameras();
        EXPECT_EQ(video_record_get_state(), 0);
    }
}

TEST_F(CameraList, WithoutAnyNodeEveryIdIsTriedAndTheEmptyListIsSetUp) {
    ASSERT_EQ(camhal_host_set_nodes(nullptr, 0), 0);
    video_record_init(&front, &front, &cif);
    EXPECT_EQ(video_record_get_list_num(), 0);
    EXPECT_EQ(video_record_get_state(), 1);
    EXPECT_EQ(vexmora_check_videos_ready(), 1);
    // Set up: the teardown does not say it was torn down already.
    EXPECT_EQ(stdout_of([] { video_record_deinit(0); }).find("video record have been deinit!"), std::string::npos);
    EXPECT_EQ(video_record_get_state(), 0);
    EXPECT_NE(stdout_of([] { video_record_deinit(0); }).find("video record have been deinit!\n"), std::string::npos);
    EXPECT_EQ(video_record_get_state(), 0);
}

TEST_F(CameraList, RefusedIdsAndProbedNodesNeverLeaveADescriptor) {
    // An id the list cannot have is refused as such.
    EXPECT_NE(stdout_of([&] { EXPECT_EQ(video_record_addvideo(30, &front, &front, &cif, 0, 0), -1); })
                  .find("video30 exit!\n"),
              std::string::npos);
    // A node that is there but answers no capability query is closed again.
    ASSERT_EQ(camhal_host_set_nodes(nullptr, 0), 0);
    s_Root->write("/dev/video5", "");
    const int fds = count_fds();
    EXPECT_EQ(video_record_addvideo(5, &front, &front, &cif, 0, 0), -1);
    EXPECT_EQ(count_fds(), fds);
    // Descriptor 0 is a node like any other: the probe gets it once standard input is gone.
    const camhal_node rear[] = {{1, "platform:rkcif", "rkcif"}};
    ASSERT_EQ(camhal_host_set_nodes(rear, 1), 0);
    close(0);
    video_record_init(&front, &front, &cif);
    EXPECT_EQ(video_record_get_list_num(), 1);
}

TEST_F(CameraList, EveryCameraGetsItsEncodersRecorderPositionAndThread) {
    video_record_setaudio(0);
    open_cameras(2);
    for (int type : {VIDEO_TYPE_ISP, VIDEO_TYPE_CIF}) {
        SCOPED_TRACE(type);
        Video* v = camera(type);
        ASSERT_NE(v, nullptr);
        ASSERT_NE(v->ts_handler, nullptr);
        EXPECT_EQ(v->ts_handler->ScaledWidth(), 800);
        EXPECT_EQ(v->ts_handler->ScaledHeight(), 450);
        ASSERT_NE(v->ts_handler->GetVideoEncoder(), nullptr);
        EXPECT_EQ(v->ts_handler->GetVideoEncoder()->GetVideoConfig().frame_rate, 30);
        EXPECT_EQ(v->ts_handler->GetVideoEncoder()->GetVideoConfig().bit_rate, 1000000);
        PreviewFake* p = preview(type);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(v->prv_handler, p);
        EXPECT_EQ(p->init_width, v->output_width);
        EXPECT_EQ(p->init_height, v->output_height);
        ASSERT_NE(v->encode_handler, nullptr);
        EXPECT_TRUE(v->encode_handler->get_audio_mute());
        EXPECT_GE(v->disp_position, 0);
        EXPECT_TRUE(has_thread("video_record" + std::to_string(v->deviceid)));
    }
    size_t stack = 0;
    pthread_attr_getstacksize(&global_attr, &stack);
    EXPECT_EQ(stack, 0x40000u);
    close_cameras();
    // Muted exactly when the audio setting is 0.
    video_record_setaudio(2);
    open_cameras(2);
    EXPECT_FALSE(camera(VIDEO_TYPE_ISP)->encode_handler->get_audio_mute());
}

TEST_F(CameraList, ACameraWithoutPositionOrLiveEncoderIsHandledAsItSays) {
    static display_window one[] = {{0, 0, 480, 320}};
    static bool taken[] = {false};
    set_display_window(one, 1, taken);
    std::string out = stdout_of([&] { open_cameras(2); });
    EXPECT_NE(out.find("video1 will not display.\n"), std::string::npos) << out;
    EXPECT_EQ(camera(VIDEO_TYPE_CIF)->disp_position, -1);
    close_cameras();
    // The front camera's live encoder cannot start: the camera is dropped, the rear stays.
    set_display_cvr_window();
    rk_rga_host_fail_open(1);
    std::string err = stderr_of([&] { open_cameras(1); });
    EXPECT_NE(err.find("create ts handler failed\n"), std::string::npos);
    EXPECT_EQ(camera(VIDEO_TYPE_ISP), nullptr);
    EXPECT_NE(camera(VIDEO_TYPE_CIF), nullptr);
}

TEST_F(CameraList, PhotoModeOpensTheFrontCameraAtThirtyAtMost) {
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        video_record_set_record_mode(mode);
        front = request(640, 360, 60);
        open_cameras(2);
        // The main path's rate (the sensor's is set again from the front setting at start).
        EXPECT_EQ(camera(VIDEO_TYPE_ISP)->frmFmt.fps, mode ? 60u : 30u);
        EXPECT_EQ(camera(VIDEO_TYPE_ISP)->encode_handler != nullptr, mode == 1);
        close_cameras();
    }
    video_record_set_record_mode(1);
}

TEST_F(CameraList, TheThreadStartsTheCameraTellsItIsReadyAndGivesTheFrontThePreview) {
    // The rear camera is found first and claims position 0.
    const camhal_node swapped[] = {{0, "platform:rkcif", "rkcif"}, {1, "platform:rkisp", "rkisp"}};
    ASSERT_EQ(camhal_host_set_nodes(swapped, 2), 0);
    g_ReadyCalls = 0;
    set_video_init_complete_cb(ready_fake);
    open_cameras(2);
    EXPECT_TRUE(wait_until([] { return g_ReadyCalls.load() > 0; }));
    EXPECT_TRUE(wait_until([] { return camera(VIDEO_TYPE_ISP)->disp_position == 0; }));
    EXPECT_EQ(camera(VIDEO_TYPE_CIF)->disp_position, 1);
    close_cameras();
    set_video_init_complete_cb(nullptr);
}

TEST_F(CameraList, ACameraWhosePathFailsRemovesItselfAndTheOtherRunsOn) {
    g_ReadyCalls = 0;
    set_video_init_complete_cb(ready_fake);
    // The rear camera grants an odd width, which its path cannot take.
    camhal_host_set_cif_format(321, 240, 30);
    std::string out = stdout_of([&] {
        video_record_init(&front, &front, &cif);
        ASSERT_TRUE(wait_until([] { return video_record_get_list_num() == 1 && valid_cameras() == 1; }));
    });
    EXPECT_NE(out.find("video1 cif_video_path err!\n"), std::string::npos);
    EXPECT_NE(camera(VIDEO_TYPE_ISP), nullptr);
    // With the rear camera gone, the front one alone completes the start.
    EXPECT_TRUE(wait_until([] { return g_ReadyCalls.load() > 0; }));
    // Only the front camera's thread is left to join.
    out = stdout_of([&] { close_cameras(); });
    EXPECT_EQ(unit_fixture::occurrences(out, "pthread_join record id"), 1);
    set_video_init_complete_cb(nullptr);
}

TEST_F(CameraList, NewCamerasGetTheStoredPictureSettings) {
    struct Case {
        int type;
        int rear_bright;
        std::vector<std::string> want;
    };
    parameter_save_video_fre(1);
    parameter_save_wb(1);
    const Case cases[] = {
        {VIDEO_TYPE_CIF, 0, {"cif setBrightness -9", "cif setWhiteBalance 2"}},
        {VIDEO_TYPE_CIF, 2, {"cif setBrightness 22", "cif setWhiteBalance 2"}},
        {VIDEO_TYPE_CIF, 1, {"cif setBrightness 0", "cif setWhiteBalance 2"}},
        {VIDEO_TYPE_ISP, 0, {"isp setAntiBandMode 1", "isp setWhiteBalance 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rear_bright);
        TestCamera cam(c.type, 3);
        if (c.type == VIDEO_TYPE_CIF)
            cam->hal->dev = std::make_shared<CamCifDevHwItf>();
        else
            cam->hal->dev = getCamHwItf(&g_test_cam_infos.isp_dev);
        getSysParam()->camRBright = c.rear_bright;
        camhal_host_take_calls();
        EXPECT_EQ(video_init_setting(cam.get()), 0);
        EXPECT_EQ(camhal_host_take_calls(), c.want);
    }
    // The front camera fails on an anti-flicker setting other than 1 or 2.
    parameter_save_video_fre(0);
    TestCamera isp(VIDEO_TYPE_ISP, 0);
    isp->hal->dev = getCamHwItf(&g_test_cam_infos.isp_dev);
    EXPECT_EQ(video_init_setting(isp.get()), -1);
}

}  // namespace
