// Prompts through the real sound-file player, the mixer and the sound fixture's card, which
// writes what it plays into a WAV under the root: which prompt tones came out, in order.
// The card runs at ten times real time, so half-second prompts take 50 ms.

#include "recorder/device/Sound.h"

#include "board/clock.h"
#include "framework/parameter/parameter.h"
#include "framework/settings/SysParam.h"
#include "media/audio/playback/audio_output.h"
#include "support/playback_wav.h"
#include "support/test_root.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace {
struct SoundPlaybackTest : ::testing::Test {
    TestRoot root;
    std::string wav;
    void SetUp() override {
        setenv("VEXMORA_TIME_SCALE", "10", 1);
        board_clock_reset(10);
        setenv("ALSA_CONFIG_PATH", root.path("/etc/asound.conf").c_str(), 1);
        snd_config_update_free_global();
        parameter_save_key_tone_volume(60);
        getSysStatus()->manufacture = 0;
        wav = root.path("/run/sound/playback.wav");
    }
    void TearDown() override {
        default_wait_close_play();
        unsetenv("VEXMORA_TIME_SCALE");
        board_clock_reset(1);
    }
    // The frequencies of the first count tones the card wrote whole.
    std::vector<int> tones(size_t count) const { return tone_hz(wait_played_tones(wav, count)); }
};
}  // namespace

TEST_F(SoundPlaybackTest, PromptsFromManySendersPlayInTheOrderSent) {
    CSound sound;
    ASSERT_EQ(sound.Start(0, 0), 0);
    for (const char* name : {"04.wav", "06.wav", "05.wav", "04.wav"})
        std::thread([&] { sound.Send(name, SND_NOR); }).join();
    sound.Stop();
    EXPECT_EQ(tones(4), (std::vector<int>{500, 700, 600, 500}));
    for (const PlayedTone& t : played_tones(wav)) EXPECT_NEAR(t.seconds, 0.5, 0.01);
}

TEST_F(SoundPlaybackTest, AMissingOrUnplayableFileIsSkippedAndTheNextPlays) {
    std::ofstream(root.path("/vexmora/res/ko/wav/bad.wav")) << "RIFF, but nothing a player could read";
    CSound sound;
    ASSERT_EQ(sound.Start(0, 0), 0);
    sound.Send("missing.wav", SND_NOR);
    sound.Send("bad.wav", SND_NOR);
    sound.Send("touch.wav", SND_TOUCH);
    sound.Send("10.wav", SND_NOR);
    sound.Stop();
    EXPECT_EQ(tones(2), (std::vector<int>{1800, 1000}));
}

TEST_F(SoundPlaybackTest, PlayAloneFinishesOnTheCallersThread) {
    CSound sound;
    EXPECT_EQ(sound.PlayAlone("03.wav"), 0);
    EXPECT_EQ(tones(1), std::vector<int>{400});
}
