// The file player in scaled real time, where its pace is what is tested: pictures at the
// file's rate on either master clock, the sound written to the card as fast as it plays,
// pause, seek and step, the sound waiting for the pictures, and how soon a deinit returns.
// Bounds are loose; these run alone.

#include "media/player/videoplay_state.h"

#include "videoplay_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

using namespace vp;

namespace {

// Pictures the player dropped so far, early and late.
int drops() {
    int n = 0;
    videoplay::inspect_state(
        [](videoplay::VideoState* is, void* arg) {
            if (is) *static_cast<int*>(arg) = is->frame_drops_early + is->frame_drops_late;
        },
        &n);
    return n;
}

const SceneFile kTwoCameras = [] {
    SceneFile o;
    o.videos = {{320, 180}, {256, 144}};
    o.frames = 120;
    return o;
}();

// 16-bit samples of the sound fixture's playback file (44-byte header).
std::vector<int16_t> wav_samples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() <= 44) return {};
    std::vector<int16_t> s((bytes.size() - 44) / 2);
    memcpy(s.data(), bytes.data() + 44, s.size() * 2);
    return s;
}

// How far the pictures stray from the file's pace: the spread of clock time less media
// time over the pictures shown after the first half second of media.
double pace_spread(const std::vector<Shown>& shown, int fps) {
    double lo = 1e9, hi = -1e9;
    for (const Shown& s : shown) {
        if (s.index < fps / 2) continue;
        const double lag = s.t - double(s.index) / fps;
        lo = std::min(lo, lag);
        hi = std::max(hi, lag);
    }
    return hi - lo;
}

}  // namespace

class VideoplayPace : public PlayerTest {
protected:
    double Scale() const override { return 2.0; }
    void SetUp() override {
        PlayerTest::SetUp();
        ASSERT_EQ(rk_fb_set_out_device(1), 0);
        ASSERT_EQ(rk_fb_host_set_out_size(1, 320, 180), 0);
    }
};

TEST_F(VideoplayPace, PicturesKeepTheFilesPaceOnEitherMasterClock) {
    SceneFile silent = kTwoCameras;
    silent.audio = false;
    SceneFile short_sound = kTwoCameras;
    short_sound.audio_seconds = 1.5;
    card_file("/mnt/sdcard/Drive/pace.mp4", kTwoCameras);
    card_file("/mnt/sdcard/Drive/pace-silent.mp4", silent);
    card_file("/mnt/sdcard/Drive/pace-short.mp4", short_sound);
    for (const char* file : {"/mnt/sdcard/Drive/pace.mp4", "/mnt/sdcard/Drive/pace-silent.mp4",
                             "/mnt/sdcard/Drive/pace-short.mp4"}) {
        SCOPED_TRACE(file);
        rec().clear();
        const double start = double(board_mono_ns()) / 1e9;
        play_to_end(file);
        const std::vector<Shown> shown = rec().shown();
        ASSERT_GT(shown.size(), 90u);
        EXPECT_LT(pace_spread(shown, 30), 0.3);
        const double lead = shown.back().t - start - double(shown.back().index) / 30;
        EXPECT_GT(lead, -0.6) << "not ahead of the file by more than the sound's output path";
        EXPECT_LT(lead, 0.3);
    }
}

TEST_F(VideoplayPace, SoundReachesTheCardAsItPlays) {
    const std::string file = card_file("/mnt/sdcard/Drive/pace.mp4", kTwoCameras);
    const std::string wav = host("/run/sound/playback.wav");
    std::filesystem::remove(wav);
    testing::internal::CaptureStdout();
    play_to_end(file);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("audio buf len: 4096\n"), std::string::npos);
    const std::vector<int16_t> s = wav_samples(wav);
    const double seconds = double(s.size()) / 2 / 16000;
    EXPECT_NEAR(seconds, 4.0, 0.4) << "the file's length of stereo 16 kHz sound";
    // The recorded 440 Hz tone: zero crossings of the left channel over the middle second.
    int crossings = 0;
    for (size_t i = 2 * 16000 + 2; i < 2 * 32000 && i < s.size(); i += 2)
        crossings += (s[i - 2] < 0) != (s[i] < 0) ? 1 : 0;
    EXPECT_NEAR(crossings, 880, 20);
}

TEST_F(VideoplayPace, PauseFreezesEverythingSeekAndStepShowOnePictureEach) {
    SceneFile longer = kTwoCameras;
    longer.frames = 240;
    const std::string file = card_file("/mnt/sdcard/Drive/pause.mp4", longer);
    const std::string wav = host("/run/sound/playback.wav");
    ASSERT_EQ(videoplay_init(file.c_str()), 0);
    ASSERT_TRUE(rec().wait_until([](const std::vector<Event>& ev) {
        for (const Event& e : ev)
            if (e.id == MSG_VIDEOPLAY_UPDATETIME && e.p0 >= 2) return true;
        return false;
    }));
    videoplay_pause();
    EXPECT_EQ(is_videoplay_pause(), 1);
    // What was on its way settles (a picture, the mixer's last buffers); then nothing moves.
    board_sleep_ms(700);
    const size_t shown = rec().shown().size();
    const size_t times = rec().events(MSG_VIDEOPLAY_UPDATETIME).size();
    const uintmax_t sound = std::filesystem::file_size(wav);
    const int dropped = drops();
    board_sleep_ms(1000);
    EXPECT_EQ(drops(), dropped);
    EXPECT_EQ(rec().shown().size(), shown);
    EXPECT_EQ(rec().events(MSG_VIDEOPLAY_UPDATETIME).size(), times);
    EXPECT_EQ(std::filesystem::file_size(wav), sound);
    const int64_t paused_at = rec().shown().back().index;

    // A seek while paused shows one picture there and stays paused.
    videoplay_seek_time(3.0);
    ASSERT_TRUE(rec().wait_shown(shown + 1));
    board_sleep_ms(500);
    EXPECT_EQ(rec().shown().size(), shown + 1);
    EXPECT_EQ(is_videoplay_pause(), 1);
    EXPECT_GE(rec().shown().back().index, paused_at + 60);
    const int64_t seek_at = rec().shown().back().index;
    // A step shows the next one and pauses again.
    videoplay_step_play();
    ASSERT_TRUE(rec().wait_shown(shown + 2));
    board_sleep_ms(500);
    EXPECT_EQ(rec().shown().size(), shown + 2);
    EXPECT_EQ(is_videoplay_pause(), 1);
    EXPECT_GT(rec().shown().back().index, seek_at);
    EXPECT_LE(rec().shown().back().index, seek_at + 3);
    // The second toggle goes on from there.
    const int64_t stood = rec().shown().back().index;
    videoplay_pause();
    EXPECT_EQ(is_videoplay_pause(), 0);
    ASSERT_TRUE(rec().wait_shown(shown + 3));
    EXPECT_LE(rec().shown()[shown + 2].index, stood + 15);
    // Backwards: the second reported goes down.
    const int before_back = params(MSG_VIDEOPLAY_UPDATETIME).back();
    videoplay_seek_time(-3.0);
    ASSERT_TRUE(rec().wait_until([&](const std::vector<Event>& ev) {
        return ev.back().id == MSG_VIDEOPLAY_UPDATETIME && ev.back().p0 < before_back && ev.back().p0 > 0;
    }));
    videoplay_deinit_vexmora(VIDEOPLAY_ACTION_QUIT);
}

TEST_F(VideoplayPace, SoundAheadOfThePicturesWaitsInsteadOfStretching) {
    videoplay::VideoState* is = new videoplay::VideoState();
    videoplay::packet_queue_init(&is->videoq);
    videoplay::packet_queue_init(&is->audioq);
    videoplay::init_clock(&is->vidclk, &is->videoq.serial);
    videoplay::init_clock(&is->audclk, &is->audioq.serial);
    AVFormatContext* ic = avformat_alloc_context();
    is->video_st = avformat_new_stream(ic, nullptr);
    is->audio_st = avformat_new_stream(ic, nullptr);
    is->av_sync_type = videoplay::AV_SYNC_VIDEO_MASTER;
    is->audio_src.sample_rate = 16000;
    is->audio_diff_avg_coef = std::exp(std::log(0.01) / videoplay::AUDIO_DIFF_AVG_NB);
    is->audio_diff_threshold = 0.064;
    int64_t waited = 0;
    for (int i = 0; i <= videoplay::AUDIO_DIFF_AVG_NB; ++i) {
        const double now = videoplay::now_seconds();
        videoplay::set_clock_at(&is->vidclk, 10.0, 0, now);
        videoplay::set_clock_at(&is->audclk, 10.5, 0, now);
        const int64_t t0 = board_mono_ns();
        EXPECT_EQ(videoplay::synchronize_audio(is, 1024), 1024);
        waited = board_mono_ns() - t0;
    }
    EXPECT_GE(waited, 1024LL * 1000000000 / 16000) << "the frame's length (the most it may gain)";
    delete is;
    avformat_free_context(ic);
}

TEST_F(VideoplayPace, DeinitWhilePlayingReturnsPromptly) {
    SceneFile longer = kTwoCameras;
    longer.frames = 240;
    const std::string file = card_file("/mnt/sdcard/Drive/pause.mp4", longer);
    ASSERT_EQ(videoplay_init(file.c_str()), 0);
    ASSERT_TRUE(rec().wait_shown(30));
    const auto t0 = std::chrono::steady_clock::now();
    videoplay_deinit_vexmora(VIDEOPLAY_ACTION_EXIT);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(took, 1.0);
    EXPECT_EQ(params(MSG_VIDEOPLAY_EXIT), std::vector<int>{VIDEOPLAY_ACTION_EXIT});
}
