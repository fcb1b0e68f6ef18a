#pragma once
// Test helpers for encoded audio: decode AAC packets back to samples with FFmpeg's own
// decoder, and measure how much of a signal lies at one frequency.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

// The first channel of the decoded packets, as floats in -1..1; empty when the decoder
// refuses the stream. extradata: the encoder's AudioSpecificConfig.
inline std::vector<float> decode_aac(const std::vector<std::vector<uint8_t>>& packets, const uint8_t* extradata,
                                     int extradata_size, int rate, int channels) {
    std::vector<float> out;
    const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    AVCodecContext* c = avcodec_alloc_context3(dec);
    c->sample_rate = rate;
    av_channel_layout_default(&c->ch_layout, channels);
    if (extradata_size > 0) {
        c->extradata = static_cast<uint8_t*>(av_mallocz(size_t(extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(c->extradata, extradata, size_t(extradata_size));
        c->extradata_size = extradata_size;
    }
    if (avcodec_open2(c, dec, nullptr) < 0) {
        avcodec_free_context(&c);
        return out;
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (const auto& bytes : packets) {
        if (bytes.empty()) continue;
        av_new_packet(pkt, int(bytes.size()));
        std::memcpy(pkt->data, bytes.data(), bytes.size());
        if (avcodec_send_packet(c, pkt) == 0) {
            while (avcodec_receive_frame(c, frame) == 0) {
                const float* ch0 = reinterpret_cast<const float*>(frame->extended_data[0]);
                if (frame->format == AV_SAMPLE_FMT_FLTP) out.insert(out.end(), ch0, ch0 + frame->nb_samples);
                av_frame_unref(frame);
            }
        }
        av_packet_unref(pkt);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    return out;
}

// Mean power of s[from, to).
inline double power(const std::vector<float>& s, size_t from, size_t to) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = from; i < to && i < s.size(); ++i, ++n) sum += double(s[i]) * s[i];
    return n ? sum / double(n) : 0;
}

// Power of the component at freq in s[from, to) (Goertzel), scaled like power().
inline double tone_power(const std::vector<float>& s, size_t from, size_t to, double freq, double rate) {
    const double w = 2 * M_PI * freq / rate, k = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    size_t n = 0;
    for (size_t i = from; i < to && i < s.size(); ++i, ++n) {
        double s0 = s[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    if (!n) return 0;
    double p = s1 * s1 + s2 * s2 - k * s1 * s2;
    return 2 * p / (double(n) * double(n));
}
