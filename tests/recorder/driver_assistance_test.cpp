// The front camera's driver-assistance feed with the recorder's warning logic and lane thread
// installed as the device task installs them: lane copies of the camera's road go to the
// running lane thread one at a time, and a vehicle in the learned lane at speed is warned of
// once.

#include "recorder/device/driver_assistance.h"

#include "camera/driver_assistance_hooks.h"
#include "camera/units/nv12_adas.h"
#include "camera/video_record.h"
#include "dpp/dpp_host.h"
#include "lane_fixture.h"
#include "recorder/device/Adas.h"
#include "recorder/device/Lane.h"
#include "recorder/tasks/Device.h"

#include "camera/unit_fixture.h"

int audio_sync_play(const char* path) { return lane_fixture_played(path); }

namespace {

class FrontFeed : public unit_fixture::RootedTest {
protected:
    void SetUp() override {
        captured_stdout([] { lane_fresh_start(); });
        SysNandParam* nand = getNandConfig();
        nand->adasLdws = 0;
        nand->adasFcws = 0;
        nand->adasFvdw = 1;
        getSysStatus()->gpsStatus = 1;
        getSysStatus()->gpsSpeed = 60;
        dpp_host_reset();
        dpp_host_set_timeout_ms(20);
        driver_assistance_install();
        take_gui_notices();
        take_prompts();
        video.type = VIDEO_TYPE_ISP;
        video.width = video.output_width = 640;
        video.height = video.output_height = 360;
        video.pthread_run = 1;
    }
    void TearDown() override {
        driver_assistance_hooks_install(nullptr);
        dpp_host_reset();
    }
    // Puts one road frame and waits until the unit has evaluated its result.
    void feed(NV12_ADAS& unit) {
        unit_fixture::Frame f(640, 360, fed);
        synthetic_render_road_nv12(static_cast<uint8_t*>(f.buf->getVirtAddr()), 640, 360, fed, {110, 190, 290, 210});
        const unsigned before = unit.framesProcessed();
        ASSERT_TRUE(unit.bufferReady(f.buf, 0));
        ASSERT_TRUE(unit_fixture::wait_until([&] { return unit.framesProcessed() == before + 1; }));
        ASSERT_TRUE(unit_fixture::wait_until([&] { return f.buf->returns == 1; }));
        ++fed;
    }
    Video video;
    uint32_t fed = 0;
};

TEST_F(FrontFeed, DeviceTaskConnectsTheFeedAndStartsTheLaneThreadAsItIsCreated) {
    driver_assistance_hooks_install(nullptr);
    ASSERT_EQ(adas_create(), nullptr);
    captured_stdout([] { CDevice device(TASK_KEY_DEVICE); });
    CAdas* adas = adas_create();
    EXPECT_NE(adas, nullptr);
    adas_destroy(adas);
    EXPECT_TRUE(unit_fixture::wait_until([] { return unit_fixture::has_thread("Lane"); }));
}

TEST_F(FrontFeed, LanesLearnedFromTheFeedMakeAVehicleInTheLaneAWarning) {
    CLane* lane = nullptr;
    captured_stdout([&] { lane = CLane::get(); });
    lane->Start(0, 0);   // the device task may have started it already
    ASSERT_TRUE(unit_fixture::wait_until([] { return unit_fixture::has_thread("Lane"); }));
    frm_info_s fmt = {{640, 360}, HAL_FRMAE_FMT_NV12, HAL_COLORSPACE_SMPTE170M, 30};
    auto unit = std::make_shared<NV12_ADAS>(&video);
    ASSERT_TRUE(unit->prepare(fmt, 0, nullptr));
    ASSERT_TRUE(unit->start());

    // The lane thread takes a copy only once it let go of the one before: the lanes are
    // learned from a dozen copies or more.
    std::string out = captured_stdout([&] {
        for (int i = 0; i < 5000 && getLaneWarning()->stable != 1; ++i) feed(*unit);
    });
    ASSERT_EQ(getLaneWarning()->stable, 1) << out;
    EXPECT_NE(out.find("TireXChanged : True ..."), std::string::npos);

    dpp_detection_row row = {fed, 1, {{288, 200, 64, 48, 12.5f}}};
    dpp_host_set_detections(&row, 1);
    out = captured_stdout([&] {
        for (int i = 0; i < 30; ++i) feed(*unit);
    });
    unit->stop();
    unit.reset();
    EXPECT_EQ(occurrences(out, "SOUND_FCWS"), 1) << out;
    EXPECT_EQ(take_gui_notices(), std::vector<Notice>{adas_notice(ADAS_FCWS)});
    EXPECT_EQ(take_prompts(), std::vector<std::string>{"fcws.wav"});
    EXPECT_EQ(CAdas::getOutput()->inside, 1);
    EXPECT_EQ(CAdas::getOutput()->fcw_out[0].img.x, 216);
}

}  // namespace
