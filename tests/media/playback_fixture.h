/*
 * Builds small media files on disk for tests from content computed purely from the arguments, so a
 * test can work out what a file should hold. The two MP4 writers follow libavformat's order of
 * streams, header, packets, then trailer, and return false once a checked step fails. write_mp4
 * draws its pictures with fill_picture, while write_wav takes interleaved samples in the layout
 * that ramp produces. Each writer creates the parent folder first. The functions keep no state
 * between calls, but write_mp4 changes FFmpeg's process-wide log level while it runs.
 */
#pragma once
// Helpers of the player-side tests: small recordings made with libx264 (and FFmpeg's AAC
// encoder) through libavformat, WAV files of known samples, a file with only a text track,
// and the outside checker ffmpeg.

#include "support/run_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace play {

// A picture that moves a little each frame, with detail in luma and chroma.
inline void fill_picture(AVFrame* f, int index) {
    for (int y = 0; y < f->height; ++y)
        for (int x = 0; x < f->width; ++x) {
            // Adding index * 5 to x slides the pattern five pixels to the left with each picture.
            // Unsigned arithmetic lets the products wrap without undefined behaviour.
            const unsigned v = unsigned(x + index * 5) * 2654435761u ^ unsigned(y) * 40503u;
            // The mask gives at most 180 and the gradient at most 31, so luma stays within 30 to
            // 241 and never wraps in the uint8_t.
            f->data[0][y * f->linesize[0] + x] = uint8_t(30 + ((v >> 13) & 180) + (x * 32 / f->width));
        }
    // Chroma planes have half the width and height, so the frame must be 8-bit planar 4:2:0.
    for (int y = 0; y < f->height / 2; ++y)
        for (int x = 0; x < f->width / 2; ++x) {
            f->data[1][y * f->linesize[1] + x] = uint8_t(90 + ((x + index) & 63));
            f->data[2][y * f->linesize[2] + x] = uint8_t(160 - ((y + 2 * index) & 63));
        }
}

struct Mp4Options {
    int width = 320;
    int height = 240;
    int frames = 10;
    int fps = 30;
    bool audio = false;   // AAC, mono 16 kHz, a 1 kHz tone
};

// Writes an MP4 at a host path. true when every step succeeded.
inline bool write_mp4(const std::string& path, const Mp4Options& o) {
    // The encoders' reports are not the test's: quiet while writing.
    const int level = av_log_get_level();
    av_log_set_level(AV_LOG_ERROR);
    // The destructor puts the old log level back on every return path, including the early one
    // below.
    struct Restore {
        int level;
        ~Restore() { av_log_set_level(level); }
    } restore{level};
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, "mp4", path.c_str()) < 0) return false;
    bool ok = true;
    const AVCodec* vc = avcodec_find_encoder_by_name("libx264");
    AVCodecContext* v = avcodec_alloc_context3(vc);
    v->width = o.width;
    v->height = o.height;
    v->pix_fmt = AV_PIX_FMT_YUV420P;
    v->time_base = AVRational{1, o.fps};
    v->framerate = AVRational{o.fps, 1};
    v->gop_size = o.fps;
    // Without B-frames, packets leave the encoder in display order.
    v->max_b_frames = 0;
    v->thread_count = 1;
    // Puts the parameter sets in extradata, where the MP4 header needs them. It must be set before
    // avcodec_open2, and the parameters copied to the stream after it.
    v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(v->priv_data, "preset", "ultrafast", 0);
    av_opt_set(v->priv_data, "tune", "zerolatency", 0);
    ok = ok && avcodec_open2(v, vc, nullptr) == 0;
    AVStream* vs = avformat_new_stream(oc, nullptr);
    avcodec_parameters_from_context(vs->codecpar, v);
    vs->time_base = v->time_base;
    AVCodecContext* a = nullptr;
    AVStream* as = nullptr;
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
    }
    ok = ok && avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
    ok = ok && avformat_write_header(oc, nullptr) >= 0;
    AVPacket* pkt = av_packet_alloc();
    auto drain = [&](AVCodecContext* c, AVStream* st) {
        // Ends when the encoder wants more input or, after a flush, has nothing left. A failed
        // write clears ok and stops the remaining work.
        while (ok && avcodec_receive_packet(c, pkt) == 0) {
            // Writing the header may replace the stream's time base, so timestamps are converted
            // from the encoder's units here.
            av_packet_rescale_ts(pkt, c->time_base, st->time_base);
            pkt->stream_index = st->index;
            // The muxer takes over the packet's reference and leaves pkt blank, so one packet
            // serves both streams.
            ok = av_interleaved_write_frame(oc, pkt) >= 0;
        }
    };
    AVFrame* f = av_frame_alloc();
    f->format = v->pix_fmt;
    f->width = o.width;
    f->height = o.height;
    av_frame_get_buffer(f, 0);
    AVFrame* af = nullptr;
    int64_t samples = 0;
    if (a) {
        af = av_frame_alloc();
        af->format = a->sample_fmt;
        // The encoder sets frame_size when it is opened, so this frame can only be sized
        // afterwards.
        af->nb_samples = a->frame_size;
        af->sample_rate = a->sample_rate;
        av_channel_layout_copy(&af->ch_layout, &a->ch_layout);
        av_frame_get_buffer(af, 0);
    }
    for (int i = 0; ok && i < o.frames; ++i) {
        // The encoder may still hold the previous picture's buffer; this gives the frame its own
        // copy before drawing over it.
        av_frame_make_writable(f);
        fill_picture(f, i);
        f->pts = i;
        avcodec_send_frame(v, f);
        drain(v, vs);
        // Keeps audio level with the end of picture i. At 30 fps with 1024-sample frames, picture
        // 0 adds one frame (0 < 16000, then 30720 is not), and picture 1 adds another (30720 <
        // 32000).
        while (a && samples * o.fps < int64_t(i + 1) * 16000) {
            av_frame_make_writable(af);
            float* s = reinterpret_cast<float*>(af->data[0]);
            // The phase comes from the running sample count, so the tone continues unbroken across
            // frames.
            for (int k = 0; k < af->nb_samples; ++k) s[k] = 0.3f * std::sin(2 * M_PI * 1000 * double(samples + k) / 16000);
            af->pts = samples;
            samples += af->nb_samples;
            avcodec_send_frame(a, af);
            drain(a, as);
        }
    }
    // A null frame starts the flush, which releases packets the encoder still holds.
    avcodec_send_frame(v, nullptr);
    drain(v, vs);
    if (a) {
        avcodec_send_frame(a, nullptr);
        drain(a, as);
    }
    // The trailer writes the MP4 index, so it has to follow the last packet.
    ok = ok && av_write_trailer(oc) >= 0;
    av_frame_free(&f);
    av_frame_free(&af);
    av_packet_free(&pkt);
    avcodec_free_context(&v);
    avcodec_free_context(&a);
    avio_closep(&oc->pb);
    avformat_free_context(oc);
    return ok;
}

// An MP4 holding nothing but one text track.
inline bool write_text_only_mp4(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, "mp4", path.c_str()) < 0) return false;
    AVStream* st = avformat_new_stream(oc, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
    st->codecpar->codec_id = AV_CODEC_ID_MOV_TEXT;
    st->time_base = AVRational{1, 1000};
    bool ok = avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(oc, nullptr) >= 0;
    AVPacket* pkt = av_packet_alloc();
    // A text sample starts with a two-byte big-endian length, here 2 for "hi".
    const uint8_t text[] = {0, 2, 'h', 'i'};
    av_new_packet(pkt, sizeof text);
    std::memcpy(pkt->data, text, sizeof text);
    pkt->pts = pkt->dts = 0;
    pkt->duration = 1000;
    pkt->stream_index = 0;
    ok = ok && av_write_frame(oc, pkt) >= 0 && av_write_trailer(oc) >= 0;
    av_packet_free(&pkt);
    avio_closep(&oc->pb);
    avformat_free_context(oc);
    return ok;
}

// A PCM WAV (8- or 16-bit) of the given interleaved samples.
inline void write_wav(const std::string& path, int rate, int channels, int bits, const std::vector<int16_t>& samples) {
    std::vector<uint8_t> data;
    for (int16_t s : samples) {
        if (bits == 8) {
            // 8-bit WAV is unsigned around 128: -10000 becomes -40 after the shift, stored as 88.
            data.push_back(uint8_t((s >> 8) + 128));
        } else {
            data.push_back(uint8_t(s & 0xFF));
            data.push_back(uint8_t((s >> 8) & 0xFF));
        }
    }
    auto le32 = [](std::ofstream& o, uint32_t v) {
        for (int i = 0; i < 4; ++i) o.put(char((v >> (8 * i)) & 0xFF));
    };
    auto le16 = [](std::ofstream& o, uint16_t v) {
        o.put(char(v & 0xFF));
        o.put(char(v >> 8));
    };
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream o(path, std::ios::binary);
    o.write("RIFF", 4);
    // Counts everything after the first 8 bytes: 36 header bytes plus data, so 100 mono 16-bit
    // samples give 236.
    le32(o, uint32_t(36 + data.size()));
    o.write("WAVEfmt ", 8);
    le32(o, 16);
    le16(o, 1);
    le16(o, uint16_t(channels));
    le32(o, uint32_t(rate));
    // Bytes per second: 16000 Hz mono 16-bit gives 32000.
    le32(o, uint32_t(rate * channels * bits / 8));
    le16(o, uint16_t(channels * bits / 8));
    le16(o, uint16_t(bits));
    o.write("data", 4);
    le32(o, uint32_t(data.size()));
    o.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// Interleaved 16-bit samples: channel c of frame i is a distinct, slowly varying value.
inline std::vector<int16_t> ramp(int frames, int channels) {
    std::vector<int16_t> s(size_t(frames) * channels);
    // Values run from -10000 to 9999 and then wrap. Frame 0 holds -10000 and -9000 in stereo,
    // frame 1 -9993 and -8993.
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) s[size_t(i) * channels + c] = int16_t((i * 7 + c * 1000) % 20000 - 10000);
    return s;
}

inline std::vector<uint8_t> read_file(const std::string& path) {
    // A file that cannot be opened yields an empty vector, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using ::run_text;

}  // namespace play
