// The four callers that may end a playback at once: the page's deinit, the device task's
// card removal, the encoder-control task's exit before it records, the facade's deinit at
// power-off; with the page's pause button and queries among them, at every stage of a
// playback. Built once more under ThreadSanitizer.

#include "videoplay_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace vp;

class VideoplayRace : public PlayerTest {};

TEST_F(VideoplayRace, CallersEndingThePlaybackTogetherEndItOnce) {
    SceneFile o;
    o.videos = {{160, 96}};
    o.frames = 300;
    const std::string file = card_file("/mnt/sdcard/Drive/race.mp4", o);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        rec().clear();
        ASSERT_EQ(videoplay_init(file.c_str()), 0);
        // While starting, once the state exists, and while pictures are shown.
        if (round % 3 == 1) {
            ASSERT_TRUE(rec().wait_event(MSG_VIDEOPLAY_UPDATETIME));
        } else if (round % 3 == 2) {
            ASSERT_TRUE(rec().wait_shown(3));
        }
        std::atomic<int> ready{0};
        auto together = [&](auto fn) {
            return std::thread([&ready, fn] {
                ready++;
                while (ready < 5) std::this_thread::yield();
                fn();
            });
        };
        std::vector<std::thread> callers;
        callers.push_back(together([] { videoplay_deinit_vexmora(VIDEOPLAY_ACTION_QUIT); }));
        callers.push_back(together([] { videoplay_exit(); }));
        callers.push_back(together([] { videoplay_exit_vexmora(VIDEOPLAY_ACTION_EXIT); }));
        callers.push_back(together([] { videoplay_deinit(); }));
        callers.push_back(together([] {
            videoplay_pause();
            is_videoplay_pause();
            is_videoplay_action();
            videoplay_seek_time(1.0);
        }));
        for (std::thread& t : callers) t.join();
        // The deinits have joined the display thread, which posted its one exit.
        EXPECT_EQ(rec().events(MSG_VIDEOPLAY_EXIT).size(), 1u);
        EXPECT_EQ(is_videoplay_pause(), -1);
    }
    rec().clear();
    play_to_end(file, 60000);
    EXPECT_EQ(params(MSG_VIDEOPLAY_EXIT), std::vector<int>{0}) << "a new playback runs as ever";
}
