// The recording muxer against FFmpeg's own remux: a 60 s two-camera file at the default bit
// rates (main 1920x1080 at 30 fps, 10 Mb/s; rear 1280x720 at 25 fps, 3 Mb/s; AAC 16 kHz at
// 24 kb/s; one data record per main frame), written by CameraFileMuxer through the
// file-system manager, and the same elementary streams remuxed by `ffmpeg -c copy` into
// MP4. Prints the muxing cost per packet, the write throughput and their ratio.
// Then the index flushes that keep a file being written playable: the CPU time and bytes of
// one flush at 10, 30 and 60 s into the file, the bytes written per byte of media with and
// without flushes, a frame-counted time-lapse file of 18,000 key frames per camera (its
// index at the end and the flushes' share of its bytes), and FFmpeg's own form of a file
// that survives a cut (fragmented, `-movflags +frag_keyframe+empty_moov`) beside them.
// Runs in a temporary sandbox root of its own, removed at the end.

#include "board/files.h"
#include "board/root.h"
#include "framework/parameter/parameter.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "fsmanage/fs_file.h"
#include "media/encoder/base_video_encoder.h"
#include "media/encoder/ff_context.h"
#include "media/muxer/camera_file_muxer.h"
#include "media/muxer/fs_avio.h"
#include "media/muxer/mp4_index.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace {
constexpr int kSeconds = 60;
constexpr int64_t kStartUs = 1709647629LL * 1000000;

double cpu_seconds() {
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Clip {
    std::vector<std::vector<uint8_t>> frames;   // one GOP, repeated for the whole file
    std::vector<bool> keys;
    std::vector<std::vector<uint8_t>> key_frames;   // every GOP's, for a time-lapse file
    std::vector<uint8_t> extradata;
};

// One GOP of moving, grainy pictures encoded at the given rate: the grain keeps the
// encoder at its bit rate, as a busy road scene does.
Clip encode_clip(int w, int h, int fps, int bit_rate) {
    Clip clip;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = w;
    c->height = h;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, fps};
    c->gop_size = fps;
    c->max_b_frames = 0;
    c->bit_rate = bit_rate;
    c->rc_max_rate = bit_rate;
    c->rc_buffer_size = bit_rate;
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    av_opt_set(c->priv_data, "x264-params", "sliced-threads=0:scenecut=0", 0);
    if (avcodec_open2(c, codec, nullptr) < 0) {
        fprintf(stderr, "libx264 cannot be opened\n");
        exit(1);
    }
    clip.extradata.assign(c->extradata, c->extradata + c->extradata_size);
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = w;
    f->height = h;
    av_frame_get_buffer(f, 0);
    std::mt19937 rng(7);
    AVPacket* pkt = av_packet_alloc();
    // The rate control settles within a few seconds; the last group of pictures is kept.
    const int groups = 4;
    for (int i = 0; i < groups * fps; ++i) {
        av_frame_make_writable(f);
        for (int p = 0; p < 3; ++p) {
            int rows = p ? h / 2 : h;
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < f->linesize[p]; ++x)
                    f->data[p][y * f->linesize[p] + x] = static_cast<uint8_t>(((x + y + 4 * i) & 0x7f) + (rng() & 0x1f));
        }
        f->pts = i;
        avcodec_send_frame(c, f);
        while (avcodec_receive_packet(c, pkt) == 0) {
            if (pkt->flags & AV_PKT_FLAG_KEY) {
                clip.frames.clear();
                clip.keys.clear();
                clip.key_frames.emplace_back(pkt->data, pkt->data + pkt->size);
            }
            clip.frames.emplace_back(pkt->data, pkt->data + pkt->size);
            clip.keys.push_back(pkt->flags & AV_PKT_FLAG_KEY);
            av_packet_unref(pkt);
        }
    }
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&c);
    return clip;
}

// The AAC packets of the whole file, and their ADTS form for the remux.
struct Audio {
    std::vector<std::vector<uint8_t>> packets;
    FFContext stream;
};

void encode_audio(Audio* a, const std::string& adts_path) {
    a->stream.SetCodecId(AV_CODEC_ID_AAC);
    AudioConfig cfg = {};
    cfg.fmt = SAMPLE_FMT_S16;
    cfg.bit_rate = 24000;
    cfg.nb_samples = 1024;
    cfg.sample_rate = 16000;
    cfg.nb_channels = 1;
    cfg.channel_layout = AV_CH_LAYOUT_MONO;
    a->stream.InitConfig(cfg);
    AVCodecContext* c = a->stream.GetAVCodecContext();
    AVFormatContext* adts = nullptr;
    avformat_alloc_output_context2(&adts, nullptr, "adts", adts_path.c_str());
    AVStream* st = avformat_new_stream(adts, nullptr);
    avcodec_parameters_from_context(st->codecpar, c);
    st->time_base = c->time_base;
    if (avio_open(&adts->pb, adts_path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(adts, nullptr) < 0) {
        fprintf(stderr, "cannot write %s\n", adts_path.c_str());
        exit(1);
    }
    AVFrame* f = av_frame_alloc();
    f->format = c->sample_fmt;
    av_channel_layout_copy(&f->ch_layout, &c->ch_layout);
    f->sample_rate = 16000;
    f->nb_samples = c->frame_size;
    av_frame_get_buffer(f, 0);
    AVPacket* pkt = av_packet_alloc();
    int frames = kSeconds * 16000 / 1024;
    for (int i = 0; i <= frames; ++i) {
        if (i < frames) {
            float* s = reinterpret_cast<float*>(f->data[0]);
            for (int k = 0; k < f->nb_samples; ++k) s[k] = 0.3f * std::sin((i * 1024 + k) * 0.17f);
            f->pts = i * 1024;
        }
        avcodec_send_frame(c, i < frames ? f : nullptr);
        while (avcodec_receive_packet(c, pkt) == 0) {
            a->packets.emplace_back(pkt->data, pkt->data + pkt->size);
            pkt->stream_index = 0;
            av_write_frame(adts, pkt);
        }
    }
    av_write_trailer(adts);
    avio_closep(&adts->pb);
    avformat_free_context(adts);
    av_packet_free(&pkt);
    av_frame_free(&f);
}

void write_annexb(const Clip& clip, int frames, const std::string& path) {
    FILE* out = fopen(path.c_str(), "wb");
    fwrite(clip.extradata.data(), 1, clip.extradata.size(), out);
    for (int i = 0; i < frames; ++i) {
        const std::vector<uint8_t>& f = clip.frames[i % clip.frames.size()];
        fwrite(f.data(), 1, f.size(), out);
    }
    fclose(out);
}

struct Camera {
    FFContext stream;
    BaseVideoEncoder* encoder = nullptr;
};

void describe(Camera* cam, const Clip& clip, int w, int h, int fps, int bit_rate) {
    cam->stream.SetCodecId(AV_CODEC_ID_H264);
    VideoConfig cfg = {};
    cfg.fmt = PIX_FMT_NV12;
    cfg.width = w;
    cfg.height = h;
    cfg.bit_rate = bit_rate;
    cfg.frame_rate = fps;
    cfg.gop_size = fps;
    cam->stream.InitConfig(cfg, false);
    copy_extradata(cam->stream, const_cast<uint8_t*>(clip.extradata.data()), clip.extradata.size());
    cam->encoder = new BaseVideoEncoder();
    cam->encoder->SetHelpContext(&cam->stream);
    MediaConfig mc = {};
    mc.video_config = cfg;
    cam->encoder->InitConfig(mc);
}

EncodedPacket* packet(PacketType type, const std::vector<uint8_t>& data, bool key, int64_t t_us) {
    EncodedPacket* p = new EncodedPacket();
    p->type = type;
    av_new_packet(&p->av_pkt, static_cast<int>(data.size()));
    memcpy(p->av_pkt.data, data.data(), data.size());
    if (key) p->av_pkt.flags |= AV_PKT_FLAG_KEY;
    p->time_val.tv_sec = t_us / 1000000;
    p->time_val.tv_usec = t_us % 1000000;
    return p;
}

// The packets of the 60 s file in capture order.
struct Item {
    int64_t t;
    int kind;   // 0 main, 1 rear, 2 audio
    int index;
};

// What every run writes: the clips, the sound and the stream descriptions.
struct Streams {
    Clip front, rear;
    Audio audio;
    Camera fcam, rcam;
    BaseEncoder* aenc = nullptr;
    std::vector<Item> order;
};

constexpr int64_t kHeaderBytes = 32 + kReservedMoovSize + 16;   // file type, area, free, media box header

// Bytes handed to the file-system manager since the trace was last taken.
int64_t take_written_bytes() {
    int64_t n = 0;
    for (const std::string& line : fs_manage_trace_take())
        if (line.compare(0, 6, "write ") == 0) n += std::stoll(line.substr(6));
    return n;
}

int64_t host_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

double thread_cpu_seconds() {
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double children_cpu_seconds() {
    struct rusage ru;
    getrusage(RUSAGE_CHILDREN, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct FileRun {
    long packets = 0;
    double cpu = 0, wall = 0;
    int64_t written = 0;   // bytes handed to the file-system manager
    int64_t size = 0;
};

CameraFileMuxer* start_muxer(Streams& s, const char* name, bool flush) {
    CameraFileMuxer* m = CameraFileMuxer::create();
    m->set_encoder(s.fcam.encoder, s.aenc, s.rcam.encoder);
    m->set_index_flush(flush);
    m->init_uri(name, 30, 0);
    m->start_new_job(nullptr);
    while (!m->getReady()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    return m;
}

void push(CameraFileMuxer* m, EncodedPacket* p) {
    m->push_packet(p);
    p->unref();
    // The camera's pace gives the writer time; here the producer waits for it instead.
    while (m->get_video_packet_num() > 30) std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void finish_muxer(CameraFileMuxer* m) {
    m->set_exit_id(CameraMuxer::MUXER_NORMAL_EXIT);
    m->stop_current_job();
    m->sync_jobs_complete();
    delete m;
}

// The 60 s file through the recording muxer.
FileRun write_drive_file(Streams& s, const std::string& root, const char* name, bool flush) {
    FileRun r;
    std::vector<uint8_t> record(64, 0);
    memcpy(record.data(), "ZOPH", 4);
    fs_manage_trace(true);
    double cpu0 = cpu_seconds(), wall0 = wall_seconds();
    CameraFileMuxer* m = start_muxer(s, name, flush);
    for (const Item& it : s.order) {
        if (it.kind == 0) {
            size_t k = it.index % s.front.frames.size();
            push(m, packet(VIDEO_PACKET, s.front.frames[k], s.front.keys[k], it.t));
            push(m, packet(DAT_PACKET, record, s.front.keys[k], it.t));
            r.packets += 2;
        } else if (it.kind == 1) {
            size_t k = it.index % s.rear.frames.size();
            push(m, packet(CIF_PACKET, s.rear.frames[k], s.rear.keys[k], it.t));
            ++r.packets;
        } else {
            EncodedPacket* p = packet(AUDIO_PACKET, s.audio.packets[it.index], true, it.t);
            p->audio_index = it.index + 1;
            push(m, p);
            ++r.packets;
        }
    }
    finish_muxer(m);
    r.wall = wall_seconds() - wall0;
    r.cpu = cpu_seconds() - cpu0;
    r.written = take_written_bytes();
    fs_manage_trace(false);
    r.size = host_size(root + name);
    return r;
}

// A frame-counted time-lapse file: key frames only, one a second of capture per camera.
FileRun write_timelapse_file(Streams& s, const std::string& root, const char* name, int frames) {
    getNandConfig()->parkTimelapse = 1;
    Environment::SetSysOper(SS_OPER_PARK);
    FileRun r;
    fs_manage_trace(true);
    double cpu0 = cpu_seconds(), wall0 = wall_seconds();
    CameraFileMuxer* m = start_muxer(s, name, true);
    for (int i = 0; i < frames; ++i) {
        int64_t t = kStartUs + i * 1000000LL;
        push(m, packet(VIDEO_PACKET, s.front.key_frames[i % s.front.key_frames.size()], true, t));
        push(m, packet(CIF_PACKET, s.rear.key_frames[i % s.rear.key_frames.size()], true, t + 1000));
        r.packets += 2;
    }
    finish_muxer(m);
    r.wall = wall_seconds() - wall0;
    r.cpu = cpu_seconds() - cpu0;
    r.written = take_written_bytes();
    fs_manage_trace(false);
    r.size = host_size(root + name);
    getNandConfig()->parkTimelapse = 0;
    Environment::SetSysOper(SS_OPER_DRIVE);
    return r;
}

// What a file's writes would be without flushes: its header, its media and the trailer,
// which writes the media size and the whole area.
int64_t unflushed_bytes(int64_t size) {
    int64_t media = size - kHeaderBytes;
    return kHeaderBytes + media + kReservedMoovSize + (media + 8 > UINT32_MAX ? 16 : 4);
}

// The movie box size at the start of the reserved area of a closed file.
uint32_t closed_index_size(const std::string& path) {
    unsigned char b[4] = {};
    if (FILE* f = fopen(path.c_str(), "rb")) {
        fseek(f, 32, SEEK_SET);
        if (fread(b, 1, 4, f) != 4) b[0] = b[1] = b[2] = b[3] = 0;
        fclose(f);
    }
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

struct FlushCost {
    int at_s;
    size_t index;
    int64_t bytes;
    double cpu_us;
};

AVStream* add_stream(AVFormatContext* oc, const AVCodecContext* c) {
    AVStream* st = avformat_new_stream(oc, nullptr);
    avcodec_parameters_from_context(st->codecpar, c);
    st->codecpar->codec_tag = 0;
    st->time_base = c->time_base;
    return st;
}

// One flush now, timed on this thread (the mean of a few, which write the same) with the
// bytes it hands the manager.
FlushCost time_one_flush(AVFormatContext* oc, Mp4Index* index, int at_s) {
    const int repeats = 20;
    fs_manage_trace(true);
    take_written_bytes();
    double t0 = thread_cpu_seconds();
    index->flush(oc);
    FlushCost c{at_s, index->index_size(), take_written_bytes(), 0};
    for (int i = 1; i < repeats; ++i) index->flush(oc);
    c.cpu_us = (thread_cpu_seconds() - t0) / repeats * 1e6;
    fs_manage_trace(false);
    return c;
}

// The 60 s file's packets written by FFmpeg's MP4 writer with the index beside it, as the
// recording muxer writes them, so that single flushes can be timed.
std::vector<FlushCost> time_flushes(Streams& s, const char* name) {
    std::vector<FlushCost> costs;
    AVFormatContext* oc = nullptr;
    avformat_alloc_output_context2(&oc, nullptr, "mp4", nullptr);
    AVStream* vst = add_stream(oc, s.fcam.stream.GetAVCodecContext());
    AVStream* rst = add_stream(oc, s.rcam.stream.GetAVCodecContext());
    AVStream* ast = add_stream(oc, s.audio.stream.GetAVCodecContext());
    const AVCodec* text = avcodec_find_encoder(AV_CODEC_ID_MOV_TEXT);
    AVCodecContext* tc = avcodec_alloc_context3(text);
    tc->time_base = AVRational{1, 30};
    tc->subtitle_header = static_cast<uint8_t*>(av_mallocz(265));
    tc->subtitle_header_size = 265;
    avcodec_open2(tc, text, nullptr);
    AVStream* dst = add_stream(oc, tc);
    dst->time_base = AVRational{1, 1000000};
    AVDictionary* o = nullptr;
    av_dict_set_int(&o, "moov_size", kReservedMoovSize, 0);
    if (fs_avio_open(&oc->pb, name, AVIO_FLAG_WRITE | AVIO_FLAG_DIRECT_PIECE) != 0 || avformat_write_header(oc, &o) < 0) {
        fprintf(stderr, "cannot write %s\n", name);
        exit(1);
    }
    av_dict_free(&o);
    std::unique_ptr<Mp4Index> index = Mp4Index::create(oc, kReservedMoovSize);
    std::vector<uint8_t> record(64, 0);
    auto write = [&](AVStream* st, const std::vector<uint8_t>& data, bool key, int64_t t, int64_t d, AVRational tb) {
        AVPacket* pkt = av_packet_alloc();
        av_new_packet(pkt, static_cast<int>(data.size()));
        memcpy(pkt->data, data.data(), data.size());
        pkt->stream_index = st->index;
        pkt->pts = pkt->dts = av_rescale_q(t, tb, st->time_base);
        pkt->duration = av_rescale_q(t + d, tb, st->time_base) - pkt->dts;
        if (key) pkt->flags |= AV_PKT_FLAG_KEY;
        int64_t before = avio_tell(oc->pb);
        if (av_write_frame(oc, pkt) >= 0) index->add(pkt, before, avio_tell(oc->pb));
        av_packet_free(&pkt);
    };
    const int points[] = {10, 30, 60};
    size_t next = 0;
    for (const Item& it : s.order) {
        if (next < 3 && it.t - kStartUs >= points[next] * 1000000LL) costs.push_back(time_one_flush(oc, index.get(), points[next++]));
        if (it.kind == 0) {
            size_t k = it.index % s.front.frames.size();
            write(vst, s.front.frames[k], s.front.keys[k], it.index, 1, AVRational{1, 30});
            // Each record lasts to the next, as the muxer's write order makes them.
            int64_t us = it.index * 1000000LL / 30, next_us = (it.index + 1) * 1000000LL / 30;
            write(dst, record, true, us, next_us - us, AVRational{1, 1000000});
        } else if (it.kind == 1) {
            size_t k = it.index % s.rear.frames.size();
            write(rst, s.rear.frames[k], s.rear.keys[k], it.index, 1, AVRational{1, 25});
        } else {
            write(ast, s.audio.packets[it.index], true, it.index * 1024LL, 1024, AVRational{1, 16000});
        }
    }
    while (next < 3) costs.push_back(time_one_flush(oc, index.get(), points[next++]));
    av_write_trailer(oc);
    fs_avio_closep(&oc->pb);
    avformat_free_context(oc);
    avcodec_free_context(&tc);
    return costs;
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }
}  // namespace

int main() {
    av_log_set_level(AV_LOG_ERROR);
    char dir[] = "/tmp/vexmora-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string root = dir;
    mkdir((root + "/mnt").c_str(), 0755);
    mkdir((root + "/mnt/sdcard").c_str(), 0755);
    mkdir((root + "/mnt/sdcard/Drive").c_str(), 0755);
    mkdir((root + "/run").c_str(), 0755);
    if (board_set_root(dir) != 0) return 1;
    parameter_recover();
    Environment::SetSysOper(SS_OPER_DRIVE);

    printf("encoding the elementary streams...\n");
    Streams s;
    s.front = encode_clip(1920, 1080, 30, 10000000);
    s.rear = encode_clip(1280, 720, 25, 3000000);
    encode_audio(&s.audio, root + "/audio.aac");
    write_annexb(s.front, kSeconds * 30, root + "/front.h264");
    write_annexb(s.rear, kSeconds * 25, root + "/rear.h264");

    describe(&s.fcam, s.front, 1920, 1080, 30, 10000000);
    describe(&s.rcam, s.rear, 1280, 720, 25, 3000000);
    s.aenc = new BaseEncoder();
    s.aenc->SetHelpContext(&s.audio.stream);
    MediaConfig amc = {};
    amc.audio_config.nb_samples = 1024;
    s.aenc->InitConfig(amc);
    for (int i = 0; i < kSeconds * 30; ++i) s.order.push_back({kStartUs + i * 1000000LL / 30, 0, i});
    for (int i = 0; i < kSeconds * 25; ++i) s.order.push_back({kStartUs + i * 1000000LL / 25, 1, i});
    for (size_t i = 0; i < s.audio.packets.size(); ++i)
        s.order.push_back({kStartUs + static_cast<int64_t>(i + 1) * 1024 * 1000000 / 16000, 2, static_cast<int>(i)});
    std::stable_sort(s.order.begin(), s.order.end(), [](const Item& a, const Item& b) { return a.t < b.t; });

    const char* name = "/mnt/sdcard/Drive/20240305-140709_DRV_D2R.mp4";
    const char* plain_name = "/mnt/sdcard/Drive/20240305-140809_DRV_D2R.mp4";
    FileRun ours = write_drive_file(s, root, name, true);
    FileRun plain = write_drive_file(s, root, plain_name, false);
    double ours_bytes = static_cast<double>(ours.size);
    long packets = ours.packets;

    std::string cmd = "ffmpeg -nostdin -v error -y -f h264 -framerate 30 -i '" + root + "/front.h264' -f h264 -framerate 25 -i '" +
                      root + "/rear.h264' -f aac -i '" + root + "/audio.aac' -map 0:v -map 1:v -map 2:a -c copy ";
    double wall1 = wall_seconds();
    int rc = system((cmd + "-f mp4 '" + root + "/remux.mp4'").c_str());
    double ff_wall = wall_seconds() - wall1;
    double ff_bytes = static_cast<double>(host_size(root + "/remux.mp4"));
    long ff_packets = kSeconds * 30 + kSeconds * 25 + static_cast<long>(s.audio.packets.size());
    double child0 = children_cpu_seconds();
    // The empty movie box comes before any packet: the sound needs its configuration first.
    int frag_rc = system((cmd + "-bsf:a aac_adtstoasc -movflags +frag_keyframe+empty_moov -f mp4 '" + root + "/frag.mp4'").c_str());
    double frag_cpu = children_cpu_seconds() - child0;
    double frag_bytes = static_cast<double>(host_size(root + "/frag.mp4"));

    printf("\n60 s file: main 1920x1080@30 10 Mb/s, rear 1280x720@25 3 Mb/s, AAC 24 kb/s, data records\n");
    printf("%-28s %10s %10s %12s %14s %12s\n", "", "packets", "MB", "wall s", "us/packet", "MB/s");
    printf("%-28s %10ld %10.1f %12.3f %14.1f %12.1f\n", "CameraFileMuxer (CPU time)", packets, ours_bytes / 1e6,
           ours.wall, ours.cpu * 1e6 / packets, ours_bytes / 1e6 / ours.wall);
    printf("%-28s %10ld %10.1f %12.3f %14.1f %12.1f\n", "ffmpeg -c copy (wall time)", ff_packets, ff_bytes / 1e6,
           ff_wall, ff_wall * 1e6 / ff_packets, ff_bytes / 1e6 / ff_wall);
    if (rc != 0 || frag_rc != 0) printf("ffmpeg failed (%d, %d)\n", rc, frag_rc);
    printf("ratio (ours / ffmpeg): time %.2f, throughput %.2f; real time x%.0f\n", ours.wall / ff_wall,
           (ours_bytes / ours.wall) / (ff_bytes / ff_wall), kSeconds / ours.wall);

    // The index flushes.
    std::vector<FlushCost> costs = time_flushes(s, "/mnt/sdcard/Drive/flush-cost.mp4");
    printf("\nindex flushes of the 60 s file (one every 2 s of capture)\n");
    for (const FlushCost& c : costs)
        printf("  at %2d s: index %7zu B; one flush writes %7lld B in %7.1f us of CPU\n", c.at_s, c.index,
               static_cast<long long>(c.bytes), c.cpu_us);
    double media = static_cast<double>(ours.size - kHeaderBytes);
    double es = 0;
    for (const Item& it : s.order) {
        if (it.kind == 0) es += static_cast<double>(s.front.frames[it.index % s.front.frames.size()].size());
        else if (it.kind == 1) es += static_cast<double>(s.rear.frames[it.index % s.rear.frames.size()].size());
        else es += static_cast<double>(s.audio.packets[it.index].size());
    }
    double added = static_cast<double>(ours.written - plain.written) / static_cast<double>(plain.written) * 100;
    printf("bytes written per byte of media, 60 s file:\n");
    printf("  %-40s %8.4f   CPU %.3f s\n", "CameraFileMuxer, without flushes", plain.written / media, plain.cpu);
    printf("  %-40s %8.4f   CPU %.3f s\n", "CameraFileMuxer, flushed every 2 s", ours.written / media, ours.cpu);
    printf("  %-40s %8.4f   CPU %.3f s\n", "ffmpeg -c copy, +frag_keyframe+empty_moov", frag_bytes / es, frag_cpu);
    printf("  the flushes add %.2f %% to the bytes written (limit 2 %%): %s\n", added, added < 2.0 ? "ok" : "TOO MUCH");
    if (host_size(root + name) != host_size(root + plain_name)) printf("  the closed files differ in size!\n");

    const int lapse_frames = 18000;
    const char* lapse_name = "/mnt/sdcard/Drive/20240305-150709_LAP_P2R.mp4";
    FileRun lapse = write_timelapse_file(s, root, lapse_name, lapse_frames);
    int64_t lapse_flushed = lapse.written - unflushed_bytes(lapse.size);
    printf("time-lapse file of %d key frames per camera (%.1f h of capture), %.0f MB:\n", lapse_frames,
           lapse_frames / 3600.0, lapse.size / 1e6);
    printf("  index at its end %u B; the flushes wrote %.2f MB, %.2f %% of the bytes written; CPU %.3f s\n",
           closed_index_size(root + lapse_name), lapse_flushed / 1e6,
           100.0 * static_cast<double>(lapse_flushed) / static_cast<double>(lapse.written - lapse_flushed), lapse.cpu);
    remove((root + lapse_name).c_str());

    s.fcam.encoder->unref();
    s.rcam.encoder->unref();
    s.aenc->unref();
    nftw(dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
