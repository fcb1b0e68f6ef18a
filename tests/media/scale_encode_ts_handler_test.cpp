// The live-stream encoder with the shared microphone, as the reading program and a phone
// see it: a pipe stream through its FIFOs and control requests (start, pause, resume, a
// stop while running and the resume that follows on its own), a libavformat stream over
// RTP on loopback, and what a failing start, a failing output or a missing reader leave.

#include "media/handler/scale_encode_ts_handler.h"

#include "board/clock.h"
#include "framework/parameter/parameter.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "live_fifo_reader.h"
#include "media/audio/capture/audio_encode_handler.h"
#include "media/muxer/camera_pipe_ts_muxer.h"
#include "media_fixture.h"
#include "support/test_root.h"

#include <alsa/asoundlib.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

namespace {
constexpr auto kBound = std::chrono::seconds(30);
// The same 16:9 shape as the live picture of 800x450: both sides shrink by 1.6.
constexpr int kSrcW = 1280, kSrcH = 720;

MediaConfig live_config() {
    MediaConfig c = {};
    // The values go by position, so a field added to or moved within VideoConfig shifts the ones
    // after it.
    c.video_config = VideoConfig{PIX_FMT_NV12, 800, 450, 1000000, 30, 51, 30, 100, 2, 0, 6, 18, 48, 1};
    return c;
}

// What Init takes as its source. The live size goes to the constructor, so the two records differ
// in width and height alone.
MediaConfig camera_config(int w, int h) {
    MediaConfig c = live_config();
    c.video_config.width = w;
    c.video_config.height = h;
    return c;
}

// Waits, with a bound, until cond holds.
bool eventually(const std::function<bool()>& cond) {
    const auto end = std::chrono::steady_clock::now() + kBound;
    // The condition is called again every 2 ms, so one with side effects repeats them; some tests
    // offer a new frame on each call this way. It is tried at least once, and the steady clock
    // keeps the bound free of changes to the wall time.
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Capture time in whole milliseconds, the rest cut off: 1 s and 33000 us give 1033.
int64_t record_ms(const LiveRecord& r) { return int64_t(r.sec) * 1000 + r.usec / 1000; }

// The H.264 types the tests look for are 7 and 8, the sequence and picture parameter sets, and 5,
// an IDR slice. A payload without a NAL unit gives -1, which matches none of them.
int first_nal_type(const std::vector<uint8_t>& b) {
    std::vector<int> t = nal_types(b.data(), b.size());
    return t.empty() ? -1 : t[0];
}

// A reader thread on one data FIFO, keeping every record it reads.
class Collector {
public:
    explicit Collector(const std::string& path) : m_Reader(path), m_Thread([this] { Run(); }) {}
    // The thread uses the other members, so it has to end before they go. It sees the flag once
    // the reader gives up waiting for a record.
    ~Collector() {
        m_Stop.store(true);
        m_Thread.join();
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Records.size();
    }
    // A copy, so a test can walk through the records while more come in.
    std::vector<LiveRecord> Records() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Records;
    }
    // Waits until a record satisfies pred; its index, or -1.
    int WaitFor(const std::function<bool(const LiveRecord&)>& pred, size_t from = 0) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        int found = -1;
        // Every wake-up searches again from the given index, so a record that came before the call
        // is found too, and the earliest match wins. The predicate runs with the mutex held and
        // must not call back into the collector.
        m_Cond.wait_for(lock, kBound, [&] {
            for (size_t i = from; i < m_Records.size(); ++i)
                if (pred(m_Records[i])) return (found = int(i)) >= 0;
            return false;
        });
        return found;
    }
    bool WaitCount(size_t n) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Cond.wait_for(lock, kBound, [&] { return m_Records.size() >= n; });
    }

private:
    void Run() {
        while (!m_Stop.load()) {
            LiveRecord r;
            // Reading is done without the mutex, so Count and Records never wait for the FIFO. A
            // read that brings nothing leads back to the stop flag.
            if (!m_Reader.Next(&r, 20)) continue;
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Records.push_back(std::move(r));
            m_Cond.notify_all();
        }
    }

    LiveFifoReader m_Reader;
    std::atomic<bool> m_Stop{false};
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    std::vector<LiveRecord> m_Records;
    // Declared last because members are built in this order: the thread starts running at once and
    // needs the reader, the flag and the mutex ready.
    std::thread m_Thread;
};

// The microphone over the sound fixture, its clock eight times real time.
class LiveHandler : public testing::Test {
protected:
    void SetUp() override {
        setenv("ALSA_CONFIG_PATH", m_Root.path("/etc/asound.conf").c_str(), 1);
        setenv("VEXMORA_TIME_SCALE", "8", 1);
        // ALSA keeps the configuration it has parsed. Dropping it makes the next open read the
        // file named above instead of one left over from an earlier test.
        snd_config_update_free_global();
        // Has to be set before Open creates the microphone's encoder. The RTP test later looks for
        // an AAC stream.
        snprintf(get_parameter()->rec_audio_enc_format, 8, "%s", "aac");
    }
    // The order matters. The stream stops first, as it was given the microphone's encoder; then
    // the microphone lets go of the dispatcher, which belongs to the handler; then the handler is
    // torn down and destroyed, and the microphone last. A handler that never streamed just answers
    // -1 to the stop, which is ignored here.
    void TearDown() override {
        if (m_Handler) {
            m_Handler->StopTransferStream();
            if (m_MicOn) m_Mic->RmPacketDispatcher(m_Handler->GetPacketDispatcher());
            m_Handler->DeInit();
        }
        m_Handler.reset();
        m_Mic.reset();
        unsetenv("VEXMORA_TIME_SCALE");
    }
    // An initialised handler for camera frames of w x h; with_mic: registered with the
    // microphone as the camera pipeline does before a start.
    ScaleEncodeTSHandler* Open(bool with_mic, int w = kSrcW, int h = kSrcH) {
        m_Handler = std::make_unique<ScaleEncodeTSHandler>(live_config());
        // EXPECT and not ASSERT, since the fatal form returns without a value and cannot be used
        // in a function that has to return one.
        EXPECT_EQ(m_Handler->Init(camera_config(w, h)), 0);
        if (with_mic) {
            m_Mic = std::make_unique<AudioEncodeHandler>(0, false);
            EXPECT_EQ(m_Mic->AddPacketDispatcher(m_Handler->GetPacketDispatcher()), 0);
            m_MicOn = true;
        }
        // The fixture keeps ownership and TearDown destroys the handler, so callers must not
        // delete it.
        return m_Handler.get();
    }
    // Null when the handler was opened without a microphone; a start then gets no audio encoder.
    FFAudioEncoder* AudioEncoder() const { return m_Mic ? m_Mic->GetEncoder() : nullptr; }
    std::string Fifo(const char* name) const { return m_Root.path((std::string("/tmp/") + name).c_str()); }
    // One camera frame with capture time t_ms.
    void Offer(int t_ms) { Offer(t_ms / 33, {t_ms / 1000, (t_ms % 1000) * 1000}); }
    // There is one frame buffer, of the default camera size, refilled on every call. A handler
    // opened for another size should not be fed through here.
    void Offer(int index, const struct timeval& t) {
        fill_moving_nv12(m_Frame.data(), kSrcW, kSrcH, index);
        VideoConfig cfg = camera_config(kSrcW, kSrcH).video_config;
        m_Handler->Process(m_Frame.ion().fd, cfg, t, 1, 1);
    }
    // Offers frames from t_ms on, 33 ms apart, each until its record is in the collector;
    // the index of the first record.
    int FlowFrames(Collector& video, int t_ms, int frames) {
        int first = -1;
        for (int i = 0; i < frames; ++i) {
            const int t = t_ms + 33 * i;
            Offer(t);
            // Waiting for each frame keeps one in flight. The search covers all records from the
            // start, so a test must not use a capture time twice; that is why each run begins at a
            // second of its own.
            int at = video.WaitFor([t](const LiveRecord& r) { return record_ms(r) == t; });
            EXPECT_GE(at, 0) << "frame at " << t << " ms";
            if (first < 0) first = at;
        }
        return first;
    }
    void Request(const std::string& bytes) {
        // Opening a FIFO for writing without blocking fails when nobody has it open for reading. A
        // valid descriptor therefore shows that the handler is listening, and a missing listener
        // fails the test at once.
        int fd = open(Fifo("live_commu_fifo").c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        // A single short write to a FIFO is not split, so requests joined in one string arrive
        // together.
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        close(fd);
    }

    // Declared first and so destroyed last: the files and FIFOs under this root outlive the
    // handler and the microphone.
    TestRoot m_Root;
    CIonFrame m_Frame{kSrcW, kSrcH};
    std::unique_ptr<AudioEncodeHandler> m_Mic;
    std::unique_ptr<ScaleEncodeTSHandler> m_Handler;
    bool m_MicOn = false;
};

// Standard error into a file for the life of the object, readable while it grows.
class StderrLog {
public:
    // Redirects the descriptor itself, so lines written by the handler's threads land in the file
    // as well. The duplicate keeps the way back for the destructor.
    StderrLog() : m_Path(tmp_path()), m_Saved(dup(2)) {
        int fd = open(m_Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrLog() {
        dup2(m_Saved, 2);
        close(m_Saved);
        unlink(m_Path.c_str());
    }
    std::string Text() const {
        // Opened anew on each call, so it returns all that has been written up to now.
        std::ifstream in(m_Path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    static std::string tmp_path() {
        char t[] = "/tmp/vexmora-stderr-XXXXXX";
        // mkstemp creates the file and so reserves the name; the descriptor is not needed, as the
        // constructor opens the path itself.
        close(mkstemp(t));
        return t;
    }
    std::string m_Path;
    int m_Saved;
};

// The explicit lengths count the closing NUL, 17 + 1 and 16 + 1 characters. It ends a request on
// the FIFO; without the length the string would stop short of it and two joined requests could not
// be told apart.
const std::string kStart("live:start_stream\0", 18);
const std::string kStop("live:stop_stream\0", 17);

// The upper end is excluded: ten frames from 1000 ms end at 1297, inside 1000 to 1300.
bool in_range(const LiveRecord& r, int from_ms, int to_ms) {
    const int64_t t = record_ms(r);
    return t >= from_ms && t < to_ms;
}
}  // namespace

TEST_F(LiveHandler, InitScalesToTheLiveSizeAndDescribesTheStreamWithoutACodec) {
    m_Handler = std::make_unique<ScaleEncodeTSHandler>(live_config());
    testing::internal::CaptureStdout();
    ASSERT_EQ(m_Handler->Init(camera_config(1920, 1080)), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("dst w,h : 800, 450\n"), std::string::npos);
    EXPECT_EQ(m_Handler->ScaledWidth(), 800);
    // The height was given, so it stays at 450 and is not rounded to 16 lines.
    EXPECT_EQ(m_Handler->ScaledHeight(), 450);
    EXPECT_TRUE(m_Handler->IsRunning());
    MPPH264Encoder* enc = m_Handler->GetVideoEncoder();
    ASSERT_NE(enc, nullptr);
    const VideoConfig& v = enc->GetVideoConfig();
    EXPECT_EQ(v.width, 800);
    EXPECT_EQ(v.height, 450);
    EXPECT_EQ(v.fmt, PIX_FMT_NV12);
    EXPECT_EQ(v.bit_rate, 1000000);
    FFContext* ff = static_cast<FFContext*>(enc->GetHelpContext());
    ASSERT_NE(ff, nullptr);
    AVCodecContext* c = ff->GetAVCodecContext();
    // The libavformat side gets a description of the stream; the encoding is done elsewhere, so
    // its codec is never opened and the parameters have to be filled in by Init.
    EXPECT_FALSE(avcodec_is_open(c));
    EXPECT_EQ(ff->GetAVStream()->codecpar->codec_id, AV_CODEC_ID_H264);
    EXPECT_EQ(ff->GetAVStream()->codecpar->width, 800);
    void* extra = nullptr;
    size_t extra_size = 0;
    enc->GetExtraData(extra, extra_size);
    // The muxer's copy of the parameter sets must match the encoder's byte for byte: one sequence
    // set, then one picture set.
    ASSERT_EQ(size_t(c->extradata_size), extra_size);
    EXPECT_EQ(memcmp(c->extradata, extra, extra_size), 0);
    EXPECT_EQ(nal_types(c->extradata, extra_size), (std::vector<int>{7, 8}));
    // Init alone starts no stream, so the handler is not valid yet and there is nothing to stop.
    EXPECT_FALSE(m_Handler->Valid());
    EXPECT_EQ(m_Handler->StopTransferStream(), -1);
}

// Waiting for the reader, running, pausing and running again: each run starts with an IDR
// frame, nothing offered while the stream waits or pauses is ever encoded, audio comes in
// every run, and the records make a stream an outside reader decodes.
TEST_F(LiveHandler, PipeStreamFlowsOnlyBetweenTheReadersRequests) {
    Open(true);
    // The state is reached through static calls and not through the handler, so this also checks
    // that nothing is left over from before.
    ASSERT_EQ(LiveState::Get(), LiveState::NONE);
    testing::internal::CaptureStdout();
    ASSERT_EQ(m_Handler->StartTransferStream(CameraPipeTsMuxer::kVideoUri, nullptr, AudioEncoder()), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ts: vconfig w/h -> (800/450)\n"), std::string::npos);
    // Started but not running: a pipe stream waits in READY until its reader sends the start
    // request.
    EXPECT_EQ(LiveState::Get(), LiveState::READY);
    EXPECT_TRUE(m_Handler->Valid());
    // A second start is refused and must leave the first one untouched.
    EXPECT_EQ(m_Handler->StartTransferStream(CameraPipeTsMuxer::kVideoUri, nullptr, AudioEncoder()), -1);
    EXPECT_EQ(LiveState::Get(), LiveState::READY);
    Collector video(Fifo("ru110z_video_fifo")), audio(Fifo("ru110z_audio_fifo"));
    // The two parameter sets are sent before any request, so they are records 0 and 1 and the
    // first picture is record 2.
    ASSERT_TRUE(video.WaitCount(2));

    for (int t = 1000; t < 1300; t += 33) Offer(t);   // waiting: nothing is encoded
    EXPECT_EQ(audio.Count(), 0u);
    Request(kStart);
    // The request is taken on the control thread, so the change can only be waited for.
    ASSERT_TRUE(eventually([&] { return m_Handler->GetTsMuxer()->Running(); }));
    EXPECT_EQ(LiveState::Get(), LiveState::RUN);
    const int first = FlowFrames(video, 2000, 40);
    // Index 2 also shows that none of the ten frames offered while waiting slipped in between. The
    // 40 frames run from 2000 to 3287 ms.
    ASSERT_EQ(first, 2);
    EXPECT_EQ(first_nal_type(video.Records()[2].payload), 5);
    ASSERT_TRUE(audio.WaitCount(3));

    Request(kStop);
    ASSERT_TRUE(eventually([] { return LiveState::Get() == LiveState::PAUSE; }));
    EXPECT_FALSE(m_Handler->GetTsMuxer()->Running());
    for (int t = 4000; t < 4300; t += 33) Offer(t);   // paused: nothing is encoded
    const size_t audio_at_pause = audio.Count();

    Request(kStart);
    ASSERT_TRUE(eventually([&] { return m_Handler->GetTsMuxer()->Running(); }));
    // Taken before any frame of the second run is offered, so it marks where the first run ends in
    // the list.
    const size_t before = video.Count();
    const int resumed = FlowFrames(video, 5000, 20);
    ASSERT_GE(resumed, 0);
    EXPECT_EQ(first_nal_type(video.Records()[size_t(resumed)].payload), 5);
    EXPECT_TRUE(audio.WaitCount(audio_at_pause + 3)) << "audio comes again after a resume";

    std::vector<LiveRecord> records = video.Records();
    std::vector<uint8_t> stream;
    for (size_t i = 0; i < records.size(); ++i) {
        // No record may carry a time from the waiting or the paused stretch; those of the first
        // run must also lie within its own range.
        EXPECT_FALSE(in_range(records[i], 1000, 1300) || in_range(records[i], 4000, 4300)) << i;
        if (i >= 2 && i < before) {
            EXPECT_TRUE(in_range(records[i], 2000, 3400)) << i;
        }
        stream.insert(stream.end(), records[i].payload.begin(), records[i].payload.end());
    }
    EXPECT_EQ(first_nal_type(records[0].payload), 7);
    EXPECT_EQ(first_nal_type(records[1].payload), 8);
    CTempFile file(".h264");
    file.Write(stream);
    // Records 0 and 1 are parameter sets and the others are one picture each, so 60 frames make 62
    // records. A resume after a pause sends no new sets, otherwise this count would be off.
    EXPECT_EQ(run_text("ffprobe -v error -count_frames -show_entries stream=codec_name,width,height,nb_read_frames "
                       "-of csv=p=0 " + file.path()),
              "h264,800,450," + std::to_string(records.size() - 2) + "\n");
    for (const LiveRecord& r : audio.Records()) EXPECT_GT(r.payload.size(), 0u);
}

// A stop while the stream runs leaves RERUN; the next start asks for the stream itself, so
// records flow again without the reading program, from new parameter sets and an IDR frame.
TEST_F(LiveHandler, AStreamStoppedWhileRunningResumesOnItsOwn) {
    Open(false);
    ASSERT_EQ(m_Handler->StartTransferStream(CameraPipeTsMuxer::kVideoUri, nullptr, nullptr), 0);
    Collector video(Fifo("ru110z_video_fifo"));
    ASSERT_TRUE(video.WaitCount(2));
    Request(kStart);
    ASSERT_TRUE(eventually([&] { return m_Handler->GetTsMuxer()->Running(); }));
    FlowFrames(video, 1000, 5);
    // Read before the stop, because afterwards the handler answers -1 for the control FIFO.
    const int commu_fd = m_Handler->GetCommuFd();
    EXPECT_GE(commu_fd, 0);
    EXPECT_EQ(m_Handler->StopTransferStream(), 0);
    EXPECT_EQ(LiveState::Get(), LiveState::RERUN);
    EXPECT_FALSE(m_Handler->Valid());
    EXPECT_EQ(m_Handler->GetCommuFd(), -1);
    EXPECT_FALSE(m_Handler->GetTsMuxer());

    // FlowFrames has waited for every frame, so this is 2 parameter sets and 5 pictures, 7
    // records.
    const size_t at_stop = video.Count();
    testing::internal::CaptureStderr();
    ASSERT_EQ(m_Handler->StartTransferStream(CameraPipeTsMuxer::kVideoUri, nullptr, nullptr), 0);
    ASSERT_TRUE(eventually([&] { return m_Handler->GetTsMuxer()->Running(); }));
    // Nobody wrote to the control FIFO this time, yet the same line is logged: the start sent the
    // request on its own.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("got request string: live:start_stream\n"),
              std::string::npos);
    EXPECT_EQ(LiveState::Get(), LiveState::RUN);
    const int resumed = FlowFrames(video, 3000, 3);
    std::vector<LiveRecord> records = video.Records();
    // The collector stayed open over the restart. After 7 records, the new parameter sets are 7
    // and 8 and the first picture is 9. Unlike a resume after a pause, a new start sends the sets
    // again.
    ASSERT_EQ(size_t(resumed), at_stop + 2);
    EXPECT_EQ(first_nal_type(records[at_stop].payload), 7);
    EXPECT_EQ(first_nal_type(records[at_stop + 1].payload), 8);
    EXPECT_EQ(first_nal_type(records[size_t(resumed)].payload), 5);
}

TEST_F(LiveHandler, ControlRequestsOtherThanTheTwoChangeNothing) {
    Open(false);
    std::atomic<bool> emptied{false};
    // Set from another thread when the last muxer leaves the dispatcher, hence the atomic.
    m_Handler->GetPacketDispatcher()->RegisterCbWhenEmpty([&] { emptied.store(true); });
    ASSERT_EQ(m_Handler->StartTransferStream(CameraPipeTsMuxer::kVideoUri, nullptr, nullptr), 0);
    // Not looked at again; it drains the FIFO so that the writer does not get stuck during the
    // steps.
    Collector video(Fifo("ru110z_video_fifo"));
    struct Step {
        std::string bytes;
        std::string logged;   // the control thread's lines, in order
        int state;
        int muxer;            // its state afterwards
        bool emptied;         // a muxer left the dispatcher
    };
    const std::string x127(127, 'x');
    // The steps build on each other, each starting from the state the one before it left, so their
    // order cannot be changed. The last one shows that a start is refused as unknown while the
    // stream is already running.
    const Step steps[] = {
        // A stop before the first start finds nothing attached and cannot pause the state.
        {kStop, "got request string: live:stop_stream\n", LiveState::READY, CameraTsMuxer::kPausing, false},
        {std::string("hello\0", 6), "got request string: hello\nunknown request string: hello\n", LiveState::READY,
         CameraTsMuxer::kPausing, false},
        {x127, "got request string: " + x127 + "\nunknown request string: " + x127 + "\n", LiveState::READY,
         CameraTsMuxer::kPausing, false},
        // Two requests in one read are both taken, in order.
        {kStart + kStop, "got request string: live:start_stream\ngot request string: live:stop_stream\n",
         LiveState::PAUSE, CameraTsMuxer::kPausing, true},
        {kStart, "got request string: live:start_stream\n", LiveState::RUN, CameraTsMuxer::kRunning, false},
        {kStart, "got request string: live:start_stream\nunknown request string: live:start_stream\n",
         LiveState::RUN, CameraTsMuxer::kRunning, false},
    };
    // The steps need to read the log while it is still growing, which a capture that ends when it
    // is read cannot do.
    StderrLog log;
    for (const Step& s : steps) {
        emptied.store(false);
        const size_t from = log.Text().size();
        Request(s.bytes);
        // The last expected line. The search starts before the final newline; if there is just one
        // line it finds nothing, and npos + 1 wraps to 0, which takes the whole string.
        const std::string last = s.logged.substr(s.logged.rfind('\n', s.logged.size() - 2) + 1);
        std::string text;
        EXPECT_TRUE(eventually([&] { return (text = log.Text().substr(from)).find(last) != std::string::npos; }));
        std::string lines;
        std::istringstream in(text);
        // Other output may be mixed in, so just the lines about requests are kept. They are
        // compared exactly, so an extra or a repeated one fails the step.
        for (std::string l; std::getline(in, l);)
            if (l.find("request string") != std::string::npos) lines += l + "\n";
        EXPECT_EQ(lines, s.logged);
        EXPECT_EQ(LiveState::Get(), s.state) << s.logged;
        EXPECT_EQ(m_Handler->GetTsMuxer()->State(), s.muxer) << s.logged;
        EXPECT_EQ(emptied.load(), s.emptied) << s.logged;
    }
}

// Nobody reads the FIFOs: the writer waits on a full FIFO, and the stop and the next start
// still go through.
TEST_F(LiveHandler, AStopNeedsNoReader) {
    Open(true);
    ASSERT_EQ(m_Handler->StartTransferStream(CameraPipeTsMuxer::kVideoUri, nullptr, AudioEncoder()), 0);
    Request(kStart);
    ASSERT_TRUE(eventually([&] { return m_Handler->GetTsMuxer()->Running(); }));
    auto muxer = m_Handler->GetTsMuxer();
    // Until the queue holds more than the FIFO can: the writer is stuck on the FIFO.
    int t = 1000;
    // Each call of the condition offers one more frame. A queue that grows past 20 packets shows
    // that the writer is not getting rid of them.
    ASSERT_TRUE(eventually([&] {
        Offer(t += 33);
        return muxer->get_packet_num() > 20;
    }));
    // Given up before the stop, so that this test does not keep the muxer alive after the handler
    // has let go of it.
    muxer.reset();
    EXPECT_EQ(m_Handler->StopTransferStream(), 0);
    EXPECT_EQ(LiveState::Get(), LiveState::RERUN);
    // The new start happens with the FIFOs still unread, and its stop has to get through as well.
    ASSERT_EQ(m_Handler->StartTransferStream(CameraPipeTsMuxer::kVideoUri, nullptr, AudioEncoder()), 0);
    EXPECT_EQ(m_Handler->StopTransferStream(), 0);
}

TEST_F(LiveHandler, AFailedStartUndoesWhatItStarted) {
    Open(false);
    testing::internal::CaptureStdout();
    // An unsupported scheme and a null address both fail before anything is set up, so the state
    // stays at NONE.
    EXPECT_EQ(m_Handler->StartTransferStream("tutk://UID", nullptr, nullptr), -1);
    EXPECT_EQ(m_Handler->StartTransferStream(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "create camerats failed\ncreate camerats failed\n");
    EXPECT_EQ(LiveState::Get(), LiveState::NONE);

    // A data FIFO taken by a file: the muxer cannot prepare its stream.
    m_Root.write("/tmp/ru110z_audio_fifo", "planted");
    testing::internal::CaptureStdout();
    EXPECT_EQ(m_Handler->StartTransferStream(CameraPipeTsMuxer::kVideoUri, nullptr, nullptr), -1);
    std::string out = testing::internal::GetCapturedStdout();
    // Error 22 is EINVAL on Linux. The next line names the video address although the audio FIFO
    // was at fault, because a stream is known by that address.
    EXPECT_NE(out.find("open /tmp/ru110z_audio_fifo fail, errno: 22\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ts init pipe:///tmp/ru110z_video_fifo failed\n"), std::string::npos) << out;
    EXPECT_EQ(LiveState::Get(), LiveState::NONE);
    // The planted file must be neither replaced nor written to. It is then removed to clear the
    // way for the next case.
    EXPECT_EQ(m_Root.read("/tmp/ru110z_audio_fifo"), "planted");
    unlink(Fifo("ru110z_audio_fifo").c_str());

    // The control FIFO taken by a link: the job had started, so the state stays READY.
    m_Root.write("/mnt/sdcard/victim", "keep");
    ASSERT_EQ(symlink(m_Root.path("/mnt/sdcard/victim").c_str(), Fifo("live_commu_fifo").c_str()), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(m_Handler->StartTransferStream(CameraPipeTsMuxer::kVideoUri, nullptr, nullptr), -1);
    out = testing::internal::GetCapturedStdout();
    // Error 40 is ELOOP on Linux: the link is refused instead of followed, so the file it points
    // to keeps its content.
    EXPECT_NE(out.find("open /tmp/live_commu_fifo fail, errno: 40\n"), std::string::npos) << out;
    EXPECT_EQ(LiveState::Get(), LiveState::READY);
    // READY speaks for the state alone: the handler holds no stream and no muxer after the
    // failure, and a new start from here has to work.
    EXPECT_FALSE(m_Handler->Valid());
    EXPECT_FALSE(m_Handler->GetTsMuxer());
    EXPECT_EQ(m_Root.read("/mnt/sdcard/victim"), "keep");
    unlink(Fifo("live_commu_fifo").c_str());

    // Nothing is left behind: the next start works.
    ASSERT_EQ(m_Handler->StartTransferStream(CameraPipeTsMuxer::kVideoUri, nullptr, nullptr), 0);
    Collector video(Fifo("ru110z_video_fifo"));
    Request(kStart);
    ASSERT_TRUE(eventually([&] { return m_Handler->GetTsMuxer()->Running(); }));
    FlowFrames(video, 1000, 2);
}

TEST_F(LiveHandler, AFailedWriteStopsTheStreamAtTheNextFrame) {
    Open(false);
    ASSERT_EQ(m_Handler->StartTransferStream(CameraPipeTsMuxer::kVideoUri, nullptr, nullptr), 0);
    Collector video(Fifo("ru110z_video_fifo"));
    // The parameter sets go out first, so the failure below hits a picture and not the start of
    // the stream.
    ASSERT_TRUE(video.WaitCount(2));
    Request(kStart);
    ASSERT_TRUE(eventually([&] { return m_Handler->GetTsMuxer()->Running(); }));
    // Held here too: the stop may come with any of the frames below.
    std::shared_ptr<CameraTsMuxer> muxer = m_Handler->GetTsMuxer();
    auto* pipe = dynamic_cast<CameraPipeTsMuxer*>(muxer.get());
    ASSERT_NE(pipe, nullptr);
    int full = open("/dev/full", O_WRONLY);
    // Every write to /dev/full fails with ENOSPC. dup2 puts it under the number the muxer already
    // uses, so the muxer goes on writing without noticing the exchange, and closing the first
    // descriptor leaves that copy open.
    ASSERT_GE(dup2(full, pipe->VideoFd()), 0);
    close(full);
    int t = 1000;
    // The write happens later than the Offer, so frames are offered until the muxer reports the
    // error.
    ASSERT_TRUE(eventually([&] {
        Offer(t += 33);
        return muxer->Error() < 0;
    }));
    // The error stops nothing by itself; the next frame through Process finds it and ends the
    // stream. If that has happened already, this frame changes nothing.
    Offer(t + 33);
    EXPECT_FALSE(m_Handler->GetTsMuxer());
    EXPECT_FALSE(m_Handler->Valid());
    EXPECT_EQ(LiveState::Get(), LiveState::RERUN);
}

namespace {
// The packets the live dispatcher hands out, beside the stream's own muxer.
class PacketProbe : public CameraMuxer {
public:
    struct Seen {
        PacketType type;
        int flags;
        uint32_t user_flags;
        struct timeval time;
        int nal;
    };
    // Gives back the reference it is handed, as no collision packets are kept here.
    int muxer_write_collision_packet(MuxProcessor*, EncodedPacket* p, bool) override {
        if (p) p->unref();
        return 0;
    }
    bool drop_none_keyframe() override { return false; }
    // Called with each packet the dispatcher passes on. It copies what the checks need and keeps
    // no pointer, so the packet may be released after the call. Audio is skipped, which makes the
    // number of entries equal the number of pictures.
    void push_packet(EncodedPacket* p) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (p->type != VIDEO_PACKET) return;
        std::vector<uint8_t> b(p->av_pkt.data, p->av_pkt.data + p->av_pkt.size);
        m_Seen.push_back({p->type, p->av_pkt.flags, p->user_flags, p->time_val, first_nal_type(b)});
    }
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Seen;
    }

private:
    std::mutex m_Mutex;
    std::vector<Seen> m_Seen;
};

// Datagrams arriving on a loopback port, kept by a thread of their own.
class UdpSink {
public:
    UdpSink() : m_Fd(socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(m_Fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        // The port was left at 0, so the system picked a free one; it has to be asked for.
        getsockname(m_Fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_Port = ntohs(a.sin_port);
        // Wakes the receiver every 20 ms, so the destructor does not wait for a datagram that
        // never comes.
        timeval tv = {0, 20000};
        setsockopt(m_Fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        m_Thread = std::thread([this] {
            uint8_t buf[65536];
            while (!m_Stop.load()) {
                ssize_t n = recv(m_Fd, buf, sizeof buf, 0);
                // Covers a timeout, where recv returns -1, as well as datagrams too short to hold
                // anything beyond the fixed header.
                if (n <= 12) continue;
                // The RTP header and its contributing sources; MPEG-TS follows.
                size_t head = 12 + 4 * size_t(buf[0] & 0x0F);
                if (size_t(n) <= head) continue;
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_Ts.insert(m_Ts.end(), buf + head, buf + n);
            }
        });
    }
    // The socket is closed after the thread has ended, so that recv is not left using a closed
    // descriptor.
    ~UdpSink() {
        m_Stop.store(true);
        m_Thread.join();
        close(m_Fd);
    }
    int port() const { return m_Port; }
    std::vector<uint8_t> Ts() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Ts;
    }

private:
    int m_Fd;
    int m_Port = 0;
    std::atomic<bool> m_Stop{false};
    std::mutex m_Mutex;
    std::vector<uint8_t> m_Ts;
    std::thread m_Thread;
};
}  // namespace

// A phone's stream: MPEG-TS over RTP on loopback, running from its start, with audio, in
// real time even while the recordings are time-lapse files.
TEST_F(LiveHandler, LibavformatStreamSendsVideoAndAudioOverRtp) {
    Environment::SetSysOper(SS_OPER_DRIVE);
    getNandConfig()->qel = 1;
    Open(true);
    UdpSink sink;
    PacketProbe probe;
    // Declared after the probe and so destroyed before it: the probe leaves the dispatcher even
    // when an assertion ends the test early.
    struct Attach {
        PacketDispatcher* d;
        CameraMuxer* m;
        ~Attach() { d->RemoveHandler(m); }
    } attach{m_Handler->GetPacketDispatcher(), &probe};
    attach.d->AddHandler(&probe);
    const std::string uri = "rtp://127.0.0.1:" + std::to_string(sink.port());
    ASSERT_EQ(m_Handler->StartTransferStream(uri.c_str(), nullptr, AudioEncoder()), 0);
    // There is no reader to wait for, so the stream goes straight to RUN, without a control FIFO.
    EXPECT_EQ(LiveState::Get(), LiveState::RUN);
    EXPECT_FALSE(m_Handler->GetTsMuxer()->StartByOutside());
    EXPECT_EQ(m_Handler->GetCommuFd(), -1);
    // A camera of 10 frames a second (a third of the encoder's rate), on the clock the
    // microphone's packets are timed by.
    for (size_t i = 0; i < 75; ++i) {
        // 75 frames of 100 ms cover about 7.5 s of the board's clock. The time is read after the
        // sleep, so each frame carries the moment it is offered.
        board_sleep_ms(100);
        struct timeval now;
        board_gettimeofday(&now);
        Offer(int(i), now);
        ASSERT_TRUE(eventually([&] { return probe.seen().size() > i; })) << i;
    }
    ASSERT_TRUE(eventually([&] { return sink.Ts().size() > 100000; }));
    EXPECT_EQ(m_Handler->StopTransferStream(), 0);
    // Unlike a pipe stream stopped while running, this one leaves nothing to be resumed.
    EXPECT_EQ(LiveState::Get(), LiveState::NONE);

    for (const PacketProbe::Seen& s : probe.seen()) {
        // The handler's own flags travel beside the packet, in a field of their own, so that
        // libavformat sees nothing it does not know. The key flag must be set exactly when the
        // first NAL unit is an IDR slice.
        EXPECT_EQ(s.user_flags & AV_PKT_FLAG_ONE_NAL, AV_PKT_FLAG_ONE_NAL);
        EXPECT_EQ(s.flags & ~AV_PKT_FLAG_KEY, 0) << "only the key flag reaches libavformat";
        EXPECT_EQ((s.flags & AV_PKT_FLAG_KEY) != 0, s.nal == 5);
    }
    CTempFile file(".ts");
    file.Write(sink.Ts());
    EXPECT_EQ(run_text("ffprobe -v error -show_entries format=format_name -of csv=p=0 " + file.path()), "mpegts\n");
    const std::string streams =
        run_text("ffprobe -v error -count_packets -show_entries stream=codec_name,width,height,nb_read_packets "
                 "-of csv=p=0 " + file.path());
    std::istringstream lines(streams);
    std::string line;
    int video_packets = 0, audio_packets = 0;
    while (std::getline(lines, line)) {
        // The prefix is 13 characters long, so the packet count starts at position 13. Audio lines
        // are cut at the last comma instead.
        if (line.rfind("h264,800,450,", 0) == 0) video_packets = std::stoi(line.substr(13));
        if (line.rfind("aac,", 0) == 0) audio_packets = std::stoi(line.substr(line.rfind(',') + 1));
    }
    // Well below the 75 frames offered, since UDP does not promise delivery.
    EXPECT_GT(video_packets, 30) << streams;
    EXPECT_GT(audio_packets, 10) << streams;

    // The video spans the time its frames were captured in.
    std::istringstream pts(run_text("ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 " +
                                    file.path()));
    std::vector<double> times;
    for (std::string l; std::getline(pts, l);)
        if (!l.empty()) times.push_back(std::stod(l));
    ASSERT_GT(times.size(), 30u);
    std::vector<PacketProbe::Seen> seen = probe.seen();
    auto secs = [](const struct timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    const double captured = secs(seen.back().time) - secs(seen.front().time);
    // The spread between the extremes, so the result does not depend on the order of the packets.
    const double streamed = *std::max_element(times.begin(), times.end()) - *std::min_element(times.begin(), times.end());
    // For 7.4 s of capture the tolerance is 0.25 * 7.4 + 0.1 = 1.95 s: wide enough for packets
    // lost at the ends, narrow enough to catch a stream timed at another rate than the camera.
    EXPECT_NEAR(streamed, captured, 0.25 * captured + 0.1);
}

TEST(LiveHandlerDeath, DestroyingAHandlerWithAStartedStreamIsAProgrammingError) {
    // The handler runs threads, so the child starts the test program afresh instead of going on
    // from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The handler is created with new so that delete destroys it at a chosen point, with its
    // stream still started. The pattern is matched against the message of the failed assertion on
    // standard error.
    EXPECT_DEATH(
        {
            TestRoot root;
            auto* h = new ScaleEncodeTSHandler(live_config());
            h->Init(camera_config(kSrcW, kSrcH));
            h->StartTransferStream(CameraPipeTsMuxer::kVideoUri, nullptr, nullptr);
            delete h;
        },
        "!ts_");
}
