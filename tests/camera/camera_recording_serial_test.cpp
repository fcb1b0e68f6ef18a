// Both cameras recording for 130 s of the clock (run four times as fast) with an event through
// the camera API after 70 s: every file holds both cameras, the sound and the data track,
// and the front camera's frames follow each other in and across the files, with no gap the
// cameras did not count as a drop and no frame twice, but for the event file's first five
// seconds, which repeat the frames before the event.

#include "camera_list_fixture.h"

#include "board/clock.h"
#include "camera/units/nv12_encode.h"
#include "framework/card/storage_table.h"
#include "fsmanage/fs_manage.h"
#include "media/storage/storage.h"
#include "support/run_text.h"

#include <alsa/asoundlib.h>
#include <dirent.h>

using namespace camera_list_fixture;

namespace {

constexpr double kScale = 4.0;
constexpr int kFps = 30;
constexpr int kW = 640;
constexpr int kH = 360;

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

// The scene index of every decoded front frame of a file (-1 where it cannot be read).
std::vector<int64_t> front_indexes(const std::string& file) {
    std::vector<int64_t> out;
    FILE* p = popen(("ffmpeg -v error -i '" + file + "' -map 0:0 -fps_mode passthrough -f rawvideo -pix_fmt gray -").c_str(), "r");
    if (!p) return out;
    std::vector<uint8_t> luma(static_cast<size_t>(kW) * kH);
    while (fread(luma.data(), 1, luma.size(), p) == luma.size()) out.push_back(synthetic_read_index(luma.data(), kW, kH));
    pclose(p);
    return out;
}

double duration_of(const std::string& file) {
    return atof(run_text("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'").c_str());
}

class CameraRecording : public CameraListTest {
protected:
    void SetUp() override {
        setenv("VEXMORA_TIME_SCALE", "4", 1);
        snd_config_update_free_global();
        board_clock_reset(kScale);
        CameraListTest::SetUp();
        for (const char* folder : {"/mnt/sdcard/Drive", "/mnt/sdcard/Event"})
            for (const std::string& f : files_in(s_Root->path(folder))) unlink(f.c_str());
        vexmora_storage_init();
        ASSERT_EQ(fs_manage_init(0, 0), 0);
    }
    void TearDown() override {
        CameraListTest::TearDown();
        fs_manage_deinit(0);
        unsetenv("VEXMORA_TIME_SCALE");
        board_clock_reset(1.0);
    }
};

TEST_F(CameraRecording, TwoMinutesWithAnEventKeepEveryFrontFrameOnce) {
    open_cameras(2);
    Video* v = camera(VIDEO_TYPE_ISP);
    ASSERT_EQ(video_record_startrec(), 0);
    auto recorded = [&] { return recorded_frames(v); };
    ASSERT_TRUE(wait_until([&] { return recorded() >= 70u * kFps; }, 120000));
    EXPECT_EQ(video_collision_startrec(FOLDER_TYPE_EVENT), 0);
    ASSERT_TRUE(wait_until([&] { return recorded() >= 130u * kFps; }, 120000));
    video_record_stoprec();
    // Frames the front camera counted as lost before they reached its recorder, and those
    // its recorder could not encode (its output buffer still with a writer running late).
    const unsigned delivered = v->hal->mpath->framesDelivered();
    const unsigned dropped = v->hal->mpath->framesDropped() + (delivered - recorded()) +
                             v->encode_handler->frames_dropped();
    close_cameras();
    fs_manage_deinit(0);

    const std::vector<std::string> drive = files_in(s_Root->path("/mnt/sdcard/Drive"));
    const std::vector<std::string> event = files_in(s_Root->path("/mnt/sdcard/Event"));
    ASSERT_EQ(event.size(), 1u);
    ASSERT_GE(drive.size(), 3u) << "before the event, the event's cut, after the event file";
    EXPECT_NEAR(duration_of(drive[0]), 60.0, 1.0);
    EXPECT_NEAR(duration_of(event[0]), 60.0, 1.5);
    std::vector<std::string> all = drive;
    all.push_back(event[0]);
    for (const std::string& f : all) {
        SCOPED_TRACE(f);
        EXPECT_NE(f.find("_D2R.mp4"), std::string::npos);
        EXPECT_EQ(run_text("ffprobe -v error -show_entries stream=codec_name,width -of csv=p=0 '" + f + "'"),
                  "h264,640\nh264,320\naac\nmov_text,N/A\n");
    }

    // The files in the order of their first frame.
    std::vector<std::pair<int64_t, std::vector<int64_t>>> tracks;
    for (const std::string& f : all) {
        std::vector<int64_t> idx = front_indexes(f);
        ASSERT_FALSE(idx.empty()) << f;
        tracks.emplace_back(idx.front(), idx);
    }
    std::sort(tracks.begin(), tracks.end());
    int64_t gaps = 0, repeats = 0, unreadable = 0, last = -1;
    std::vector<int64_t> overlaps;
    for (const auto& track : tracks) {
        int64_t prev = -1, first = -1;
        for (int64_t n : track.second) {
            if (n < 0) {
                ++unreadable;
                continue;
            }
            if (first < 0) first = n;
            if (prev >= 0 && n <= prev) ++repeats;
            if (prev >= 0 && n > prev + 1) gaps += n - prev - 1;
            prev = std::max(prev, n);
        }
        if (last >= 0 && first <= last) overlaps.push_back(last - first + 1);
        if (last >= 0 && first > last + 1) gaps += first - last - 1;
        last = std::max(last, prev);
    }
    EXPECT_EQ(unreadable, 0);
    EXPECT_EQ(repeats, 0);
    EXPECT_LE(gaps, static_cast<int64_t>(dropped)) << "dropped " << dropped;
    // Only the event file opens with what came before it: its five seconds before the event.
    ASSERT_EQ(overlaps.size(), 1u);
    EXPECT_NEAR(static_cast<double>(overlaps[0]), 5.0 * kFps, kFps);
    EXPECT_GE(last - tracks.front().first + 1, 130 * kFps - static_cast<int64_t>(dropped) - kFps);
}

}  // namespace
