#pragma once
// Helpers of the file player's tests: recordings of the synthetic cameras' scene written
// with libx264 (no B-frames, as the board's coder) and FFmpeg's AAC encoder, and a test
// base that plays them in a sandbox root on the clock seam and records what the page and
// the screen would see: the player's events and every picture drawn into the video window
// (the scaler operation behind it, the frame index read back from it).

#include "board/clock.h"
#include "camhal/synthetic_scene.h"
#include "fb/rkfb.h"
#include "framework/api/api.h"
#include "framework/parameter/parameter.h"
#include "media/audio/playback/audio_dev.h"
#include "media/audio/playback/audio_output.h"
#include "media/player/videoplay.h"
#include "rga/rga.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace vp {

struct SceneFile {
    std::vector<std::pair<int, int>> videos = {{320, 180}};   // camera 0, 1, ... in stream order
    int frames = 30;
    int fps = 30;
    bool audio = true;              // AAC, mono 16 kHz, a 440 Hz tone
    double audio_seconds = -1;      // the video's length when negative
    int64_t video_bit_rate = 0;     // constant rate when set, else the coder's quality default
    bool index_first = false;       // the index before the samples, as the recorder writes it
};

// Writes an MP4 at a host path, audio first in the file's streams after the videos.
inline bool write_scene_mp4(const std::string& path, const SceneFile& o) {
    const int level = av_log_get_level();
    av_log_set_level(AV_LOG_ERROR);
    struct Restore {
        int level;
        ~Restore() { av_log_set_level(level); }
    } restore{level};
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, "mp4", path.c_str()) < 0) return false;
    bool ok = true;
    struct Video {
        AVCodecContext* ctx = nullptr;
        AVStream* st = nullptr;
        AVFrame* f = nullptr;
    };
    std::vector<Video> videos;
    const AVCodec* vc = avcodec_find_encoder_by_name("libx264");
    for (auto [w, h] : o.videos) {
        Video v;
        v.ctx = avcodec_alloc_context3(vc);
        v.ctx->width = w;
        v.ctx->height = h;
        v.ctx->pix_fmt = AV_PIX_FMT_NV12;
        v.ctx->time_base = AVRational{1, o.fps};
        v.ctx->framerate = AVRational{o.fps, 1};
        v.ctx->gop_size = o.fps;
        v.ctx->max_b_frames = 0;
        v.ctx->thread_count = 1;
        v.ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set(v.ctx->priv_data, "preset", "ultrafast", 0);
        av_opt_set(v.ctx->priv_data, "tune", "zerolatency", 0);
        if (o.video_bit_rate > 0) {
            v.ctx->bit_rate = v.ctx->rc_min_rate = v.ctx->rc_max_rate = o.video_bit_rate;
            v.ctx->rc_buffer_size = int(o.video_bit_rate);
            av_opt_set(v.ctx->priv_data, "x264-params", "nal-hrd=cbr", 0);
        }
        ok = ok && avcodec_open2(v.ctx, vc, nullptr) == 0;
        v.st = avformat_new_stream(oc, nullptr);
        avcodec_parameters_from_context(v.st->codecpar, v.ctx);
        v.st->time_base = v.ctx->time_base;
        v.f = av_frame_alloc();
        v.f->format = AV_PIX_FMT_NV12;
        v.f->width = w;
        v.f->height = h;
        ok = ok && av_frame_get_buffer(v.f, 0) == 0;
        videos.push_back(v);
    }
    AVCodecContext* a = nullptr;
    AVStream* as = nullptr;
    AVFrame* af = nullptr;
    if (o.audio) {
        const AVCodec* ac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        a = avcodec_alloc_context3(ac);
        a->sample_rate = 16000;
        a->sample_fmt = AV_SAMPLE_FMT_FLTP;
        av_channel_layout_default(&a->ch_layout, 1);
        a->bit_rate = 32000;
        a->time_base = AVRational{1, 16000};
        a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ok = ok && avcodec_open2(a, ac, nullptr) == 0;
        as = avformat_new_stream(oc, nullptr);
        avcodec_parameters_from_context(as->codecpar, a);
        as->time_base = a->time_base;
        af = av_frame_alloc();
        af->format = a->sample_fmt;
        af->nb_samples = a->frame_size;
        af->sample_rate = a->sample_rate;
        av_channel_layout_copy(&af->ch_layout, &a->ch_layout);
        ok = ok && av_frame_get_buffer(af, 0) == 0;
    }
    ok = ok && avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
    AVDictionary* mux_opts = nullptr;
    if (o.index_first) av_dict_set(&mux_opts, "movflags", "+faststart", 0);
    ok = ok && avformat_write_header(oc, &mux_opts) >= 0;
    av_dict_free(&mux_opts);
    AVPacket* pkt = av_packet_alloc();
    auto drain = [&](AVCodecContext* c, AVStream* st) {
        while (ok && avcodec_receive_packet(c, pkt) == 0) {
            av_packet_rescale_ts(pkt, c->time_base, st->time_base);
            pkt->stream_index = st->index;
            ok = av_interleaved_write_frame(oc, pkt) >= 0;
        }
    };
    const double audio_seconds = o.audio_seconds >= 0 ? o.audio_seconds : double(o.frames) / o.fps;
    const int64_t audio_total = int64_t(audio_seconds * 16000);
    int64_t samples = 0;
    for (int i = 0; ok && i < o.frames; ++i) {
        for (size_t c = 0; c < videos.size(); ++c) {
            Video& v = videos[c];
            av_frame_make_writable(v.f);
            std::vector<uint8_t> nv12(size_t(v.f->width) * v.f->height * 3 / 2);
            synthetic_render_nv12(nv12.data(), v.f->width, v.f->height, uint32_t(i), int(c));
            for (int y = 0; y < v.f->height; ++y)
                memcpy(v.f->data[0] + y * v.f->linesize[0], nv12.data() + size_t(y) * v.f->width, size_t(v.f->width));
            const uint8_t* uv = nv12.data() + size_t(v.f->width) * v.f->height;
            for (int y = 0; y < v.f->height / 2; ++y)
                memcpy(v.f->data[1] + y * v.f->linesize[1], uv + size_t(y) * v.f->width, size_t(v.f->width));
            v.f->pts = i;
            avcodec_send_frame(v.ctx, v.f);
            drain(v.ctx, v.st);
        }
        while (a && samples < audio_total && samples * o.fps < int64_t(i + 1) * 16000) {
            av_frame_make_writable(af);
            float* s = reinterpret_cast<float*>(af->data[0]);
            for (int k = 0; k < af->nb_samples; ++k) s[k] = 0.3f * float(std::sin(2 * M_PI * 440 * double(samples + k) / 16000));
            af->pts = samples;
            samples += af->nb_samples;
            avcodec_send_frame(a, af);
            drain(a, as);
        }
    }
    for (Video& v : videos) {
        avcodec_send_frame(v.ctx, nullptr);
        drain(v.ctx, v.st);
    }
    if (a) {
        avcodec_send_frame(a, nullptr);
        drain(a, as);
    }
    ok = ok && av_write_trailer(oc) >= 0;
    for (Video& v : videos) {
        av_frame_free(&v.f);
        avcodec_free_context(&v.ctx);
    }
    av_frame_free(&af);
    av_packet_free(&pkt);
    avcodec_free_context(&a);
    avio_closep(&oc->pb);
    avformat_free_context(oc);
    return ok;
}

struct Event {
    int id, type;
    intptr_t p0, p1;
    int64_t duration;   // GETIC: the context's duration, read in the callback
};

struct Shown {
    rga_host_op op;     // the scaler operation that drew it
    int64_t index;      // the frame index read back, -1 when turned
    double t;           // clock seconds when it was shown
};

// What the player posted and drew, shared with its threads.
class Recorder {
public:
    static Recorder& get() {
        static Recorder r;
        return r;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Events.clear();
        m_Shown.clear();
        rga_host_op op;
        rk_rga_host_last_op(&op);
        m_LastOp = op.count;
    }
    std::vector<Event> events() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Events;
    }
    std::vector<Event> events(int id) {
        std::vector<Event> out;
        for (const Event& e : events())
            if (e.id == id) out.push_back(e);
        return out;
    }
    std::vector<Shown> shown() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Shown;
    }
    // Waits until n events of id have come; false after timeout_ms of the host's time.
    bool wait_event(int id, size_t n = 1, int timeout_ms = 20000) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Cond.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return count_locked(id) >= n; });
    }
    template <class Pred>
    bool wait_until(Pred pred, int timeout_ms = 20000) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Cond.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return pred(m_Events); });
    }
    bool wait_shown(size_t n, int timeout_ms = 20000) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Cond.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return m_Shown.size() >= n; });
    }

    static void on_event(int id, int type, intptr_t p0, intptr_t p1) {
        if (id != MSG_VIDEOPLAY_EXIT && id != MSG_VIDEOPLAY_UPDATETIME && id != MSG_VIDEOPLAY_GETIC &&
            id != MSG_VIDEOPLAY_FILEERROR)
            return;
        Event e{id, type, p0, p1, -1};
        if (id == MSG_VIDEOPLAY_GETIC && p0) e.duration = reinterpret_cast<const AVFormatContext*>(p0)->duration;
        Recorder& r = get();
        std::lock_guard<std::mutex> lock(r.m_Mutex);
        r.m_Events.push_back(e);
        r.m_Cond.notify_all();
    }
    static void on_shown(const struct win* w, int width, int height, void*) {
        rga_host_op op;
        rk_rga_host_last_op(&op);
        Recorder& r = get();
        {
            std::lock_guard<std::mutex> lock(r.m_Mutex);
            if (op.count == r.m_LastOp) return;   // a black fill, not a picture
            r.m_LastOp = op.count;
        }
        const bool unturned = op.rotate == 0 && width == w->width && height == w->height;
        Shown s{op, unturned ? synthetic_read_index(static_cast<const uint8_t*>(w->buffer), width, height) : -1,
                double(board_mono_ns()) / 1e9};
        std::lock_guard<std::mutex> lock(r.m_Mutex);
        r.m_Shown.push_back(s);
        r.m_Cond.notify_all();
    }

private:
    size_t count_locked(int id) const {
        size_t n = 0;
        for (const Event& e : m_Events) n += e.id == id ? 1 : 0;
        return n;
    }
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    std::vector<Event> m_Events;
    std::vector<Shown> m_Shown;
    unsigned m_LastOp = 0;
};

// One sandbox root, sound fixture and clock scale for a whole suite; each test starts with
// the panel output, no flip, full volume and an empty record.
class PlayerTest : public ::testing::Test {
protected:
    static double time_scale() { return 8.0; }
    static void SetUpTestSuite() {
        s_Root = new TestRoot;
        setenv("ALSA_CONFIG_PATH", s_Root->path("/etc/asound.conf").c_str(), 1);
        snd_config_update_free_global();
        // The mixer runs from the program's start, before any playback.
        audio_play_handler();
    }
    static void TearDownTestSuite() {
        delete s_Root;
        s_Root = nullptr;
    }
    void SetUp() override {
        char scale[32];
        snprintf(scale, sizeof scale, "%g", Scale());
        setenv("VEXMORA_TIME_SCALE", scale, 1);
        board_clock_reset(Scale());
        parameter_recover();
        audio_dev_set_playback_volume(100);
        rk_fb_host_reset();
        Recorder::get().clear();
        api_set_msg_callback(Recorder::on_event);
        rk_fb_host_set_video_observer(Recorder::on_shown, nullptr);
    }
    void TearDown() override {
        videoplay_deinit_vexmora(VIDEOPLAY_ACTION_QUIT);
        api_set_msg_callback(nullptr);
        rk_fb_host_reset();
    }
    virtual double Scale() const { return time_scale(); }

    std::string host(const std::string& dev) const { return s_Root->path(dev.c_str()); }
    // A recording on the card, written once per suite and device path.
    std::string card_file(const std::string& dev, const SceneFile& o) {
        if (!std::filesystem::exists(host(dev))) {
            EXPECT_TRUE(write_scene_mp4(host(dev), o)) << dev;
        }
        return dev;
    }
    Recorder& rec() { return Recorder::get(); }
    // Plays a file to its end (its exit event), then de-initialises as the page does.
    void play_to_end(const std::string& dev, int timeout_ms = 30000) {
        ASSERT_EQ(videoplay_init(dev.c_str()), 0);
        ASSERT_TRUE(rec().wait_event(MSG_VIDEOPLAY_EXIT, 1, timeout_ms)) << dev;
        videoplay_deinit_vexmora(VIDEOPLAY_ACTION_QUIT);
    }
    std::vector<int> params(int id) {
        std::vector<int> out;
        for (const Event& e : rec().events(id)) out.push_back(int(e.p0));
        return out;
    }
    static inline TestRoot* s_Root = nullptr;
};

// A video window's picture, as NV12 of the output size: the one shown, or the other one.
inline std::vector<uint8_t> window_picture(bool shown = true) {
    win *write = nullptr, *disp = nullptr;
    if (rk_fb_getvideowins(&write, &disp) != 0 || !disp || !write) return {};
    const win* w = shown ? disp : write;
    const uint8_t* p = static_cast<const uint8_t*>(w->buffer);
    return std::vector<uint8_t>(p, p + size_t(w->width) * w->height * 3 / 2);
}

inline bool is_black(const std::vector<uint8_t>& nv12) {
    if (nv12.empty()) return false;
    const size_t luma = nv12.size() * 2 / 3;
    for (size_t i = 0; i < nv12.size(); ++i)
        if (nv12[i] != (i < luma ? 16 : 128)) return false;
    return true;
}

}  // namespace vp
