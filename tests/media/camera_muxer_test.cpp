// The muxer's jobs, queue and writer thread: the drop rule, the two kinds of stop, and the
// failures around a job's start (an output that cannot be opened, a thread that cannot be
// created, a stop while an earlier file is still being closed).

#include "recording_driver.h"

#include "framework/settings_fixture.h"

#include <future>

namespace {
using namespace rec;

constexpr int64_t kFrameUs = 1000000 / 30;

// A muxer whose trailer waits until the test lets it go, to see what a stop waits for.
class GatedMuxer : public CameraFileMuxer {
public:
    ~GatedMuxer() override {
        Release();
        stop_all_jobs();
    }
    int muxer_write_tailer(AVFormatContext* oc) override {
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            ++m_Entered;
            m_Cond.notify_all();
            m_Cond.wait(lock, [&] { return m_Released; });
        }
        return CameraFileMuxer::muxer_write_tailer(oc);
    }
    bool WaitEntered(int count) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Cond.wait_for(lock, std::chrono::seconds(30), [&] { return m_Entered >= count; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Released = true;
        m_Cond.notify_all();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    int m_Entered = 0;
    bool m_Released = false;
};

// A muxer with a queue and writing enabled but no writer, to watch the queue alone.
class QueueOnlyMuxer : public CameraFileMuxer {
public:
    QueueOnlyMuxer() {
        init_uri(nullptr, 30, 0);
        write_enable.store(true);
    }
    ~QueueOnlyMuxer() override { write_enable.store(false); }
};

EncodedPacket* owned_packet(PacketType type, bool key, int64_t t_us = kStartUs) {
    EncodedPacket* p = new EncodedPacket();
    p->type = type;
    av_new_packet(&p->av_pkt, 8);
    if (key) p->av_pkt.flags |= AV_PKT_FLAG_KEY;
    p->time_val = tv(t_us);
    return p;
}

template <typename Pred>
bool wait_for(Pred pred, int seconds = 30) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class CameraMuxerTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        parameter_recover();
        Environment::SetSysOper(SS_OPER_DRIVE);
        make_folders();
    }

    // Encodes main camera frame i (a key frame at every second) as an owned packet.
    EncodedPacket* Front(uint32_t i, int64_t t_us) {
        EncodedPacket* p = m_Front.Encode(i, t_us, VIDEO_PACKET, i % 30 == 0);
        p->copy_av_packet();
        return p;
    }

    // Starts a job on m for name; the file muxer's default stop (a split) is kept.
    int StartJob(CameraFileMuxer* m, const std::string& name, bool collision = false) {
        if (m->init_uri(name.c_str(), 30, collision ? 1 : 0) != 0) return -1;
        return m->start_new_job(nullptr);
    }

    void Push(CameraMuxer* m, EncodedPacket* p) {
        m->push_packet(p);
        p->unref();
    }

    Camera m_Front{256, 144, 30};
};

TEST_F(CameraMuxerTest, DropRuleRemovesWholeGroupsFromTheHead) {
    // Queue contents as key (K) and other (P) main video frames; A is audio. The limit at
    // 30 frames per second is 60 video packets; the push of one more P frame follows.
    struct Case {
        const char* name;
        std::string queue;
        int want_left;    // packets after the push
        char want_head;
    };
    const Case cases[] = {
        {"head key: one group", "K" + std::string(29, 'P') + "K" + std::string(29, 'P') + "K", 32, 'K'},
        {"head P: partial and next group", std::string(10, 'P') + "K" + std::string(29, 'P') + "K" + std::string(20, 'P'),
         22, 'K'},
        {"audio between goes too", "KA" + std::string(29, 'P') + "KA" + std::string(29, 'P') + "K", 33, 'K'},
        {"one key frame: all", std::string(30, 'P') + "K" + std::string(30, 'P'), 1, 'P'},
        {"at the limit: nothing", "K" + std::string(59, 'P'), 61, 'K'},
    };
    for (const Case& c : cases) {
        QueueOnlyMuxer m;
        for (char k : c.queue) Push(&m, owned_packet(k == 'A' ? AUDIO_PACKET : VIDEO_PACKET, k == 'K'));
        Push(&m, owned_packet(VIDEO_PACKET, false));
        EXPECT_EQ(m.get_packet_num(), c.want_left) << c.name;
        EncodedPacket* head = m.pop_packet();
        ASSERT_NE(head, nullptr) << c.name;
        EXPECT_EQ((head->av_pkt.flags & AV_PKT_FLAG_KEY) ? 'K' : 'P', c.want_head) << c.name;
        head->unref();
        m.clear_packet_list();
    }
}

TEST_F(CameraMuxerTest, InitUriWithoutNameOnlySetsRateAndLimit) {
    CameraFileMuxer* m = CameraFileMuxer::create();
    m->set_encoder(m_Front.encoder(), nullptr, nullptr);
    EXPECT_EQ(m->init_uri(nullptr, 25, 0), 0);
    EXPECT_EQ(m->getVSampleRate(), 25);
    // Nothing queued: a job can be prepared at once, and a stop without a job does nothing.
    m->stop_current_job();
    EXPECT_EQ(StartJob(m, file_name(10, kStartUs)), 0);
    m->stop_current_job();
    m->sync_jobs_complete();
    delete m;
}

TEST_F(CameraMuxerTest, SplitReturnsBeforeTheTrailerFinalStopAfterIt) {
    for (bool final_stop : {false, true}) {
        auto m = std::make_unique<GatedMuxer>();
        m->init();
        m->set_encoder(m_Front.encoder(), nullptr, nullptr);
        ASSERT_EQ(StartJob(m.get(), file_name(10, kStartUs + (final_stop ? 10 : 0) * 1000000LL)), 0);
        for (uint32_t i = 0; i < 10; ++i) Push(m.get(), Front(i, kStartUs + i * kFrameUs));
        if (final_stop) m->set_exit_id(CameraMuxer::MUXER_FLUSH_EXIT);
        auto stop = std::async(std::launch::async, [&] { m->stop_current_job(); });
        ASSERT_TRUE(m->WaitEntered(1));
        // The trailer is being written (and held): a split has returned, a final stop has not.
        EXPECT_EQ(stop.wait_for(std::chrono::milliseconds(final_stop ? 200 : 30000)) == std::future_status::ready,
                  !final_stop);
        m->Release();
        stop.get();
        if (final_stop) {
            EXPECT_EQ(m->get_packet_num(), 0);
            EXPECT_EQ(root.read("/sys/bus/platform/drivers/vexmora/vexmora.21/ready"), "false\n");
        }
        m->sync_jobs_complete();
    }
}

TEST_F(CameraMuxerTest, StopReturnsWhenTheNextOutputFailedWhileTheLastFileCloses) {
    auto m = std::make_unique<GatedMuxer>();
    m->init();
    m->set_encoder(m_Front.encoder(), nullptr, nullptr);
    ASSERT_EQ(StartJob(m.get(), file_name(10, kStartUs)), 0);
    Push(m.get(), Front(0, kStartUs));
    m->stop_current_job();
    ASSERT_TRUE(m->WaitEntered(1));   // the first file's thread is still in the list
    ASSERT_EQ(StartJob(m.get(), "/mnt/sdcard/NoSuchFolder/20240305-140710_DRV_D2R.mp4"), 0);
    ASSERT_TRUE(wait_for([&] { return m->job_failed(); }));
    auto stop = std::async(std::launch::async, [&] { m->stop_current_job(); });
    ASSERT_EQ(stop.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Nothing of the failed job is left queued: the next job starts.
    EXPECT_EQ(StartJob(m.get(), file_name(10, kStartUs + 2000000)), 0);
    m->Release();
    m->stop_current_job();
    m->sync_jobs_complete();
}

TEST_F(CameraMuxerTest, SyncWaitsForEveryFinishingFile) {
    auto m = std::make_unique<GatedMuxer>();
    m->init();
    m->set_encoder(m_Front.encoder(), nullptr, nullptr);
    for (int job = 0; job < 3; ++job) {
        ASSERT_EQ(StartJob(m.get(), file_name(10, kStartUs + job * 60 * 1000000LL)), 0);
        Push(m.get(), Front(0, kStartUs + job * 60 * 1000000LL));
        m->stop_current_job();
    }
    ASSERT_TRUE(m->WaitEntered(3));   // three threads, each holding its trailer
    auto sync = std::async(std::launch::async, [&] { m->sync_jobs_complete(); });
    EXPECT_EQ(sync.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    m->Release();
    ASSERT_EQ(sync.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    for (int job = 0; job < 3; ++job) {
        std::string f = file_name(10, kStartUs + job * 60 * 1000000LL);
        EXPECT_EQ(ffprobe_streams(root.path(f.c_str())), "h264,avc1\nmov_text,tx3g\n") << f;
    }
}

TEST_F(CameraMuxerTest, FailedThreadStartLeavesNothingQueued) {
    CameraFileMuxer* m = CameraFileMuxer::create();
    m->set_encoder(m_Front.encoder(), nullptr, nullptr);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, size_t(1) << 47);   // no thread gets such a stack
    ASSERT_EQ(m->init_uri(file_name(10, kStartUs).c_str(), 30, 0), 0);
    EXPECT_EQ(m->start_new_job(&huge), -1);
    pthread_attr_destroy(&huge);
    // The next attempt starts clean (a start left queued would stop the program here).
    EXPECT_EQ(StartJob(m, file_name(10, kStartUs)), 0);
    Push(m, Front(0, kStartUs));
    m->stop_current_job();
    m->sync_jobs_complete();
    delete m;
    EXPECT_EQ(ffprobe_streams(root.path(file_name(10, kStartUs).c_str())), "h264,avc1\nmov_text,tx3g\n");
}

TEST_F(CameraMuxerTest, OutputThatCannotOpenIsReportedAndRetried) {
    CameraFileMuxer* m = CameraFileMuxer::create();
    m->set_encoder(m_Front.encoder(), nullptr, nullptr);
    ASSERT_EQ(StartJob(m, "/mnt/sdcard/NoSuchFolder/20240305-140709_DRV_D2R.mp4"), 0);
    ASSERT_TRUE(wait_for([&] { return m->job_failed(); }));
    EXPECT_EQ(m->current_file(), "");
    // Packets are refused, and the file counts as full a second after the recorder saw it,
    // so that the recorder's switch tries the next file.
    Push(m, Front(0, kStartUs));
    EXPECT_EQ(m->get_packet_num(), 0);
    struct timeval t0 = tv(kStartUs), t1 = tv(kStartUs + 500000), t2 = tv(kStartUs + 1000000);
    EXPECT_FALSE(m->is_frame_overduration(t0));
    EXPECT_FALSE(m->is_frame_overduration(t1));
    EXPECT_TRUE(m->is_frame_overduration(t2));
    m->stop_current_job();
    ASSERT_EQ(StartJob(m, file_name(10, kStartUs + 1000000)), 0);
    EXPECT_FALSE(m->job_failed());
    Push(m, Front(0, kStartUs + 1000000));
    m->stop_current_job();
    m->sync_jobs_complete();
    delete m;
    EXPECT_EQ(ffprobe_streams(root.path(file_name(10, kStartUs + 1000000).c_str())), "h264,avc1\nmov_text,tx3g\n");
}

TEST_F(CameraMuxerTest, ExistingNameIsNeverTruncated) {
    // A file of that name from before the clock was set back, and a split within the same
    // second: both new files move on by one second, the old bytes stay.
    std::string name = file_name(10, kStartUs);
    std::string next = file_name(10, kStartUs + 1000000);
    std::string after = file_name(10, kStartUs + 2000000);
    root.write(name.c_str(), "an earlier recording");
    auto m = std::make_unique<GatedMuxer>();
    m->init();
    m->set_encoder(m_Front.encoder(), nullptr, nullptr);
    ASSERT_EQ(StartJob(m.get(), name), 0);
    Push(m.get(), Front(0, kStartUs));
    ASSERT_TRUE(wait_for([&] { return !m->current_file().empty(); }));
    EXPECT_EQ(m->current_file(), next);
    m->stop_current_job();
    ASSERT_EQ(StartJob(m.get(), next), 0);   // the first is still closing
    Push(m.get(), Front(30, kStartUs + 1000000));
    ASSERT_TRUE(wait_for([&] { return !m->current_file().empty(); }));
    EXPECT_EQ(m->current_file(), after);
    m->stop_current_job();
    m->Release();
    m->sync_jobs_complete();
    EXPECT_EQ(root.read(name.c_str()), "an earlier recording");
    EXPECT_EQ(ffprobe_streams(root.path(next.c_str())), "h264,avc1\nmov_text,tx3g\n");
    EXPECT_EQ(ffprobe_streams(root.path(after.c_str())), "h264,avc1\nmov_text,tx3g\n");
}
}  // namespace
