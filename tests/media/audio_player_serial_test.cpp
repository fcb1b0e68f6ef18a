// The sound-file player through the mixer onto the sound fixture, which plays in real time
// and writes what reaches the card into a WAV: what comes out, sample for sample, for each
// way of playing (on the caller's thread, repeated, stopped, replayed from memory, deleting
// itself, played again).

#include "media/audio/sound_player/audioplay.h"

#include "framework/parameter/parameter.h"
#include "media/audio/playback/audio_output.h"
#include "playback_fixture.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace {
constexpr size_t kBlock = 1024;   // the mixer pads a flushed stream to whole blocks

size_t padded(size_t frames) { return (frames + kBlock - 1) / kBlock * kBlock; }

struct SoundPlayerTest : ::testing::Test {
    TestRoot root;
    std::string out;
    void SetUp() override {
        setenv("ALSA_CONFIG_PATH", root.path("/etc/asound.conf").c_str(), 1);
        snd_config_update_free_global();
        // The mixer sets the card to the key-tone volume at each open: not muted.
        parameter_save_key_tone_volume(60);
        out = root.path("/run/sound/playback.wav");
    }
    void TearDown() override { default_wait_close_play(); }

    // Interleaved stereo samples the card has received.
    std::vector<int16_t> played() const {
        std::vector<uint8_t> bytes = play::read_file(out);
        if (bytes.size() < 44) return {};
        std::vector<int16_t> s((bytes.size() - 44) / 2);
        if (!s.empty()) std::memcpy(s.data(), bytes.data() + 44, s.size() * 2);
        return s;
    }
    // Waits (bounded) until the card has received at least frames stereo frames.
    std::vector<int16_t> wait_played(size_t frames) const {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::vector<int16_t> s;
        while ((s = played()).size() < frames * 2 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return s;
    }
    // The file's samples pass times over, then silence up to the next whole block.
    static std::vector<int16_t> expected(const std::vector<int16_t>& file, int passes) {
        std::vector<int16_t> e;
        for (int i = 0; i < passes; ++i) e.insert(e.end(), file.begin(), file.end());
        e.resize(padded(e.size() / 2) * 2, 0);
        return e;
    }
    // Closes the card so that everything queued has reached the WAV.
    std::vector<int16_t> settle() const {
        default_wait_close_play();
        return played();
    }
};
}  // namespace

TEST_F(SoundPlayerTest, FileInTheMixersFormatReachesTheCardUnchanged) {
    const std::vector<int16_t> file = play::ramp(5000, 2);
    play::write_wav(root.path("/vexmora/res/key.wav"), 16000, 2, 16, file);
    void* handle = nullptr;
    ASSERT_EQ(audio_play_init(&handle, "/vexmora/res/key.wav", 0, 0), 0);
    auto* player = static_cast<AudioPlayer*>(handle);
    ASSERT_EQ(player->play(true), 0);
    EXPECT_FALSE(player->has_resampler());
    audio_play_deinit(handle);
    wait_played(padded(5000));
    EXPECT_EQ(settle(), expected(file, 1));
}

TEST_F(SoundPlayerTest, MonoFileAt44kHzIsPlayedAsStereoAt16kHz) {
    std::vector<int16_t> tone(44100);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(8000 * std::sin(2 * M_PI * 1000 * double(i) / 44100));
    play::write_wav(root.path("/tmp/sample.wav"), 44100, 1, 16, tone);
    ASSERT_EQ(audio_sync_play("/tmp/sample.wav"), 0);
    wait_played(15 * kBlock);
    std::vector<int16_t> s = settle();
    const size_t frames = s.size() / 2;
    EXPECT_GE(frames, 16000u - 64) << "a second of sound";
    EXPECT_LE(frames, padded(16000));
    int crossings = 0;
    for (size_t i = 1; i < 16000 - 64; ++i) {
        ASSERT_EQ(s[2 * i], s[2 * i + 1]) << "both channels carry the mono signal, frame " << i;
        if ((s[2 * i - 2] < 0) != (s[2 * i] < 0)) ++crossings;
    }
    EXPECT_NEAR(crossings, 2 * 1000 * (16000 - 64) / 16000, 10) << "still a 1 kHz tone";
}

TEST_F(SoundPlayerTest, RepeatedPlayingAndItsStop) {
    // Repeated twice: three passes in one stream, the silence only after the last.
    const std::vector<int16_t> beep = play::ramp(4000, 2);
    play::write_wav(root.path("/vexmora/res/beep.wav"), 16000, 2, 16, beep);
    void* handle = nullptr;
    ASSERT_EQ(audio_play_init(&handle, "/vexmora/res/beep.wav", 0, 0), 0);
    ASSERT_EQ(audio_play(handle, 2), 0);
    wait_played(padded(3 * 4000));
    audio_play_deinit(handle);
    EXPECT_EQ(settle(), expected(beep, 3));

    // Repeated five times, the repetition stopped during the second pass: two passes.
    std::remove(out.c_str());
    const std::vector<int16_t> prompt = play::ramp(16000, 2);
    play::write_wav(root.path("/vexmora/res/prompt.wav"), 16000, 2, 16, prompt);
    ASSERT_EQ(audio_play_init(&handle, "/vexmora/res/prompt.wav", 0, 0), 0);
    auto* player = static_cast<AudioPlayer*>(handle);
    ASSERT_EQ(audio_play(handle, 5), 0);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (player->get_repeated() < 1 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(player->get_repeated(), 1) << "the second pass has begun";
    audio_stop_repeat_play(handle);
    wait_played(padded(2 * 16000));
    std::vector<int16_t> s = settle();
    audio_play_deinit(handle);
    EXPECT_EQ(s, expected(prompt, 2));
}

TEST_F(SoundPlayerTest, CacheModeReplaysFromMemoryOnceTheFileIsGone) {
    const std::vector<int16_t> file = play::ramp(4096, 2);   // whole blocks: nothing waits for a flush
    play::write_wav(root.path("/tmp/cached.wav"), 16000, 2, 16, file);
    void* handle = nullptr;
    ASSERT_EQ(audio_play_init(&handle, "/tmp/cached.wav", 1, 0), 0);
    ASSERT_EQ(audio_play(handle, 0), 0);
    wait_played(4096);
    ASSERT_EQ(std::remove(root.path("/tmp/cached.wav").c_str()), 0);
    ASSERT_EQ(audio_play(handle, 0), 0) << "the waiting play thread replays";
    wait_played(2 * 4096);
    audio_play_deinit(handle);
    EXPECT_EQ(settle(), expected(file, 2));
}

TEST_F(SoundPlayerTest, PlayerPlaysAgainAfterItsThreadEndedAndOneDeletesItself) {
    const std::vector<int16_t> file = play::ramp(3000, 2);
    play::write_wav(root.path("/vexmora/res/again.wav"), 16000, 2, 16, file);
    void* handle = nullptr;
    ASSERT_EQ(audio_play_init(&handle, "/vexmora/res/again.wav", 0, 0), 0);
    ASSERT_EQ(audio_play(handle, 0), 0);
    wait_played(padded(3000));
    ASSERT_EQ(audio_play(handle, 0), 0);
    wait_played(2 * padded(3000));
    audio_play_deinit(handle);
    std::vector<int16_t> once = expected(file, 1);
    std::vector<int16_t> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(settle(), twice);

    std::remove(out.c_str());
    ASSERT_EQ(audio_play0("/vexmora/res/again.wav"), 0);
    wait_played(padded(3000));
    EXPECT_EQ(settle(), once);
}
