// The recording muxer against FFmpeg's own remux: a 60 s two-camera file at the default bit
// rates (main 1920x1080 at 30 fps, 10 Mb/s; rear 1280x720 at 25 fps, 3 Mb/s; AAC 16 kHz at
// 24 kb/s; one data record per main frame), written by CameraFileMuxer through the
// file-system manager, and the same elementary streams remuxed by `ffmpeg -c copy` into
// MP4. Prints the muxing cost per packet, the write throughput and their ratio.
// Runs in a temporary sandbox root of its own, removed at the end.

#include "board/files.h"
#include "board/root.h"
#include "framework/parameter/parameter.h"
#include "framework/settings/Environment.h"
#include "media/encoder/base_video_encoder.h"
#include "media/encoder/ff_context.h"
#include "media/muxer/camera_file_muxer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <random>
#include <string>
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
    Clip front = encode_clip(1920, 1080, 30, 10000000);
    Clip rear = encode_clip(1280, 720, 25, 3000000);
    Audio audio;
    encode_audio(&audio, root + "/audio.aac");
    write_annexb(front, kSeconds * 30, root + "/front.h264");
    write_annexb(rear, kSeconds * 25, root + "/rear.h264");

    Camera fcam, rcam;
    describe(&fcam, front, 1920, 1080, 30, 10000000);
    describe(&rcam, rear, 1280, 720, 25, 3000000);
    BaseEncoder* aenc = new BaseEncoder();
    aenc->SetHelpContext(&audio.stream);
    MediaConfig amc = {};
    amc.audio_config.nb_samples = 1024;
    aenc->InitConfig(amc);

    // The packets of the file in capture order.
    struct Item {
        int64_t t;
        int kind;   // 0 main, 1 rear, 2 audio
        int index;
    };
    std::vector<Item> order;
    for (int i = 0; i < kSeconds * 30; ++i) order.push_back({kStartUs + i * 1000000LL / 30, 0, i});
    for (int i = 0; i < kSeconds * 25; ++i) order.push_back({kStartUs + i * 1000000LL / 25, 1, i});
    for (size_t i = 0; i < audio.packets.size(); ++i)
        order.push_back({kStartUs + static_cast<int64_t>(i + 1) * 1024 * 1000000 / 16000, 2, static_cast<int>(i)});
    std::stable_sort(order.begin(), order.end(), [](const Item& a, const Item& b) { return a.t < b.t; });

    CameraFileMuxer* m = CameraFileMuxer::create();
    m->set_encoder(fcam.encoder, aenc, rcam.encoder);
    const char* name = "/mnt/sdcard/Drive/20240305-140709_DRV_D2R.mp4";
    std::vector<uint8_t> record(64, 0);
    memcpy(record.data(), "ZOPH", 4);
    long packets = 0;
    double cpu0 = cpu_seconds(), wall0 = wall_seconds();
    m->init_uri(name, 30, 0);
    m->start_new_job(nullptr);
    while (!m->getReady()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    for (const Item& it : order) {
        EncodedPacket* p;
        if (it.kind == 0) {
            size_t k = it.index % front.frames.size();
            p = packet(VIDEO_PACKET, front.frames[k], front.keys[k], it.t);
            m->push_packet(p);
            EncodedPacket* d = packet(DAT_PACKET, record, front.keys[k], it.t);
            m->push_packet(d);
            d->unref();
            packets += 2;
        } else if (it.kind == 1) {
            size_t k = it.index % rear.frames.size();
            p = packet(CIF_PACKET, rear.frames[k], rear.keys[k], it.t);
            m->push_packet(p);
            ++packets;
        } else {
            p = packet(AUDIO_PACKET, audio.packets[it.index], true, it.t);
            p->audio_index = it.index + 1;
            m->push_packet(p);
            ++packets;
        }
        p->unref();
        // The camera's pace gives the writer time; here the producer waits for it instead.
        while (m->get_video_packet_num() > 30) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    m->set_exit_id(CameraMuxer::MUXER_NORMAL_EXIT);
    m->stop_current_job();
    m->sync_jobs_complete();
    double ours_wall = wall_seconds() - wall0, ours_cpu = cpu_seconds() - cpu0;
    delete m;
    struct stat st;
    stat((root + name).c_str(), &st);
    double ours_bytes = static_cast<double>(st.st_size);

    std::string cmd = "ffmpeg -nostdin -v error -y -f h264 -framerate 30 -i '" + root + "/front.h264' -f h264 -framerate 25 -i '" +
                      root + "/rear.h264' -f aac -i '" + root + "/audio.aac' -map 0:v -map 1:v -map 2:a -c copy -f mp4 '" +
                      root + "/remux.mp4'";
    double wall1 = wall_seconds();
    int rc = system(cmd.c_str());
    double ff_wall = wall_seconds() - wall1;
    stat((root + "/remux.mp4").c_str(), &st);
    double ff_bytes = static_cast<double>(st.st_size);
    long ff_packets = kSeconds * 30 + kSeconds * 25 + static_cast<long>(audio.packets.size());

    printf("\n60 s file: main 1920x1080@30 10 Mb/s, rear 1280x720@25 3 Mb/s, AAC 24 kb/s, data records\n");
    printf("%-28s %10s %10s %12s %14s %12s\n", "", "packets", "MB", "wall s", "us/packet", "MB/s");
    printf("%-28s %10ld %10.1f %12.3f %14.1f %12.1f\n", "CameraFileMuxer (CPU time)", packets, ours_bytes / 1e6,
           ours_wall, ours_cpu * 1e6 / packets, ours_bytes / 1e6 / ours_wall);
    printf("%-28s %10ld %10.1f %12.3f %14.1f %12.1f\n", "ffmpeg -c copy (wall time)", ff_packets, ff_bytes / 1e6,
           ff_wall, ff_wall * 1e6 / ff_packets, ff_bytes / 1e6 / ff_wall);
    if (rc != 0) printf("ffmpeg failed (%d)\n", rc);
    printf("ratio (ours / ffmpeg): time %.2f, throughput %.2f; real time x%.0f\n", ours_wall / ff_wall,
           (ours_bytes / ours_wall) / (ff_bytes / ff_wall), kSeconds / ours_wall);

    fcam.encoder->unref();
    rcam.encoder->unref();
    aenc->unref();
    nftw(dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
