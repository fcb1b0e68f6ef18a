// The microphone's AAC encoder: which codec each recorder setting selects, the encoder's
// start-up delay, the flush, and that what comes out decodes to what went in.

#include "media/encoder/ff_audio_encoder.h"

#include "audio_decode.h"
#include "framework/parameter/parameter.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
// The setting lives in process-wide parameters and carries over from one test to the next, so each
// test sets it before creating its encoder.
void set_format(const char* fmt) {
    std::snprintf(get_parameter()->rec_audio_enc_format, sizeof(get_parameter()->rec_audio_enc_format), "%s", fmt);
}

MediaConfig mic_config(SampleFormat fmt, int rate, uint64_t layout) {
    MediaConfig cfg;
    // Zeroing leaves nb_channels at 0, so a 1 or 2 seen after InitConfig must have been written by
    // it.
    std::memset(&cfg, 0, sizeof(cfg));
    cfg.audio_config.fmt = fmt;
    cfg.audio_config.bit_rate = 24000;
    cfg.audio_config.nb_samples = 1024;
    cfg.audio_config.sample_rate = rate;
    cfg.audio_config.channel_layout = layout;
    return cfg;
}

struct Encoder {
    FFAudioEncoder* enc = new FFAudioEncoder();
    // Releasing in the destructor also covers an ASSERT that leaves the test early.
    ~Encoder() { enc->unref(); }
};

AVPacket blank() {
    AVPacket p;
    // A call that yields no packet then leaves size at 0, which the tests read as "nothing came
    // out".
    std::memset(&p, 0, sizeof(p));
    return p;
}

// Fills the input frame with frame k of a tone (mono or interleaved stereo).
void fill_tone(FFAudioEncoder* enc, int k, double freq, double amp) {
    void* data;
    int n, ch;
    AVSampleFormat fmt;
    // This hands out the encoder's own input buffer. The samples are written in place, and the
    // next EncodeAudioFrame call takes them from there.
    enc->GetAudioBuffer(&data, &n, &ch, &fmt);
    int16_t* s = static_cast<int16_t*>(data);
    // n counts samples per channel. The phase runs on from k * n + i, so frame 1 of 1024 samples
    // starts at sample 1024 and the tone has no jump between frames.
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < ch; ++c)
            s[i * ch + c] = int16_t(amp * std::sin(2 * M_PI * freq * (k * n + i) / 16000.0));
}
}  // namespace

TEST(FFAudioEncoder, SettingSelectsTheCodec) {
    // The setting is matched by exact case: "aac" opens an encoder and "AAC" finds none. For "pcm"
    // and "raw" the 32-bit sample format is what fails.
    struct Case {
        const char* setting;
        SampleFormat fmt;
        int want;
        const char* message;   // printed on the way, or null
    } cases[] = {
        {"aac", SAMPLE_FMT_S16, 0, nullptr},
        {"pcm", SAMPLE_FMT_S32, -1, "TODO: in sample fmt: 2\n"},
        {"raw", SAMPLE_FMT_S32, -1, "TODO: in sample fmt: 2\n"},
        // This host's FFmpeg has the 16-bit PCM encoder the board's build lacks.
        {"pcm", SAMPLE_FMT_S16, 0, nullptr},
        {"mp3", SAMPLE_FMT_S16, -1, "Could not find encoder for 'mp3'\n"},
        {"AAC", SAMPLE_FMT_S16, -1, "Could not find encoder for 'AAC'\n"},
        {"", SAMPLE_FMT_S16, -1, "Could not find encoder for ''\n"},
    };
    for (const Case& c : cases) {
        set_format(c.setting);
        Encoder e;
        MediaConfig cfg = mic_config(c.fmt, 16000, AV_CH_LAYOUT_MONO);
        testing::internal::CaptureStdout();
        int ret = e.enc->InitConfig(cfg);
        // Pushes out text still held in the stdio buffer, so that the capture includes it.
        std::fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ret, c.want) << c.setting << " " << c.fmt;
        if (c.message) {
            EXPECT_NE(out.find(c.message), std::string::npos) << out;
        }
        if (c.want == 0) {
            EXPECT_EQ(cfg.audio_config.nb_channels, 1) << c.setting;
        }
    }
}

TEST(FFAudioEncoder, RateOrLayoutTheEncoderDoesNotTakeFails) {
    set_format("aac");
    // Each case spoils one field of a working setup: first the rate, then the layout, where 0
    // names no channel at all.
    struct Case {
        int rate;
        uint64_t layout;
    } cases[] = {{15000, AV_CH_LAYOUT_MONO}, {16000, 0}};
    for (const Case& c : cases) {
        Encoder e;
        MediaConfig cfg = mic_config(SAMPLE_FMT_S16, c.rate, c.layout);
        EXPECT_EQ(e.enc->InitConfig(cfg), -1) << c.rate << " " << c.layout;
    }
}

TEST(FFAudioEncoder, ToneComesBackAfterTheStartUpDelayAndFlush) {
    set_format("aac");
    for (uint64_t layout : {uint64_t(AV_CH_LAYOUT_MONO), uint64_t(AV_CH_LAYOUT_STEREO)}) {
        Encoder e;
        MediaConfig cfg = mic_config(SAMPLE_FMT_S16, 16000, layout);
        ASSERT_EQ(e.enc->InitConfig(cfg), 0);
        const int channels = cfg.audio_config.nb_channels;
        EXPECT_EQ(channels, layout == AV_CH_LAYOUT_MONO ? 1 : 2);
        void* data;
        int n, ch;
        AVSampleFormat fmt;
        e.enc->GetAudioBuffer(&data, &n, &ch, &fmt);
        EXPECT_EQ(n, 1024);
        EXPECT_EQ(ch, channels);
        EXPECT_EQ(fmt, AV_SAMPLE_FMT_S16);

        std::vector<std::vector<uint8_t>> packets;
        constexpr int kFrames = 32;   // about 2 s
        for (int k = 0; k < kFrames; ++k) {
            fill_tone(e.enc, k, 440, 12000);
            AVPacket out = blank();
            // The return value is 0 even when no packet is ready, so the size is what tells
            // whether there is output.
            ASSERT_EQ(e.enc->EncodeAudioFrame(&out), 0);
            if (k == 0) {
                EXPECT_EQ(out.size, 0) << "the first frame only fills the encoder's delay";
            }
            // The bytes are copied because the packet is released on the next line.
            if (out.size > 0) packets.emplace_back(out.data, out.data + out.size);
            av_packet_unref(&out);
        }
        int flushed = 0;
        // Each flush call hands out one delayed packet; the call that sets finish carries no data
        // and ends the loop.
        for (bool finish = false; !finish;) {
            AVPacket out = blank();
            e.enc->EncodeFlushAudioData(&out, finish);
            if (finish) {
                EXPECT_EQ(out.size, 0);
                break;
            }
            ASSERT_GT(out.size, 0);
            packets.emplace_back(out.data, out.data + out.size);
            av_packet_unref(&out);
            // Bounds the loop, which would otherwise run forever if finish were never set.
            ASSERT_LT(++flushed, 8) << "the flush must end";
        }
        EXPECT_GE(flushed, 1) << "the delayed frame comes out at the flush";
        // 32 frames give 33 packets. The first call returns nothing, so if each later call returns
        // one, the loop yields 31 and the flush the remaining 2.
        EXPECT_EQ(int(packets.size()), kFrames + 1) << "every frame, plus the encoder's priming packet";
        bool finish = false;
        AVPacket out = blank();
        e.enc->EncodeFlushAudioData(&out, finish);
        EXPECT_TRUE(finish) << "a drained encoder stays drained";

        AVCodecContext* ctx = e.enc->GetAVCodecContext();
        // The packets are raw AAC without headers of their own, so the decoder needs the encoder's
        // extradata to know the stream's setup.
        std::vector<float> pcm = decode_aac(packets, ctx->extradata, ctx->extradata_size, 16000, channels);
        ASSERT_GE(pcm.size(), size_t(kFrames) * 1024);
        // Cuts four frames' worth of values off the start and two off the end, so the codec's
        // start-up and the tail do not disturb the power measurement.
        const size_t from = 4096, to = pcm.size() - 2048;
        double total = power(pcm, from, to);
        EXPECT_GT(tone_power(pcm, from, to, 440, 16000), 0.8 * total);
        // A sine of amplitude A has mean power A * A / 2, so sqrt(2 * total) gives A back. The
        // target is 12000 / 32768, about 0.366 on the decoder's float scale.
        EXPECT_NEAR(std::sqrt(2 * total), 12000 / 32768.0, 0.1) << "amplitude kept";
    }
}

TEST(FFAudioEncoder, PcmEncodesTheSamplesAsTheyAre) {
    set_format("pcm");
    Encoder e;
    MediaConfig cfg = mic_config(SAMPLE_FMT_S16, 16000, AV_CH_LAYOUT_MONO);
    ASSERT_EQ(e.enc->InitConfig(cfg), 0);
    // The PCM encoder takes 16-bit samples directly, so no conversion may come between the input
    // buffer and the output.
    EXPECT_FALSE(e.enc->Resampling());
    fill_tone(e.enc, 3, 1000, 5000);
    void* data;
    int n, ch;
    AVSampleFormat fmt;
    e.enc->GetAudioBuffer(&data, &n, &ch, &fmt);
    AVPacket out = blank();
    ASSERT_EQ(e.enc->EncodeAudioFrame(&out), 0);
    // PCM has no start-up delay: the first call already returns the whole frame, two bytes for
    // each of the n mono samples.
    ASSERT_EQ(out.size, n * 2);
    EXPECT_EQ(std::memcmp(out.data, data, size_t(out.size)), 0);
    av_packet_unref(&out);
}
