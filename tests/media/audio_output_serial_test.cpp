// The mixer and the card's playback side against the sound fixture: what reaches the WAV
// that the fixture writes, sample for sample.

#include "media/audio/playback/audio_output.h"

#include "board/clock.h"
#include "framework/parameter/parameter.h"
#include "framework/parameter/playback_volume.h"
#include "support/test_root.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {
// 16-bit samples of a WAV written by the fixture (header of 44 bytes).
std::vector<int16_t> wav_samples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A missing file reads as zero bytes, so it gives an empty vector just like a WAV with nothing
    // after its header, and a caller can poll before the card has been opened.
    if (bytes.size() <= 44) return {};
    // The division drops an odd last byte, so a file caught while it is being written gives whole
    // samples: 47 bytes give one.
    std::vector<int16_t> s((bytes.size() - 44) / 2);
    memcpy(s.data(), bytes.data() + 44, s.size() * 2);
    return s;
}

// Waits until the fixture's WAV holds at least n samples.
std::vector<int16_t> wait_samples(const std::string& path, size_t n) {
    // Running out of time is not reported: the last read is returned even if it is short, so a
    // caller has to check the size before it indexes the result.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<int16_t> s;
    while ((s = wav_samples(path)).size() < n && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return s;
}

struct Mixer : ::testing::Test {
    TestRoot root;
    std::string wav;
    void SetUp() override {
        setenv("ALSA_CONFIG_PATH", root.path("/etc/asound.conf").c_str(), 1);
        // ALSA keeps its parsed configuration in a global. Freeing it makes the next open read the
        // file named just above instead of the one cached by an earlier test.
        snd_config_update_free_global();
        wav = root.path("/run/sound/playback.wav");
    }
    // A ramp of interleaved samples that wraps every 1000 values. The bases used here are
    // positive, so no sample is zero and the sound can be told from padding; neighbouring values
    // differ, so a shift or a channel swap shows up.
    static std::vector<int16_t> stereo(int samples, int16_t base) {
        std::vector<int16_t> v(static_cast<size_t>(samples) * 2);
        for (int i = 0; i < samples * 2; ++i) v[i] = static_cast<int16_t>(base + i % 1000);
        return v;
    }
    // The same length goes in twice in different units. For 1500 stereo frames the vector holds
    // 3000 samples, passed as 6000 bytes and as 1500 samples per channel.
    static int push(AudioPlayHandler& h, std::vector<int16_t>& buf, int id) {
        WantedAudioParams p = AudioPlayHandler::kWantedAudioParams;
        return push_play_buffer(&h, reinterpret_cast<uint8_t*>(buf.data()), buf.size() * 2, &p,
                                static_cast<int>(buf.size() / 2), id, true);
    }
};
}  // namespace

TEST_F(Mixer, FlushPadsTheLastFrameWithSilence) {
    AudioPlayHandler mixer("hw:0,0");
    int id = mixer.GetAvailablePlayId();
    ASSERT_GE(id, 0);
    std::vector<int16_t> in = stereo(1500, 1);
    ASSERT_EQ(push(mixer, in, id), 0);
    // 1500 frames are one block of 1024 and 476 left over. The flush brings that remainder out,
    // followed by 548 frames of silence, which makes the 2048 awaited below.
    mixer.LPushFlushReq(id);
    std::vector<int16_t> out = wait_samples(wav, 2048 * 2);
    ASSERT_EQ(out.size(), 2048u * 2);
    EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin()));
    for (size_t i = in.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
    mixer.ReturnPlayId(id);
}

TEST_F(Mixer, TwoSourcesAreAveragedTowardZero) {
    AudioPlayHandler mixer("hw:0,0");
    int a = mixer.GetAvailablePlayId(), b = mixer.GetAvailablePlayId();
    ASSERT_NE(a, b);
    // Each pair checks one property of the average: 30000 / 2 is plain, -3 / 2 gives -1 and not
    // -2, -65536 / 2 needs a sum wider than 16 bits, and -1 / 2 gives 0.
    struct Pair {
        int16_t x, y, mix;
    } pairs[] = {{20000, 10000, 15000}, {-3, 0, -1}, {-32768, -32768, -32768}, {7, -8, 0}};
    // Four pairs: a frame (2,048 samples) holds whole periods, so frames of the two sources
    // line up whichever frames meet.
    // 14 frames of each source: the thread may play the first frames of one source alone
    // before the other is queued, but from then on every frame is a mix of both.
    constexpr int kFrames = 14;
    std::vector<int16_t> x(1024 * 2 * kFrames), y(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        x[i] = pairs[i % 4].x;
        y[i] = pairs[i % 4].y;
    }
    WantedAudioParams p = AudioPlayHandler::kWantedAudioParams;
    ASSERT_EQ(push_play_buffer(&mixer, reinterpret_cast<uint8_t*>(x.data()), 0, &p, 1024 * kFrames, a, false), 0);
    ASSERT_EQ(push_play_buffer(&mixer, reinterpret_cast<uint8_t*>(y.data()), 0, &p, 1024 * kFrames, b, false), 0);
    std::vector<int16_t> out = wait_samples(wav, 1024 * 2 * kFrames);
    ASSERT_GE(out.size(), 1024u * 2 * kFrames);
    // The thirteenth block lies past any blocks that one source played alone at the start, and
    // before the end of the source that was queued first. Its offset, 24576, is a multiple of
    // four, so the pattern starts again at the first pair.
    size_t frame = 12 * 1024 * 2;
    for (size_t i = 0; i < 1024 * 2; ++i) ASSERT_EQ(out[frame + i], pairs[(frame + i) % 4].mix) << i;
}

TEST_F(Mixer, SeventeenthPlayIdIsRefused) {
    AudioPlayHandler mixer("hw:0,0");
    for (int i = 0; i < AudioPlayHandler::MAX_PLAY_PARALLEL_NUM; ++i) EXPECT_EQ(mixer.GetAvailablePlayId(), i);
    EXPECT_EQ(mixer.GetAvailablePlayId(), -1);
    // With all the other ids still taken, the one given back is the only possible answer to the
    // next request.
    mixer.ReturnPlayId(5);
    EXPECT_EQ(mixer.GetAvailablePlayId(), 5);
}

TEST_F(Mixer, VolumeReachesTheCardAndZeroMutes) {
    EXPECT_EQ(audio_dev_set_playback_volume(20), 0);
    EXPECT_EQ(root.read("/run/sound/volume"), "51\n") << "20% of the element's 0..255";
    EXPECT_EQ(audio_dev_set_playback_volume(150), 0);
    EXPECT_EQ(root.read("/run/sound/volume"), "255\n") << "150 is set as 100, the top of the element";
    // Mute is read without a mixer: it belongs to the process and follows the last volume set, so
    // it can be checked before any card is open.
    EXPECT_EQ(get_playback_mute(), 0);
    EXPECT_EQ(audio_dev_set_playback_volume(0), 0);
    EXPECT_EQ(get_playback_mute(), 1);
    {
        // The inner scope destroys the mixer before the WAV is read, so no playing thread of its
        // own can still add samples after the check.
        AudioPlayHandler mixer("hw:0,0");
        int id = mixer.GetAvailablePlayId();
        std::vector<int16_t> in = stereo(2048, 5);
        ASSERT_EQ(push(mixer, in, id), 0);
        default_wait_close_play();
    }
    EXPECT_TRUE(wav_samples(wav).empty()) << "nothing reaches the card while muted";
    // A volume above zero lifts the mute, which would otherwise stay on for later tests in the
    // same process.
    EXPECT_EQ(audio_dev_set_playback_volume(60), 0);
    EXPECT_EQ(get_playback_mute(), 0);
}

TEST(AudioDev, ChunkSamplesFollowTheRate) {
    struct Case {
        int rate;
        uint32_t samples;
    } cases[] = {{16000, 1024}, {8000, 512}, {48000, 1024}, {44100, 1024}, {11025, 512}};
    // Rates from 16000 up get 1024 samples, the two lower ones 512. The 44100 and 11025 cases show
    // that the rate need not be a multiple of 8000.
    for (const Case& c : cases) EXPECT_EQ(audio_chunk_samples(c.rate), c.samples) << c.rate;
    EXPECT_EQ(audio_volume_to_element(60, 0, 255), 153);
}

TEST_F(Mixer, SilenceClosesTheCardAndAReopenAppliesTheVolumeAgain) {
    board_clock_reset(30.0);   // the 3 s idle close in a tenth of a second
    // The hook has to be in place before the mixer opens the card, since it is the way the saved
    // volume gets to the card.
    set_playback_volume_hook(audio_dev_set_playback_volume);
    parameter_save_key_tone_volume(60);
    long volume = parameter_get_key_tone_volume();
    ASSERT_EQ(volume, 60);
    {
        AudioPlayHandler mixer("hw:0,0");
        int id = mixer.GetAvailablePlayId();
        std::vector<int16_t> in = stereo(1024, 3);
        ASSERT_EQ(push(mixer, in, id), 0);
        wait_samples(wav, 1024 * 2);
        // A value that the saved volume cannot produce: 60 maps to 153. If 153 comes back, the
        // volume was set again and is not left over from the first open.
        root.write("/run/sound/volume", "7\n");
        // After the idle close the next sound opens the card again, which sets the volume.
        std::string want = std::to_string(audio_volume_to_element(volume > 100 ? 100 : volume, 0, 255)) + "\n";
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (root.read("/run/sound/volume") != want && std::chrono::steady_clock::now() < end) {
            // One push may still find the card open, so sound and silence alternate until an idle
            // close has happened and the following push has reopened the card.
            ASSERT_EQ(push(mixer, in, id), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));   // 9 s of silence
        }
        EXPECT_EQ(root.read("/run/sound/volume"), want);
    }
    // The hook and the clock speed are global, so both are put back for the tests that follow.
    set_playback_volume_hook(nullptr);
    board_clock_reset(1.0);
}

TEST_F(Mixer, ACardThatCannotOpenDropsTheSoundButKeepsMixing) {
    AudioPlayHandler mixer("nosuchcard");
    int id = mixer.GetAvailablePlayId();
    std::vector<int16_t> in = stereo(2048, 9);
    // Each push holds two blocks, so the three together ask the mixer to keep consuming sound that
    // has no card to go to.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(push(mixer, in, id), 0) << "a waiting producer is woken";
    EXPECT_TRUE(mixer.running()) << "a failed open is tried again at the next frame";
}
