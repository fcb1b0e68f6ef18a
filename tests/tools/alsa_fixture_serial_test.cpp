// The sound fixture behaves as the board's card: blocking reads and writes take real
// (scaled) time, playback lands in a WAV sample for sample, capture delivers the prepared
// WAV, and the "Playback" mixer element keeps its value in a file.

#include "support/test_root.h"
#include "wav_file.h"

#include <alsa/asoundlib.h>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

namespace {
// Owns one open PCM. If the open fails, pcm stays null and the test must check it; refused
// parameters only mark the test failed and leave the handle open for the destructor.
struct Pcm {
    snd_pcm_t* pcm = nullptr;
    Pcm(const char* name, snd_pcm_stream_t stream, unsigned channels) {
        // Mode 0 opens the PCM blocking, which the timing checks rely on. The parameters forbid
        // resampling and ask for 256000 µs of latency, 4096 frames at 16 kHz.
        if (snd_pcm_open(&pcm, name, stream, 0) < 0) pcm = nullptr;
        else if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, channels, 16000, 0, 256000) < 0)
            ADD_FAILURE() << "set_params";
    }
    ~Pcm() {
        if (pcm) snd_pcm_close(pcm);
    }
};

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

struct Fixture : ::testing::Test {
    TestRoot root;
    void SetUp() override {
        // Has to come before the first open, which finds its devices through this path.
        setenv("ALSA_CONFIG_PATH", root.path("/etc/asound.conf").c_str(), 1);
        // Drops ALSA's process-wide configuration, so the next open builds it from this test's
        // root and not from an earlier test's.
        snd_config_update_free_global();
    }
};
}  // namespace

TEST_F(Fixture, PlaybackIsPacedAndLandsInTheWav) {
    Pcm out("hw:0,0", SND_PCM_STREAM_PLAYBACK, 2);
    ASSERT_NE(out.pcm, nullptr);
    std::vector<int16_t> frames(8000 * 2);
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<int16_t>(i);
    auto start = std::chrono::steady_clock::now();
    // ALSA counts frames, not samples: two writes of 8000 stereo frames are 16000 frames, one
    // second.
    for (int k = 0; k < 2; ++k) ASSERT_EQ(snd_pcm_writei(out.pcm, frames.data(), 8000), 8000);
    // Waits until the buffered rest is played; without it the time and the WAV could both fall
    // short.
    snd_pcm_drain(out.pcm);
    double took = seconds_since(start);
    EXPECT_GT(took, 0.8) << "one second of sound at 16 kHz";
    EXPECT_LT(took, 5.0);

    WavData wav;
    ASSERT_EQ(wav_read(root.path("/run/sound/playback.wav").c_str(), &wav), 0);
    EXPECT_EQ(wav.rate, 16000u);
    EXPECT_EQ(wav.channels, 2u);
    // Two equal writes give 32000 samples. The size must hold before the comparison below, which
    // covers the first write's half.
    ASSERT_EQ(wav.samples.size(), frames.size() * 2);
    EXPECT_TRUE(std::equal(frames.begin(), frames.end(), wav.samples.begin()));
}

TEST_F(Fixture, CaptureDeliversThePreparedWavInRealTime) {
    std::vector<int16_t> ramp(16000);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i);
    {
        // The inner scope ends the writer before the capture device is opened.
        WavWriter w;
        ASSERT_EQ(w.Open(root.path("/etc/capture.wav").c_str(), 16000, 1, false), 0);
        ASSERT_EQ(w.Write(ramp.data(), ramp.size()), 0);
    }
    Pcm in("hw:0,0", SND_PCM_STREAM_CAPTURE, 1);
    ASSERT_NE(in.pcm, nullptr);
    std::vector<int16_t> got(4000);
    auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(snd_pcm_readi(in.pcm, got.data(), 4000), 4000);
        // The second read must begin at 4000, so a lost or repeated frame shows at its index.
        for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<int16_t>(k * 4000 + i)) << i;
    }
    EXPECT_GT(seconds_since(start), 0.35) << "half a second of capture";
}

TEST_F(Fixture, MixerElementKeepsItsValueInAFile) {
    snd_mixer_t* m = nullptr;
    ASSERT_EQ(snd_mixer_open(&m, 0), 0);
    ASSERT_EQ(snd_mixer_attach(m, "default"), 0);
    ASSERT_EQ(snd_mixer_selem_register(m, nullptr, nullptr), 0);
    ASSERT_EQ(snd_mixer_load(m), 0);
    snd_mixer_selem_id_t* sid;
    snd_mixer_selem_id_alloca(&sid);
    snd_mixer_selem_id_set_name(sid, "Playback");
    snd_mixer_elem_t* el = snd_mixer_find_selem(m, sid);
    ASSERT_NE(el, nullptr);
    long lo = -1, hi = -1;
    snd_mixer_selem_get_playback_volume_range(el, &lo, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 255);
    EXPECT_EQ(snd_mixer_selem_set_playback_volume_all(el, 120), 0);
    // Closing frees the elements too, so el must not be used after this.
    snd_mixer_close(m);
    EXPECT_EQ(root.read("/run/sound/volume"), "120\n");
}
