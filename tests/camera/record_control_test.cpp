// Recording control on the running cameras: starting and stopping the files, events and
// next files, sound, time-lapse, motion detectors, photos, the stamp's time and the live
// stream.

#include "camera_list_fixture.h"

#include "board/clock.h"
#include "camera/units/nv12_encode.h"
#include "framework/card/storage_table.h"
#include "fsmanage/fs_manage.h"
#include "media/audio/capture/audio_encode_handler.h"
#include "media/encode_handler/encode_handler.h"
#include "media/handler/live_state.h"
#include "media/handler/scale_encode_ts_handler.h"
#include "media/motion_detection/vpu_md_processor.h"
#include "media/storage/storage.h"
#include "media/watermark/watermark.h"
#include "media/watermark/watermark_text.h"
#include "../media/live_fifo_reader.h"
#include "support/run_text.h"

#include <dirent.h>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace camera_list_fixture;
using unit_fixture::stderr_of;
using unit_fixture::stdout_of;

namespace {

// Drives the recording calls on running cameras and checks what they leave behind: status bits,
// the shared enablerec counter, the microphone's state and the files on the sandbox card. Work
// goes on in other threads, so the tests poll with bounded waits before they look at files or
// frames. The counter is global and is therefore compared with a value saved beforehand. Cameras
// must be open before a recording call can find them, and recordings are stopped or cameras closed
// before finished files are probed with ffprobe.
std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

const camhal_node kBothCameras[] = {{0, "platform:rkisp", "rkisp"}, {1, "platform:rkcif", "rkcif"}};

// Gives each test empty card folders and a started storage layer. A recording still running at the
// end is stopped before the base class tears down, and file management goes last.
class RecordControl : public CameraListTest {
protected:
    void SetUp() override {
        CameraListTest::SetUp();
        initWatermarkCharCode();
        // Files left by an earlier test would upset the checks that expect exactly one file in the
        // Drive folder, or that wait for the Event folder to fill.
        for (const char* folder : {"/mnt/sdcard/Drive", "/mnt/sdcard/Event"})
            for (const std::string& f : files_in(s_Root->path(folder))) unlink(f.c_str());
        vexmora_storage_init();
        ASSERT_EQ(fs_manage_init(0, 0), 0);
    }
    void TearDown() override {
        // State 2 is what the tests see while recording; 1 is seen with nothing recording and 0
        // once the cameras are closed.
        if (video_record_get_state() == 2) video_record_stoprec();
        CameraListTest::TearDown();
        fs_manage_deinit(0);
    }
    std::vector<std::string> drive() { return files_in(s_Root->path("/mnt/sdcard/Drive")); }
    // Waits until the front recorder writes a file.
    bool front_writes() {
        // The camera is looked up again on each poll and used without a null check, so the front
        // camera must be open when this is called.
        return wait_until([] { return !camera(VIDEO_TYPE_ISP)->encode_handler->current_file().empty(); });
    }
};

TEST_F(RecordControl, StartLinksTheRearToTheFrontAndOnlyTheFrontWritesTheFile) {
    open_cameras(2);
    Video* front_cam = camera(VIDEO_TYPE_ISP);
    Video* rear = camera(VIDEO_TYPE_CIF);
    const int before = enablerec;
    ASSERT_EQ(video_record_startrec(), 0);
    EXPECT_EQ(front_cam->encode_handler->get_cif_handler(), rear->encode_handler);
    EXPECT_EQ(rear->encode_handler->get_main_handler(), front_cam->encode_handler);
    // One count for each of the two cameras, although the file status bit is set on the front one
    // alone.
    EXPECT_EQ(enablerec - before, 2);
    EXPECT_NE(front_cam->encode_status & RECORD_STATUS_FILE, 0u);
    EXPECT_EQ(rear->encode_status & RECORD_STATUS_FILE, 0u);
    EXPECT_EQ(video_record_get_state(), 2);
    EXPECT_TRUE(wait_until([] { return global_audio_ehandler.Capturing(); })) << "the front joined the microphone";
    // A second start while recording counts the rear camera, last in the list, once more.
    ASSERT_EQ(video_record_startrec(), 0);
    EXPECT_EQ(enablerec - before, 3);
    ASSERT_TRUE(front_writes());
    // Lets more than 30 frames go in before the stop, so that the file has real content to probe.
    ASSERT_TRUE(wait_until([&] { return recorded_frames(front_cam) > 30; }));

    std::string out = stdout_of([] { video_record_stoprec(); });
    EXPECT_NE(out.find("!!TODO, not usb video is dynamically deleted, unsupported now video_type[3]\n"),
              std::string::npos);
    EXPECT_EQ(front_cam->encode_status & RECORD_STATUS_FILE, 0u);
    EXPECT_EQ(video_record_get_state(), 1);
    EXPECT_FALSE(global_audio_ehandler.Capturing());
    // Closed and playable when the stop returns: both cameras, the sound and the data.
    ASSERT_EQ(drive().size(), 1u);
    const std::string streams =
        run_text("ffprobe -v error -show_entries stream=codec_name,width -of csv=p=0 '" + drive()[0] + "'");
    // The widths tell the two video streams apart: 640 is the front and 320 the rear. The sound
    // stream has no width field, and the data stream reports N/A.
    EXPECT_EQ(streams, "h264,640\nh264,320\naac\nmov_text,N/A\n") << streams;
}

TEST_F(RecordControl, StartRecordsNothingWithoutCamerasOrWithTheRearAlone) {
    ASSERT_EQ(camhal_host_set_nodes(nullptr, 0), 0);
    open_cameras(0);
    EXPECT_EQ(video_record_startrec(), -1);
    EXPECT_EQ(video_record_get_state(), 1);
    // The open cameras are closed before the node list under them is replaced.
    close_cameras();
    // The rear camera's frames reach a file only through the front recorder.
    ASSERT_EQ(camhal_host_set_nodes(kBothCameras, 2), 0);
    // With this mode saved, the single camera that opens is the rear one, as the status check on
    // VIDEO_TYPE_CIF below relies on.
    parameter_save_abmode(1);
    open_cameras(1);
    EXPECT_EQ(video_record_startrec(), -1);
    EXPECT_EQ(video_record_get_state(), 1);
    EXPECT_EQ(camera(VIDEO_TYPE_CIF)->encode_status & RECORD_STATUS_FILE, 0u);
}

TEST_F(RecordControl, EventsAndNextFilesSwitchTheFrontRecordersFile) {
    open_cameras(2);
    ASSERT_EQ(video_record_startrec(), 0);
    ASSERT_TRUE(front_writes());
    EXPECT_NE(stderr_of([] { EXPECT_EQ(video_collision_startrec(FOLDER_TYPE_EVENT), 0); }).find("In video_collision_startrec"),
              std::string::npos);
    ASSERT_TRUE(wait_until([&] { return !files_in(s_Root->path("/mnt/sdcard/Event")).empty(); }));
    video_record_stoprec();
    // The stop and new start leave the event behind, so the name saved below belongs to an
    // ordinary recording.
    ASSERT_EQ(video_record_startrec(), 0);
    ASSERT_TRUE(front_writes());
    const std::string first = camera(VIDEO_TYPE_ISP)->encode_handler->current_file();
    // File names have whole seconds: the next file needs a second of its own.
    board_sleep_ms(1100);
    EXPECT_EQ(video_next_startrec(), 0);
    // An empty name means that no file is open at that moment, so a changed name counts only when
    // it is not empty.
    ASSERT_TRUE(wait_until([&] {
        std::string now = camera(VIDEO_TYPE_ISP)->encode_handler->current_file();
        return !now.empty() && now != first;
    }));
}

TEST_F(RecordControl, SoundTimeLapseAndMotionDetectors) {
    open_cameras(2);
    struct Case {
        int flag;
        bool muted;
    };
    // Flag 0 mutes, while 1 and 2 both leave the sound on; enableaudio keeps the exact flag, so 1
    // and 2 stay distinct there.
    for (const Case c : {Case{0, true}, Case{1, false}, Case{2, false}}) {
        SCOPED_TRACE(c.flag);
        video_record_setaudio(c.flag);
        EXPECT_EQ(enableaudio, c.flag);
        EXPECT_EQ(global_audio_ehandler.GetMute(), c.muted);
        EXPECT_EQ(camera(VIDEO_TYPE_ISP)->encode_handler->get_audio_mute(), c.muted);
        EXPECT_EQ(camera(VIDEO_TYPE_CIF)->encode_handler->get_audio_mute(), c.muted);
    }
    video_record_set_timelapseint(5);
    EXPECT_EQ(EncodeHandler::TimeLapseInterval.load(), 5);
    video_record_set_timelapseint(0);
    EXPECT_EQ(EncodeHandler::TimeLapseInterval.load(), 0);

    ASSERT_EQ(video_record_startrec(), 0);
    auto* detector = new VPUMDProcessor();
    MDAttributes attr{};
    attr.time_interval = 500;
    attr.buffered_frames = 2;
    attr.detectPixcelCnt = 10;
    // Saved after the recording has started, so the rise of 1 below belongs to the detector alone.
    const int before = enablerec;
    EXPECT_EQ(video_record_attach_user_mdprocessor(detector, &attr), 0);
    EXPECT_NE(camera(VIDEO_TYPE_ISP)->encode_status & RECORD_STATUS_USER_MOTION, 0u);
    EXPECT_EQ(enablerec - before, 1);
    EXPECT_EQ(video_record_detach_user_mdprocessor(detector), 0);
    EXPECT_EQ(camera(VIDEO_TYPE_ISP)->encode_status & RECORD_STATUS_USER_MOTION, 0u);
    EXPECT_EQ(enablerec, before);
    // The test gives up its own reference only after the detach, when the recorder no longer uses
    // the detector.
    detector->unref();
}

TEST_F(RecordControl, APhotoWithoutAPhotoUnitEndsAtOnceAndTheCamerasStillClose) {
    ASSERT_EQ(camhal_host_set_nodes(nullptr, 0), 0);
    open_cameras(0);
    // The call fails with no camera open, yet the end event is still sent, so whoever waits for
    // the photo is not left hanging.
    EXPECT_EQ(video_record_takephoto(1), -1);
    EXPECT_EQ(events(MSG_VIDEO_PHOTO_END), 1);
    close_cameras();
    ASSERT_EQ(camhal_host_set_nodes(kBothCameras, 2), 0);
    open_cameras(2);
    EXPECT_EQ(video_record_takephoto(3), 0);
    // The count runs on from the first part of the test: one end event from the failed call and
    // one from this one.
    EXPECT_EQ(events(MSG_VIDEO_PHOTO_END), 2);
    EXPECT_EQ(camera(VIDEO_TYPE_ISP)->photo.state, PHOTO_END);
    const ApiEvent end = ApiEvents::get().all().back();
    EXPECT_EQ(end.type, TYPE_BROADCAST);
    EXPECT_EQ(end.p1, 1);
    close_cameras();
    EXPECT_EQ(video_record_get_state(), 0);
}

TEST_F(RecordControl, TheStampsTimeChangesOnlyAfterAGoodRender) {
    // A picture wide enough for the stamp's text line.
    front = request(1280, 720, 30);
    open_cameras(2);
    Video* v = camera(VIDEO_TYPE_ISP);
    for (watermark_info* w : {&v->watermark, &v->photo.watermark}) ASSERT_NE(w->type & WATERMARK_TIME, 0);
    uint32_t codes[128];
    const uint32_t n = genWatermarkString(codes);
    const uint32_t video_before = watermark_get_buffer_index(&v->watermark);
    const uint32_t photo_before = watermark_get_buffer_index(&v->photo.watermark);
    video_record_update_time(codes, n);
    // The index alternates between 0 and 1, so 1 - before names the other buffer: a good render is
    // drawn there and then made current.
    EXPECT_EQ(watermark_get_buffer_index(&v->watermark), 1 - video_before);
    EXPECT_EQ(watermark_get_buffer_index(&v->photo.watermark), 1 - photo_before);
    // Codes the font does not have leave the current buffer in place.
    uint32_t bad[4] = {9999, 9999, 9999, 9999};
    video_record_update_time(bad, 4);
    EXPECT_EQ(watermark_get_buffer_index(&v->watermark), 1 - video_before);
}

TEST_F(RecordControl, TheLiveStreamOfACameraReachesTheFifosAndKeepsItsSoundOverAPause) {
    open_cameras(2);
    Video* v = camera(VIDEO_TYPE_ISP);
    char url[] = "pipe:///tmp/ru110z_video_fifo";
    const int before = enablerec;
    video_record_start_ts_transfer(url, v->deviceid);
    ASSERT_NE(v->encode_status & RECORD_STATUS_TS, 0u);
    EXPECT_EQ(enablerec - before, 1);
    EXPECT_TRUE(wait_until([] { return global_audio_ehandler.Capturing(); }));
    // A second start for the same camera changes nothing.
    video_record_start_ts_transfer(url, v->deviceid);
    EXPECT_EQ(enablerec - before, 1);

    LiveFifoReader video(s_Root->path("/tmp/ru110z_video_fifo"));
    LiveFifoReader audio(s_Root->path("/tmp/ru110z_audio_fifo"));
    // A non-blocking open of a FIFO for writing fails when nobody has it open for reading, so the
    // check below also shows that the stream is listening for commands.
    const int commu = open(s_Root->path("/tmp/live_commu_fifo").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(commu, 0);
    auto ask = [&](const char* request) {
        // The terminating zero is sent too, as part of the command.
        const size_t len = strlen(request) + 1;
        ASSERT_EQ(write(commu, request, len), static_cast<ssize_t>(len));
    };
    // The second round starts from the pause that ended the first, which shows that sound as well
    // as video resumes.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ask("live:start_stream");
        LiveRecord r;
        int videos = 0;
        while (videos < 5 && video.Next(&r)) ++videos;
        EXPECT_EQ(videos, 5);
        int sounds = 0;
        while (sounds < 3 && audio.Next(&r)) ++sounds;
        EXPECT_EQ(sounds, 3) << "sound comes with the stream, also after a pause";
        ask("live:stop_stream");
        ASSERT_TRUE(wait_until([&] { return LiveState::Get() == LiveState::PAUSE; }));
        // Records queued before the pause are thrown away, so the next round cannot reach its
        // counts with old ones.
        video.Drain();
        audio.Drain();
    }
    close(commu);
    video_record_stop_ts_transfer(1);
    EXPECT_EQ(v->encode_status & RECORD_STATUS_TS, 0u);
    EXPECT_EQ(enablerec, before);
    EXPECT_FALSE(global_audio_ehandler.Capturing());

    // A stream that does not start leaves the microphone and the camera as they were.
    char bad[] = "nowhere://x";
    video_record_start_ts_transfer(bad, v->deviceid);
    EXPECT_EQ(v->encode_status & RECORD_STATUS_TS, 0u);
    EXPECT_EQ(enablerec, before);
    EXPECT_FALSE(global_audio_ehandler.Capturing());
}

TEST_F(RecordControl, ARearCameraWithoutSignalCostsTheStartABoundedWaitAndTheFrontRecords) {
    camhal_host_set_cif_signal(false);
    open_cameras(2);
    // The start still returns 0: a silent rear camera is reported on standard output and does not
    // fail the recording.
    std::string out = stdout_of([] { EXPECT_EQ(video_record_startrec(), 0); });
    EXPECT_NE(out.find("video1: rear encoder not started, the camera delivers no frames"), std::string::npos) << out;
    ASSERT_TRUE(front_writes());
    Video* v = camera(VIDEO_TYPE_ISP);
    ASSERT_TRUE(wait_until([&] { return recorded_frames(v) > 30; }));
    video_record_stoprec();
    close_cameras();
    ASSERT_EQ(drive().size(), 1u);
    const std::string streams = run_text("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + drive()[0] + "'");
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // first stream is h264 whatever follows it.
    EXPECT_EQ(streams.rfind("h264\n", 0), 0u) << streams;
    camhal_host_set_cif_signal(true);
}

TEST_F(RecordControl, AFrontCameraThatEndsWhileRecordingClosesItsFileAndTheRearRunsOn) {
    open_cameras(2);
    ASSERT_EQ(video_record_startrec(), 0);
    ASSERT_TRUE(front_writes());
    Video* front_cam = camera(VIDEO_TYPE_ISP);
    ASSERT_TRUE(wait_until([&] { return recorded_frames(front_cam) > 30; }));
    // An external display makes the graph build again, and noise reduction cannot start.
    dpp_host_fail_init(1);
    ASSERT_EQ(rk_fb_set_out_device(1), 0);
    // The front camera leaves the list by itself, with no stop call from the test; the rear one is
    // the camera that remains.
    ASSERT_TRUE(wait_until([] { return video_record_get_list_num() == 1; }));
    EXPECT_EQ(camera(VIDEO_TYPE_ISP), nullptr);
    ASSERT_NE(camera(VIDEO_TYPE_CIF), nullptr);
    EXPECT_TRUE(camera(VIDEO_TYPE_CIF)->valid);
    // The file was closed with its index when the camera went.
    ASSERT_EQ(drive().size(), 1u);
    const std::string streams =
        run_text("ffprobe -v error -show_entries stream=codec_name,width -of csv=p=0 '" + drive()[0] + "'");
    // The stop call comes after this probe, so a readable file here was completed by the camera's
    // own end.
    EXPECT_EQ(streams.rfind("h264,640\n", 0), 0u) << streams;
    video_record_stoprec();
    close_cameras();
}

TEST_F(RecordControl, ARecorderIsNotDestroyedUnderACallerThatWaitsOnIt) {
    open_cameras(2);
    ASSERT_EQ(video_record_startrec(), 0);
    ASSERT_TRUE(front_writes());
    Video* front_cam = camera(VIDEO_TYPE_ISP);
    auto* detector = new VPUMDProcessor();
    MDAttributes attr{};
    attr.time_interval = 500;
    attr.buffered_frames = 2;
    attr.detectPixcelCnt = 10;
    ASSERT_EQ(video_record_attach_user_mdprocessor(detector, &attr), 0);
    // The front camera ends while a caller waits for its recorder to let the detector go.
    std::atomic<bool> detached{false};
    // The camera is told to end first, so its shutdown and the detach overlap. The detach result
    // is not checked, since either may get there first.
    video_record_signal(front_cam);
    std::thread caller([&] {
        video_record_detach_user_mdprocessor(detector);
        detached = true;
    });
    // The detach has to return even though the camera is going away; the bounded wait reports a
    // caller that is stuck.
    EXPECT_TRUE(wait_until([&] { return detached.load(); }, 30000));
    caller.join();
    EXPECT_TRUE(wait_until([] { return video_record_get_list_num() == 1; }, 30000));
    EXPECT_EQ(camera(VIDEO_TYPE_ISP), nullptr);
    video_record_stoprec();
    close_cameras();
    // Released last, when the cameras are closed and no recorder can still be using it.
    detector->unref();
}

}  // namespace
