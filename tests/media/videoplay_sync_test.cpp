// The player's synchronisation rules as tables: the master clock, the clocks' readings, the
// delay of the next picture, the pace correction of the sound, the length of a sound
// stream; and the display path: the turn for each output, the formats the scaler gets, a
// window shown only when the scaler drew it, and the black window.

#include "media/player/videoplay_state.h"

#include "videoplay_fixture.h"

#include "camera/ion/video_ion_alloc.h"
#include "camhal/synthetic_scene.h"
#include "fb/rkfb.h"
#include "framework/parameter/parameter.h"
#include "rga/rga.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace videoplay;

namespace {

// A state with an audio and a video stream of a context of its own, its clocks on its
// queues' serials; no thread runs for it.
class SyncState {
public:
    // Sets up by hand the parts of the state that the synchronisation functions read, so each rule
    // can be tried without a file or a decoder.
    SyncState() {
        m_Ic = avformat_alloc_context();
        m_Audio = avformat_new_stream(m_Ic, nullptr);
        m_Video = avformat_new_stream(m_Ic, nullptr);
        is = new VideoState();
        packet_queue_init(&is->videoq);
        packet_queue_init(&is->audioq);
        init_clock(&is->vidclk, &is->videoq.serial);
        init_clock(&is->audclk, &is->audioq.serial);
        // With no queue serial to follow, this clock is tied to its own serial and never goes
        // stale through a seek.
        init_clock(&is->extclk, nullptr);
        is->audio_st = m_Audio;
        is->video_st = m_Video;
        is->audio_src.sample_rate = 16000;
        // Chosen so that the coefficient to the power AUDIO_DIFF_AVG_NB is 0.01: after that many
        // measurements the oldest one counts for one percent.
        is->audio_diff_avg_coef = std::exp(std::log(0.01) / AUDIO_DIFF_AVG_NB);
        // In seconds: 0.064 s is 1024 samples at 16,000 a second, the length of the shorter frame
        // the tests use.
        is->audio_diff_threshold = 0.064;
    }
    ~SyncState() {
        // The state points at streams the context owns, so it goes first, while they still exist.
        delete is;
        avformat_free_context(m_Ic);
    }
    // The destructor frees the raw pointers, so a copy would free them twice.
    SyncState(const SyncState&) = delete;
    SyncState& operator=(const SyncState&) = delete;

    // Switches streams on and off in the state only. The context's own pointers are kept aside, so
    // a stream hidden for one case can return in the next.
    void streams(bool audio, bool video) {
        is->audio_st = audio ? m_Audio : nullptr;
        is->video_st = video ? m_Video : nullptr;
    }
    AVStream* audio() const { return m_Audio; }

    VideoState* is;

private:
    AVFormatContext* m_Ic;
    AVStream* m_Audio;
    AVStream* m_Video;
};

}  // namespace

TEST(PlayerSync, MasterClockFollowsTheSyncTypeAndTheStreams) {
    struct Case { int type; bool audio, video; int master; };
    const Case cases[] = {
        {AV_SYNC_VIDEO_MASTER, true, true, AV_SYNC_VIDEO_MASTER},
        {AV_SYNC_VIDEO_MASTER, true, false, AV_SYNC_AUDIO_MASTER},
        {AV_SYNC_AUDIO_MASTER, true, false, AV_SYNC_AUDIO_MASTER},
        {AV_SYNC_AUDIO_MASTER, false, true, AV_SYNC_VIDEO_MASTER},
        {AV_SYNC_AUDIO_MASTER, false, false, AV_SYNC_EXTERNAL_CLOCK},
        {AV_SYNC_EXTERNAL_CLOCK, true, true, AV_SYNC_EXTERNAL_CLOCK},
    };
    SyncState s;
    // Three readings a full second apart show which clock answered; the tolerance of 0.5 leaves
    // room for the clocks running on during the loop.
    set_clock(&s.is->vidclk, 1.0, 0);
    set_clock(&s.is->audclk, 2.0, 0);
    set_clock(&s.is->extclk, 3.0, 0);
    for (const Case& c : cases) {
        s.is->av_sync_type = c.type;
        s.streams(c.audio, c.video);
        EXPECT_EQ(get_master_sync_type(s.is), c.master) << c.type << c.audio << c.video;
        const double want = c.master == AV_SYNC_VIDEO_MASTER ? 1.0 : c.master == AV_SYNC_AUDIO_MASTER ? 2.0 : 3.0;
        EXPECT_NEAR(get_master_clock(s.is), want, 0.5);
    }
}

TEST(PlayerSync, ClockIsUnknownOnAnotherSerialAndStandsStillWhilePaused) {
    SyncState s;
    Clock* c = &s.is->vidclk;
    EXPECT_TRUE(std::isnan(get_clock(c))) << "never set";
    set_clock(c, 5.0, 0);
    const double running = get_clock(c);
    EXPECT_GE(running, 5.0);
    EXPECT_LT(running, 5.5);
    // The clock was set under serial 0 and compares it with the queue's serial through a pointer,
    // so changing the queue alone makes the reading unknown.
    s.is->videoq.serial = 1;   // a seek: the queue moved on
    EXPECT_TRUE(std::isnan(get_clock(c)));
    set_clock(c, 7.0, 1);
    {
        // The paused flag is changed under the clock's own lock.
        std::lock_guard<std::mutex> lock(c->lock);
        c->paused = 1;
    }
    // A clock still running would have gained about 0.02 by now and would fail the exact
    // comparison.
    board_sleep_ms(20);
    EXPECT_EQ(get_clock(c), 7.0) << "a paused clock reads its pts";
    // Serial 4 matches neither queue, yet the reading stays valid.
    set_clock(&s.is->extclk, 2.0, 4);
    EXPECT_GE(get_clock(&s.is->extclk), 2.0) << "the external clock follows its own serial";
}

TEST(PlayerSync, DelayOfTheNextPictureFollowsTheMaster) {
    // The difference is the picture clock less the sound clock in seconds, so a negative one means
    // the pictures are late.
    struct Case { double diff; double delay; double want; int type; };
    const double unknown = NAN;
    const Case cases[] = {
        {-0.2, 0.040, 0.0, AV_SYNC_AUDIO_MASTER},     // late: shown at once
        {+0.2, 0.040, 0.080, AV_SYNC_AUDIO_MASTER},   // early, short picture: shown twice as long
        {+0.2, 0.200, 0.400, AV_SYNC_AUDIO_MASTER},   // early, long picture: longer by the lead
        {-0.15, 0.200, 0.050, AV_SYNC_AUDIO_MASTER},  // a long picture late beyond its 100 ms threshold
        {-0.05, 0.200, 0.200, AV_SYNC_AUDIO_MASTER},  // ... and within it
        {+0.02, 0.040, 0.040, AV_SYNC_AUDIO_MASTER},  // within the threshold
        {unknown, 0.040, 0.040, AV_SYNC_AUDIO_MASTER},
        {-0.2, 0.040, 0.040, AV_SYNC_VIDEO_MASTER},   // the pictures are the master
    };
    for (const Case& c : cases) {
        SyncState s;
        s.is->av_sync_type = c.type;
        // Both clocks are set against one instant, so the difference between them is exactly the
        // case's value and does not grow by the time between the two calls.
        const double now = now_seconds();
        // Serial 5 does not match the audio queue's 0, so the sound clock reads as unknown and the
        // delay has to come back unchanged.
        set_clock_at(&s.is->audclk, 100.0, std::isnan(c.diff) ? 5 : 0, now);
        set_clock_at(&s.is->vidclk, 100.0 + (std::isnan(c.diff) ? 0 : c.diff), 0, now);
        // A late picture loses the lag but never goes below zero: 0.200 - 0.15 gives 0.050, while
        // 0.040 - 0.2 would be negative and gives 0.
        EXPECT_NEAR(compute_target_delay(c.delay, s.is), c.want, 1e-3) << c.diff << " " << c.delay;
    }
}

TEST(PlayerSync, PictureDurationFromStampsWithinASerial) {
    SyncState s;
    Frame a, b;
    a.serial = b.serial = 1;
    a.pts = 1.0;
    a.duration = 1.0 / 30;
    // The gap between stamps counts only if it is plausible: 1.04 - 1.0 gives 0.04. A zero,
    // unknown or 4,999-second gap falls back to the frame's own 1/30, and a next frame of another
    // serial gives 0.
    struct Case { double next_pts; int next_serial; double want; };
    const Case cases[] = {
        {1.04, 1, 0.04}, {1.0, 1, 1.0 / 30}, {NAN, 1, 1.0 / 30}, {5000.0, 1, 1.0 / 30}, {1.04, 2, 0.0},
    };
    for (const Case& c : cases) {
        b.pts = c.next_pts;
        b.serial = c.next_serial;
        EXPECT_NEAR(vp_duration(s.is, &a, &b), c.want, 1e-9) << c.next_pts;
    }
}

TEST(PlayerSync, SoundBehindIsShortenedWithinHalfItsSamplesAndNeverStretched) {
    // A negative difference means the sound is behind the pictures. At 16,000 samples a second,
    // -0.1 s is 1,600 samples: 4096 - 1600 = 2496 is allowed, but 1024 - 1600 is below half the
    // frame and is held at 512.
    struct Case { double diff; int n; int want; };
    const Case cases[] = {
        {-0.1, 1024, 512},    // 1,600 samples behind: held to half the frame
        {-0.1, 4096, 2496},   // within the bounds: shortened by the lag
        {+0.1, 1024, 1024},   // ahead: played as it is (after a wait), never stretched
        {+0.01, 1024, 1024},  // within the threshold on average
        {-20.0, 1024, 1024},  // too far apart to correct
    };
    for (const Case& c : cases) {
        SyncState s;
        s.is->av_sync_type = AV_SYNC_VIDEO_MASTER;
        int wanted = 0;
        // Runs one time more than the average needs: the first AUDIO_DIFF_AVG_NB calls only
        // measure and return the frame's own length, and the last one may correct.
        for (int i = 0; i <= AUDIO_DIFF_AVG_NB; ++i) {
            // The clocks are set anew on each turn because they run in real time and a call may
            // wait; otherwise the difference would drift from the case's value.
            const double now = now_seconds();
            set_clock_at(&s.is->vidclk, 10.0, 0, now);
            set_clock_at(&s.is->audclk, 10.0 + c.diff, 0, now);
            wanted = synchronize_audio(s.is, c.n);
            if (i < AUDIO_DIFF_AVG_NB) {
                EXPECT_EQ(wanted, c.n) << "still measuring";
            }
        }
        // One sample of tolerance takes up rounding when seconds are turned into samples.
        EXPECT_NEAR(wanted, c.want, 1) << c.diff;
    }
    // When the sound itself is the master there is nothing to follow, so even 8 seconds between
    // the clocks leaves every frame at its full length.
    SyncState audio_master;
    set_clock(&audio_master.is->audclk, 1.0, 0);
    set_clock(&audio_master.is->vidclk, 9.0, 0);
    for (int i = 0; i <= AUDIO_DIFF_AVG_NB; ++i) EXPECT_EQ(synchronize_audio(audio_master.is, 1024), 1024);
}

TEST(PlayerSync, SoundStreamLengthIsCountedInSamples) {
    SyncState s;
    // The duration is in units of the stream's time base and has to be rescaled: 9,728 ms at 16
    // samples each is 155,648, and 900,000 / 90,000 is 10 s, or 480,000 samples at 48 kHz. An
    // unknown duration gives -1.
    struct Case { AVRational stream_tb; int64_t duration; int rate; int64_t want; };
    const Case cases[] = {
        {{1, 16000}, 155648, 16000, 155648},
        {{1, 1000}, 9728, 16000, 155648},     // a track in milliseconds
        {{1, 90000}, 900000, 48000, 480000},
        {{1, 16000}, AV_NOPTS_VALUE, 16000, -1},
    };
    for (const Case& c : cases) {
        s.audio()->time_base = c.stream_tb;
        s.audio()->duration = c.duration;
        EXPECT_EQ(audio_duration_in_samples(s.audio(), AVRational{1, c.rate}), c.want);
    }
    EXPECT_EQ(audio_duration_in_samples(nullptr, AVRational{1, 16000}), -1);
}

namespace {
// Runs the display path on the host's framebuffer and scaler. The test root is shared by the whole
// suite, while settings, framebuffer, scaler handle and source buffer are renewed for each test.
class PlayerDisplay : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_Root = new TestRoot; }
    static void TearDownTestSuite() {
        delete s_Root;
        s_Root = nullptr;
    }
    void SetUp() override {
        parameter_recover();
        rk_fb_host_reset();
        m_Rga = rk_rga_open();
        ASSERT_EQ(video_ion_alloc(&m_Src, 64, 36), 0);
    }
    void TearDown() override {
        video_ion_free(&m_Src);
        rk_rga_close(m_Rga);
        rk_fb_host_reset();
        // The flip is a saved parameter that outlives the test object, so it is put back to 0 for
        // whatever runs next.
        parameter_save_video_flip(0);
    }
    // A running count of windows shown; the tests compare it before and after a call and do not
    // rely on its absolute value.
    unsigned shows() const {
        rkfb_host_state st;
        rk_fb_host_state_get(&st);
        return st.video_shows;
    }
    static inline TestRoot* s_Root = nullptr;
    int m_Rga = -1;
    video_ion m_Src = VIDEO_ION_INIT;
};
}  // namespace

// Luma of the shown window near one of its corners (0 top-left, then clockwise).
int corner_luma(int corner) {
    const std::vector<uint8_t> p = vp::window_picture(true);
    int w = 0, h = 0;
    rk_fb_get_out_device(&w, &h);
    const int dx = w / 100 + 1, dy = h / 100 + 1;
    const int x = corner == 1 || corner == 2 ? w - 1 - dx : dx;
    const int y = corner >= 2 ? h - 1 - dy : dy;
    return p[size_t(y) * w + x];
}

TEST_F(PlayerDisplay, TurnFollowsTheOutputAndTheFlipSetting) {
    // The scene's bright corner marker is drawn top-left: it shows where the turn took it.
    synthetic_render_nv12(static_cast<uint8_t*>(m_Src.buffer), 64, 36, 45, 0);
    // Each output appears with the turn and size expected of it. The flip adds half a turn: 270
    // becomes 90 on device 0, and 0 becomes 180 on device 1.
    struct Case { int device; int flip; int rotate; int w, h; };
    const Case cases[] = {
        {0, 0, 270, 320, 480}, {0, 1, 90, 320, 480},   {1, 0, 0, 1920, 1080},
        {1, 1, 180, 1920, 1080}, {2, 0, 0, 720, 576}, {3, 1, 180, 720, 480},
    };
    for (const Case& c : cases) {
        // Output and flip are set before the display call, since the turn and the target size both
        // follow from them.
        ASSERT_EQ(rk_fb_set_out_device(c.device), 0);
        parameter_save_video_flip(c.flip);
        EXPECT_EQ(display_rotation(), c.rotate);
        const unsigned before = shows();
        ASSERT_EQ(display(m_Rga, m_Src.fd, 64, 36, 64, 48, AV_PIX_FMT_NV12), 0) << c.device << c.flip;
        rga_host_op op;
        rk_rga_host_last_op(&op);
        EXPECT_EQ(op.rotate, c.rotate);
        EXPECT_EQ(op.src_w, 64);
        EXPECT_EQ(op.src_h, 36);
        EXPECT_EQ(op.src_vir_w, 64) << "the decoder's strides";
        // The picture is 36 rows high within 48 allocated ones; passing 36 here would make the
        // scaler look for the chroma plane in the wrong place.
        EXPECT_EQ(op.src_vir_h, 48);
        EXPECT_EQ(op.src_fmt, RK_FORMAT_YCbCr_420_SP);
        EXPECT_EQ(op.dst_w, c.w);
        EXPECT_EQ(op.dst_h, c.h);
        EXPECT_EQ(op.dst_fmt, RK_FORMAT_YCbCr_420_SP);
        EXPECT_EQ(shows(), before + 1);
        // Corners are numbered clockwise, so each quarter turn moves the marker on by one: 90 puts
        // it top-right, and 270 / 90 = 3 puts it bottom-left.
        const int marker_corner = c.rotate / 90;
        EXPECT_GE(corner_luma(marker_corner), 220) << "marker at corner " << marker_corner;
        // The opposite corner has to stay darker, or an evenly bright picture would pass as well.
        EXPECT_LT(corner_luma((marker_corner + 2) % 4), 220);
    }
}

TEST_F(PlayerDisplay, PixelFormatsReachTheScalerAsItsCodes) {
    // An unsupported format is still handed to the scaler as the 4:2:0 semi-planar code, but with
    // a complaint on standard output.
    struct Case { int fmt; int rga; bool complains; };
    const Case cases[] = {
        {AV_PIX_FMT_NV12, RK_FORMAT_YCbCr_420_SP, false},
        {AV_PIX_FMT_NV16, RK_FORMAT_YCbCr_422_SP, false},
        {AV_PIX_FMT_YUV420P, RK_FORMAT_YCbCr_420_SP, true},
    };
    for (const Case& c : cases) {
        // The complaint is only visible as printed text, so the output is captured around this one
        // call.
        testing::internal::CaptureStdout();
        display(m_Rga, m_Src.fd, 32, 18, 32, 18, c.fmt);
        const std::string out = testing::internal::GetCapturedStdout();
        rga_host_op op;
        rk_rga_host_last_op(&op);
        EXPECT_EQ(op.src_fmt, c.rga) << c.fmt;
        const std::string complaint = "videoplay, unsupport pixel fmt : " + std::to_string(c.fmt) + "\n";
        EXPECT_EQ(out.find(complaint) != std::string::npos, c.complains) << out;
    }
}

TEST_F(PlayerDisplay, WindowIsShownOnlyWhenTheScalerDrewIt) {
    const unsigned before = shows();
    // Makes a scaler operation fail, so the first display call must report -1 and leave the count
    // of shown windows alone.
    rk_rga_host_fail_ops(1);
    EXPECT_EQ(display(m_Rga, m_Src.fd, 64, 36, 64, 48, AV_PIX_FMT_NV12), -1);
    EXPECT_EQ(shows(), before);
    EXPECT_EQ(display(m_Rga, -1, 64, 36, 64, 48, AV_PIX_FMT_NV12), -1) << "no buffer behind the descriptor";
    EXPECT_EQ(shows(), before);
    // The same arguments succeed once the failure is spent, which shows that neither error left
    // the path stuck.
    EXPECT_EQ(display(m_Rga, m_Src.fd, 64, 36, 64, 48, AV_PIX_FMT_NV12), 0);
    EXPECT_EQ(shows(), before + 1);
}

TEST_F(PlayerDisplay, BlackFillCoversBothWindowsAtTheOutputSize) {
    ASSERT_EQ(rk_fb_set_out_device(2), 0);
    // Fills luma and chroma alike with 200, so a window that received this picture cannot be taken
    // for black.
    memset(m_Src.buffer, 200, m_Src.size);
    // Displayed twice so that both windows hold the picture; after one call the other could be
    // black already and prove nothing.
    ASSERT_EQ(display(m_Rga, m_Src.fd, 64, 36, 64, 48, AV_PIX_FMT_NV12), 0);
    ASSERT_EQ(display(m_Rga, m_Src.fd, 64, 36, 64, 48, AV_PIX_FMT_NV12), 0);
    EXPECT_FALSE(vp::is_black(vp::window_picture(true)));
    const unsigned before = shows();
    videoplay_set_fb_black();
    // One show for each of the two windows, so no old picture is left to reappear at the next
    // swap.
    EXPECT_EQ(shows(), before + 2);
    // The size in 4:2:0 is one luma byte a pixel plus half as much chroma: 720 * 576 * 3 / 2 =
    // 622,080 bytes.
    EXPECT_EQ(vp::window_picture(true).size(), size_t(720) * 576 * 3 / 2);
    EXPECT_TRUE(vp::is_black(vp::window_picture(true)));
    EXPECT_TRUE(vp::is_black(vp::window_picture(false)));
}
