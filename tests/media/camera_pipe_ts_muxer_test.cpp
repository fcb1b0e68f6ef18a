// The pipe kind of live muxer against a reader of its FIFOs: how the FIFOs are made and
// refused, the record of each packet and parameter set, what a failed write leaves, and a
// writer whose reader lags or is gone.

#include "media/muxer/camera_pipe_ts_muxer.h"

#include "board/clock.h"
#include "live_fifo_reader.h"
#include "media/encoder/ff_context.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
constexpr int kRate = 10;

// The stream description a video encoder gives the muxers, with the given parameter sets.
struct StreamSource {
    FFContext ff;
    BaseEncoder* encoder = new BaseEncoder();
    explicit StreamSource(const std::vector<uint8_t>& extradata) {
        MediaConfig cfg = {};
        cfg.video_config = VideoConfig{PIX_FMT_NV12, 320, 192, 500000, kRate, 40, kRate, 100, 0, 26, 8, 10, 48, 1};
        ff.SetCodecId(AV_CODEC_ID_H264);
        EXPECT_EQ(ff.InitConfig(cfg.video_config, false), 0);
        EXPECT_EQ(copy_extradata(ff, const_cast<uint8_t*>(extradata.data()), extradata.size()), 0);
        encoder->InitConfig(cfg);
        encoder->SetHelpContext(&ff);
    }
    ~StreamSource() { encoder->unref(); }
};

const std::vector<uint8_t> kSps = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1f, 0xac};
const std::vector<uint8_t> kPps = {0, 0, 0, 1, 0x68, 0xee, 0x3c, 0xb0};

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<uint8_t> three_byte(const std::vector<uint8_t>& nal) { return {nal.begin() + 1, nal.end()}; }

// A packet of n bytes whose first bytes carry its number.
EncodedPacket* new_packet(PacketType type, int number, int n, bool key = false) {
    EncodedPacket* p = new EncodedPacket();
    p->type = type;
    EXPECT_EQ(av_new_packet(&p->av_pkt, n), 0);
    for (int i = 0; i < n; ++i) p->av_pkt.data[i] = uint8_t(i < 4 ? number >> (8 * i) : i * 7);
    if (key) p->av_pkt.flags |= AV_PKT_FLAG_KEY;
    if (type == AUDIO_PACKET) p->audio_index = uint64_t(number);
    else p->time_val = {1000 + number, 250000};
    return p;
}

int number_of(const LiveRecord& r) {
    return int(r.payload[0] | r.payload[1] << 8 | r.payload[2] << 16 | uint32_t(r.payload[3]) << 24);
}

class PipeProbe : public CameraPipeTsMuxer {
public:
    using CameraMuxer::exit_id;
    using CameraMuxer::max_video_num;
};

class PipeMuxer : public testing::Test {
protected:
    std::string Fifo(const char* name) const { return m_Root.path((std::string("/tmp/") + name).c_str()); }
    TestRoot m_Root;
};
}  // namespace

TEST_F(PipeMuxer, PreparingOpensBothFifosAndWaitsForTheReader) {
    StreamSource src(cat({kSps, kPps}));
    PipeProbe m;
    ASSERT_EQ(m.init(), 0);
    EXPECT_EQ(m.exit_id, CameraMuxer::MUXER_IMMEDIATE_EXIT);
    EXPECT_EQ(m.State(), CameraTsMuxer::kRunning);
    ASSERT_EQ(m.init_uri(CameraPipeTsMuxer::kVideoUri, kRate, 0), 0);
    EXPECT_EQ(m.State(), CameraTsMuxer::kWaiting);
    EXPECT_STREQ(m.get_out_format(), "h264");
    EXPECT_EQ(m.max_video_num, kRate);
    for (const char* name : {"ru110z_video_fifo", "ru110z_audio_fifo"}) {
        struct stat st;
        ASSERT_EQ(lstat(Fifo(name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << name;
        EXPECT_EQ(st.st_mode & 0007, 0u) << name;   // nobody but the owner and its group
    }
    LiveFifoReader video(Fifo("ru110z_video_fifo"));
    m.set_encoder(src.encoder, nullptr, nullptr);
    struct timeval before;
    board_gettimeofday(&before);
    ASSERT_EQ(m.start_new_job(nullptr), 0);
    // The header: SPS then PPS, each stamped with the job's start and kept with its code.
    LiveRecord r;
    ASSERT_TRUE(video.Next(&r));
    EXPECT_EQ(r.payload, kSps);
    EXPECT_NEAR(double(r.sec) + r.usec / 1e6, double(before.tv_sec) + before.tv_usec / 1e6, 5.0);
    ASSERT_TRUE(video.Next(&r));
    EXPECT_EQ(r.payload, kPps);
    // The job runs under the descriptors' URI, named once its header is written.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m.current_file().empty() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    EXPECT_EQ(m.current_file(), "pipe:" + std::to_string(m.VideoFd()) + "&" + std::to_string(m.AudioFd()));
    m.stop_current_job();
    EXPECT_FALSE(video.Next(&r, 100));   // the trailer writes nothing
}

TEST_F(PipeMuxer, OtherUrisAndPlantedPathsAreRefused) {
    // Only the video FIFO the reading program knows.
    for (const char* uri : {"pipe:///tmp/other_fifo", "pipe:///tmp/../etc/ru110z_video_fifo", "pipe://"}) {
        PipeProbe m;
        testing::internal::CaptureStderr();
        EXPECT_EQ(m.init_uri(uri, kRate, 0), -1) << uri;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("refused"), std::string::npos) << uri;
    }
    EXPECT_FALSE(m_Root.exists("/tmp/other_fifo"));

    enum Plant { kLink, kFile, kOthersFifo };
    struct Case {
        const char* plant;       // device path taken before the start
        Plant what;              // a link to a file outside /tmp, a plain file, another user's FIFO
        const char* message;
    };
    const Case cases[] = {
        {"/tmp/ru110z_video_fifo", kLink, "open /tmp/ru110z_video_fifo fail, errno: 40\n"},
        {"/tmp/ru110z_audio_fifo", kFile, "open /tmp/ru110z_audio_fifo fail, errno: 22\n"},
        {"/tmp/ru110z_video_fifo", kOthersFifo, "open /tmp/ru110z_video_fifo fail, errno: 1\n"},
    };
    for (const Case& c : cases) {
        // Only a privileged test can give a FIFO to somebody else.
        if (c.what == kOthersFifo && geteuid() != 0) continue;
        TestRoot root;
        root.write("/mnt/sdcard/victim", "keep");
        const std::string at = root.path(c.plant);
        if (c.what == kLink) {
            ASSERT_EQ(symlink(root.path("/mnt/sdcard/victim").c_str(), at.c_str()), 0);
        } else if (c.what == kFile) {
            root.write(c.plant, "planted");
        }
        if (c.what == kOthersFifo) {
            ASSERT_EQ(mkfifo(at.c_str(), 0666), 0);
            ASSERT_EQ(chown(at.c_str(), 65534, 65534), 0);
        }
        PipeProbe m;
        testing::internal::CaptureStdout();
        EXPECT_EQ(m.init_uri(CameraPipeTsMuxer::kVideoUri, kRate, 0), -1) << c.plant;
        EXPECT_NE(testing::internal::GetCapturedStdout().find(c.message), std::string::npos) << c.plant;
        EXPECT_EQ(m.State(), CameraTsMuxer::kClosed);
        EXPECT_EQ(m.VideoFd(), -1);
        EXPECT_EQ(m.AudioFd(), -1);
        EXPECT_EQ(root.read("/mnt/sdcard/victim"), "keep");
    }

    TestRoot root;
    ASSERT_EQ(rmdir(root.path("/tmp").c_str()), 0);
    PipeProbe m;
    testing::internal::CaptureStdout();
    EXPECT_EQ(m.init_uri(CameraPipeTsMuxer::kVideoUri, kRate, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "mkfifo /tmp/ru110z_video_fifo failed, errno: 2\n");
}

TEST_F(PipeMuxer, HeaderRecordsAreTheParameterSetsWhateverTheirStartCodes) {
    const std::vector<uint8_t> sei = {0, 0, 1, 0x06, 0x05, 0x01, 0x80};
    struct Case {
        std::vector<uint8_t> extradata;
        int ret;
        std::vector<std::vector<uint8_t>> records;
    };
    const Case cases[] = {
        {cat({three_byte(kSps), sei, three_byte(kPps)}), 0, {three_byte(kSps), three_byte(kPps)}},
        {cat({kSps, kPps}), 0, {kSps, kPps}},
        {cat({kSps, three_byte(kPps)}), 0, {kSps, three_byte(kPps)}},
        {cat({kSps, sei}), -1, {kSps}},
        {sei, -1, {}},
        {{0x67, 0x64, 0x00}, -1, {}},
    };
    PipeProbe m;
    ASSERT_EQ(m.OpenLivePipe("/tmp/ru110z_video_fifo"), 0);
    LiveFifoReader video(Fifo("ru110z_video_fifo"));
    for (const Case& c : cases) {
        const struct timeval t = {77, 123};
        EXPECT_EQ(m.PipeWriteSpsPps(c.extradata.data(), c.extradata.size(), t), c.ret);
        std::vector<std::vector<uint8_t>> got;
        LiveRecord r;
        while (video.Next(&r, 50)) {
            EXPECT_EQ(r.sec, 77);
            EXPECT_EQ(r.usec, 123);
            got.push_back(r.payload);
        }
        EXPECT_EQ(got, c.records);
    }
    // A stream without both sets fails its header.
    StreamSource src(cat({kSps, sei}));
    AVFormatContext* oc = avformat_alloc_context();
    AVStream* st = avformat_new_stream(oc, nullptr);
    avcodec_parameters_copy(st->codecpar, src.ff.GetAVStream()->codecpar);
    std::string url;
    testing::internal::CaptureStderr();
    EXPECT_EQ(m.muxer_write_header(oc, url), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: could not get the sps pps info\n");
    avformat_free_context(oc);
}

TEST_F(PipeMuxer, EachVideoAndAudioPacketIsOneWholeRecord) {
    PipeProbe m;
    ASSERT_EQ(m.OpenLivePipe("/tmp/ru110z_video_fifo"), 0);
    LiveFifoReader video(Fifo("ru110z_video_fifo")), audio(Fifo("ru110z_audio_fifo"));
    MuxProcessor p;
    for (int n : {1, 1000, 60000}) {
        ASSERT_EQ(m.muxer_write_free_packet(&p, new_packet(VIDEO_PACKET, 7, n)), 0) << n;
        LiveRecord r;
        ASSERT_TRUE(video.Next(&r)) << n;
        EXPECT_EQ(r.sec, 1007);
        EXPECT_EQ(r.usec, 250000);
        EXPECT_EQ(int(r.payload.size()), n);
        EXPECT_EQ(r.payload.back(), n < 4 ? 7 : uint8_t((n - 1) * 7));
        EXPECT_EQ(video.Drain(), 0u);
    }
    // Audio carries the time it was written, not a capture time.
    struct timeval before, after;
    board_gettimeofday(&before);
    ASSERT_EQ(m.muxer_write_free_packet(&p, new_packet(AUDIO_PACKET, 3, 300)), 0);
    board_gettimeofday(&after);
    LiveRecord r;
    ASSERT_TRUE(audio.Next(&r));
    EXPECT_EQ(r.payload.size(), 300u);
    const double t = r.sec + r.usec / 1e6;
    EXPECT_GE(t, before.tv_sec + before.tv_usec / 1e6 - 1e-6);
    EXPECT_LE(t, after.tv_sec + after.tv_usec / 1e6 + 1e-6);
    // Other packets are released without a record.
    for (PacketType type : {CIF_PACKET, DAT_PACKET}) {
        EncodedPacket* other = new_packet(type, 1, 64);
        other->ref();
        EXPECT_EQ(m.muxer_write_free_packet(&p, other), 0);
        EXPECT_EQ(other->refcount(), 1);
        other->unref();
    }
    EXPECT_EQ(video.Drain() + audio.Drain(), 0u);
    EXPECT_EQ(m.Error(), 0);
}

TEST_F(PipeMuxer, AFailedWriteIsKeptAsTheStreamsError) {
    PipeProbe m;
    ASSERT_EQ(m.OpenLivePipe("/tmp/ru110z_video_fifo"), 0);
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    ASSERT_GE(dup2(full, m.VideoFd()), 0);
    close(full);
    MuxProcessor p;
    testing::internal::CaptureStdout();
    EXPECT_EQ(m.muxer_write_free_packet(&p, new_packet(VIDEO_PACKET, 1, 100)), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "write pipe failed, expectly write 8 bytes, really write 0 bytes\n");
    EXPECT_EQ(m.Error(), -1);
    // A later good write does not clear it.
    EXPECT_EQ(m.muxer_write_free_packet(&p, new_packet(CIF_PACKET, 2, 100)), 0);
    EXPECT_EQ(m.Error(), -1);
}

// Nobody reads at first: the writer waits on the full FIFO while the queue keeps one
// second of video by dropping whole groups of pictures; a reader that comes late reads
// whole records only; without a reader a stop and the destruction still return.
TEST_F(PipeMuxer, ALaggingReaderLosesWholePacketsAndAStopNeedsNoReader) {
    StreamSource src(cat({kSps, kPps}));
    auto m = std::make_unique<PipeProbe>();
    ASSERT_EQ(m->init(), 0);
    ASSERT_EQ(m->init_uri(CameraPipeTsMuxer::kVideoUri, kRate, 0), 0);
    m->set_encoder(src.encoder, nullptr, nullptr);
    ASSERT_EQ(m->start_new_job(nullptr), 0);
    m->SetRunning();
    const int kPackets = 12 * kRate;
    for (int i = 0; i < kPackets; ++i) {
        EncodedPacket* pkt = new_packet(VIDEO_PACKET, i, 20000, i % kRate == 0);
        m->push_packet(pkt);
        pkt->unref();
        EXPECT_LE(m->get_video_packet_num(), kRate + 1) << i;
    }
    {
        LiveFifoReader video(Fifo("ru110z_video_fifo"));
        LiveRecord r;
        ASSERT_TRUE(video.Next(&r));
        EXPECT_EQ(r.payload, kSps);
        ASSERT_TRUE(video.Next(&r));
        EXPECT_EQ(r.payload, kPps);
        std::vector<int> got;
        while (video.Next(&r, 500)) {
            EXPECT_EQ(r.payload.size(), 20000u);
            got.push_back(number_of(r));
        }
        ASSERT_FALSE(got.empty());
        EXPECT_LT(got.size(), size_t(kPackets));
        EXPECT_EQ(got.back(), kPackets - 1);   // the newest packet is never the one lost
        for (size_t i = 1; i < got.size(); ++i) EXPECT_GT(got[i], got[i - 1]);
    }
    // The reader is gone: fill the FIFO again, then stop while the writer waits.
    for (int i = 0; i < 4 * kRate; ++i) {
        EncodedPacket* pkt = new_packet(VIDEO_PACKET, i, 20000, i % kRate == 0);
        m->push_packet(pkt);
        pkt->unref();
    }
    m->stop_current_job();
    EXPECT_EQ(m->get_packet_num(), 0);
    m.reset();
}
