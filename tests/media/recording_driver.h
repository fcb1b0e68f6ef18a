#pragma once
// Plays the recorder's part for the muxer tests: two cameras encoded with libx264 (each
// picture carries its frame index as a row of black and white blocks), AAC from FFmpeg's
// own encoder, a 64-byte data record per main frame, and the recorder's file jobs (start,
// switch on a full file or an event, forced key frames, final stop). Capture times are
// synthetic, so a long recording takes only the time to encode it; the driver waits for
// the writer whenever its queue grows, as a camera at real pace would.
// Also: reading recordings back (frame indexes, records, packet sizes) and outside checks
// with ffprobe and ffmpeg.

#include "board/files.h"
#include "media/dispatcher/packet_dispatcher.h"
#include "media/encoder/base_video_encoder.h"
#include "media/encoder/ff_context.h"
#include "media/muxer/camera_file_muxer.h"
#include "media/muxer/fs_avio.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace rec {

constexpr int kBlock = 16;          // one bit of the frame index: a 16 x 16 block
constexpr int kIndexBits = 16;

// The encoders' statistics lines say nothing to these tests.
inline const int kQuietFfmpeg = (av_log_set_level(AV_LOG_ERROR), 0);

// 2024-03-05 14:07:09 UTC: the first capture time of every run.
constexpr int64_t kStartUs = 1709647629LL * 1000000;

inline struct timeval tv(int64_t us) {
    struct timeval t;
    t.tv_sec = static_cast<time_t>(us / 1000000);
    t.tv_usec = static_cast<suseconds_t>(us % 1000000);
    return t;
}

inline int64_t us_of(const struct timeval& t) { return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_usec; }

// Draws index into the luma plane: bit b is block b of the top block rows, white for 1.
inline void draw_index(uint8_t* luma, int stride, int width, uint32_t index) {
    int per_row = width / kBlock;
    for (int b = 0; b < kIndexBits; ++b) {
        uint8_t v = (index >> b) & 1 ? 235 : 16;
        int bx = (b % per_row) * kBlock, by = (b / per_row) * kBlock;
        for (int y = 0; y < kBlock; ++y) memset(luma + (by + y) * stride + bx, v, kBlock);
    }
}

inline uint32_t read_index(const uint8_t* luma, int stride, int width) {
    int per_row = width / kBlock;
    uint32_t index = 0;
    for (int b = 0; b < kIndexBits; ++b) {
        int bx = (b % per_row) * kBlock + kBlock / 2, by = (b / per_row) * kBlock + kBlock / 2;
        if (luma[by * stride + bx] > 128) index |= 1u << b;
    }
    return index;
}

// One camera and its H.264 encoder. Packets come out as the hardware encoder's do: they
// point into one output buffer that the next frame overwrites (is_phy_buf).
class Camera {
public:
    Camera(int width, int height, int fps, int slices = 1) : m_Width(width), m_Height(height), m_Fps(fps) {
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        m_Ctx = avcodec_alloc_context3(codec);
        m_Ctx->width = width;
        m_Ctx->height = height;
        m_Ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        m_Ctx->time_base = AVRational{1, fps};
        m_Ctx->framerate = AVRational{fps, 1};
        m_Ctx->gop_size = fps;
        m_Ctx->max_b_frames = 0;
        m_Ctx->bit_rate = 200000;
        m_Ctx->thread_count = 1;
        m_Ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set(m_Ctx->priv_data, "preset", "ultrafast", 0);
        av_opt_set(m_Ctx->priv_data, "tune", "zerolatency", 0);
        av_opt_set(m_Ctx->priv_data, "forced-idr", "1", 0);
        std::string params = "sliced-threads=0:scenecut=0:slices=" + std::to_string(slices);
        av_opt_set(m_Ctx->priv_data, "x264-params", params.c_str(), 0);
        EXPECT_EQ(avcodec_open2(m_Ctx, codec, nullptr), 0);
        m_Frame = av_frame_alloc();
        m_Frame->format = AV_PIX_FMT_YUV420P;
        m_Frame->width = width;
        m_Frame->height = height;
        av_frame_get_buffer(m_Frame, 0);

        // The stream description the muxers read, as the recorder builds it.
        m_Stream.SetCodecId(AV_CODEC_ID_H264);
        VideoConfig cfg = {};
        cfg.fmt = PIX_FMT_NV12;
        cfg.width = width;
        cfg.height = height;
        cfg.bit_rate = 200000;
        cfg.frame_rate = fps;
        cfg.gop_size = fps;
        cfg.profile = 100;
        cfg.level = 40;
        EXPECT_EQ(m_Stream.InitConfig(cfg, false), 0);
        EXPECT_EQ(copy_extradata(m_Stream, m_Ctx->extradata, static_cast<size_t>(m_Ctx->extradata_size)), 0);
        m_Encoder = new BaseVideoEncoder();
        m_Encoder->SetHelpContext(&m_Stream);
        MediaConfig mc = {};
        mc.video_config = cfg;
        m_Encoder->InitConfig(mc);
        m_Out.resize(1 << 20);
    }
    ~Camera() {
        m_Encoder->unref();
        av_frame_free(&m_Frame);
        avcodec_free_context(&m_Ctx);
    }
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    // Encodes picture `index` with capture time t. A new packet (one reference, the
    // caller's), or null when the encoder gave none.
    EncodedPacket* Encode(uint32_t index, int64_t t_us, PacketType type, bool force_idr) {
        av_frame_make_writable(m_Frame);
        memset(m_Frame->data[0], 90 + (index % 40), m_Frame->linesize[0] * m_Height);
        memset(m_Frame->data[1], 128, m_Frame->linesize[1] * (m_Height / 2));
        memset(m_Frame->data[2], 128, m_Frame->linesize[2] * (m_Height / 2));
        draw_index(m_Frame->data[0], m_Frame->linesize[0], m_Width, index);
        m_Frame->pts = m_Pts++;
        m_Frame->pict_type = force_idr ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (avcodec_send_frame(m_Ctx, m_Frame) < 0) return nullptr;
        AVPacket* out = av_packet_alloc();
        EncodedPacket* pkt = nullptr;
        if (avcodec_receive_packet(m_Ctx, out) == 0) {
            EXPECT_LE(static_cast<size_t>(out->size), m_Out.size());
            memcpy(m_Out.data(), out->data, static_cast<size_t>(out->size));
            pkt = new EncodedPacket();
            pkt->type = type;
            pkt->is_phy_buf = true;
            pkt->av_pkt.data = m_Out.data();
            pkt->av_pkt.size = out->size;
            pkt->av_pkt.flags = out->flags & AV_PKT_FLAG_KEY;
            pkt->user_flags = AV_PKT_FLAG_ONE_NAL;
            pkt->time_val = tv(t_us);
            pkt->lbr_time_val = pkt->time_val;
        }
        av_packet_free(&out);
        return pkt;
    }
    // Overwrites the output buffer as the hardware's next frame would.
    void Scribble() { memset(m_Out.data(), 0xA5, m_Out.size()); }

    BaseVideoEncoder* encoder() { return m_Encoder; }
    int fps() const { return m_Fps; }
    int width() const { return m_Width; }

private:
    int m_Width, m_Height, m_Fps;
    AVCodecContext* m_Ctx = nullptr;
    AVFrame* m_Frame = nullptr;
    int64_t m_Pts = 0;
    FFContext m_Stream;
    BaseVideoEncoder* m_Encoder = nullptr;
    std::vector<uint8_t> m_Out;
};

// The shared microphone: 16 kHz mono AAC, frame k (from 1) covering samples from
// (k - 1) x 1024.
class Microphone {
public:
    Microphone() {
        m_Stream.SetCodecId(AV_CODEC_ID_AAC);
        AudioConfig cfg = {};
        cfg.fmt = SAMPLE_FMT_S16;
        cfg.bit_rate = 24000;
        cfg.nb_samples = 1024;
        cfg.sample_rate = 16000;
        cfg.nb_channels = 1;
        cfg.channel_layout = AV_CH_LAYOUT_MONO;
        EXPECT_EQ(m_Stream.InitConfig(cfg), 0);
        m_Encoder = new BaseEncoder();
        m_Encoder->SetHelpContext(&m_Stream);
        MediaConfig mc = {};
        mc.audio_config = cfg;
        m_Encoder->InitConfig(mc);
        AVCodecContext* c = m_Stream.GetAVCodecContext();
        m_Frame = av_frame_alloc();
        m_Frame->format = c->sample_fmt;
        av_channel_layout_copy(&m_Frame->ch_layout, &c->ch_layout);
        m_Frame->sample_rate = 16000;
        m_Frame->nb_samples = c->frame_size;
        av_frame_get_buffer(m_Frame, 0);
    }
    ~Microphone() {
        m_Encoder->unref();
        av_frame_free(&m_Frame);
    }
    Microphone(const Microphone&) = delete;
    Microphone& operator=(const Microphone&) = delete;

    // The capture time at which the next frame is complete.
    int64_t next_time_us() const { return kStartUs + (m_Captured + 1) * 1024 * 1000000LL / 16000; }

    // Encodes the next frame; a new AAC packet (the caller's reference) or null while the
    // encoder fills its delay.
    EncodedPacket* Capture() {
        AVCodecContext* c = m_Stream.GetAVCodecContext();
        av_frame_make_writable(m_Frame);
        float* s = reinterpret_cast<float*>(m_Frame->data[0]);
        for (int i = 0; i < m_Frame->nb_samples; ++i)
            s[i] = 0.3f * static_cast<float>(std::sin((m_Captured * 1024 + i) * 2 * M_PI * 440 / 16000));
        m_Frame->pts = m_Captured * 1024;
        ++m_Captured;
        avcodec_send_frame(c, m_Frame);
        AVPacket* out = av_packet_alloc();
        EncodedPacket* pkt = nullptr;
        if (avcodec_receive_packet(c, out) == 0) {
            pkt = new EncodedPacket();
            pkt->type = AUDIO_PACKET;
            av_packet_move_ref(&pkt->av_pkt, out);
            pkt->audio_index = ++m_Dispatched;
        }
        av_packet_free(&out);
        return pkt;
    }
    BaseEncoder* encoder() { return m_Encoder; }

private:
    FFContext m_Stream;
    BaseEncoder* m_Encoder = nullptr;
    AVFrame* m_Frame = nullptr;
    int64_t m_Captured = 0;
    uint64_t m_Dispatched = 0;
};

// The folder and name tag of a folder type, as the recorder's file names carry them.
struct FolderName {
    int type;
    const char* folder;
    const char* tag;
};
constexpr FolderName kFolders[] = {
    {10, "/mnt/sdcard/Drive", "DRV"}, {11, "/mnt/sdcard/Event", "EVT"},     {12, "/mnt/sdcard/Motion", "MOT"},
    {13, "/mnt/sdcard/Camcoder", "CAM"}, {15, "/mnt/sdcard/Timelapse", "LAP"},
};

inline std::string file_name(int folder_type, int64_t t_us) {
    for (const FolderName& f : kFolders) {
        if (f.type != folder_type) continue;
        time_t s = static_cast<time_t>(t_us / 1000000);
        struct tm tm;
        gmtime_r(&s, &tm);
        char name[160];
        snprintf(name, sizeof name, "%s/%04d%02d%02d-%02d%02d%02d_%s_D2R.mp4", f.folder, tm.tm_year + 1900,
                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, f.tag);
        return name;
    }
    return "";
}

inline void make_folders() {
    for (const FolderName& f : kFolders) board_mkdirs(f.folder, 0755);
}

// What the driver runs.
struct Options {
    int front_w = 256, front_h = 144, front_fps = 30;
    bool rear = true;
    int rear_w = 192, rear_h = 112, rear_fps = 25;
    bool audio = true;
    int slices = 1;
    bool parking = false;      // parking operation: only the muxer ends files
    int recodetime = 60;       // the recorder's own limit in drive
};

// The recorder: the frame steps of the main camera with the rear camera and the
// microphone interleaved by capture time.
class Recorder {
public:
    explicit Recorder(const Options& o = Options()) : m_Opt(o), m_Front(o.front_w, o.front_h, o.front_fps, o.slices) {
        if (o.rear) m_Rear = std::make_unique<Camera>(o.rear_w, o.rear_h, o.rear_fps, o.slices);
        if (o.audio) m_Mic = std::make_unique<Microphone>();
    }
    ~Recorder() {
        if (m_Muxer) Stop();
    }

    // START_RECODEFILE.
    int Start(int64_t t_us) {
        m_Muxer = CameraFileMuxer::create();
        if (!m_Muxer) return -1;
        std::string name = file_name(m_Opt.parking ? 15 : 10, t_us);
        if (m_Muxer->init_uri(name.c_str(), m_Front.fps(), 0) < 0) return -1;
        m_Muxer->set_encoder(m_Front.encoder(), m_Mic ? m_Mic->encoder() : nullptr,
                             m_Rear ? m_Rear->encoder() : nullptr);
        if (m_Muxer->start_new_job(nullptr) != 0) return -1;
        board_write_file("/sys/bus/platform/drivers/vexmora/vexmora.21/ready", "true\n", 5, false);
        m_Started.push_back(name);
        m_Dispatcher.AddHandler(m_Muxer);
        m_StartTimestamp = 0;
        m_Ready = true;
        return 0;
    }

    // STOP_RECODEFILE from a waiting sender: the final stop.
    void Stop() {
        m_Muxer->set_exit_id(CameraMuxer::MUXER_FLUSH_EXIT);
        m_Dispatcher.RemoveHandler(m_Muxer);
        m_Muxer->stop_current_job();
        m_Muxer->reset_lbr_time();
        m_Muxer->sync_jobs_complete();
        delete m_Muxer;
        m_Muxer = nullptr;
        m_Ready = false;
    }

    // START_COLLISION with the folder type of its cause.
    void Event(int folder_type) {
        m_Collision = true;
        m_CollisionType = folder_type;
        m_SwitchNeed = true;
    }

    // Runs the capture until the main camera's capture time reaches until_us.
    void RunUntil(int64_t until_us) {
        for (;;) {
            int64_t tf = kStartUs + m_FrontIndex * 1000000LL / m_Front.fps();
            if (tf >= until_us) break;
            int64_t tr = m_Rear ? kStartUs + m_RearIndex * 1000000LL / m_Rear->fps() : INT64_MAX;
            int64_t ta = m_Mic ? m_Mic->next_time_us() : INT64_MAX;
            if (ta <= tf && ta <= tr) {
                AudioStep();
            } else if (tr < tf) {
                RearStep(tr);
            } else {
                FrontStep(tf);
            }
        }
    }
    int64_t now_us() const { return kStartUs + m_FrontIndex * 1000000LL / m_Front.fps(); }

    CameraFileMuxer* muxer() { return m_Muxer; }
    PacketDispatcher& dispatcher() { return m_Dispatcher; }
    // The names the jobs were given, in order (a muxer may write a free name instead).
    const std::vector<std::string>& started() const { return m_Started; }
    // Every file written, as the muxer reports them.
    std::vector<std::string> files() const {
        std::vector<std::string> out = m_Files;
        if (m_Muxer && !m_Muxer->current_file().empty() &&
            (out.empty() || out.back() != m_Muxer->current_file()))
            out.push_back(m_Muxer->current_file());
        return out;
    }
    int switches() const { return m_Switches; }
    // Capture time of the frame at which each event file was opened.
    const std::vector<int64_t>& event_starts() const { return m_EventStarts; }
    int64_t frame_time(uint32_t index) const { return kStartUs + index * 1000000LL / m_Front.fps(); }

private:
    void Backpressure() {
        // A writer that falls behind would have whole groups of pictures dropped: wait for
        // it, as a camera at real pace gives it the time.
        if (!m_Muxer) return;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (m_Muxer->get_video_packet_num() > m_Front.fps() / 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    void RecordCurrentFile() {
        std::string f = m_Muxer->current_file();
        if (!f.empty() && (m_Files.empty() || m_Files.back() != f)) m_Files.push_back(f);
    }

    // The switch (file_encode_restart_job).
    int Restart(int64_t t_us) {
        m_Ready = false;
        RecordCurrentFile();
        m_Dispatcher.RemoveHandler(m_Muxer);
        m_Muxer->stop_current_job();
        m_Muxer->reset_lbr_time();
        int type = m_Opt.parking ? 15 : 10;
        if (m_Collision) type = m_CollisionType;
        std::string name = file_name(type, t_us);
        if (m_Muxer->init_uri(name.c_str(), m_Front.fps(), m_Collision ? 1 : 0) < 0) return -1;
        m_StartTimestamp = 0;
        if (m_Muxer->start_new_job(nullptr) != 0) return -1;
        m_Started.push_back(name);
        m_Dispatcher.AddHandler(m_Muxer);
        // Both cameras begin the new file with a key frame.
        m_ForceIdr = true;
        m_RearForceIdr = true;
        if (m_Collision) m_EventStarts.push_back(t_us);
        m_Collision = false;
        m_CollisionType = 11;
        m_Ready = true;
        ++m_Switches;
        // Wait for the new job's output, so that the files' order is known.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (m_Muxer->current_file().empty() && !m_Muxer->job_failed() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        RecordCurrentFile();
        return 0;
    }

    void FrontStep(int64_t t) {
        uint32_t index = m_FrontIndex++;
        if (m_Muxer && m_SwitchNeed) {
            m_SwitchNeed = false;
            Restart(t);
        }
        if (m_Muxer && m_StartTimestamp == 0) m_StartTimestamp = t;
        EncodedPacket* v = m_Front.Encode(index, t, VIDEO_PACKET, m_ForceIdr);
        m_ForceIdr = false;
        if (v) {
            m_Dispatcher.Dispatch(v);
            EncodedPacket* d = new EncodedPacket();
            d->type = DAT_PACKET;
            av_new_packet(&d->av_pkt, 64);
            memset(d->av_pkt.data, 0, 64);
            memcpy(d->av_pkt.data, "ZOPH", 4);
            float acc = static_cast<float>(index);
            memcpy(d->av_pkt.data + 4, &acc, 4);
            d->av_pkt.flags = v->av_pkt.flags & AV_PKT_FLAG_KEY;
            d->time_val = v->time_val;
            d->lbr_time_val = v->time_val;
            m_Dispatcher.Dispatch(d);
            d->unref();
            v->unref();
            m_Front.Scribble();
        }
        if (m_Muxer) {
            struct timeval now = tv(t);
            bool full = m_Muxer->is_frame_overduration(now);
            int recorded = static_cast<int>((t - m_StartTimestamp) / 1000000);
            if (!m_Opt.parking && !full && m_Opt.recodetime > 0 && recorded >= m_Opt.recodetime) full = true;
            if (full) m_SwitchNeed = true;
        }
        Backpressure();
    }

    void RearStep(int64_t t) {
        uint32_t index = m_RearIndex++;
        // The rear camera waits while the main file is being opened or switched.
        if (!m_Muxer || !m_Ready) return;
        EncodedPacket* v = m_Rear->Encode(index, t, CIF_PACKET, m_RearForceIdr);
        m_RearForceIdr = false;
        if (!v) return;
        if (m_Muxer->getReady()) m_Dispatcher.Dispatch(v);
        v->unref();
        m_Rear->Scribble();
    }

    void AudioStep() {
        EncodedPacket* a = m_Mic->Capture();
        if (!a) return;
        m_Dispatcher.Dispatch(a);
        a->unref();
    }

    Options m_Opt;
    Camera m_Front;
    std::unique_ptr<Camera> m_Rear;
    std::unique_ptr<Microphone> m_Mic;
    PacketDispatcher m_Dispatcher;
    CameraFileMuxer* m_Muxer = nullptr;
    bool m_Ready = false;
    bool m_SwitchNeed = false;
    bool m_Collision = false;
    int m_CollisionType = 11;
    bool m_ForceIdr = false;
    bool m_RearForceIdr = false;
    int64_t m_StartTimestamp = 0;
    uint32_t m_FrontIndex = 0;
    uint32_t m_RearIndex = 0;
    int m_Switches = 0;
    std::vector<std::string> m_Started;
    std::vector<std::string> m_Files;
    std::vector<int64_t> m_EventStarts;
};

// ---- Reading recordings back

struct TrackInfo {
    std::string codec;
    std::vector<int> sizes;          // packet sizes in file order
    std::vector<int64_t> pts;        // in the stream's time base
    std::vector<bool> keys;
    AVRational time_base = {0, 1};
};

struct FileInfo {
    bool ok = false;
    double duration = 0;             // seconds
    std::vector<TrackInfo> tracks;
    std::vector<uint32_t> front;     // decoded frame indexes of track 0
    std::vector<uint32_t> rear;      // of track 1 when it is video
    std::vector<float> records;      // accX of each 64-byte record
    int decode_errors = 0;
};

// Opens a recording through the file-system manager, as the player does, and decodes its
// video tracks.
inline FileInfo read_recording(const std::string& devpath) {
    FileInfo info;
    AVIOContext* pb = nullptr;
    if (fs_avio_open(&pb, devpath.c_str(), AVIO_FLAG_READ) != 0) return info;
    AVFormatContext* ic = avformat_alloc_context();
    ic->pb = pb;
    if (avformat_open_input(&ic, nullptr, nullptr, nullptr) < 0) {
        fs_avio_closep(&pb);
        return info;
    }
    avformat_find_stream_info(ic, nullptr);
    info.ok = true;
    info.duration = ic->duration > 0 ? ic->duration / 1e6 : 0;
    std::vector<AVCodecContext*> dec(ic->nb_streams, nullptr);
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        TrackInfo t;
        t.codec = avcodec_get_name(ic->streams[i]->codecpar->codec_id);
        t.time_base = ic->streams[i]->time_base;
        info.tracks.push_back(t);
        if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && i < 2) {
            const AVCodec* c = avcodec_find_decoder(ic->streams[i]->codecpar->codec_id);
            dec[i] = avcodec_alloc_context3(c);
            avcodec_parameters_to_context(dec[i], ic->streams[i]->codecpar);
            dec[i]->thread_count = 1;
            avcodec_open2(dec[i], c, nullptr);
        }
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&](unsigned i) {
        while (avcodec_receive_frame(dec[i], frame) == 0) {
            uint32_t idx = read_index(frame->data[0], frame->linesize[0], frame->width);
            (i == 0 ? info.front : info.rear).push_back(idx);
            if (frame->decode_error_flags) ++info.decode_errors;
        }
    };
    while (av_read_frame(ic, pkt) >= 0) {
        unsigned i = static_cast<unsigned>(pkt->stream_index);
        TrackInfo& t = info.tracks[i];
        t.sizes.push_back(pkt->size);
        t.pts.push_back(pkt->pts);
        t.keys.push_back((pkt->flags & AV_PKT_FLAG_KEY) != 0);
        if (t.codec == "mov_text" && pkt->size == 64) {
            float acc;
            memcpy(&acc, pkt->data + 4, 4);
            info.records.push_back(acc);
        }
        if (dec[i]) {
            if (avcodec_send_packet(dec[i], pkt) < 0) ++info.decode_errors;
            drain(i);
        }
        av_packet_unref(pkt);
    }
    for (unsigned i = 0; i < dec.size(); ++i) {
        if (!dec[i]) continue;
        avcodec_send_packet(dec[i], nullptr);
        drain(i);
        avcodec_free_context(&dec[i]);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avformat_close_input(&ic);
    fs_avio_closep(&pb);
    return info;
}

// Runs a command line (an outside checker: ffprobe, ffmpeg) and returns what it printed on
// both streams.
inline std::string run(const std::string& cmd) {
    std::string out;
    FILE* f = popen((cmd + " 2>&1").c_str(), "r");
    if (!f) return "popen failed";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
    return out;
}

inline std::string ffprobe_streams(const std::string& host_path) {
    return run("ffprobe -v error -show_entries stream=codec_name,codec_tag_string -of csv=p=0 '" + host_path + "'");
}

inline std::string ffmpeg_decode_errors(const std::string& host_path) {
    return run("ffmpeg -nostdin -v error -i '" + host_path + "' -f null -");
}

// The boxes at the top level of a file: (offset, size, type).
struct Box {
    uint64_t offset;
    uint64_t size;
    std::string type;
};

inline std::vector<Box> top_boxes(const std::string& host_path) {
    std::vector<Box> boxes;
    FILE* f = fopen(host_path.c_str(), "rb");
    if (!f) return boxes;
    fseeko(f, 0, SEEK_END);
    uint64_t end = static_cast<uint64_t>(ftello(f));
    uint64_t at = 0;
    while (at + 8 <= end) {
        unsigned char h[16];
        fseeko(f, static_cast<off_t>(at), SEEK_SET);
        if (fread(h, 1, 8, f) != 8) break;
        uint64_t size = (uint64_t(h[0]) << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
        std::string type(reinterpret_cast<char*>(h + 4), 4);
        if (size == 1) {
            if (fread(h + 8, 1, 8, f) != 8) break;
            size = 0;
            for (int i = 8; i < 16; ++i) size = (size << 8) | h[i];
        }
        boxes.push_back({at, size, type});
        if (size == 0) break;   // to the end of the file
        at += size;
    }
    fclose(f);
    return boxes;
}

}  // namespace rec
