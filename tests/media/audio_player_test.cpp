// The sound-file player's parts that need no sound card: conversion only when a frame's
// format differs from the mixer's, and the requests it refuses before it plays.

#include "media/audio/sound_player/audioplay.h"

#include "media/audio/playback/audio_output.h"
#include "playback_fixture.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {
// Returns a silent frame that the caller owns. Format, sample count and channel layout are set
// before the buffer is requested, because FFmpeg works out the buffer size from them.
AVFrame* pcm_frame(AVSampleFormat fmt, int channels, int rate, int samples) {
    AVFrame* f = av_frame_alloc();
    f->format = fmt;
    f->sample_rate = rate;
    f->nb_samples = samples;
    av_channel_layout_default(&f->ch_layout, channels);
    EXPECT_EQ(av_frame_get_buffer(f, 0), 0);
    // Silence depends on the format: unsigned 8-bit samples rest at 128, so clearing the memory to
    // zero would not do.
    av_samples_set_silence(f->extended_data, 0, samples, channels, fmt);
    return f;
}

struct AudioPlayerTest : ::testing::Test {
    TestRoot root;
    void SetUp() override {
        setenv("ALSA_CONFIG_PATH", root.path("/etc/asound.conf").c_str(), 1);
        // The file is already in the mixer's format, 16 kHz stereo with 16-bit samples, so a test
        // that needs a converter has to bring its own frame.
        play::write_wav(root.path("/vexmora/res/tone.wav"), 16000, 2, 16, play::ramp(2048, 2));
    }
};
}  // namespace

TEST_F(AudioPlayerTest, ConvertsOnlyFramesThatDifferFromTheMixersFormat) {
    struct Case {
        AVSampleFormat fmt;
        int channels, rate, samples;
        bool converted;
        // The upper bound is the exact rate ratio: 4410 samples at 44100 Hz make 1600 at 16000 Hz,
        // and 960 at 48000 Hz make 320. The lower bound leaves room for samples that the resampler
        // holds back for its next input.
        int min_out, max_out;   // output samples
    } cases[] = {
        {AV_SAMPLE_FMT_S16, 2, 16000, 1024, false, 1024, 1024},
        {AV_SAMPLE_FMT_S16, 1, 44100, 4410, true, 1560, 1600},
        {AV_SAMPLE_FMT_U8, 2, 16000, 1000, true, 980, 1000},
        {AV_SAMPLE_FMT_FLTP, 6, 48000, 960, true, 300, 320},
    };
    for (const Case& c : cases) {
        // A new player for each case, so that a converter made for one format cannot show up in
        // the check of the next.
        AudioPlayer player;
        ASSERT_EQ(player.init("/vexmora/res/tone.wav"), 0);
        AVFrame* in = pcm_frame(c.fmt, c.channels, c.rate, c.samples);
        AVFrame* out = nullptr;
        int bytes = player.convert_frame(in, &out);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(player.has_resampler(), c.converted) << c.rate;
        // When nothing has to change, the input frame itself is handed back without a copy.
        EXPECT_EQ(out == in, !c.converted) << c.rate;
        EXPECT_EQ(out->format, AV_SAMPLE_FMT_S16);
        EXPECT_EQ(out->sample_rate, 16000);
        EXPECT_EQ(out->ch_layout.nb_channels, 2);
        EXPECT_GE(out->nb_samples, c.min_out) << c.rate;
        EXPECT_LE(out->nb_samples, c.max_out) << c.rate;
        // Two channels of two bytes make four bytes per sample: 1024 samples are 4096 bytes.
        EXPECT_EQ(bytes, out->nb_samples * 4);
        // Only the output is freed. In the unconverted case it is the input itself, so freeing
        // both would free one frame twice.
        av_frame_free(&out);
    }
}

TEST_F(AudioPlayerTest, FrameThatCannotBeConvertedStaysTheCallers) {
    AudioPlayer player;
    ASSERT_EQ(player.init("/vexmora/res/tone.wav"), 0);
    // Ten channels have no known layout to mix down from.
    AVFrame* in = pcm_frame(AV_SAMPLE_FMT_S16, 10, 16000, 256);
    AVFrame* out = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(player.convert_frame(in, &out), -1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(player.has_resampler());
    EXPECT_NE(log.find("Cannot create sample rate converter for conversion of 16000 Hz s16 10 channels"),
              std::string::npos)
        << log;
    EXPECT_EQ(in->nb_samples, 256) << "the input is intact";
    // After a failure the output is still null and the input has not been taken, so the caller
    // frees it.
    av_frame_free(&in);
}

TEST_F(AudioPlayerTest, RefusedRequestsTakeNoPlayId) {
    testing::internal::CaptureStderr();
    void* handle = nullptr;
    // The last two arguments ask for cache mode and auto-delete together. The pair is refused
    // before a player is handed out, so there is nothing to release.
    EXPECT_EQ(audio_play_init(&handle, "/vexmora/res/tone.wav", 1, 1), -1);
    EXPECT_EQ(handle, nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("AudioPlay: Do not support auto-delete for cache mode."), std::string::npos) << log;

    // With every play id taken, a missing file must fail before it asks for one.
    std::vector<int> ids;
    // Takes ids until the pool answers with a negative one. The count below also proves that no
    // earlier test kept an id.
    for (int id; (id = default_get_play_id()) >= 0;) ids.push_back(id);
    ASSERT_EQ(ids.size(), size_t(AudioPlayHandler::MAX_PLAY_PARALLEL_NUM));
    testing::internal::CaptureStderr();
    EXPECT_EQ(audio_sync_play("/vexmora/res/missing.wav"), -1);
    EXPECT_EQ(audio_play0("/vexmora/res/missing.wav"), -1);
    log = testing::internal::GetCapturedStderr();
    // Both calls return -1 either way, so only the log tells the reasons apart: without this
    // message, the failure came before an id was requested.
    EXPECT_EQ(log.find("exceed the max available play id."), std::string::npos) << log;
    // A playable file with no play id free is reported as not played.
    testing::internal::CaptureStderr();
    EXPECT_EQ(audio_sync_play("/vexmora/res/tone.wav"), -1);
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("exceed the max available play id."), std::string::npos) << log;
    // The pool is shared by the process, so ids kept here would leave later tests unable to play.
    for (int id : ids) default_return_play_id(id);

    // A null handle is an error only where there is a result to return; stopping and releasing
    // accept it and do nothing visible.
    EXPECT_EQ(audio_play(nullptr, 0), -1);
    audio_stop_repeat_play(nullptr);
    audio_play_deinit(nullptr);
}

TEST_F(AudioPlayerTest, PlayerWithAFatalErrorRefusesToPlay) {
    void* handle = nullptr;
    ASSERT_EQ(audio_play_init(&handle, "/vexmora/res/tone.wav", 0, 0), 0);
    auto* player = static_cast<AudioPlayer*>(handle);
    testing::internal::CaptureStderr();
    player->set_fatal_error();
    // The refusal covers both ways in, the handle call and the direct one on the caller's thread.
    // It does not destroy the player, which is used again on the next line and released at the
    // end.
    EXPECT_EQ(audio_play(handle, 0), -1);
    EXPECT_EQ(player->play(true), -1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Warning: AudioPlayer::set_fatal_error"), std::string::npos);
    EXPECT_NE(log.find("audio fatal error occured, should recreate AudioObject?"), std::string::npos);
    audio_play_deinit(handle);
}
