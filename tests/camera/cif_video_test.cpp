// The rear camera: the format it negotiates and stores, where its units hang with the
// mirror off and on, what the mirror unit does without a scaler or while the camera ends,
// and the teardown of a half-built chain.

#include "camera_list_fixture.h"

#include "camera/units/nv12_mirror.h"
#include "camera/cif_video.h"
#include "camera/hal_pu.h"
#include "camhal/CameraBuffer.h"
#include "framework/api/storage_setting.h"
#include "fsmanage/fs_manage.h"
#include "media/storage/storage.h"
#include "rga/rga.h"

#include <dirent.h>
#include <cstdio>

using namespace camera_list_fixture;
using unit_fixture::Frame;
using unit_fixture::stdout_of;

namespace {

// Takes the rear camera from format negotiation to teardown, both step by step and within an open
// pair of cameras. cif_video_init settles the size and stores it, cif_video_path builds the path
// and its units, and cif_video_deinit undoes as much of that as exists. The shared flag cif_mirror
// decides whether a mirror unit joins the chain, so tests set it before they build one and the
// fixture clears it before and after. Failures are ordered from the HAL or the scaler just ahead
// of the call that should meet them.
std::atomic<int> g_StorageCalls{0};
void storage_fake(int, int, int) { ++g_StorageCalls; }

class CifVideo : public CameraListTest {
protected:
    void SetUp() override {
        CameraListTest::SetUp();
        storage_setting_reg_event_callback(storage_fake);
        // Cleared after the base fixture has set up, so each test counts its own storage events
        // from 0.
        g_StorageCalls = 0;
        cif_mirror = false;
    }
    void TearDown() override {
        storage_setting_reg_event_callback(nullptr);
        cif_mirror = false;
        CameraListTest::TearDown();
    }
};

TEST_F(CifVideo, TheNegotiatedSizeIsStoredWithTheRequestedRate) {
    // Starts from the stored row and changes two fields that init has no reason to touch, to show
    // that init keeps them.
    video_param stored = *parameter_get_video_cifcamera_reso();
    stored.brightness = 7;
    stored.contrast = 8;
    ASSERT_EQ(parameter_save_video_cifcamera_reso(&stored), 0);
    camhal_host_set_cif_format(1280, 720, 25);
    TestCamera cam(0, 1);
    ASSERT_EQ(cif_video_init(cam.get(), 1, 1920, 1080, 30), 0);
    EXPECT_EQ(cam->width, 1280);
    EXPECT_EQ(cam->height, 720);
    EXPECT_EQ(cam->fps_d, 25);
    EXPECT_EQ(cam->frmFmt.frmSize.width, 1280u);
    const video_param* row = parameter_get_video_cifcamera_reso();
    EXPECT_EQ(row->width, 1280);
    EXPECT_EQ(row->height, 720);
    // The camera runs at the negotiated 25, but the row keeps the 30 that was asked for; only the
    // size is taken from the negotiation.
    EXPECT_EQ(row->fps, 30);
    EXPECT_EQ(row->brightness, 7) << "the rest of the row is the stored one";
    EXPECT_EQ(row->contrast, 8);
    EXPECT_EQ(g_StorageCalls.load(), 1);
    cif_video_deinit(cam.get());

    // A refused negotiation stores nothing.
    TestCamera refused(0, 1);
    camhal_host_fail_next(CAMHAL_FAIL_TRY_FORMAT, 1);
    std::string out = stdout_of([&] { EXPECT_EQ(cif_video_init(refused.get(), 1, 640, 480, 30), -1); });
    EXPECT_NE(out.find("cif video try format failed!"), std::string::npos);
    // Still the 1280 of the first camera, not the 640 of the refused request.
    EXPECT_EQ(parameter_get_video_cifcamera_reso()->width, 1280);
    EXPECT_EQ(g_StorageCalls.load(), 1);
}

TEST_F(CifVideo, TheUnitsHangOnThePathOrOnlyOnTheMirror) {
    for (bool mirror : {false, true}) {
        SCOPED_TRACE(mirror);
        cif_mirror = mirror;
        // Handles may be open already, so the check below compares with this number instead of
        // with 0.
        const int rga = rk_rga_host_open_handles();
        TestCamera cam(0, 1);
        ASSERT_EQ(cif_video_init(cam.get(), 1, 320, 240, 30), 0);
        ASSERT_EQ(cif_video_path(cam.get()), 0);
        const struct hal& h = *cam->hal;
        EXPECT_EQ(static_cast<bool>(h.nv12_mirr), mirror);
        EXPECT_TRUE(h.nv12_disp && h.nv12_enc && h.nv12_ts);
        EXPECT_FALSE(h.nv12_mjpg);
        // The path's 4 buffers, and the mirror's 4.
        EXPECT_EQ(IonCameraBuffer::liveCount(), mirror ? 8 : 4);
        // The mirror unit holds a scaler handle of its own; the plain chain opens none.
        EXPECT_EQ(rk_rga_host_open_handles(), rga + (mirror ? 1 : 0));
        cif_video_deinit(cam.get());
        EXPECT_FALSE(cam->hal->mpath);
        EXPECT_FALSE(cam->hal->nv12_ts);
    }
}

// Reads the scene index of every frame it gets after mirroring it back.
class MirrorSink : public StreamPUBase {
public:
    MirrorSink() : StreamPUBase("mirror_sink", true, true) {}
    // Stops the unit while its vectors still exist, since processFrame writes to them.
    ~MirrorSink() override { stop(); }
    bool processFrame(std::shared_ptr<BufferBase> in, std::shared_ptr<BufferBase>) override {
        // An empty input is let through as a success without counting as a frame.
        if (!in) return true;
        const int w = static_cast<int>(in->getWidth()), h = static_cast<int>(in->getHeight());
        const auto* p = static_cast<const uint8_t*>(in->getVirtAddr());
        std::vector<uint8_t> back(static_cast<size_t>(w) * h);
        // Turns each luma row round: in a row of 320, column 0 is taken from column 319. A
        // mirrored picture becomes readable this way and an upright one unreadable.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) back[y * w + x] = p[y * w + (w - 1 - x)];
        indexes.push_back(synthetic_read_index(back.data(), w, h));
        upright.push_back(synthetic_read_index(p, w, h));
        ++count;
        return true;
    }
    // Atomic because the test polls it while frames are still arriving.
    std::atomic<int> count{0};
    std::vector<int64_t> indexes, upright;   // read after stop
};

std::vector<uint8_t> first_rear_frame(const std::string& file, int w, int h) {
    std::string cmd = "ffmpeg -v error -i '" + file + "' -map 0:1 -frames:v 1 -f rawvideo -pix_fmt gray -";
    std::vector<uint8_t> luma(static_cast<size_t>(w) * h);
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {};
    // One gray frame is exactly w * h bytes. A shorter read means that no whole frame was decoded,
    // and the caller then gets an empty vector.
    const size_t n = fread(luma.data(), 1, luma.size(), p);
    pclose(p);
    return n == luma.size() ? luma : std::vector<uint8_t>();
}

TEST_F(CifVideo, WithTheMirrorOnThePreviewAndTheRecordingAreMirrored) {
    // The mirror is asked for through the configuration here, not through cif_mirror, and before
    // the cameras open, because the chain is built then.
    getNandConfig()->camRNFlip = 1;
    vexmora_storage_init();
    ASSERT_EQ(fs_manage_init(0, 0), 0);
    open_cameras(2);
    Video* rear = camera(VIDEO_TYPE_CIF);
    ASSERT_NE(rear, nullptr);
    ASSERT_TRUE(rear->hal->nv12_mirr);
    auto sink = std::make_shared<MirrorSink>();
    // Hangs the sink behind the mirror unit, where it sees what that unit hands on.
    ASSERT_EQ(hal_add_pu(std::static_pointer_cast<StreamPUBase>(rear->hal->nv12_mirr), sink, rear->frmFmt, 0, nullptr), 0);
    ASSERT_EQ(video_record_startrec(), 0);
    ASSERT_TRUE(wait_until([&] { return sink->count > 40; }));
    video_record_stoprec();
    // Detaches the sink while the mirror unit still exists; its vectors are read only after this.
    hal_remove_pu(std::static_pointer_cast<StreamPUBase>(rear->hal->nv12_mirr), sink);
    close_cameras();
    fs_manage_deinit(0);
    for (size_t i = 0; i < sink->indexes.size(); ++i) {
        EXPECT_GE(sink->indexes[i], 0) << "the display and recorder get the mirrored picture";
        // Read without turning it back, the same picture must give no index, which rules out a
        // frame that skipped the mirror.
        EXPECT_EQ(sink->upright[i], -1);
    }
    std::string file;
    if (DIR* d = opendir(s_Root->path("/mnt/sdcard/Drive").c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') file = s_Root->path("/mnt/sdcard/Drive") + "/" + e->d_name;
        closedir(d);
    }
    ASSERT_FALSE(file.empty());
    std::vector<uint8_t> luma = first_rear_frame(file, 320, 240);
    ASSERT_FALSE(luma.empty());
    EXPECT_EQ(synthetic_read_index(luma.data(), 320, 240), -1);
    // The recorded frame was unreadable as it stands; reversing each row of 320 must make it
    // readable, so the cause was the mirror and not a damaged picture.
    for (int y = 0; y < 240; ++y) std::reverse(luma.begin() + y * 320, luma.begin() + (y + 1) * 320);
    EXPECT_GE(synthetic_read_index(luma.data(), 320, 240), 0) << "the rear track is mirrored";
}

TEST_F(CifVideo, TheMirrorUnitNeverPassesAPictureItDidNotMirror) {
    TestCamera cam(VIDEO_TYPE_CIF, 1, 64, 36);
    // Input and output start with different pictures, and the output's bytes are kept, so any
    // write to it shows.
    Frame in(64, 36, 5, false, 1);
    Frame out(64, 36, 9, false, 1);
    const std::vector<uint8_t> before = out.bytes();
    // Makes just the next open fail: this unit is left without a scaler, while the one built
    // further down gets its handle.
    rk_rga_host_fail_open(1);
    NV12_MIRROR blind(cam.get());
    EXPECT_LT(blind.rga_fd, 0);
    rga_host_op op{};
    rk_rga_host_last_op(&op);
    const unsigned ops = op.count;
    EXPECT_FALSE(blind.processFrame(in.buf, out.buf));
    rk_rga_host_last_op(&op);
    EXPECT_EQ(op.count, ops) << "no scaler operation is asked for";
    EXPECT_EQ(out.bytes(), before);
    NV12_MIRROR unit(cam.get());
    // A failed mirror is a failed frame, not the buffer's old picture.
    rk_rga_host_fail_ops(1);
    EXPECT_FALSE(unit.processFrame(in.buf, out.buf));
    // An ending camera's frames pass without work.
    cam->pthread_run = 0;
    // Success with the output untouched: while the camera ends, a frame that was not mirrored is
    // not reported as an error.
    EXPECT_TRUE(unit.processFrame(in.buf, out.buf));
    EXPECT_EQ(out.bytes(), before);
    cam->pthread_run = 1;
    EXPECT_TRUE(unit.processFrame(in.buf, out.buf));
    EXPECT_NE(out.bytes(), before);
    rk_rga_host_last_op(&op);
    EXPECT_EQ(op.mirror, 1);
    EXPECT_EQ(op.src_fmt, 10);
    EXPECT_EQ(op.src_vir_w, 64);
    EXPECT_EQ(op.src_vir_h, 36);
    // An NV12 picture has a full luma plane and half as much chroma: 64 * 36 * 3 / 2 = 3456 bytes.
    EXPECT_EQ(out.buf->getDataSize(), 64u * 36 * 3 / 2);
}

TEST_F(CifVideo, AHalfBuiltChainTearsDownWhatExists) {
    cif_mirror = true;
    TestCamera cam(0, 1);
    ASSERT_EQ(cif_video_init(cam.get(), 1, 320, 240, 30), 0);
    // The path gets its 4 buffers; the mirror unit's first does not come.
    camhal_host_fail_next(CAMHAL_FAIL_ALLOC, 1, 4);
    EXPECT_EQ(cif_video_path(cam.get()), -1);
    EXPECT_TRUE(cam->hal->mpath);
    // The unit that failed to get its buffers is still held by the camera, so the teardown has to
    // cope with it as well as with the path.
    EXPECT_TRUE(cam->hal->nv12_mirr);
    EXPECT_FALSE(cam->hal->nv12_disp || cam->hal->nv12_enc || cam->hal->nv12_ts);
    cif_video_deinit(cam.get());
    EXPECT_FALSE(cam->hal->mpath);
    // The device is closed last, after the units and the path that use it.
    EXPECT_EQ(camhal_host_take_calls().back(), "cif deInitHw");
}

}  // namespace
