// The prompt queue and its passes, with the sound-file player replaced by a recorder of
// what it was asked to play: the path, the key-tone volume in effect, the thread. Passes
// are run on the test's thread (Process), so each case is exact; one case runs the thread.

#include "recorder/device/Sound.h"

#include "framework/parameter/parameter.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "recorder/recorder_hooks.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {
// One call of the player. The volume is the setting at that moment, which shows a temporary change
// that is already undone when the pass ends.
struct Played {
    std::string path;
    int volume;
    std::thread::id thread;
};

std::mutex g_Mutex;
std::vector<Played> g_Played;
// Runs inside the player for the named prompt: what a page or a sensor does meanwhile.
std::function<void(const std::string&)> g_During;
std::vector<long> g_Speaker;

// Strips the folder, so the tests can compare bare prompt names in the order they were played.
std::vector<std::string> played_names() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    std::vector<std::string> names;
    for (const Played& p : g_Played) names.push_back(p.path.substr(p.path.rfind('/') + 1));
    return names;
}

std::vector<int> played_volumes() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    std::vector<int> v;
    for (const Played& p : g_Played) v.push_back(p.volume);
    return v;
}

struct SoundTest : ::testing::Test {
    CSound sound;
    // The recordings and settings are shared by all tests in this binary. g_During is cleared as
    // well, because it may still refer to locals of an earlier test.
    void SetUp() override {
        g_Played.clear();
        g_Speaker.clear();
        g_During = nullptr;
        getSysStatus()->manufacture = 0;
        getSysParam()->sndTouch = 1;
        getSysParam()->adasSound = 2;
        Environment::m_ThermalLCDMode = 0;
        parameter_save_key_tone_volume(60);
        set_playback_volume_hook([](long v) {
            g_Speaker.push_back(v);
            return 0;
        });
    }
    void TearDown() override {
        set_playback_volume_hook(nullptr);
        recorder_hooks_install(nullptr);
    }
};
}  // namespace

// The player of the media engine, in this binary only.
int audio_sync_play(const char* path) {
    const std::string p = path;
    {
        // The lock covers only the recording and is released before g_During runs, so the callback
        // may use the lists or the sound object freely.
        std::lock_guard<std::mutex> lock(g_Mutex);
        g_Played.push_back({p, parameter_get_key_tone_volume(), std::this_thread::get_id()});
    }
    if (g_During) g_During(p.substr(p.rfind('/') + 1));
    // A name containing "missing" stands for a file that cannot be played and returns -1; others
    // succeed.
    return p.find("missing") == std::string::npos ? 0 : -1;
}

TEST_F(SoundTest, PlaysInTheOrderQueuedAlsoWhatIsQueuedDuringThePass) {
    sound.Send("04.wav", SND_NOR);
    // Each sender thread is joined before the next starts, so the order is fixed although the
    // prompts come from different threads.
    std::thread([&] { sound.Send("missing.wav", SND_NOR); }).join();
    std::thread([&] { sound.Send("05.wav", SND_NONE); }).join();
    // True only during the first prompt, so the second 04.wav does not queue a third and the pass
    // comes to an end.
    bool again = true;
    g_During = [&](const std::string& name) {
        if (name == "04.wav" && again) sound.Send("04.wav", SND_NOR);   // the same prompt twice plays twice
        if (name == "05.wav") sound.Send("06.wav", SND_NOR);
        again = false;
    };
    sound.Process(1);
    // The 04.wav and 06.wav queued during the pass go behind what was waiting, and the failed
    // prompt does not end the pass.
    EXPECT_EQ(played_names(), (std::vector<std::string>{"04.wav", "missing.wav", "05.wav", "04.wav", "06.wav"}));
    EXPECT_EQ(g_Played[0].path, "/vexmora/res/ko/wav/04.wav");
    g_Played.clear();
    // A second pass plays nothing, since played prompts have left the queue.
    sound.Process(1);
    EXPECT_TRUE(played_names().empty());
}

TEST_F(SoundTest, ClickQueuesOnlyWhenTheQueueIsFreeClicksAreOnAndTheScreenIsNotOffForHeat) {
    struct Case { int snd_touch, heat; bool during_pass; bool queued; };
    const Case cases[] = {
        {1, 0, false, true},
        {0, 0, false, false},
        {1, 1, false, false},
        {1, 0, true, false},
    };
    for (const Case& c : cases) {
        g_Played.clear();
        getSysParam()->sndTouch = c.snd_touch;
        Environment::m_ThermalLCDMode = c.heat;
        // The click comes while 13.wav is playing; that prompt still occupies the queue, so the
        // click is dropped rather than played late.
        if (c.during_pass) {
            g_During = [&](const std::string& name) {
                if (name == "13.wav") sound.Click();
            };
            sound.Send("13.wav", SND_NOR);
        } else {
            sound.Click();
        }
        sound.Process(1);
        g_During = nullptr;
        std::vector<std::string> names = played_names();
        // Looks at the last name, because in the case during a pass 13.wav is played too.
        const bool clicked = !names.empty() && names.back() == "touch.wav";
        EXPECT_EQ(clicked, c.queued) << "sndTouch " << c.snd_touch << " heat " << c.heat << " pass "
                                     << c.during_pass;
    }
}

TEST_F(SoundTest, FactoryModeSilencesSendButNotManufacture) {
    getSysStatus()->manufacture = 1;
    sound.Send("04.wav", SND_NOR);
    sound.Manufacture("00.wav");
    // Only 00.wav is heard: 04.wav is refused by factory mode, and this one arrives while 00.wav
    // is still being played.
    g_During = [&](const std::string&) { sound.Manufacture("13.wav"); };   // the queue is busy: dropped
    sound.Process(1);
    EXPECT_EQ(played_names(), std::vector<std::string>{"00.wav"});
    EXPECT_EQ(played_volumes(), std::vector<int>{100});
    EXPECT_EQ(parameter_get_key_tone_volume(), 60);
}

TEST_F(SoundTest, EachKindPlaysAtItsVolumeAndTheSettingComesBack) {
    struct Case { SND_TYPE type; int adas_sound; int volume; };
    // Heat and factory prompts have fixed volumes of 80 and 100, while driver-assistance prompts
    // go by adasSound: 0, 40, 60 and 80 for 0 to 3. The others use the key-tone setting of 60.
    const Case cases[] = {
        {SND_NOR, 2, 60},  {SND_NONE, 2, 60},  {SND_TOUCH, 2, 60},  {SND_HOT, 2, 80}, {SND_MANUFACTURE, 2, 100},
        {SND_ADAS, 0, 0},  {SND_ADAS, 1, 40},  {SND_ADAS, 2, 60},   {SND_ADAS, 3, 80},
        {SND_ADAS, 7, 80}, {SND_ADAS, -1, 80},   // outside the table: its last entry
    };
    for (const Case& c : cases) {
        g_Played.clear();
        getSysParam()->adasSound = c.adas_sound;
        EXPECT_EQ(sound.Play("fcws.wav", c.type), 0);
        EXPECT_EQ(played_volumes(), std::vector<int>{c.volume}) << "kind " << c.type << " adasSound " << c.adas_sound;
        // A louder or quieter prompt changes the setting only for its own duration.
        EXPECT_EQ(parameter_get_key_tone_volume(), 60) << "kind " << c.type;
    }
}

// The hot prompt raises the setting from 60 to 80, and level 2 sets 40 while it plays. Afterwards
// 40 must remain: putting 60 back would undo the user's choice.
TEST_F(SoundTest, AVolumeChosenWhileALoudPromptPlaysIsKept) {
    g_During = [&](const std::string&) { sound.Volume(2); };
    sound.Play("11.wav", SND_HOT);
    EXPECT_EQ(played_volumes(), std::vector<int>{80});
    EXPECT_EQ(parameter_get_key_tone_volume(), 40);
}

TEST_F(SoundTest, VolumeLevelsAreBoundedToTheSpeakerTable) {
    struct Case { int level; int volume; };
    // Levels 0 to 4 are steps of 20; anything below counts as 0 and anything above as 4. The
    // speaker gets one value per call, and the same value becomes the key-tone setting.
    const Case cases[] = {{-3, 0}, {0, 0}, {1, 20}, {2, 40}, {3, 60}, {4, 80}, {5, 80}, {7, 80}, {1000, 80}};
    for (const Case& c : cases) {
        g_Speaker.clear();
        EXPECT_EQ(sound.Volume(c.level), 0);
        EXPECT_EQ(g_Speaker, std::vector<long>{c.volume}) << "level " << c.level;
        EXPECT_EQ(parameter_get_key_tone_volume(), c.volume) << "level " << c.level;
    }
}

TEST_F(SoundTest, PlayAloneUsesTheCallersThreadAndLeavesTheQueue) {
    sound.Send("05.wav", SND_NOR);
    EXPECT_EQ(sound.PlayAlone("03.wav"), 0);
    // 05.wav was queued earlier but is not played here; it waits for the Process below.
    ASSERT_EQ(played_names(), std::vector<std::string>{"03.wav"});
    EXPECT_EQ(g_Played[0].thread, std::this_thread::get_id());
    sound.Process(1);
    EXPECT_EQ(played_names(), (std::vector<std::string>{"03.wav", "05.wav"}));
}

TEST_F(SoundTest, APathThatWouldNotFitItsBufferIsRefusedNotCut) {
    recorder_hooks h = {};
    // "/vexmora/res/" + 100 characters + "/wav/event.wav" is 127 bytes.
    static const std::string language(100, 'x');
    // The lambda has to be a plain function pointer and so cannot capture; the static string can
    // be used without that, and its text stays valid after the call returns.
    h.GetLanguageStr = [] { return language.c_str(); };
    recorder_hooks_install(&h);
    EXPECT_EQ(sound.Play("event.wav", SND_NOR), 0);       // 127 bytes: fits
    EXPECT_EQ(sound.Play("event1.wav", SND_NOR), -1);     // 128: refused
    EXPECT_EQ(sound.PlayAlone("event1.wav"), -1);
    // The refused names did not reach the player, not even in shortened form.
    EXPECT_EQ(played_names(), std::vector<std::string>{"event.wav"});
}

TEST_F(SoundTest, StopPlaysWhatIsQueuedThenTheThreadEnds) {
    ASSERT_EQ(sound.Start(0, 0), 0);
    sound.Send("00.wav", SND_NOR);
    sound.Send("04.wav", SND_NOR);
    // Returns only when both prompts are played and the thread has ended, so the checks below need
    // no further waiting.
    sound.Stop();
    EXPECT_FALSE(sound.IsRunning());
    EXPECT_EQ(played_names(), (std::vector<std::string>{"00.wav", "04.wav"}));
    EXPECT_NE(g_Played[0].thread, std::this_thread::get_id());
}
