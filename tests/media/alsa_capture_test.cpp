// Capture from the card through ALSA: what open chooses on cards that offer different
// rates and channel counts, that reads deliver the card's samples exactly, and that a card
// that cannot open or a closed record gives errors, never a crash.

#include "media/audio/capture/alsa_capture.h"

#include "support/test_root.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
// Runs the capture functions against a fixture card whose sound is a WAV file. SetUp writes a ramp
// as that sound and points ALSA at the root's asound.conf; card() rewrites this configuration so
// that hw has chosen rate and channel limits. ALSA keeps a parsed configuration in memory, so it
// is freed after each change to make the next open read the file again. Each test then takes a
// record from fresh() through open, reads and done.
void write_wav(const std::string& path, unsigned channels, const std::vector<int16_t>& samples) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    // Samples of all channels are counted together, at two bytes each.
    const uint32_t bytes = uint32_t(samples.size() * 2);
    f.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36. The ramp's 32000 bytes give 32036.
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(uint16_t(channels));
    u32(16000);
    // Bytes per second: 32000 for mono, 64000 for stereo.
    u32(16000 * 2 * channels);
    u16(uint16_t(2 * channels));
    u16(16);
    f.write("data", 4);
    u32(bytes);
    f.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(bytes));
}

struct Capture : ::testing::Test {
    TestRoot root;
    std::vector<int16_t> ramp;
    void SetUp() override {
        // Values pass 32767 at i = 10923 and wrap to negative, but none repeats within the 16000
        // samples, so a lost or doubled sample shows.
        for (int i = 0; i < 16000; ++i) ramp.push_back(int16_t(i * 3));
        write_wav(root.path("/etc/capture.wav"), 1, ramp);
        setenv("ALSA_CONFIG_PATH", root.path("/etc/asound.conf").c_str(), 1);
        setenv("VEXMORA_TIME_SCALE", "8", 1);
        // An earlier test may have left a configuration that points into its own root.
        snd_config_update_free_global();
    }
    void TearDown() override { unsetenv("VEXMORA_TIME_SCALE"); }
    // Every card of the configuration is the fixture with these limits.
    void card(int rate_min, int rate_max, int ch_min, int ch_max) {
        std::ofstream(root.path("/etc/asound.conf"), std::ios::trunc)
            << "pcm_type.vexmora { lib \"" << root.path("/vexmora/lib/alsa/libasound_module_pcm_vexmora.so") << "\" }\n"
            << "pcm.!hw {\n  @args [ CARD DEV SUBDEV ]\n  @args.CARD { type string default \"0\" }\n"
            << "  @args.DEV { type integer default 0 }\n  @args.SUBDEV { type integer default -1 }\n"
            << "  type vexmora\n  infile \"" << root.path("/etc/capture.wav") << "\"\n"
            << "  rate_min " << rate_min << "\n  rate_max " << rate_max << "\n"
            << "  channels_min " << ch_min << "\n  channels_max " << ch_max << "\n}\n";
        // The stream above is a temporary, closed at the end of its statement, so the file is
        // complete before ALSA reads it again.
        snd_config_update_free_global();
    }
};

// Zeroing the rest leaves the handle null, as in a record that was never opened.
alsa_capture fresh() {
    alsa_capture c = {};
    c.sample_rate = 16000;
    c.format = SND_PCM_FORMAT_S16_LE;
    return c;
}
}  // namespace

TEST_F(Capture, OpenTakesTheNearestRateAndTheSmallestChannelCount) {
    // Every case asks for 16000 Hz. A range that holds it grants it; otherwise the nearest end is
    // taken, so 44100 to 48000 gives 44100. The channel count is the lower limit.
    struct Case {
        int rate_min, rate_max, ch_min, ch_max;
        unsigned rate, channels;
    } cases[] = {
        {8000, 48000, 1, 2, 16000, 1},
        {48000, 48000, 1, 2, 48000, 1},
        {8000, 48000, 2, 2, 16000, 2},
        {44100, 48000, 2, 2, 44100, 2},
    };
    for (const Case& c : cases) {
        card(c.rate_min, c.rate_max, c.ch_min, c.ch_max);
        alsa_capture cap = fresh();
        ASSERT_EQ(alsa_capture_open(&cap, 2), 0) << c.rate_min << ".." << c.rate_max;
        EXPECT_EQ(cap.sample_rate, c.rate);
        EXPECT_EQ(cap.channel, c.channels);
        EXPECT_EQ(cap.dev_id, 2);
        // A buffer of a single period would leave no spare period to record into while one is
        // being read.
        EXPECT_NE(cap.period_size, cap.buffer_size);
        alsa_capture_done(&cap);
        EXPECT_EQ(cap.handle, nullptr);
    }
}

TEST_F(Capture, ReadsDeliverTheCardsSamplesInOrder) {
    alsa_capture cap = fresh();
    ASSERT_EQ(alsa_capture_open(&cap, 0), 0);
    ASSERT_EQ(cap.channel, 1u);
    std::vector<int16_t> buf(1000);
    // Sets the frames per read; with one channel a frame is one sample, so buf holds exactly one
    // read.
    cap.buffer_frames = 1000;
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(alsa_capture_doing(&cap, reinterpret_cast<char*>(buf.data())), 1000);
        // Read k starts at sample 1000k: k = 2, i = 5 must give ramp[2005], which is 6015.
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(buf[size_t(i)], ramp[size_t(k * 1000 + i)]) << k << ":" << i;
    }
    alsa_capture_done(&cap);
}

TEST_F(Capture, FailuresAreErrorsNotCrashes) {
    // The fixture card has no sound to open without this file.
    std::remove(root.path("/etc/capture.wav").c_str());
    alsa_capture cap = fresh();
    testing::internal::CaptureStdout();
    EXPECT_EQ(alsa_capture_open(&cap, 0), -1);
    // Output still held in the C library's buffer would be missing from the captured text.
    std::fflush(stdout);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("cannot open audio device hw:0,0 ("), std::string::npos);
    EXPECT_EQ(cap.handle, nullptr);
    std::vector<int16_t> buf(1024);
    cap.buffer_frames = 1024;
    EXPECT_LT(alsa_capture_doing(&cap, reinterpret_cast<char*>(buf.data())), 0) << "a closed record reads nothing";
    alsa_capture_done(&cap);
    // Closing twice must be harmless, also for a record whose open failed.
    alsa_capture_done(&cap);
}
