// The recording file muxer: presentation times, which packets start each track, the
// file-length test, low-frame-rate stamping, time-lapse files and the data track.

#include "recording_driver.h"

#include "framework/settings_fixture.h"

namespace {
using namespace rec;

constexpr int64_t kSecond = 1000000;

template <typename Pred>
bool wait_for(Pred pred) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Writing enabled, a queue, no writer: what push_packet keeps.
class QueueOnlyMuxer : public CameraFileMuxer {
public:
    QueueOnlyMuxer() {
        init_uri(nullptr, 30, 0);
        write_enable.store(true);
    }
    ~QueueOnlyMuxer() override {
        write_enable.store(false);
        clear_packet_list();
    }
};

// A file muxer whose data track cannot be set up.
class NoDataTrackMuxer : public CameraFileMuxer {
public:
    bool init_subtitle_stream(MuxProcessor*) override { return false; }
    ~NoDataTrackMuxer() override { stop_all_jobs(); }
};

class CameraFileMuxerTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        parameter_recover();
        Environment::SetSysOper(SS_OPER_DRIVE);
        make_folders();
    }
    void TearDown() override {
        delete m_Muxer;
        SettingsTest::TearDown();
    }

    CameraFileMuxer* Open(CameraFileMuxer* m, bool rear, bool audio, bool collision = false) {
        m_Muxer = m;
        m->init();
        m->set_encoder(m_Front.encoder(), audio ? m_Mic.encoder() : nullptr, rear ? m_Rear.encoder() : nullptr);
        EXPECT_EQ(m->init_uri(m_Name.c_str(), 30, collision ? 1 : 0), 0);
        EXPECT_EQ(m->start_new_job(nullptr), 0);
        return m;
    }
    // Ends the job as a split does (everything pushed is written) and reads the file.
    FileInfo Close() {
        m_Muxer->stop_current_job();
        m_Muxer->sync_jobs_complete();
        return read_recording(m_Muxer->current_file().empty() ? m_Name : m_Muxer->current_file());
    }

    void Push(EncodedPacket* p) {
        if (p->is_phy_buf) p->copy_av_packet();
        m_Muxer->push_packet(p);
        p->unref();
    }
    void Front(uint32_t i, int64_t t, bool key) { Push(m_Front.Encode(i, t, VIDEO_PACKET, key)); }
    void Rear(uint32_t i, int64_t t, bool key) { Push(m_Rear.Encode(i, t, CIF_PACKET, key)); }
    void Record(float acc, int64_t t) {
        EncodedPacket* d = new EncodedPacket();
        d->type = DAT_PACKET;
        av_new_packet(&d->av_pkt, 64);
        memset(d->av_pkt.data, 0, 64);
        memcpy(d->av_pkt.data + 4, &acc, 4);
        d->time_val = tv(t);
        Push(d);
    }
    void Audio(uint64_t index) {
        EncodedPacket* a = nullptr;
        while (!(a = m_Mic.Capture())) {
        }
        a->audio_index = index;
        Push(a);
    }

    Camera m_Front{256, 144, 30};
    Camera m_Rear{192, 112, 25};
    Microphone m_Mic;
    CameraFileMuxer* m_Muxer = nullptr;
    std::string m_Name = file_name(10, kStartUs);
};

// Video pts in frame intervals: a track's times in the file, over its time base.
std::vector<int64_t> ticks(const TrackInfo& t, int fps) {
    std::vector<int64_t> out;
    for (int64_t pts : t.pts) out.push_back(pts * fps * t.time_base.num / t.time_base.den);
    return out;
}

TEST_F(CameraFileMuxerTest, VideoTimesFollowCaptureTimesAndAlwaysIncrease) {
    Open(CameraFileMuxer::create(), false, false);
    // Capture time (after the first frame) -> frame intervals in the file.
    struct Case {
        int64_t offset_us;
        int64_t want;
    };
    const Case cases[] = {
        {0, 0},              // the first frame
        {0, 1},              // the same capture time: the next tick
        {kSecond / 30, 2},   // tick 1 is taken
        {100000, 3},
        {-500000, 4},        // before the first frame
        {kSecond, 30},
        {kSecond + 10, 31},
    };
    uint32_t i = 0;
    for (const Case& c : cases) Front(i, kStartUs + c.offset_us, i == 0), ++i;
    FileInfo f = Close();
    ASSERT_EQ(f.tracks.size(), 2u);
    std::vector<int64_t> got = ticks(f.tracks[0], 30);
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], cases[k].want) << "frame " << k;
}

TEST_F(CameraFileMuxerTest, TracksBeginAfterTheMainCameraStartsAtAKeyFrame) {
    // Cameras already running: their next frames are not key frames.
    m_Front.Encode(0, kStartUs, VIDEO_PACKET, false)->unref();
    m_Rear.Encode(0, kStartUs, CIF_PACKET, false)->unref();
    Open(CameraFileMuxer::create(), true, true);
    // Before the main camera's first key frame nothing is written; the audio timeline still
    // counts from the first audio packet seen.
    Audio(5);
    Rear(0, kStartUs, true);
    Record(-1, kStartUs);
    Front(0, kStartUs, false);                     // not a key frame: cannot start a file
    Front(1, kStartUs + kSecond / 30, true);
    Record(1, kStartUs + kSecond / 30);
    Rear(1, kStartUs + 2 * kSecond / 25, false);   // the rear track waits for its key frame too
    Rear(2, kStartUs + 3 * kSecond / 25, true);
    Rear(3, kStartUs + 4 * kSecond / 25, false);
    Audio(6);
    Audio(7);
    Front(2, kStartUs + 2 * kSecond / 30, false);
    Record(2, kStartUs + 2 * kSecond / 30);
    FileInfo f = Close();
    ASSERT_EQ(f.tracks.size(), 4u);
    EXPECT_EQ(f.front, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(f.rear, (std::vector<uint32_t>{2, 3}));
    EXPECT_TRUE(f.tracks[1].keys.front());
    EXPECT_EQ(ticks(f.tracks[1], 25), (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(f.tracks[2].pts, (std::vector<int64_t>{1024, 2048}));
    EXPECT_EQ(f.records, (std::vector<float>{1, 2}));
}

TEST_F(CameraFileMuxerTest, FileIsFullSixtySecondsAfterItsFirstFrame) {
    struct Case {
        int64_t now_offset_us;
        bool full;
    };
    const Case cases[] = {{59999 * 1000, false}, {60000 * 1000, true}, {-1000, true}};
    for (const Case& c : cases) {
        CameraFileMuxer* m = Open(CameraFileMuxer::create(), false, false);
        struct timeval now = tv(kStartUs + c.now_offset_us);
        // Before anything is written the limit of the file is not known: never full.
        EXPECT_FALSE(m->is_frame_overduration(now));
        Front(0, kStartUs, true);
        ASSERT_TRUE(wait_for([&] { return m->rec_start().tv_sec != 0; }));
        EXPECT_EQ(m->is_frame_overduration(now), c.full) << c.now_offset_us;
        Close();
        delete m_Muxer;
        m_Muxer = nullptr;
    }
}

TEST_F(CameraFileMuxerTest, LowFrameRateModes) {
    QueueOnlyMuxer m;
    struct timeval t = tv(kStartUs);
    EXPECT_FALSE(m.set_low_frame_rate(0, t));   // off stays off
    EXPECT_FALSE(m.is_low_frame_rate());
    EXPECT_TRUE(m.set_low_frame_rate(1, t));
    EXPECT_TRUE(m.set_low_frame_rate(0, t));    // leaving: stamps follow real time
    EXPECT_TRUE(m.is_low_frame_rate());
    EXPECT_FALSE(m.set_low_frame_rate(0, t));   // already leaving
    m.reset_lbr_time();
    EXPECT_FALSE(m.is_low_frame_rate());

    // Key frames only, one per second of capture at a nominal 30: each stamp one frame
    // interval on; other frames and audio are not queued.
    EXPECT_TRUE(m.set_low_frame_rate(1, t));
    std::vector<int64_t> stamps;
    for (int i = 0; i < 4; ++i) {
        for (bool key : {true, false}) {
            EncodedPacket* p = new EncodedPacket();
            p->type = VIDEO_PACKET;
            av_new_packet(&p->av_pkt, 8);
            if (key) p->av_pkt.flags |= AV_PKT_FLAG_KEY;
            p->time_val = tv(kStartUs + i * kSecond + (key ? 0 : 500000));
            m.push_packet(p);
            if (key) stamps.push_back(us_of(p->lbr_time_val));
            p->unref();
        }
        EncodedPacket* a = new EncodedPacket();
        a->type = AUDIO_PACKET;
        av_new_packet(&a->av_pkt, 8);
        m.push_packet(a);
        a->unref();
    }
    EXPECT_EQ(m.get_packet_num(), 4);
    ASSERT_EQ(stamps.size(), 4u);
    for (size_t i = 1; i < stamps.size(); ++i) EXPECT_EQ(stamps[i] - stamps[i - 1], 33333);
}

TEST_F(CameraFileMuxerTest, RulesOfAFileDoNotChangeWhenTheOperationDoes) {
    Open(CameraFileMuxer::create(), false, false);
    for (uint32_t i = 0; i < 15; ++i) Front(i, kStartUs + i * kSecond / 30, i == 0);
    ASSERT_TRUE(wait_for([&] { return m_Muxer->rec_start().tv_sec != 0; }));
    // Parking with the time-lapse option from here on: this file stays a normal one.
    getNandConfig()->parkTimelapse = 1;
    Environment::SetSysOper(SS_OPER_PARK);
    for (uint32_t i = 15; i < 30; ++i) Front(i, kStartUs + i * kSecond / 30, false);
    FileInfo f = Close();
    ASSERT_EQ(f.front.size(), 30u);
    std::vector<int64_t> got = ticks(f.tracks[0], 30);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], static_cast<int64_t>(i));
}

TEST_F(CameraFileMuxerTest, EventFileWithAnEmptyWindowStartsWithTheQueue) {
    Open(CameraFileMuxer::create(), false, false, true);
    for (uint32_t i = 0; i < 40; ++i) Front(i, kStartUs + i * kSecond / 30, i % 30 == 0);
    FileInfo f = Close();
    ASSERT_EQ(f.front.size(), 40u);
    EXPECT_EQ(f.front.front(), 0u);
}

// The writer is woken once per main-camera frame: what is queued after a file's last main
// frame (its record, the rear camera's frame, the sound) still reaches that file, in order,
// at a split and at the final stop, which drops whatever the writer has not taken.
TEST_F(CameraFileMuxerTest, PacketsQueuedAfterTheLastMainFrameReachTheFileAtSplitAndStop) {
    const std::string names[] = {file_name(10, kStartUs), file_name(10, kStartUs + 60 * kSecond)};
    CameraFileMuxer* m = Open(CameraFileMuxer::create(), true, true);
    uint64_t audio = 0;
    for (int file = 0; file < 2; ++file) {
        if (file == 1) {
            ASSERT_EQ(m->init_uri(names[1].c_str(), 30, 0), 0);
            ASSERT_EQ(m->start_new_job(nullptr), 0);
        }
        const int64_t start = kStartUs + file * 60 * kSecond;
        for (uint32_t i = 0; i < 6; ++i) {
            const uint32_t n = file * 6 + i;
            const int64_t t = start + i * kSecond / 30;
            Front(n, t, i == 0);
            Record(static_cast<float>(n), t);
            Rear(n, t, i == 0);
            Audio(++audio);
        }
        if (file == 1) m->set_exit_id(CameraMuxer::MUXER_FLUSH_EXIT);
        m->stop_current_job();
    }
    m->sync_jobs_complete();
    for (int file = 0; file < 2; ++file) {
        SCOPED_TRACE(names[file]);
        FileInfo f = read_recording(names[file]);
        std::vector<uint32_t> frames;
        std::vector<float> records;
        for (uint32_t n = file * 6; n < static_cast<uint32_t>(file * 6 + 6); ++n) {
            frames.push_back(n);
            records.push_back(static_cast<float>(n));
        }
        ASSERT_EQ(f.tracks.size(), 4u);
        EXPECT_EQ(f.front, frames);
        EXPECT_EQ(f.rear, frames);
        EXPECT_EQ(f.records, records);
        const std::vector<int64_t>& pts = f.tracks[2].pts;
        ASSERT_EQ(pts.size(), 6u);
        for (size_t k = 0; k < pts.size(); ++k) EXPECT_EQ(pts[k], static_cast<int64_t>(k) * 1024);
    }
}

TEST_F(CameraFileMuxerTest, FileWithoutDataTrackIsStillWritten) {
    Open(new NoDataTrackMuxer(), true, true);
    Front(0, kStartUs, true);
    Record(0, kStartUs);
    Rear(0, kStartUs, true);
    Audio(1);
    Audio(2);
    Front(1, kStartUs + kSecond / 30, false);
    Record(1, kStartUs + kSecond / 30);
    FileInfo f = Close();
    std::string host = root.path(m_Name.c_str());
    EXPECT_EQ(ffprobe_streams(host), "h264,avc1\nh264,avc1\naac,mp4a\n");
    EXPECT_EQ(ffmpeg_decode_errors(host), "");
    EXPECT_EQ(f.front.size(), 2u);
}

class TimelapseTest : public CameraFileMuxerTest, public testing::WithParamInterface<bool> {};

// Parking with the parking time-lapse option, or driving with the long-file option.
TEST_P(TimelapseTest, OnlyKeyFramesThreeTicksPerSecondNoAudioNoRecords) {
    bool parking = GetParam();
    Options o;
    o.front_w = o.rear_w = 128;
    o.front_h = o.rear_h = 64;
    o.parking = parking;
    if (parking) {
        getNandConfig()->parkTimelapse = 1;
        parameter_save_timelapse_recodetime(20);
        Environment::SetSysOper(SS_OPER_PARK);
    } else {
        getNandConfig()->qel = 1;
        parameter_save_recodetime(600);
    }
    Recorder r(o);
    ASSERT_EQ(r.Start(kStartUs), 0);
    // A parking time-lapse file is full after 30 x 20 - 1 key frames.
    r.RunUntil(kStartUs + (parking ? 620 : 20) * kSecond);
    std::vector<std::string> files = r.files();
    r.Stop();
    ASSERT_EQ(files.size(), parking ? 2u : 1u);
    if (parking) {
        EXPECT_NE(files[0].find("/mnt/sdcard/Timelapse/"), std::string::npos) << files[0];
    }
    FileInfo f = read_recording(files[0]);
    // The writer leaves out a track without samples: no audio track at all.
    ASSERT_EQ(f.tracks.size(), 3u);
    EXPECT_EQ(f.tracks[2].codec, "mov_text");
    EXPECT_EQ(ffmpeg_decode_errors(root.path(files[0].c_str())), "");
    for (int track : {0, 1}) {
        int fps = track == 0 ? 30 : 25;
        std::vector<int64_t> got = ticks(f.tracks[track], fps);
        ASSERT_FALSE(got.empty());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_TRUE(f.tracks[track].keys[i]) << "track " << track << " sample " << i;
            EXPECT_EQ(got[i], static_cast<int64_t>(3 * i)) << "track " << track << " sample " << i;
        }
    }
    EXPECT_TRUE(f.records.empty());
    if (parking) {
        EXPECT_EQ(f.front.size(), 599u);
        EXPECT_EQ(f.front.front(), 0u);
        FileInfo next = read_recording(files[1]);
        ASSERT_FALSE(next.front.empty());
        // The next file begins with the key frame forced at the switch, before the next
        // natural one.
        EXPECT_GT(next.front.front(), f.front.back());
        EXPECT_LT(next.front.front(), f.front.back() + 30);
    } else {
        EXPECT_EQ(f.front.size(), 20u);
    }
}
INSTANTIATE_TEST_SUITE_P(ParkingAndLongDriveFiles, TimelapseTest, testing::Bool());
}  // namespace
