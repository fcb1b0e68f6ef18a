// The index a recording carries while it is written: a flushed index gives every sample as
// the trailer later does (the writer's own empty text samples included), flushes leave the
// closed file byte for byte as it is without them, an index too big for its area writes
// nothing, and a file whose card fails keeps its last good index.

#include "recording_driver.h"

#include "board/root.h"
#include "framework/settings_fixture.h"
#include "fsmanage/fs_manage.h"
#include "media/muxer/mp4_index.h"

#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

namespace {
using namespace rec;

constexpr int64_t kSecond = 1000000;
constexpr int kFtypSize = 32;   // the writer's file type box for "mp4"

std::string host_bytes(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

uint32_t be32(const std::string& b, size_t at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint8_t(b[at + 3]);
}

// One packet of a recording, kept for writing it more than once.
struct Spec {
    PacketType type;
    std::vector<uint8_t> data;
    bool key;
    int64_t t_us;
    uint64_t audio_index;
};

// Takes the packet's bytes and drops the caller's reference.
Spec spec_of(EncodedPacket* p) {
    Spec s{p->type, std::vector<uint8_t>(p->av_pkt.data, p->av_pkt.data + p->av_pkt.size),
           (p->av_pkt.flags & AV_PKT_FLAG_KEY) != 0, us_of(p->time_val), p->audio_index};
    p->unref();
    return s;
}

// One sample as a reader of the file finds it.
struct Sample {
    int64_t pos, dts, pts;
    int size;
    bool key;
    bool operator==(const Sample& o) const {
        return pos == o.pos && dts == o.dts && pts == o.pts && size == o.size && key == o.key;
    }
};

// The samples of each stream of a file, as libavformat reads them; empty when it cannot.
std::vector<std::vector<Sample>> samples_of(const std::string& host) {
    std::vector<std::vector<Sample>> out;
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, host.c_str(), nullptr, nullptr) < 0) return out;
    out.resize(ic->nb_streams);
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(ic, pkt) >= 0) {
        out[static_cast<size_t>(pkt->stream_index)].push_back(
            {pkt->pos, pkt->dts, pkt->pts, pkt->size, (pkt->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ic);
    return out;
}

// Each stream of `part` is the beginning of the same stream of `whole`.
void expect_prefix(const std::vector<std::vector<Sample>>& part, const std::vector<std::vector<Sample>>& whole) {
    ASSERT_EQ(part.size(), whole.size());
    for (size_t s = 0; s < part.size(); ++s) {
        ASSERT_LE(part[s].size(), whole[s].size()) << "stream " << s;
        for (size_t i = 0; i < part[s].size(); ++i)
            ASSERT_TRUE(part[s][i] == whole[s][i]) << "stream " << s << " sample " << i;
    }
}

// FFmpeg's log lines of error level, while one of these lives.
class FfmpegErrors {
public:
    FfmpegErrors() {
        lines().clear();
        av_log_set_callback(collect);
    }
    ~FfmpegErrors() { av_log_set_callback(av_log_default_callback); }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex());
        std::vector<std::string> out;
        out.swap(lines());
        return out;
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> l;
        return l;
    }
    static void collect(void*, int level, const char* fmt, va_list vl) {
        if (level > AV_LOG_ERROR) return;
        char line[512];
        vsnprintf(line, sizeof line, fmt, vl);
        std::lock_guard<std::mutex> lock(mutex());
        lines().push_back(line);
    }
};

// ---- The index on its own, over an MP4 output the test writes packet by packet

// An output on the card with the reserved area and the index, written on the test's thread.
class Output {
public:
    Output(const char* devpath, const std::vector<AVCodecParameters*>& streams, const std::vector<AVRational>& tbs)
        : m_Path(devpath) {
        EXPECT_EQ(avformat_alloc_output_context2(&m_Oc, nullptr, "mp4", nullptr), 0);
        for (size_t i = 0; i < streams.size(); ++i) {
            AVStream* st = avformat_new_stream(m_Oc, nullptr);
            avcodec_parameters_copy(st->codecpar, streams[i]);
            st->codecpar->codec_tag = 0;
            st->time_base = tbs[i];
        }
        EXPECT_EQ(fs_avio_open(&m_Oc->pb, devpath, AVIO_FLAG_WRITE | AVIO_FLAG_DIRECT_PIECE), 0);
        AVDictionary* o = nullptr;
        av_dict_set_int(&o, "moov_size", kReservedMoovSize, 0);
        EXPECT_GE(avformat_write_header(m_Oc, &o), 0);
        av_dict_free(&o);
        index = Mp4Index::create(m_Oc, kReservedMoovSize);
        EXPECT_NE(index, nullptr);
    }
    ~Output() {
        if (m_Oc->pb) fs_avio_closep(&m_Oc->pb);
        avformat_free_context(m_Oc);
    }

    // A packet of stream s with its times in the stream's time base (after the header).
    void Write(int s, const uint8_t* data, int size, int64_t t, int64_t duration, bool key) {
        AVPacket* pkt = av_packet_alloc();
        av_new_packet(pkt, size);
        memcpy(pkt->data, data, static_cast<size_t>(size));
        pkt->stream_index = s;
        pkt->pts = pkt->dts = t;
        pkt->duration = duration;
        if (key) pkt->flags |= AV_PKT_FLAG_KEY;
        int64_t before = avio_tell(m_Oc->pb);
        ASSERT_GE(av_write_frame(m_Oc, pkt), 0);
        index->add(pkt, before, avio_tell(m_Oc->pb));
        av_packet_free(&pkt);
    }
    // Everything written so far on the card (the AVIO buffer and the manager's cache out).
    std::string OnCard() {
        avio_flush(m_Oc->pb);
        EXPECT_EQ(rk_avio_sendmsg(m_Oc->pb), 0);
        return host_bytes(Host());
    }
    int Close() {
        int ret = av_write_trailer(m_Oc);
        fs_avio_closep(&m_Oc->pb);
        return ret;
    }
    AVFormatContext* oc() { return m_Oc; }
    AVRational time_base(int s) const { return m_Oc->streams[s]->time_base; }
    std::string Host() const { return board_path(m_Path.c_str()); }

    std::unique_ptr<Mp4Index> index;

private:
    std::string m_Path;
    AVFormatContext* m_Oc = nullptr;
};

// The data track's text encoder, as the recording muxer opens it, for its sample entry.
AVCodecParameters* text_stream(int fps) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MOV_TEXT);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->time_base = AVRational{1, fps};
    c->subtitle_header = static_cast<uint8_t*>(av_mallocz(265));
    c->subtitle_header_size = 265;
    EXPECT_EQ(avcodec_open2(c, codec, nullptr), 0);
    AVCodecParameters* par = avcodec_parameters_alloc();
    avcodec_parameters_from_context(par, c);
    avcodec_free_context(&c);
    return par;
}

AVCodecParameters* stream_of(BaseEncoder* enc) {
    AVCodecParameters* par = avcodec_parameters_alloc();
    avcodec_parameters_from_context(par, static_cast<FFContext*>(enc->GetHelpContext())->GetAVCodecContext());
    return par;
}

class IndexAlone : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        make_folders();
        fs_cache_set_bitrate(0, 0);
    }
    void TearDown() override {
        fs_manage_trace(false);
        SettingsTest::TearDown();
    }
};

// Video, sound and a text track whose records leave gaps, so that the writer adds its own
// empty samples between them, and empty packets that it drops; the index is flushed after
// every packet.
TEST_F(IndexAlone, FlushedIndexGivesTheTrailersSamples) {
    Camera cam(128, 80, 30);
    Microphone mic;
    std::vector<AVCodecParameters*> pars = {stream_of(cam.encoder()), stream_of(mic.encoder()), text_stream(30)};
    std::vector<AVRational> tbs = {AVRational{1, 30}, AVRational{1, 16000}, AVRational{1, 1000}};
    // Encoded once: both files get the same packets.
    std::vector<Spec> video, audio;
    for (int i = 0; i < 90; ++i) {
        EncodedPacket* v = cam.Encode(static_cast<uint32_t>(i), kStartUs + i * kSecond / 30, VIDEO_PACKET, false);
        ASSERT_NE(v, nullptr);
        video.push_back(spec_of(v));
        EncodedPacket* a = i % 2 == 0 ? mic.Capture() : nullptr;
        audio.push_back(a ? spec_of(a) : Spec{AUDIO_PACKET, {}, false, 0, 0});
    }
    std::vector<std::string> closed;
    std::vector<std::string> snapshots;
    size_t biggest_flush = 0;
    for (bool flush : {false, true}) {
        SCOPED_TRACE(flush ? "flushed" : "not flushed");
        std::string name = std::string("/mnt/sdcard/Drive/") + (flush ? "flushed" : "plain") + ".mp4";
        Output out(name.c_str(), pars, tbs);
        AVRational vtb = out.time_base(0);
        std::vector<uint8_t> record(64, 7);
        size_t last_index = 0;
        for (int i = 0; i < 90; ++i) {
            const Spec& v = video[static_cast<size_t>(i)];
            int64_t t = av_rescale_q(i, AVRational{1, 30}, vtb);
            out.Write(0, v.data.data(), static_cast<int>(v.data.size()), t, av_rescale_q(1, AVRational{1, 30}, vtb), v.key);
            const Spec& a = audio[static_cast<size_t>(i)];
            if (!a.data.empty())
                out.Write(1, a.data.data(), static_cast<int>(a.data.size()), (static_cast<int64_t>(a.audio_index) - 1) * 1024,
                          1024, true);
            // A record of 20 ms every 100 ms.
            AVRational ms = {1, 1000};
            if (i % 3 == 0)
                out.Write(2, record.data(), 64, av_rescale_q(i * 1000 / 30, ms, out.time_base(2)),
                          av_rescale_q(20, ms, out.time_base(2)), true);
            // An empty packet in a gap: the writer drops it and adds nothing for it.
            if (i % 3 == 1)
                out.Write(2, record.data(), 0, av_rescale_q((i - 1) * 1000 / 30 + 25, ms, out.time_base(2)), 0, true);
            if (!flush) continue;
            fs_manage_trace(true);
            EXPECT_EQ(out.index->flush(out.oc()), 1);
            // A flush writes its index and the media data's size, never the whole area.
            int64_t written = 0;
            for (const std::string& line : fs_manage_trace_take())
                if (line.rfind("write ", 0) == 0) written += std::stoll(line.substr(6));
            fs_manage_trace(false);
            size_t index = out.index->index_size();
            EXPECT_LE(written, static_cast<int64_t>(std::max(index, last_index) + 64)) << "packet " << i;
            biggest_flush = std::max<size_t>(biggest_flush, static_cast<size_t>(written));
            last_index = index;
            if (i % 30 == 29) {
                std::string bytes = out.OnCard();
                // The area: the index, then a free box of zeros to the area's end.
                ASSERT_EQ(bytes.substr(kFtypSize + 4, 4), "moov");
                uint32_t moov = be32(bytes, kFtypSize);
                EXPECT_EQ(moov, index);
                EXPECT_EQ(bytes.substr(kFtypSize + moov + 4, 4), "free");
                EXPECT_EQ(be32(bytes, kFtypSize + moov), static_cast<uint32_t>(kReservedMoovSize) - moov);
                size_t zeros = kReservedMoovSize - moov - 8;
                EXPECT_TRUE(bytes.substr(kFtypSize + moov + 8, zeros) == std::string(zeros, '\0'));
                snapshots.push_back(bytes);
            }
        }
        EXPECT_EQ(out.Close(), 0);
        closed.push_back(host_bytes(out.Host()));
        if (flush) {
            EXPECT_EQ(out.index->flushes(), 90);
        }
    }
    for (AVCodecParameters*& p : pars) avcodec_parameters_free(&p);
    ASSERT_EQ(closed.size(), 2u);
    ASSERT_GT(closed[0].size(), size_t(kReservedMoovSize));
    EXPECT_TRUE(closed[0] == closed[1]) << "flushes changed the closed file";
    EXPECT_GT(biggest_flush, 0u);

    std::string whole_path = board_path("/mnt/sdcard/Drive/plain.mp4");
    std::vector<std::vector<Sample>> whole = samples_of(whole_path);
    ASSERT_EQ(whole.size(), 3u);
    // The writer's empty samples lie between the records.
    int empties = 0;
    for (size_t i = 0; i + 1 < whole[2].size(); ++i) empties += whole[2][i].size == 2;
    EXPECT_GT(empties, 10);
    ASSERT_EQ(snapshots.size(), 3u);
    for (size_t k = 0; k < snapshots.size(); ++k) {
        SCOPED_TRACE("snapshot " + std::to_string(k));
        std::string path = board_path("/mnt/sdcard/Drive/snapshot.mp4");
        {
            std::ofstream f(path, std::ios::binary);
            f << snapshots[k];
        }
        EXPECT_EQ(ffmpeg_decode_errors(path), "");
        EXPECT_EQ(ffprobe_streams(path), ffprobe_streams(whole_path));
        std::vector<std::vector<Sample>> part = samples_of(path);
        expect_prefix(part, whole);
        ASSERT_EQ(part.size(), 3u);
        EXPECT_EQ(part[0].size(), 30 * (k + 1));
    }
}

// A few hundred thousand tiny samples of two interleaved tracks: an index of 16 bytes a pair
// that outgrows the 2 MiB area.
TEST_F(IndexAlone, IndexTooBigForTheAreaWritesNothing) {
    Camera front(128, 80, 30), rear(128, 80, 30);
    std::vector<AVCodecParameters*> pars = {stream_of(front.encoder()), stream_of(rear.encoder())};
    Output out("/mnt/sdcard/Drive/tiny.mp4", pars, {AVRational{1, 30}, AVRational{1, 30}});
    for (AVCodecParameters*& p : pars) avcodec_parameters_free(&p);
    // Sizes that differ from one sample to the next: each sample has its size and its chunk
    // entry in the index.
    const uint8_t nal[] = {0, 0, 0, 1, 0x65, 0x88, 0x84};
    const int64_t tick = av_rescale_q(1, AVRational{1, 30}, out.time_base(0));
    auto write_pairs = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            out.Write(0, nal, 6 + i % 2, i * tick, tick, i % 30 == 0);
            out.Write(1, nal, 7 - i % 2, i * tick, tick, i % 30 == 0);
        }
    };
    FfmpegErrors errors;
    write_pairs(0, 1000);
    EXPECT_EQ(out.index->flush(out.oc()), 1);
    write_pairs(1000, 140000);
    std::string before = out.OnCard();
    fs_manage_trace(true);
    EXPECT_EQ(out.index->flush(out.oc()), 1);
    std::vector<std::string> calls = fs_manage_trace_take();
    fs_manage_trace(false);
    EXPECT_EQ(calls, std::vector<std::string>());
    EXPECT_GT(out.index->index_size() + 8, size_t(kReservedMoovSize));
    std::vector<std::string> lines = errors.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "reserved_moov_size is too small, needed " +
                            std::to_string(out.index->index_size() + 8 - kReservedMoovSize) + " additional\n");
    // The earlier index and every media byte are as they were.
    std::string after = out.OnCard();
    EXPECT_TRUE(before == after);
    std::string copy = board_path("/mnt/sdcard/Drive/copy.mp4");
    {
        std::ofstream f(copy, std::ios::binary);
        f << after;
    }
    std::vector<std::vector<Sample>> part = samples_of(copy);
    ASSERT_EQ(part.size(), 2u);
    EXPECT_EQ(part[0].size(), 1000u);
    EXPECT_EQ(part[1].size(), 1000u);
}

// ---- Recording files through the muxer

// Seconds of the two cameras, the microphone and the records, in capture order as the
// recorder dispatches them; encoded once, written as often as a test needs.
class Streams {
public:
    explicit Streams(int seconds) {
        int64_t end = kStartUs + seconds * kSecond;
        uint32_t fi = 0, ri = 0;
        for (;;) {
            int64_t tf = kStartUs + fi * kSecond / 30, tr = kStartUs + ri * kSecond / 25, ta = mic.next_time_us();
            if (tf >= end) break;
            if (ta <= tf && ta <= tr) {
                if (EncodedPacket* a = mic.Capture()) keep(a);
            } else if (tr < tf) {
                if (EncodedPacket* v = rear.Encode(ri, tr, CIF_PACKET, false)) keep(v);
                ++ri;
            } else {
                if (EncodedPacket* v = front.Encode(fi, tf, VIDEO_PACKET, false)) {
                    bool key = (v->av_pkt.flags & AV_PKT_FLAG_KEY) != 0;
                    keep(v);
                    std::vector<uint8_t> record(64, 0);
                    memcpy(record.data(), "ZOPH", 4);
                    float acc = static_cast<float>(fi);
                    memcpy(record.data() + 4, &acc, 4);
                    packets.push_back({DAT_PACKET, record, key, tf, 0});
                }
                ++fi;
            }
        }
    }
    Camera front{256, 144, 30};
    Camera rear{192, 112, 25};
    Microphone mic;
    std::vector<Spec> packets;

private:
    void keep(EncodedPacket* p) { packets.push_back(spec_of(p)); }
};

EncodedPacket* make_packet(const Spec& s) {
    EncodedPacket* p = new EncodedPacket();
    p->type = s.type;
    av_new_packet(&p->av_pkt, static_cast<int>(s.data.size()));
    memcpy(p->av_pkt.data, s.data.data(), s.data.size());
    if (s.key) p->av_pkt.flags |= AV_PKT_FLAG_KEY;
    p->time_val = tv(s.t_us);
    p->lbr_time_val = p->time_val;
    p->audio_index = s.audio_index;
    return p;
}

template <typename Pred>
bool wait_for(Pred pred) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

enum class Failure { kNone, kCardOut, kCardFull };

long long used_bytes(const std::string& dir) {
    long long used = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file()) used += static_cast<long long>(e.file_size());
    return used;
}

class RecordingIndex : public SettingsTest, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        parameter_recover();
        timelapse = GetParam();
        getNandConfig()->parkTimelapse = timelapse ? 1 : 0;
        Environment::SetSysOper(timelapse ? SS_OPER_PARK : SS_OPER_DRIVE);
        make_folders();
        fs_cache_set_bitrate(0, 0);
    }
    void TearDown() override {
        fs_manage_trace(false);
        SettingsTest::TearDown();
    }

    // The card stops taking data, as taken out or full.
    void FailCard(Failure f) {
        if (f == Failure::kCardOut) {
            fs_card_state st;
            fs_card_get_state(&st);
            st.present = 0;
            fs_card_set_state(&st);
            return;
        }
        const long long mib = 1024 * 1024;
        long long used = used_bytes(root.path("/mnt/sdcard"));
        long long size = used / mib + 2;
        root.write("/mnt/sdcard/filler.bin", std::string(static_cast<size_t>(size * mib - used), 'f'));
        root.write("/run/card", "size_mib=" + std::to_string(size) + "\n");
    }
    void MendCard() {
        root.write("/run/card", "present=1\nmounted=1\n");
        board_unlink("/mnt/sdcard/filler.bin");
    }

    // Writes the packets into one file through a recording muxer and closes it. With a
    // failure, the card fails once the packets up to fail_us are in the writer's hands.
    std::string Write(Streams& s, const char* name, bool flush, Failure failure = Failure::kNone,
                      int64_t fail_us = 0) {
        CameraFileMuxer* m = CameraFileMuxer::create();
        m->set_index_flush(flush);
        EXPECT_EQ(m->init_uri(name, 30, 0), 0);
        m->set_encoder(s.front.encoder(), s.mic.encoder(), s.rear.encoder());
        EXPECT_EQ(m->start_new_job(nullptr), 0);
        EXPECT_TRUE(wait_for([&] { return m->getReady(); }));
        bool failed = false;
        for (const Spec& sp : s.packets) {
            if (failure != Failure::kNone && !failed && sp.t_us >= fail_us) {
                EXPECT_TRUE(wait_for([&] { return m->get_packet_num() == 0; }));
                FailCard(failure);
                failed = true;
            }
            EncodedPacket* p = make_packet(sp);
            m->push_packet(p);
            p->unref();
            EXPECT_TRUE(wait_for([&] { return m->get_video_packet_num() <= 10; }));
        }
        std::string file = m->current_file();
        m->stop_current_job();   // the queue is written before the trailer
        m->sync_jobs_complete();
        delete m;
        if (failed) MendCard();
        return root.path(file.c_str());
    }

    bool timelapse = false;
};

TEST_P(RecordingIndex, FlushesLeaveTheClosedFileAsItIsWithoutThem) {
    Streams s(10);
    std::string plain = Write(s, "/mnt/sdcard/Drive/20240305-140709_DRV_D2R.mp4", false);
    fs_manage_trace(true);
    std::string flushed = Write(s, "/mnt/sdcard/Drive/20240305-140809_DRV_D2R.mp4", true);
    std::vector<std::string> calls = fs_manage_trace_take();
    fs_manage_trace(false);
    // Every flush seeks to the area; the trailer once more.
    std::string to_area = "lseek " + std::to_string(kFtypSize) + " 0";
    EXPECT_GE(std::count(calls.begin(), calls.end(), to_area), 5);
    std::string a = host_bytes(plain), b = host_bytes(flushed);
    ASSERT_GT(a.size(), size_t(kReservedMoovSize));
    EXPECT_TRUE(a == b) << "sizes " << a.size() << " and " << b.size();
    EXPECT_EQ(ffmpeg_decode_errors(flushed), "");
}

TEST_P(RecordingIndex, FileOnAFailedCardKeepsItsLastFlushedIndex) {
    Streams s(10);
    std::string whole_path = Write(s, "/mnt/sdcard/Drive/20240305-140709_DRV_D2R.mp4", true);
    std::vector<std::vector<Sample>> whole = samples_of(whole_path);
    ASSERT_FALSE(whole.empty());
    std::string streams = ffprobe_streams(whole_path);
    EXPECT_EQ(streams, timelapse ? "h264,avc1\nh264,avc1\nmov_text,tx3g\n"
                                 : "h264,avc1\nh264,avc1\naac,mp4a\nmov_text,tx3g\n");
    struct Case {
        Failure failure;
        const char* name;
    };
    const Case cases[] = {{Failure::kCardOut, "/mnt/sdcard/Drive/20240305-140809_DRV_D2R.mp4"},
                          {Failure::kCardFull, "/mnt/sdcard/Drive/20240305-140909_DRV_D2R.mp4"}};
    const int64_t fail_at = 6500000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        std::string path = Write(s, c.name, true, c.failure, kStartUs + fail_at);
        std::string err = testing::internal::GetCapturedStderr();
        // One line for the file, however many flushes came after the failure.
        std::string line = std::string("index of '") + c.name + "' not written";
        size_t first = err.find(line);
        EXPECT_NE(first, std::string::npos) << err;
        EXPECT_EQ(err.find(line, first + 1), std::string::npos) << err;
        // What lies on the card plays as of the last flush before the failure.
        EXPECT_EQ(ffmpeg_decode_errors(path), "");
        EXPECT_EQ(ffprobe_streams(path), streams);
        std::vector<std::vector<Sample>> part = samples_of(path);
        expect_prefix(part, whole);
        ASSERT_FALSE(part.empty());
        // Flushes at 1, 3 and 5 s of capture: at least 5 s of the main camera are indexed.
        size_t want = timelapse ? 6 : 5 * 30 + 1;
        EXPECT_GE(part[0].size(), want);
        EXPECT_LT(part[0].size(), whole[0].size());
        for (const Sample& d : part.back()) EXPECT_EQ(d.size, timelapse ? 2 : 64);
    }
}

INSTANTIATE_TEST_SUITE_P(DriveAndTimelapseFiles, RecordingIndex, testing::Bool());
}  // namespace
