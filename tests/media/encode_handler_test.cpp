// The per-camera recorder: bit-rate totals, the command queue with its waiting senders,
// and the frame step's file jobs, driven with small synthetic frames whose capture times
// the test sets.

#include "media/encode_handler/encode_handler.h"

#include "framework/settings_fixture.h"
#include "fsmanage/fs_manage.h"
#include "media/muxer/camera_cache_muxer.h"
#include "media/storage/storage.h"
#include "media_fixture.h"
#include "recording_driver.h"

#include <atomic>
#include <dirent.h>
#include <chrono>
#include <thread>

namespace {

constexpr int kW = 160, kH = 96, kFps = 30;
constexpr int64_t kStartUs = 1709647629LL * 1000000;   // 2024-03-05 14:07:09 UTC

// The coders' statistics lines say nothing to these tests.
const int kQuietFfmpeg = (av_log_set_level(AV_LOG_ERROR), 0);

struct timeval tv(int64_t us) {
    struct timeval t;
    t.tv_sec = static_cast<time_t>(us / 1000000);
    t.tv_usec = static_cast<suseconds_t>(us % 1000000);
    return t;
}

// One camera's frames: a moving picture in an ION buffer, stepped into a recorder. Each
// picture carries its frame index, as the recording tests read it back.
class Frames {
public:
    Frames(int w = kW, int h = kH) : m_Frame(w, h), m_W(w), m_H(h) {}

    // The step of frame n (capture time kStartUs + n / 30 s); invalid: descriptor -1.
    int Step(EncodeHandler* rec, int64_t n, bool valid = true, PixelFormat fmt = PIX_FMT_NV12) {
        fill_moving_nv12(m_Frame.data(), m_W, m_H, static_cast<int>(n));
        rec::draw_index(m_Frame.data(), m_W, m_W, static_cast<uint32_t>(n));
        BufferData bd = m_Frame.Data(static_cast<size_t>(m_W) * m_H * 3 / 2);
        if (!valid) bd.ion_data_.fd_ = -1;
        bd.update_timeval_ = tv(kStartUs + n * 1000000 / kFps);
        return rec->h264_encode_process(Buffer(bd), fmt, nullptr, 0);
    }

private:
    CIonFrame m_Frame;
    int m_W, m_H;
};

// A camera's frame thread: steps the recorder until stopped.
class FrameLoop {
public:
    explicit FrameLoop(EncodeHandler* rec, int64_t first = 0) : m_Next(first) {
        m_Thread = std::thread([this, rec] {
            Frames frames;
            while (!m_Stop.load()) frames.Step(rec, m_Next++);
        });
    }
    ~FrameLoop() { Stop(); }
    FrameLoop(const FrameLoop&) = delete;
    FrameLoop& operator=(const FrameLoop&) = delete;
    void Stop() {
        m_Stop.store(true);
        if (m_Thread.joinable()) m_Thread.join();
    }
    int64_t next() const { return m_Next.load(); }

private:
    std::atomic<int64_t> m_Next;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

// Waits (bounded) until cond holds.
template <typename Cond>
bool eventually(Cond cond, int seconds = 60) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

class EncodeHandlerTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        parameter_recover();
        Environment::SetSysOper(SS_OPER_DRIVE);
        vexmora_storage_init();
        ASSERT_EQ(fs_manage_init(0, 0), 0);
        bitrate_statistics.original_bitrate_ = 0;
        bitrate_statistics.current_bitrate_ = 0;
        EncodeHandler::TimeLapseInterval.store(0);
        fs_cache_bitrate_take();
    }
    void TearDown() override {
        fs_manage_deinit(0);
        SettingsTest::TearDown();
    }

    static EncodeHandler* Create(int type = VIDEO_TYPE_ISP, int w = kW, int h = kH, int fps = kFps, int usb = 0) {
        EncodeHandler* rec =
            EncodeHandler::create(type == VIDEO_TYPE_ISP ? 0 : 1, type, usb, w, h, fps, -1, PIX_FMT_NV12);
        EXPECT_NE(rec, nullptr);
        if (rec) rec->set_file_format("mp4");
        return rec;
    }

    // Starts the encoder and a file, as the camera pipeline does, on a frame thread.
    static void StartRecording(EncodeHandler* rec, FrameLoop& loop) {
        rec->send_encoder_start();
        rec->send_record_file_start(nullptr);
        ASSERT_TRUE(eventually([&] { return !rec->current_file().empty(); }));
        (void)loop;
    }
    size_t CardFiles(const char* folder) const {
        size_t n = 0;
        if (DIR* d = opendir(root.path(folder).c_str())) {
            while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
            closedir(d);
        }
        return n;
    }
    std::string DecodeErrors(const std::string& devpath) const {
        return run_text("ffmpeg -nostdin -v error -i '" + root.path(devpath.c_str()) + "' -f null - 2>&1");
    }
    static void StopRecording(EncodeHandler* rec) {
        EXPECT_EQ(rec->send_encoder_stop(), 0);
        EXPECT_EQ(rec->send_record_file_stop(), 0);
    }
};

// ---- Bit rates

TEST_F(EncodeHandlerTest, BitRateFollowsFactorSizeAndRate) {
    struct Case {
        unsigned factor;
        int w, h, fps;
        int want;
    };
    const Case cases[] = {
        {2, 1920, 1080, 30, 4000000},   // 4,147,200 rounded down to whole millions
        {2, 1280, 720, 25, 1000000},    // 1,536,000 likewise
        {2, 640, 360, 25, 384000},      // under a million: kept
        {5, 1920, 1080, 30, 10000000},  // the default factor
    };
    for (const Case& c : cases) {
        parameter_save_bit_rate_per_pixel(c.factor);
        EXPECT_EQ(EncodeHandler::calc_bit_rate(c.w, c.h, c.fps), c.want) << c.factor << " " << c.w << "x" << c.h;
    }
}

TEST_F(EncodeHandlerTest, TotalsReportedAsRecordersComeAndEncodersRun) {
    parameter_save_bit_rate_per_pixel(2);
    EncodeHandler* front = Create(VIDEO_TYPE_ISP, 1920, 1080, 30);
    EncodeHandler* rear = Create(VIDEO_TYPE_CIF, 1280, 720, 25);
    EncodeHandler* usb = Create(VIDEO_TYPE_USB, 640, 360, 30, 2);
    using Pairs = std::vector<std::pair<int, int>>;
    EXPECT_EQ(fs_cache_bitrate_take(), (Pairs{{0, 4000000}, {0, 5000000}}));
    {
        FrameLoop f(front), r(rear);
        front->send_encoder_start();
        ASSERT_TRUE(eventually([&] { return front->get_h264_encoder() != nullptr; }));
        EXPECT_EQ(rear->send_encoder_cif_start(), 0);
        EXPECT_EQ(fs_cache_bitrate_take(), (Pairs{{4000000, 5000000}, {5000000, 5000000}}));
        EXPECT_EQ(front->send_encoder_stop(), 0);
        EXPECT_EQ(fs_cache_bitrate_take(), (Pairs{{1000000, 5000000}}));
        EXPECT_EQ(rear->send_encoder_cif_stop(), 0);
    }
    delete usb;   // a pass-through camera never counts
    EXPECT_EQ(fs_cache_bitrate_take(), (Pairs{{0, 5000000}}));
    delete rear;
    delete front;
    EXPECT_EQ(fs_cache_bitrate_take(), (Pairs{{0, 4000000}, {0, 0}}));
}

TEST_F(EncodeHandlerTest, EncoderThatCannotBeMadeLeavesTotalsAsTheyWere) {
    EncodeHandler* rec = Create();
    fs_cache_bitrate_take();
    Frames frames;
    rec->send_encoder_start();
    // A pixel format the coder refuses: the start fails and counts nothing.
    EXPECT_EQ(frames.Step(rec, 0, true, PIX_FMT_NB), -1);
    EXPECT_EQ(rec->get_h264_encoder(), nullptr);
    {
        FrameLoop loop(rec, 1);
        EXPECT_EQ(rec->send_encoder_stop(), 0);
    }
    EXPECT_EQ(rec->get_h264_encoder(), nullptr);
    EXPECT_TRUE(fs_cache_bitrate_take().empty());
    delete rec;
}

TEST_F(EncodeHandlerTest, NewBitRateKeepsTotalsBalanced) {
    parameter_save_bit_rate_per_pixel(2);
    EncodeHandler* rec = Create(VIDEO_TYPE_ISP, 1280, 720, 25);   // 1,000,000
    Frames frames;
    int64_t n = 0;
    parameter_save_bit_rate_per_pixel(5);                         // 3,840,000: 3,000,000 now
    rec->reset_video_bit_rate();
    frames.Step(rec, n++);   // no encoder: only the configured total follows
    rec->send_encoder_start();
    frames.Step(rec, n++);
    using Pairs = std::vector<std::pair<int, int>>;
    EXPECT_EQ(fs_cache_bitrate_take(), (Pairs{{0, 1000000}, {0, 3000000}, {3000000, 3000000}}));
    parameter_save_bit_rate_per_pixel(2);
    rec->reset_video_bit_rate();
    frames.Step(rec, n++);   // running: both follow
    EXPECT_EQ(fs_cache_bitrate_take(), (Pairs{{1000000, 1000000}}));
    std::thread stopper([&] { rec->send_encoder_stop(); });
    ASSERT_TRUE(eventually([&] {
        frames.Step(rec, n++);
        return rec->get_h264_encoder() == nullptr;
    }));
    stopper.join();
    delete rec;
    EXPECT_EQ(fs_cache_bitrate_take(), (Pairs{{0, 1000000}, {0, 0}}));
}

// ---- The command queue

TEST_F(EncodeHandlerTest, StopCancelsAQueuedStartAndReturnsAtOnce) {
    EncodeHandler* rec = Create();
    Frames frames;
    rec->send_encoder_start();
    EXPECT_EQ(rec->send_encoder_stop(), 0);   // no frames run: it must not wait
    EXPECT_FALSE(rec->remove_message_of_id(START_ENCODE));
    EXPECT_FALSE(rec->remove_message_of_id(STOP_ENCODE));
    frames.Step(rec, 0);
    EXPECT_EQ(rec->get_h264_encoder(), nullptr);
    delete rec;
}

TEST_F(EncodeHandlerTest, RemoveTakesEveryCommandOfItsIdOnly) {
    EncodeHandler* rec = Create();
    EXPECT_FALSE(rec->remove_message_of_id(GEN_IDR_FRAME));   // empty queue
    rec->send_gen_idr_frame();
    rec->send_collision_start(12);
    rec->send_gen_idr_frame();
    rec->reset_video_bit_rate();
    static int released;
    released = 0;
    EXPECT_TRUE(rec->remove_message_of_id(GEN_IDR_FRAME, [](Message<EncoderMessageID>* m) {
        EXPECT_EQ(m->GetID(), GEN_IDR_FRAME);
        ++released;
    }));
    EXPECT_EQ(released, 2);
    EXPECT_FALSE(rec->remove_message_of_id(GEN_IDR_FRAME));
    EXPECT_TRUE(rec->remove_message_of_id(START_COLLISION));
    EXPECT_TRUE(rec->remove_message_of_id(RESET_RECORD_BITRATE));
    delete rec;
}

TEST_F(EncodeHandlerTest, WaitingSenderReturnsOnceItsCommandRan) {
    EncodeHandler* rear = Create(VIDEO_TYPE_CIF);
    FrameLoop loop(rear);
    EXPECT_EQ(rear->send_encoder_cif_start(), 0);
    EXPECT_NE(rear->get_h264_encoder(), nullptr);
    EXPECT_EQ(rear->send_encoder_cif_stop(), 0);
    EXPECT_EQ(rear->get_h264_encoder(), nullptr);
    loop.Stop();
    delete rear;
}

TEST_F(EncodeHandlerTest, WaitingSenderGivesUpWhenFramesStopAndTakesItsCommandBack) {
    EncodeHandler* rear = Create(VIDEO_TYPE_CIF);
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(rear->send_encoder_cif_start(), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(kSenderStallMs));
    // Nothing is left for a later frame to run and signal to a sender that is gone.
    EXPECT_FALSE(rear->remove_message_of_id(START_ENCODE_CIF));
    Frames frames;
    frames.Step(rear, 0);
    EXPECT_EQ(rear->get_h264_encoder(), nullptr);
    delete rear;
}

TEST_F(EncodeHandlerTest, CancelledOrDiscardedWaitingCommandsWakeTheirSenders) {
    // A waiter queued without blocking stands for a sender blocked in its wait.
    EncodeHandler* rear = Create(VIDEO_TYPE_CIF);
    CommandWaiter cancelled;
    rear->send_message(STOP_ENCODE_CIF, reinterpret_cast<void*>(1), &cancelled, &cancelled.cond, false);
    EXPECT_EQ(rear->send_encoder_cif_start(), 0);   // cancels the stop, queues nothing
    EXPECT_TRUE(cancelled.done);
    EXPECT_EQ(cancelled.result, -1);
    EXPECT_FALSE(rear->remove_message_of_id(START_ENCODE_CIF));

    CommandWaiter discarded;
    rear->send_message(STOP_ENCODE_CIF, reinterpret_cast<void*>(1), &discarded, &discarded.cond, false);
    delete rear;   // the camera stopped with the command still queued
    EXPECT_TRUE(discarded.done);
    EXPECT_EQ(discarded.result, -1);
}

TEST_F(EncodeHandlerTest, FailedCommandReportsToItsWaitingSender) {
    EncodeHandler* rec = Create();
    Frames frames;
    CommandWaiter w;
    rec->send_message(START_ENCODE_CIF, reinterpret_cast<void*>(1), &w, &w.cond, false);
    EXPECT_EQ(frames.Step(rec, 0, true, PIX_FMT_NB), -1);
    EXPECT_TRUE(w.done);
    EXPECT_EQ(w.result, -1);
    delete rec;
}

// ---- Frame step and file jobs

TEST_F(EncodeHandlerTest, InvalidFrameRunsOnlyItsCommand) {
    struct Case {
        const char* what;
        int fd;          // 0: the frame's own
        size_t size;     // 0: none; 1: the whole picture
    };
    const Case cases[] = {{"negative descriptor", -1, 1}, {"empty frame", 0, 0}, {"shorter than a picture", 0, 4096}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EncodeHandler* rec = Create();
        Frames frames;
        CIonFrame empty(kW, kH);
        int64_t n = 0;
        rec->send_encoder_start();
        rec->send_record_file_start(nullptr);
        ASSERT_TRUE(eventually([&] {
            frames.Step(rec, n++);
            return !rec->current_file().empty();
        }));
        std::string first = rec->current_file();
        rec->send_collision_start(12);
        BufferData bd = empty.Data(kW * kH * 3 / 2);
        bd.mem_size_ = c.size == 1 ? bd.mem_size_ : c.size;
        if (c.fd < 0) bd.ion_data_.fd_ = c.fd;
        bd.update_timeval_ = tv(kStartUs + n++ * 1000000 / kFps);
        EXPECT_EQ(rec->h264_encode_process(Buffer(bd), PIX_FMT_NV12, nullptr, 0), 0);
        // The event was taken, the switch waits for a frame that can be encoded.
        EXPECT_FALSE(rec->remove_message_of_id(START_COLLISION));
        EXPECT_EQ(rec->current_file(), first);
        ASSERT_TRUE(eventually([&] {
            frames.Step(rec, n++);
            return rec->current_file().find("/Motion/") != std::string::npos;
        }));
        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            StopRecording(rec);
            stopped.store(true);
        });
        ASSERT_TRUE(eventually([&] {
            frames.Step(rec, n++);
            return stopped.load();
        }));
        stopper.join();
        delete rec;
    }
}

TEST_F(EncodeHandlerTest, EventBeforeTheFileSwitchesTheFirstFileAtOnce) {
    EncodeHandler* rec = Create();
    FrameLoop loop(rec);
    rec->send_collision_start(13);
    int64_t at = loop.next();
    ASSERT_TRUE(eventually([&] { return loop.next() > at + 3; }));
    rec->send_encoder_start();
    rec->send_record_file_start(nullptr);
    ASSERT_TRUE(eventually([&] { return rec->current_file().find("/Camcoder/") != std::string::npos; }));
    StopRecording(rec);
    loop.Stop();
    delete rec;
    EXPECT_EQ(CardFiles("/mnt/sdcard/Camcoder"), 1u);
    EXPECT_EQ(CardFiles("/mnt/sdcard/Drive"), 1u);   // the first file, cut at once
}

TEST_F(EncodeHandlerTest, UnknownEventCauseKeepsRecordingInTheNormalFolder) {
    EncodeHandler* rec = Create();
    FrameLoop loop(rec);
    StartRecording(rec, loop);
    std::string first = rec->current_file();
    rec->send_collision_start(99);
    ASSERT_TRUE(eventually([&] {
        std::string now = rec->current_file();
        return !now.empty() && now != first;
    }));
    EXPECT_NE(rec->current_file().find("/Drive/"), std::string::npos);
    StopRecording(rec);
    loop.Stop();
    delete rec;
}

TEST_F(EncodeHandlerTest, FailedSwitchDropsTheFilesEncoderReference) {
    EncodeHandler* rec = Create();
    Frames frames;
    int64_t n = 0;
    rec->send_encoder_start();
    rec->send_record_file_start(nullptr);
    ASSERT_TRUE(eventually([&] {
        frames.Step(rec, n++);
        return !rec->current_file().empty();
    }));
    // No folder for the next file: the switch fails and the muxer goes.
    int rows = storage_path_num;
    storage_path_num = 0;
    rec->send_next_record_start();
    EXPECT_EQ(frames.Step(rec, n++), -1);
    storage_path_num = rows;
    EXPECT_EQ(rec->current_file(), "");
    // Frames are still encoded; the stop of the encoder now ends it.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        StopRecording(rec);
        stopped.store(true);
    });
    ASSERT_TRUE(eventually([&] {
        frames.Step(rec, n++);
        return stopped.load();
    }));
    stopper.join();
    EXPECT_EQ(rec->get_h264_encoder(), nullptr);
    EXPECT_EQ(bitrate_statistics.current_bitrate_, 0);
    delete rec;
}

TEST_F(EncodeHandlerTest, StopWaitsForTheLastTrailerAndStopsTheRearEncoderFirst) {
    EncodeHandler* front = Create();
    EncodeHandler* rear = Create(VIDEO_TYPE_CIF);
    front->add_cif_handler(rear);
    rear->add_main_handler(front);
    FrameLoop f(front), r(rear);
    EXPECT_EQ(rear->send_encoder_cif_start(), 0);
    StartRecording(front, f);
    std::string path = front->current_file();
    ASSERT_TRUE(eventually([&] { return f.next() > 3 * kFps; }));
    StopRecording(front);
    EXPECT_EQ(rear->get_h264_encoder(), nullptr);
    EXPECT_EQ(front->current_file(), "");
    // The file is complete when the stop returns.
    EXPECT_EQ(DecodeErrors(path), "");
    EXPECT_EQ(run_text("ffprobe -v error -show_entries format=format_name -of csv=p=0 '" + root.path(path.c_str()) + "'"),
              "\"mov,mp4,m4a,3gp,3g2,mj2\"\n");
    f.Stop();
    r.Stop();
    delete rear;
    delete front;
}

// The front's step of a file's first frame, held until the writer has opened the file
// (a card may take a while; the rear's packets wait for it), and where the rear's frame may
// come in before the front's key frame is encoded.
struct FirstFrontStep {
    EncodeHandler* front = nullptr;
    EncodeHandler* rear = nullptr;   // null: the rear's frame comes after the front's
    Frames* frames = nullptr;
    int64_t next = 0;                // the frame the front steps now
    int64_t rear_inside = -1;        // the rear frame stepped inside the front's step
    bool done = false;
    bool opened = false;
};
FirstFrontStep g_FirstFrontStep;

// Called in the front's step once its file job runs, before its frame is encoded.
void in_first_front_step(EncodeHandler*, int seconds) {
    FirstFrontStep& c = g_FirstFrontStep;
    if (!c.front || c.done || seconds < 0) return;
    c.done = true;
    c.opened = eventually([&] { return !c.front->current_file().empty(); });
    if (!c.rear) return;
    c.rear_inside = c.next;
    c.frames->Step(c.rear, c.next);
}

TEST_F(EncodeHandlerTest, RearTrackOfTheFirstFileStartsWithTheFrontOne) {
    struct Case {
        const char* what;
        bool inside;       // the rear's frame comes while the front encodes its key frame
        uint32_t lag;      // rear frames the first file misses at most
    };
    // A rear frame encoded before the front's first key frame is queued cannot start the
    // file; the rear's next one must, not its next GOP.
    const Case cases[] = {{"rear frame while the front encodes its first key frame", true, 1},
                          {"rear frame after it", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EncodeHandler* front = Create();
        EncodeHandler* rear = Create(VIDEO_TYPE_CIF);
        front->add_cif_handler(rear);
        rear->add_main_handler(front);
        Frames ff, fr;
        g_FirstFrontStep = {};
        g_FirstFrontStep.front = front;
        if (c.inside) {
            g_FirstFrontStep.rear = rear;
            g_FirstFrontStep.frames = &fr;
        }
        front->set_record_time_notify(in_first_front_step);
        // Both cameras on one thread, in step: the front's frame n, then the rear's.
        int64_t n = 0;
        auto tick = [&] {
            g_FirstFrontStep.next = n;
            ff.Step(front, n);
            if (g_FirstFrontStep.rear_inside != n) fr.Step(rear, n);
            ++n;
        };
        // The rear's start waits for its command to run.
        std::atomic<bool> rear_started{false};
        std::thread starter([&] {
            EXPECT_EQ(rear->send_encoder_cif_start(), 0);
            rear_started.store(true);
        });
        ASSERT_TRUE(eventually([&] {
            tick();
            return rear_started.load();
        }));
        starter.join();
        front->send_encoder_start();
        front->send_record_file_start(nullptr);
        ASSERT_TRUE(eventually([&] {
            tick();
            return g_FirstFrontStep.done;
        }));
        EXPECT_TRUE(g_FirstFrontStep.opened);
        EXPECT_EQ(g_FirstFrontStep.rear_inside >= 0, c.inside);
        std::string path = front->current_file();
        for (int i = 0; i < kFps; ++i) tick();
        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            StopRecording(front);
            stopped.store(true);
        });
        ASSERT_TRUE(eventually([&] {
            tick();
            return stopped.load();
        }));
        stopper.join();
        g_FirstFrontStep = {};

        rec::FileInfo info = rec::read_recording(path);
        ASSERT_TRUE(info.ok);
        EXPECT_EQ(info.decode_errors, 0);
        ASSERT_GE(info.tracks.size(), 2u);
        ASSERT_FALSE(info.front.empty() || info.rear.empty());
        ASSERT_FALSE(info.tracks[1].keys.empty());
        EXPECT_TRUE(info.tracks[1].keys.front()) << "the rear track begins with a key frame";
        EXPECT_GE(info.rear.front(), info.front.front());
        EXPECT_LE(info.rear.front(), info.front.front() + c.lag);
        delete rear;
        delete front;
    }
}

}  // namespace

namespace {

// Counts what a dispatcher hands it; writes nothing.
class CountingMuxer : public CameraMuxer {
public:
    int muxer_write_collision_packet(MuxProcessor*, EncodedPacket* pkt, bool) override {
        if (pkt) pkt->unref();
        return 0;
    }
    bool drop_none_keyframe() override { return true; }
    void push_packet(EncodedPacket* pkt) override {
        if (pkt->type == AUDIO_PACKET) {
            ++audio;
            return;
        }
        ++packets;
        if (pkt->av_pkt.flags & AV_PKT_FLAG_KEY) ++keys;
    }
    std::atomic<int> packets{0};
    std::atomic<int> keys{0};
    std::atomic<int> audio{0};
};

TEST_F(EncodeHandlerTest, PassThroughForwardsFromTheFirstIdrAndDropsMalformedFrames) {
    EncodeHandler* usb = Create(VIDEO_TYPE_USB, 320, 240, 30, 2);
    CountingMuxer sink;
    usb->get_pkts_dispatcher()->AddHandler(&sink);
    std::vector<uint8_t> header = {0, 0, 0, 1, 0x67, 0x64, 0, 0x1f, 0xac, 0, 0, 0, 1, 0x68, 0xee, 0x3c, 0x80};
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int forwarded;   // total so far
    };
    const std::vector<uint8_t> slice = {0, 0, 0, 1, 0x41, 0x9a, 0x22, 0x11};
    const std::vector<uint8_t> idr = {0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0xa0};
    std::vector<uint8_t> with_header = header;
    with_header.insert(with_header.end(), {0, 0, 0, 1, 0x65, 0x88, 0x80, 0x40});
    const Case cases[] = {
        {"slice before any IDR", slice, 0},
        {"two bytes", {0, 0}, 0},
        {"header cut short", std::vector<uint8_t>(header.begin(), header.begin() + 8), 0},
        {"header without the frame behind it", header, 0},
        {"IDR, three-byte start code", idr, 1},
        {"slice after the IDR", slice, 2},
        {"header and IDR", with_header, 3},
    };
    int64_t n = 0;
    // Commands queued as a waiting sender would, run by the frames of this thread.
    CommandWaiter started;
    usb->send_message(START_ENCODE_USB, reinterpret_cast<void*>(1), &started, &started.cond, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = c.bytes;
        BufferData bd;
        bd.vir_addr_ = bytes.data();
        bd.mem_size_ = bytes.size();
        bd.update_timeval_ = tv(kStartUs + n++ * 1000000 / kFps);
        EXPECT_EQ(usb->h264_encode_process(Buffer(bd), PIX_FMT_NV12, header.data(), header.size()), 0);
        EXPECT_EQ(sink.packets, c.forwarded);
    }
    EXPECT_TRUE(started.done);
    EXPECT_EQ(started.result, 0);
    EXPECT_EQ(sink.keys, 2);
    usb->get_pkts_dispatcher()->RemoveHandler(&sink);
    CommandWaiter w;
    usb->send_message(STOP_ENCODE_USB, reinterpret_cast<void*>(1), &w, &w.cond, false);
    BufferData none;
    usb->h264_encode_process(Buffer(none), PIX_FMT_NV12, nullptr, 0);
    EXPECT_TRUE(w.done);
    EXPECT_EQ(usb->get_h264_encoder(), nullptr);
    delete usb;
}

}  // namespace

namespace {

// The recorder's own microphone, which no camera of this system has, still records from
// the sound fixture when configured.
TEST_F(EncodeHandlerTest, OwnMicrophoneSendsAudioWhileTheEncoderRuns) {
    setenv("ALSA_CONFIG_PATH", root.path("/etc/asound.conf").c_str(), 1);
    EncodeHandler* rec = EncodeHandler::create(0, VIDEO_TYPE_ISP, 0, kW, kH, kFps, 0, PIX_FMT_NV12);
    ASSERT_NE(rec, nullptr);
    ASSERT_NE(rec->get_audio_capture(), nullptr);
    CountingMuxer sink;
    rec->get_pkts_dispatcher()->AddHandler(&sink);
    {
        FrameLoop loop(rec);
        rec->send_encoder_start();
        ASSERT_TRUE(eventually([&] { return rec->is_audio_enable(); }));
        // 16,000 samples a second in frames of 1,024: a second of sound.
        ASSERT_TRUE(eventually([&] { return sink.audio > 15; }));
        EXPECT_EQ(rec->send_encoder_stop(), 0);
        EXPECT_FALSE(rec->is_audio_enable());
        EXPECT_EQ(rec->get_audio_encoder(), nullptr);
    }
    rec->get_pkts_dispatcher()->RemoveHandler(&sink);
    delete rec;
}

}  // namespace
