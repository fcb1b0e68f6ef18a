// The front camera's graph: what the first check builds and announces, what an external
// display changes, what the flip does to each picture and what reaches the driver-assistance
// library at every build.

#include "camera_list_fixture.h"

#include "camera/units/nv12_encode.h"
#include "camera/hal_pu.h"
#include "camera/units/nv12_flip.h"
#include "camera/units/transparent.h"
#include "camera/video_isp_policy.h"
#include "fsmanage/fs_manage.h"
#include "media/storage/storage.h"

#include <dirent.h>
#include <cstdio>

using namespace camera_list_fixture;
using unit_fixture::Sink;

namespace {

class IspPolicy : public CameraListTest {
protected:
    void SetUp() override {
        // The base set-up goes first, so the values below are the ones in force when a test opens
        // the camera.
        CameraListTest::SetUp();
        parameter_save_abmode(0);
        getSysStatus()->systemACC = 1;
        getSysStatus()->manufacture = 0;
    }
    // Opens the front camera and waits for its first graph.
    Video* open_front() {
        open_cameras(1);
        // Waits for a count of exactly one, so the event log must hold no earlier start when this
        // is called. EXPECT is used because ASSERT cannot stand in a function that returns a
        // value; the caller checks the pointer.
        EXPECT_TRUE(wait_until([] { return events(MSG_VIDEO_START) == 1; }));
        return camera(VIDEO_TYPE_ISP);
    }
};

TEST_F(IspPolicy, TheFirstCheckBuildsPolicyThreeAndAnnouncesItOnce) {
    struct Case {
        int adas;
        int flip;
        int record;
    };
    // Over the three cases each setting is seen both on and off.
    const Case cases[] = {{1, 0, 1}, {0, 1, 1}, {1, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "adas " << c.adas << " flip " << c.flip << " record " << c.record);
        // With the previous case's start still in the log, the wait in open_front() would be met
        // before this case's graph stood.
        ApiEvents::get().clear();
        parameter_save_video_adas(c.adas);
        parameter_save_video_flip(c.flip);
        video_record_set_record_mode(c.record);
        // Makes the lines and region read further down come from this build and not from the case
        // before.
        dpp_host_adas_reset();
        Video* v = open_front();
        ASSERT_NE(v, nullptr);
        const struct hal& h = *v->hal;
        EXPECT_TRUE(v->path[3]);
        EXPECT_TRUE(h.mp_3dnr && h.dsp_trans && h.dnr_disp && h.nv12_ts);
        // The casts reduce each pointer to present or absent, to be compared with the setting that
        // governs the unit.
        EXPECT_EQ(static_cast<bool>(h.nv12_flip), c.flip == 1);
        EXPECT_EQ(static_cast<bool>(h.dnr_enc), c.record == 1);
        EXPECT_EQ(static_cast<bool>(h.sp_adas), c.adas == 1);
        // None of these units may exist, whatever the three settings are.
        EXPECT_FALSE(h.mp_rga || h.rga_mjpg || h.rga_enc || h.nv12_mjpg || h.nv12_enc || h.mp_disp || h.sp_disp);
        // The library gets its calibration lines and region of interest, assistance or not.
        int top = 0, bottom = 0, x = -1, y = -1, w = -1, hh = -1;
        dpp_host_calibrate_line(&top, &bottom);
        dpp_host_roi(&x, &y, &w, &hh);
        EXPECT_EQ(top, 48);
        EXPECT_EQ(bottom, 192);
        const SysParam* p = getSysParam();
        EXPECT_EQ(x, p->roiSx);
        EXPECT_EQ(y, p->roiSy);
        EXPECT_EQ(w, p->roiWidth);
        EXPECT_EQ(hh, p->roiHeight);
        // The announcement has to be the newest event in the log, not merely one of them.
        const ApiEvent start = ApiEvents::get().all().back();
        EXPECT_EQ(start.id, 86);
        EXPECT_EQ(start.type, TYPE_BROADCAST);
        EXPECT_EQ(start.p0, 0);
        EXPECT_EQ(start.p1, 0);
        // The desktop's answer enabled the preview with the channel count.
        EXPECT_EQ(g_DesktopChannels.load(), 1);
        close_cameras();
        // Closing the camera must not announce a start of its own.
        EXPECT_EQ(events(MSG_VIDEO_START), 1);
    }
    // The last case leaves the record mode at 0, and later tests expect a camera that records.
    video_record_set_record_mode(1);
}

TEST_F(IspPolicy, AnExternalDisplayRebuildsTheGraphAndAnnouncesItAgain) {
    Video* v = open_front();
    ASSERT_NE(v, nullptr);
    // Connects the display and then takes it away; each change has to cause one rebuild and one
    // more start event.
    for (int device : {1, 0}) {
        SCOPED_TRACE(device);
        const int before = events(MSG_VIDEO_START);
        // Without this the 48 and 192 left by the previous build would satisfy the checks even if
        // the rebuild passed nothing on.
        dpp_host_adas_reset();
        ASSERT_EQ(rk_fb_set_out_device(device), 0);
        ASSERT_TRUE(wait_until([&] { return events(MSG_VIDEO_START) == before + 1; }));
        EXPECT_TRUE(wait_until([&] { return v->hal->dnr_enc != nullptr; }));
        EXPECT_EQ(v->out_exist, device == 1);
        int top = 0, bottom = 0;
        dpp_host_calibrate_line(&top, &bottom);
        EXPECT_EQ(top, 48) << "the calibration reaches the library at every build";
        EXPECT_EQ(bottom, 192);
    }
    close_cameras();
    // One start from opening the camera and one from each of the two display changes.
    EXPECT_EQ(events(MSG_VIDEO_START), 3);
}

// A Sink hung below a unit reads the picture that unit hands on; turned says whether it is
// read turned back by 180 degrees.
std::shared_ptr<Sink> watch(std::shared_ptr<StreamPUBase> source, bool turned, const frm_info_t& fmt) {
    auto sink = std::make_shared<Sink>(turned ? "turned" : "upright", turned);
    frm_info_t f = fmt;
    EXPECT_EQ(hal_add_pu(source, sink, f, 0, nullptr), 0);
    return sink;
}

// The front track's first decoded frame, as luma.
std::vector<uint8_t> first_front_frame(const std::string& file, int w, int h) {
    // Gray output is one byte per pixel with no chroma, so a frame is exactly w x h bytes.
    std::string cmd = "ffmpeg -v error -i '" + file + "' -map 0:0 -frames:v 1 -f rawvideo -pix_fmt gray -";
    std::vector<uint8_t> luma(static_cast<size_t>(w) * h);
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {};
    const size_t n = fread(luma.data(), 1, luma.size(), p);
    pclose(p);
    // A short read means that the file is missing, cannot be decoded or holds a smaller picture;
    // the caller sees an empty vector.
    if (n != luma.size()) return {};
    return luma;
}

// Returns an empty string when the directory cannot be opened or has no visible entry. With
// several entries the last one read wins, so the directory should hold a single recording.
std::string only_file(const std::string& dir) {
    std::string found;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') found = dir + "/" + e->d_name;
        closedir(d);
    }
    return found;
}

TEST_F(IspPolicy, WithTheFlipThePreviewAndTheRecordingAreTurnedAndThePhoneGetsItUpright) {
    parameter_save_video_flip(1);
    vexmora_storage_init();
    ASSERT_EQ(fs_manage_init(0, 0), 0);
    Video* v = open_front();
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(v->hal->nv12_flip);
    // One sink hangs below the flip and one on the unit that must still hand on the upright
    // picture, so both orientations are watched in the same run.
    auto turned = watch(v->hal->nv12_flip, true, v->frmFmt);
    auto upright = watch(v->hal->dsp_trans, false, v->frmFmt);
    PreviewFake* phone = preview(VIDEO_TYPE_ISP);
    ASSERT_NE(phone, nullptr);
    phone->m_Enable = 1;
    ASSERT_TRUE(turned->waitFor(10));
    ASSERT_TRUE(upright->waitFor(10));
    ASSERT_TRUE(wait_until([&] { return phone->frames() >= 10; }));
    for (const auto& s : turned->seen()) EXPECT_GE(s.index, 0) << "a turned picture reads back once turned";
    for (const auto& s : upright->seen()) EXPECT_GE(s.index, 0);
    for (int64_t index : phone->seen()) EXPECT_GE(index, 0) << "the phone preview is not turned";

    ASSERT_EQ(video_record_startrec(), 0);
    ASSERT_TRUE(wait_until([&] { return recorded_frames(v) > 40; }));
    video_record_stoprec();
    // The sinks are detached through v->hal, so this has to come before close_cameras().
    hal_remove_pu(v->hal->nv12_flip, turned);
    hal_remove_pu(v->hal->dsp_trans, upright);
    close_cameras();
    fs_manage_deinit(0);
    const std::string file = only_file(s_Root->path("/mnt/sdcard/Drive"));
    ASSERT_FALSE(file.empty());
    std::vector<uint8_t> luma = first_front_frame(file, 640, 360);
    ASSERT_FALSE(luma.empty());
    // Being unreadable as it stands could also mean a spoilt picture; the check on the reversed
    // copy below rules that out.
    EXPECT_EQ(synthetic_read_index(luma.data(), 640, 360), -1) << "the recording is turned";
    // Reversing the whole plane is a turn by 180 degrees: pixel (x, y) goes to (639 - x, 359 - y),
    // so byte 0 lands at 230,399.
    std::vector<uint8_t> back(luma.rbegin(), luma.rend());
    EXPECT_GE(synthetic_read_index(back.data(), 640, 360), 0);
}

}  // namespace
