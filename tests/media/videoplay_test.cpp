// The file player as the player page drives it, on small recordings of the synthetic
// cameras in a sandbox root, on a fast clock: the events of a playback, the pictures and
// their scaler operations, files it cannot play, the entry points in every state of the
// instance, the resume on the other camera, and the first picture of a file.

#include "media/player/videoplay_state.h"

#include "playback_fixture.h"
#include "videoplay_fixture.h"

#include "media/audio/playback/audio_output.h"
#include "media/player/media_input.h"
#include "mpp/mpp_buffer.h"
#include "mpp/mpp_dec_host.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace vp;

namespace {

// The base recording for most tests: two picture streams of different widths, so the source width
// of a scaler operation (320 or 256) tells which camera was shown. Its 90 frames last three
// seconds, so frame 30 lies at second 1. The lambda lets the fields be set one by one while the
// object stays const.
const SceneFile kTwoCameras = [] {
    SceneFile o;
    o.videos = {{320, 180}, {256, 144}};
    o.frames = 90;
    return o;
}();

// Names, sizes and change times of everything on the card.
std::map<std::string, std::pair<long long, long long>> card_snapshot(const std::string& dir) {
    std::map<std::string, std::pair<long long, long long>> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        struct stat st;
        // An entry that cannot be read is left out, so it shows up as a missing key when two
        // snapshots are compared. The time is folded into nanoseconds so that a rewrite within the
        // same second still changes the value.
        if (stat(e.path().c_str(), &st) == 0)
            out[e.path().string()] = {static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_nsec + st.st_mtime * 1000000000LL)};
    }
    return out;
}

// Names of this process's threads, as the kernel has them (15 characters).
std::multiset<std::string> thread_names() {
    // A multiset, because several threads of a playback carry the same name and their number
    // matters.
    std::multiset<std::string> names;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            // A thread may end between the directory read and this open. The read then yields an
            // empty name, which is inserted all the same.
            std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(in, name);
            names.insert(name);
        }
        closedir(d);
    }
    return names;
}

// A joined thread's task entry outlives the join for a moment (the kernel wakes the joiner
// before it reaps the task), so the names are compared for a bounded while.
std::multiset<std::string> thread_names_settled(const std::multiset<std::string>& want) {
    std::multiset<std::string> names = thread_names();
    // At most 200 waits of 10 ms, about two seconds. The last names read are returned even when
    // they still differ, so the caller's comparison prints what was left over.
    for (int i = 0; i < 200 && names != want; ++i) {
        usleep(10 * 1000);
        names = thread_names();
    }
    return names;
}

// Values copied out of the playback state, so that a test can look at them after the state itself
// is gone. A master of -1 means that there was no state to look at.
struct StateView {
    int master = -1;
    int drops_early = 0, drops_late = 0;
    int pictures = 0, samples = 0;   // the sizes of the two frame queues
};

StateView view_state() {
    StateView v;
    // The visitor has no captures, so the result travels through the untyped argument, which must
    // point to a StateView.
    videoplay::inspect_state(
        [](videoplay::VideoState* is, void* arg) {
            // Without a state the view keeps its defaults.
            if (!is) return;
            auto* out = static_cast<StateView*>(arg);
            out->master = videoplay::get_master_sync_type(is);
            out->drops_early = is->frame_drops_early;
            out->drops_late = is->frame_drops_late;
            out->pictures = is->pictq.max_size;
            out->samples = is->sampq.max_size;
        },
        &v);
    return v;
}

}  // namespace

class Videoplay : public PlayerTest {};

TEST_F(Videoplay, RecordingPlaysToItsEndWithTheEventsAndPicturesThePageExpects) {
    const std::string file = card_file("/mnt/sdcard/Drive/two.mp4", kTwoCameras);
    // On device 1 with no flip set, pictures are expected unturned, so the checks below can
    // compare plain widths and heights.
    ASSERT_EQ(rk_fb_set_out_device(1), 0);
    ASSERT_EQ(rk_fb_host_set_out_size(1, 640, 360), 0);
    // The highest number of decoder buffers in use is kept across playbacks, so it is reset here
    // to let the bounds at the end speak for this one alone.
    mpp_dec_host_reset_most_buffers_out();
    const std::multiset<std::string> before = thread_names();
    ASSERT_EQ(videoplay_init(file.c_str()), 0);
    // Waiting for pictures rather than for the return of the init gives the playback time to start
    // its threads before they are listed.
    ASSERT_TRUE(rec().wait_shown(3));
    // Five threads of one playback: the read and audio output threads carry their creator's name.
    std::multiset<std::string> during = thread_names();
    // Erasing through find removes one entry for each earlier thread. Erasing by name would also
    // drop new threads that share the name.
    for (const std::string& n : before) during.erase(during.find(n));
    EXPECT_EQ(during, (std::multiset<std::string>{"videoplay_threa", "videoplay_threa", "videoplay_threa",
                                                  "video_thread", "audio_thread"}));
    size_t stack = 0;
    // The attributes are the player's own. 0x40000 is 256 KiB for each thread started with them.
    pthread_attr_getstacksize(videoplay::thread_attr(), &stack);
    EXPECT_EQ(stack, 0x40000u);
    const StateView queues = view_state();
    EXPECT_EQ(queues.pictures, 3);
    EXPECT_EQ(queues.samples, 9);
    // The file runs out by itself here. The deinit that follows must not report a second exit,
    // which the one-element comparison of the exit parameters below would catch.
    ASSERT_TRUE(rec().wait_event(MSG_VIDEOPLAY_EXIT));
    videoplay_deinit_vexmora(VIDEOPLAY_ACTION_QUIT);

    const std::vector<Event> events = rec().events();
    ASSERT_FALSE(events.empty());
    // The first thing the page hears is second 0, before the context and duration are announced.
    EXPECT_EQ(events.front().id, MSG_VIDEOPLAY_UPDATETIME);
    EXPECT_EQ(events.front().p0, 0);
    for (const Event& e : events) {
        EXPECT_EQ(e.type, TYPE_BROADCAST);
        EXPECT_EQ(e.p1, 0);
    }
    const std::vector<Event> getic = rec().events(MSG_VIDEOPLAY_GETIC);
    ASSERT_EQ(getic.size(), 1u);
    // The duration is in microseconds: 90 frames at 30 a second are 3,000,000, with a tenth of a
    // second allowed for the streams' uneven ends.
    EXPECT_NEAR(double(getic[0].duration), 3e6, 1e5);
    EXPECT_EQ(params(MSG_VIDEOPLAY_EXIT), std::vector<int>{0});
    EXPECT_TRUE(rec().events(MSG_VIDEOPLAY_FILEERROR).empty());
    const std::vector<int> seconds = params(MSG_VIDEOPLAY_UPDATETIME);
    // Strictly rising values mean that no second is reported twice, though one may be skipped on
    // the fast clock. A three-second file must at least reach second 2.
    for (size_t i = 1; i < seconds.size(); ++i) EXPECT_GT(seconds[i], seconds[i - 1]) << "once per new second";
    EXPECT_GE(seconds.back(), 2);
    EXPECT_EQ(events.back().id, MSG_VIDEOPLAY_EXIT);

    // The front camera, in order, each picture one scaler operation from the decoder's buffer.
    const std::vector<Shown> shown = rec().shown();
    // Well below the 90 frames recorded, since pictures that come too late may be dropped. The
    // order and the last index are checked more strictly below.
    ASSERT_GT(shown.size(), 30u);
    int64_t last = -1;
    for (const Shown& s : shown) {
        EXPECT_EQ(s.op.src_w, 320);
        EXPECT_EQ(s.op.src_h, 180);
        EXPECT_EQ(s.op.src_vir_w, 320);
        // The decoder rounds its buffers up to multiples of 16: a height of 180 becomes 192, while
        // 320 already fits. A scaler given 180 here would look for the chroma in the wrong place.
        EXPECT_EQ(s.op.src_vir_h, 192) << "the decoder's strides";
        EXPECT_EQ(s.op.dst_w, 640);
        EXPECT_EQ(s.op.dst_h, 360);
        EXPECT_EQ(s.op.rotate, 0);
        // The index is the frame number read back from the picture. Starting from -1 lets frame 0
        // pass, and gaps are accepted but no repeats or steps back.
        EXPECT_GT(s.index, last);
        last = s.index;
    }
    EXPECT_GE(last, 85) << "to the end of the file";
    // The upper bound shows that buffers go back during the playback instead of piling up. The
    // lower bound shows that at least two are held at once.
    EXPECT_LE(mpp_dec_host_most_buffers_out(), 5);
    EXPECT_GE(mpp_dec_host_most_buffers_out(), 2) << "the picture on screen is kept while the next decodes";
    // Both window pictures must be black once the playback is over, so that no last frame stays
    // behind.
    EXPECT_TRUE(is_black(window_picture(true)));
    EXPECT_TRUE(is_black(window_picture(false)));
}

TEST_F(Videoplay, FilesThatCannotBePlayedEndAsFileErrorsAndTheCardIsLeftAlone) {
    SceneFile aac;
    // Sound without any picture stream: the container opens, yet there is nothing to show, which
    // must count as a file error.
    aac.videos = {};
    aac.audio_seconds = 1;
    card_file("/mnt/sdcard/Drive/aac.mp4", aac);
    ASSERT_TRUE(play::write_text_only_mp4(host("/mnt/sdcard/Drive/text.mp4")));
    // A playlist under a recording's name. It must be refused as a file that does not open, not
    // followed to the entry it lists.
    s_Root->write("/mnt/sdcard/Drive/list.mp4",
                  "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n/mnt/sdcard/Drive/two.mp4\n#EXT-X-ENDLIST\n");
    std::string noise(65536, '\0');
    // A fixed multiplicative pattern instead of random numbers, so that each run probes the same
    // bytes.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 2654435761u) >> 13);
    s_Root->write("/mnt/sdcard/Drive/noise.mp4", noise);
    // Cut by a power loss while being recorded: the reserved index area still zero and the
    // media box without a size.
    std::string cut("\0\0\0\x20" "ftypisom\0\0\x02\0" "isomiso2avc1mp41", 32);
    // 0x20 bytes of file header plus 0x200000 (2 MiB) of zeros, the area where the index would
    // have been written at the end of the recording.
    cut.resize(0x200020, '\0');
    cut += std::string("\0\0\0\x08" "free" "\0\0\0\0" "mdat", 16) + noise;
    s_Root->write("/mnt/sdcard/Drive/cut.mp4", cut);

    // The opens column separates two kinds of failure: a container that cannot be opened gives no
    // context event and an error line, while one that opens without pictures announces its context
    // first. Both must end in the same file error and exit.
    struct Case { const char* file; bool opens; };
    const Case cases[] = {
        {"/mnt/sdcard/Drive/missing.mp4", false}, {"/mnt/sdcard/Drive/noise.mp4", false},
        {"/mnt/sdcard/Drive/list.mp4", false},    {"/mnt/sdcard/Drive/cut.mp4", false},
        {"/mnt/sdcard/Drive/text.mp4", true},     {"/mnt/sdcard/Drive/aac.mp4", true},
    };
    // Taken after the last test file is written, so any difference later comes from the player.
    const auto card = card_snapshot(host("/mnt/sdcard"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        rec().clear();
        testing::internal::CaptureStderr();
        play_to_end(c.file);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(params(MSG_VIDEOPLAY_FILEERROR), std::vector<int>{0});
        EXPECT_EQ(params(MSG_VIDEOPLAY_EXIT), std::vector<int>{VIDEOPLAY_ACTION_QUIT});
        // The context is announced as soon as the container is open, even if the playback then
        // fails for lack of a picture stream.
        EXPECT_EQ(rec().events(MSG_VIDEOPLAY_GETIC).size(), c.opens ? 1u : 0u);
        std::vector<int> order;
        // Second reports are left out because their number depends on timing. What remains must
        // finish with the exit.
        for (const Event& e : rec().events())
            if (e.id != MSG_VIDEOPLAY_UPDATETIME) order.push_back(e.id);
        EXPECT_EQ(order.back(), MSG_VIDEOPLAY_EXIT) << "the file error comes first";
        if (!c.opens) {
            EXPECT_NE(err.find(std::string("open ") + c.file + " fail, "), std::string::npos) << err;
        }
    }
    EXPECT_EQ(card_snapshot(host("/mnt/sdcard")), card) << "nothing written on the card";
}

TEST_F(Videoplay, TruncatedRecordingPlaysWhatCanBeReadThenEnds) {
    SceneFile o = kTwoCameras;
    // With the index ahead of the media, the first half of the file still holds it complete. With
    // the index at the end, the cut file could not be opened at all.
    o.index_first = true;
    const std::string whole = host("/mnt/sdcard/Drive/whole.mp4");
    ASSERT_TRUE(write_scene_mp4(whole, o));
    const std::vector<uint8_t> bytes = play::read_file(whole);
    s_Root->write("/mnt/sdcard/Drive/half.mp4", std::string(bytes.begin(), bytes.begin() + long(bytes.size() / 2)));
    ASSERT_EQ(rk_fb_set_out_device(1), 0);
    ASSERT_EQ(rk_fb_host_set_out_size(1, 320, 180), 0);
    play_to_end("/mnt/sdcard/Drive/half.mp4");
    // Running out of data partway counts as a normal end, not as a file error.
    EXPECT_EQ(params(MSG_VIDEOPLAY_EXIT), std::vector<int>{0});
    EXPECT_TRUE(rec().events(MSG_VIDEOPLAY_FILEERROR).empty());
    const std::vector<Shown> shown = rec().shown();
    ASSERT_FALSE(shown.empty());
    // Half of the bytes cannot reach close to frame 89, and the bound of 80 leaves room for frames
    // of uneven size.
    EXPECT_LT(shown.back().index, 80) << "only the part on the card";
}

TEST_F(Videoplay, MasterClockIsTheVideoWithoutSoundWhenMutedAndAfterTheSoundEnds) {
    SceneFile silent = kTwoCameras;
    silent.audio = false;
    SceneFile short_sound = kTwoCameras;
    short_sound.audio_seconds = 1;
    card_file("/mnt/sdcard/Drive/silent.mp4", silent);
    card_file("/mnt/sdcard/Drive/short.mp4", short_sound);
    card_file("/mnt/sdcard/Drive/two.mp4", kTwoCameras);
    struct Case { const char* file; bool muted; };
    // Three ways to be without a sound clock: no sound stream, a playback volume of 0, and sound
    // that stops after one of the three seconds.
    const Case cases[] = {
        {"/mnt/sdcard/Drive/silent.mp4", false},
        {"/mnt/sdcard/Drive/two.mp4", true},
        {"/mnt/sdcard/Drive/short.mp4", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        rec().clear();
        // Set in each round, before the init, so that the muted case does not carry over into the
        // next file.
        audio_dev_set_playback_volume(c.muted ? 0 : 100);
        ASSERT_EQ(videoplay_init(c.file), 0);
        ASSERT_TRUE(rec().wait_event(MSG_VIDEOPLAY_EXIT));
        // The state outlives the exit event and goes with the deinit, so the view must be taken
        // between the two.
        const StateView v = view_state();
        videoplay_deinit_vexmora(VIDEOPLAY_ACTION_QUIT);
        EXPECT_EQ(v.master, videoplay::AV_SYNC_VIDEO_MASTER);
        EXPECT_EQ(params(MSG_VIDEOPLAY_EXIT), std::vector<int>{0});
        EXPECT_TRUE(rec().events(MSG_VIDEOPLAY_FILEERROR).empty());
        if (c.muted) {
            EXPECT_EQ(v.drops_early, 0) << "the video clock never drops a picture for lateness";
            EXPECT_EQ(v.drops_late, 0);
        }
    }
    // The volume is shared by the whole process, so it is put back for later tests.
    audio_dev_set_playback_volume(100);
}

TEST_F(Videoplay, CacheLimitIsOneSecondOfAFastFile) {
    struct Case { const char* file; int64_t bit_rate; bool raised; };
    // The limit is one second of data but not less than 1,048,576 bytes. 16,000,000 bit/s are
    // about 2,000,000 bytes, which raises it, and 4,000,000 bit/s are about 500,000, which leaves
    // it at the floor.
    const Case cases[] = {
        {"/mnt/sdcard/Drive/fast.mp4", 16000000, true},
        {"/mnt/sdcard/Drive/slow.mp4", 4000000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        SceneFile o;
        o.videos = {{320, 240}};
        // Three seconds: the scene's grain makes the constant-rate coder overshoot in its
        // first second, before its buffer settles.
        o.frames = 90;
        o.video_bit_rate = c.bit_rate;
        card_file(c.file, o);
        // The coder does not hit the requested rate exactly, so the rate is read from the finished
        // file in the way the player would see it. The printed limit can then be compared to the
        // byte.
        AVFormatContext* ic = nullptr;
        ASSERT_EQ(media_input_open(&ic, c.file), 0);
        ASSERT_GE(avformat_find_stream_info(ic, nullptr), 0);
        const int64_t file_rate = ic->bit_rate;
        media_input_close(&ic);
        // A quarter either way keeps both files on their side of the floor, which corresponds to
        // 8,388,608 bit/s: the fast one stays above 12,000,000 and the slow one below 5,000,000.
        EXPECT_NEAR(double(file_rate), double(c.bit_rate), 0.25 * double(c.bit_rate));
        rec().clear();
        // The capture starts before the init because the limit is printed while the file is being
        // opened, and is collected after the deinit, when the playback's threads are done.
        testing::internal::CaptureStdout();
        ASSERT_EQ(videoplay_init(c.file), 0);
        ASSERT_TRUE(rec().wait_event(MSG_VIDEOPLAY_GETIC));
        videoplay_deinit_vexmora(VIDEOPLAY_ACTION_QUIT);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string want =
            "max_cache_size : " + std::to_string(c.raised ? file_rate / 8 : 1048576) + "B\n";
        EXPECT_NE(out.find(want), std::string::npos) << want;
    }
}

TEST_F(Videoplay, InitTwiceStartsNothingAndQueriesNeedAState) {
    const std::string file = card_file("/mnt/sdcard/Drive/two.mp4", kTwoCameras);
    // Without a state the queries answer -1, which keeps "no playback" apart from the 0 of a
    // playback that is running and not paused.
    EXPECT_EQ(is_videoplay_pause(), -1);
    EXPECT_EQ(is_videoplay_action(), -1);
    EXPECT_EQ(is_videoplay_abort_request(), -1);
    EXPECT_EQ(videoplay_deinit(), 0) << "a deinit without a playback, twice";
    EXPECT_EQ(videoplay_deinit_vexmora(0), 0);
    ASSERT_EQ(videoplay_init(file.c_str()), 0);
    // The second init reports success but ignores its file. That file does not exist, so a
    // playback of it would bring a file error, and the single context event checked below confirms
    // that just one was started.
    EXPECT_EQ(videoplay_init("/mnt/sdcard/Drive/other.mp4"), 0);
    ASSERT_TRUE(rec().wait_event(MSG_VIDEOPLAY_GETIC));
    EXPECT_EQ(is_videoplay_pause(), 0);
    EXPECT_EQ(is_videoplay_action(), 0);
    EXPECT_EQ(is_videoplay_abort_request(), 0);
    EXPECT_EQ(VIDEOPLAY_RegEventCallback(this), 0);
    videoplay_pause();
    EXPECT_EQ(is_videoplay_pause(), 1);
    // Fast play steps 1, 4, 8 and back; 0 leaves it.
    const int directions[] = {0, 1, 1, 1, -1, -1, -1, 0};
    const int speeds[] = {1, 4, 8, 8, 4, 1, 1, 1};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(videoplay_set_speed(directions[i]), speeds[i]) << i;
    videoplay_deinit_vexmora(VIDEOPLAY_ACTION_QUIT);
    EXPECT_EQ(rec().events(MSG_VIDEOPLAY_GETIC).size(), 1u) << "one playback only";
    EXPECT_EQ(is_videoplay_pause(), -1);
    EXPECT_EQ(is_videoplay_action(), -1);
    EXPECT_EQ(videoplay_set_speed(1), 1) << "without a playback: the speed as it stands";
}

TEST_F(Videoplay, DurationIsAnsweredOnlyForTheRunningPlaybacksContext) {
    const std::string file = card_file("/mnt/sdcard/Drive/two.mp4", kTwoCameras);
    // An odd starting value, so that a refused query which still wrote to the output would be
    // noticed.
    int64_t us = -7;
    EXPECT_EQ(videoplay_get_duration(1, &us), -1) << "no playback";
    ASSERT_EQ(videoplay_init(file.c_str()), 0);
    ASSERT_TRUE(rec().wait_event(MSG_VIDEOPLAY_GETIC));
    // The context event carries the handle in its first parameter. The page must hand the same
    // value back to ask for the duration, which ties the answer to one playback.
    const intptr_t context = rec().events(MSG_VIDEOPLAY_GETIC)[0].p0;
    EXPECT_EQ(videoplay_get_duration(context + 8, &us), -1) << "another context";
    EXPECT_EQ(us, -7);
    ASSERT_EQ(videoplay_get_duration(context, &us), 0);
    EXPECT_NEAR(double(us), 3e6, 1e5);
    videoplay_deinit_vexmora(VIDEOPLAY_ACTION_QUIT);
    us = -7;
    // A page may still hold the handle of a playback that has ended. It is refused by comparison,
    // and the output stays untouched.
    EXPECT_EQ(videoplay_get_duration(context, &us), -1) << "the ended playback's context is gone";
    EXPECT_EQ(us, -7);
}

TEST_F(Videoplay, EndsWithTheStoredActionAndNothingIsStoredBeforeTheState) {
    const std::string file = card_file("/mnt/sdcard/Drive/two.mp4", kTwoCameras);
    // before_state sends the requests while the playback is still starting, a button of -1 means
    // none is pressed, and want is the action that the exit event must carry.
    struct Case { const char* what; bool before_state; int button; bool card_out; bool deinit; int want; };
    const Case cases[] = {
        {"card out", false, -1, true, false, 0},
        {"button, then card out", false, VIDEOPLAY_ACTION_REWIND, true, false, VIDEOPLAY_ACTION_REWIND},
        {"button", false, VIDEOPLAY_ACTION_EXIT, false, false, VIDEOPLAY_ACTION_EXIT},
        {"deinit with an action", false, -1, false, true, VIDEOPLAY_ACTION_REWIND},
        {"button before the state", true, VIDEOPLAY_ACTION_EXIT, false, false, 0},
        {"card out before the state", true, -1, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec().clear();
        // A held scaler keeps the display thread from making the state.
        if (c.before_state) rk_rga_host_hold_open(1);
        ASSERT_EQ(videoplay_init(file.c_str()), 0);
        if (c.before_state) {
            EXPECT_EQ(is_videoplay_action(), -1) << "still starting";
        } else {
            // A reported second proves that the state exists, so the requests that follow have
            // somewhere to be stored.
            ASSERT_TRUE(rec().wait_event(MSG_VIDEOPLAY_UPDATETIME));
        }
        // The order matters for the row with both: the button stores REWIND first, and the card
        // removal after it must end the playback without replacing that action.
        if (c.button >= 0) videoplay_exit_vexmora(c.button);
        if (c.card_out) videoplay_exit();
        if (c.deinit) videoplay_deinit_vexmora(VIDEOPLAY_ACTION_REWIND);
        // Released after the requests have been made. In the two early cases there was no state to
        // hold them, so the playback starts as usual, runs to its end and exits with 0.
        rk_rga_host_hold_open(0);
        ASSERT_TRUE(rec().wait_event(MSG_VIDEOPLAY_EXIT));
        // The exit has already been reported, so the action given here must not show up in the
        // events.
        videoplay_deinit_vexmora(VIDEOPLAY_ACTION_QUIT);
        EXPECT_EQ(params(MSG_VIDEOPLAY_EXIT), std::vector<int>{c.want});
    }
}

TEST_F(Videoplay, RefusedScalerEndsWithOnlyTheExitAndADeinitFreesTheInstance) {
    const std::string file = card_file("/mnt/sdcard/Drive/two.mp4", kTwoCameras);
    // One refused open: the second init below plays without any reset of the scaler.
    rk_rga_host_fail_open(1);
    ASSERT_EQ(videoplay_init(file.c_str()), 0);
    ASSERT_TRUE(rec().wait_event(MSG_VIDEOPLAY_EXIT));
    EXPECT_EQ(params(MSG_VIDEOPLAY_EXIT), std::vector<int>{VIDEOPLAY_ACTION_QUIT});
    // The scaler is opened before the file, so a refusal brings neither a context nor a file
    // error, just the exit.
    EXPECT_EQ(rec().events().size(), 1u);
    EXPECT_EQ(is_videoplay_action(), -1);
    // The deinit comes before the next init even though nothing was played, since an init while an
    // instance exists starts nothing.
    videoplay_deinit_vexmora(VIDEOPLAY_ACTION_QUIT);
    rec().clear();
    ASSERT_EQ(videoplay_init(file.c_str()), 0);
    EXPECT_TRUE(rec().wait_event(MSG_VIDEOPLAY_GETIC)) << "a new playback starts";
}

TEST_F(Videoplay, DeinitWhilePlayingJoinsEveryThreadAndLeavesTheWindowBlack) {
    SceneFile longer = kTwoCameras;
    // Twenty seconds of frames, so that the file cannot run out before the deinit that is being
    // tested.
    longer.frames = 600;
    const std::string file = card_file("/mnt/sdcard/Drive/long.mp4", longer);
    const std::multiset<std::string> before = thread_names();
    const int buffers = mpp_buffer_live_count();
    ASSERT_EQ(videoplay_init(file.c_str()), 0);
    ASSERT_TRUE(rec().wait_shown(10));
    videoplay_deinit_vexmora(VIDEOPLAY_ACTION_EXIT);
    // No wait is needed: the exit has been reported by the time the deinit returns.
    EXPECT_EQ(params(MSG_VIDEOPLAY_EXIT), std::vector<int>{VIDEOPLAY_ACTION_EXIT});
    EXPECT_EQ(thread_names_settled(before), before);
    // Compared with the count from before the init, so buffers held elsewhere do not matter.
    EXPECT_EQ(mpp_buffer_live_count(), buffers) << "every picture went back";
    int out_w = 0, out_h = 0;
    rk_fb_get_out_device(&out_w, &out_h);
    // One byte of luma for each pixel and half as much chroma, so a black window is also known to
    // be a full one.
    EXPECT_EQ(window_picture(true).size(), size_t(out_w) * out_h * 3 / 2);
    EXPECT_TRUE(is_black(window_picture(true)));
    EXPECT_TRUE(is_black(window_picture(false)));
}

TEST_F(Videoplay, ReversalResumesOnTheOtherCameraAndAnyOtherExitForgetsIt) {
    const std::string file = card_file("/mnt/sdcard/Drive/two.mp4", kTwoCameras);
    ASSERT_EQ(rk_fb_set_out_device(1), 0);
    ASSERT_EQ(rk_fb_host_set_out_size(1, 320, 180), 0);
    // Plays the file until the second reported reaches exit_at, ends it with action and
    // gives its first picture.
    auto play = [&](int exit_at, int action) {
        rec().clear();
        // The checks inside are EXPECT and not ASSERT, because ASSERT returns without a value and
        // this lambda must return a picture.
        EXPECT_EQ(videoplay_init(file.c_str()), 0);
        EXPECT_TRUE(rec().wait_shown(1));
        // An exit also ends the wait, so a playback that stops early fails in the checks below
        // instead of running into the time limit.
        EXPECT_TRUE(rec().wait_until([&](const std::vector<Event>& events) {
            for (const Event& e : events)
                if ((e.id == MSG_VIDEOPLAY_UPDATETIME && e.p0 >= exit_at) || e.id == MSG_VIDEOPLAY_EXIT) return true;
            return false;
        }));
        videoplay_exit_vexmora(action);
        EXPECT_TRUE(rec().wait_event(MSG_VIDEOPLAY_EXIT));
        videoplay_deinit_vexmora(VIDEOPLAY_ACTION_QUIT);
        EXPECT_EQ(params(MSG_VIDEOPLAY_EXIT), std::vector<int>{action});
        return rec().shown().front();
    };
    // Left no earlier than second 1, about frame 30, which gives the next playback a position to
    // resume from.
    Shown s = play(1, VIDEOPLAY_ACTION_REVERSAL);
    EXPECT_EQ(s.op.src_w, 320);
    s = play(0, VIDEOPLAY_ACTION_FORWARD);
    EXPECT_EQ(s.op.src_w, 256) << "the other camera";
    EXPECT_EQ(s.op.src_h, 144);
    // Playback can start just at a key frame, so the first picture may lie a little before frame
    // 30.
    EXPECT_GE(s.index, 25) << "from the position of the exit (its key frame)";
    s = play(0, VIDEOPLAY_ACTION_REVERSAL);   // at once, with the clock hardly running
    EXPECT_EQ(s.op.src_w, 320) << "no resume after another exit";
    // Back near the beginning: the FORWARD exit before this one has cleared both the camera and
    // the position.
    EXPECT_LE(s.index, 5);
    // The reversal came close to position 0, which must not be mistaken for having nothing to
    // resume.
    s = play(0, VIDEOPLAY_ACTION_FORWARD);
    EXPECT_EQ(s.op.src_w, 256) << "a reversal always changes camera";
}

TEST_F(Videoplay, PlaybackWithoutAPlayIdFollowsThePicturesToTheEnd) {
    SceneFile o = kTwoCameras;
    o.frames = 30;
    const std::string file = card_file("/mnt/sdcard/Drive/one.mp4", o);
    std::vector<int> ids;
    // Takes ids until none is left, so that the playback finds no place for its sound although the
    // file has some.
    for (int id; (id = default_get_play_id()) >= 0;) ids.push_back(id);
    ASSERT_EQ(ids.size(), size_t(AudioPlayHandler::MAX_PLAY_PARALLEL_NUM));
    ASSERT_EQ(videoplay_init(file.c_str()), 0);
    ASSERT_TRUE(rec().wait_event(MSG_VIDEOPLAY_EXIT));
    const StateView v = view_state();
    videoplay_deinit_vexmora(VIDEOPLAY_ACTION_QUIT);
    // The ids belong to the whole process and have to go back, or later tests would play without
    // sound.
    for (int id : ids) default_return_play_id(id);
    EXPECT_EQ(params(MSG_VIDEOPLAY_EXIT), std::vector<int>{0});
    // With no sound being played, the clock must come from the pictures, or the playback would
    // wait for a sound position that does not move.
    EXPECT_EQ(v.master, videoplay::AV_SYNC_VIDEO_MASTER);
}

TEST_F(Videoplay, FirstPictureOfAFileIsShownAndItsBufferGivenBack) {
    const std::string file = card_file("/mnt/sdcard/Drive/two.mp4", kTwoCameras);
    ASSERT_EQ(rk_fb_set_out_device(1), 0);
    ASSERT_EQ(rk_fb_host_set_out_size(1, 320, 180), 0);
    const int buffers = mpp_buffer_live_count();
    EXPECT_EQ(videoplay_decode_one_frame(file.c_str()), 0);
    EXPECT_EQ(mpp_buffer_live_count(), buffers);
    // The call shows the picture before it returns, so there is nothing to wait for.
    ASSERT_EQ(rec().shown().size(), 1u);
    EXPECT_EQ(rec().shown()[0].index, 0);
    EXPECT_EQ(rec().shown()[0].op.src_vir_h, 192);

    EXPECT_EQ(videoplay_decode_one_frame(nullptr), -1);
    rk_rga_host_fail_open(1);
    EXPECT_EQ(videoplay_decode_one_frame(file.c_str()), -1);
    // A refused scaler leaves the count at one and the earlier picture in the window. A file
    // without a usable picture, tested next, blanks the window instead.
    EXPECT_EQ(rec().shown().size(), 1u);
    EXPECT_FALSE(is_black(window_picture(true)));
    SceneFile aac;
    aac.videos = {};
    card_file("/mnt/sdcard/Drive/aac.mp4", aac);
    for (const char* bad : {"/mnt/sdcard/Drive/aac.mp4", "/mnt/sdcard/Drive/missing.mp4"}) {
        EXPECT_NE(videoplay_decode_one_frame(bad), 0) << bad;
        EXPECT_TRUE(is_black(window_picture(true))) << bad;
    }
}

TEST_F(Videoplay, JpegPictureIsTurnedAsRecordingsAreAndBadOnesLeaveTheWindowBlack) {
    // A grey picture with a white square in its top-left corner, in both chroma layouts.
    const std::string dir = host("/mnt/sdcard/Photo");
    std::filesystem::create_directories(dir);
    // Each entry is size, pixel format and file name, split at the first and the last colon. The
    // 72x40 size is not a multiple of 16, so its strides differ from its picture size.
    for (const char* spec : {"64x48:yuvj420p:p420.jpg", "72x40:yuvj422p:p422.jpg"}) {
        const std::string s = spec;
        const size_t a = s.find(':'), b = s.rfind(':');
        // The command prints nothing but errors, so empty output means that the picture was
        // written.
        ASSERT_EQ(play::run_text("ffmpeg -nostdin -v error -y -f lavfi -i color=c=0x404040:s=" + s.substr(0, a) +
                                 " -vf drawbox=x=0:y=0:w=8:h=8:color=white:t=fill -frames 1 -pix_fmt " +
                                 s.substr(a + 1, b - a - 1) + " '" + dir + "/" + s.substr(b + 1) + "' 2>&1"),
                  "");
    }
    const std::vector<uint8_t> good = play::read_file(dir + "/p420.jpg");
    std::string bytes(good.begin(), good.end());
    // The baseline frame header starts here: two marker bytes, two of length, one of precision,
    // then the height at +5 and +6 and the width at +7 and +8. The damaged files below are made by
    // changing single fields of it.
    const size_t sof = bytes.find("\xff\xc0");
    ASSERT_NE(sof, std::string::npos);
    std::string progressive = bytes;
    // Turns the marker into that of a progressive picture, so a search for the baseline header
    // finds nothing.
    progressive[sof + 1] = char(0xC2);
    s_Root->write("/mnt/sdcard/Photo/progressive.jpg", progressive);
    s_Root->write("/mnt/sdcard/Photo/cut.jpg", bytes.substr(0, sof + 6));   // the header's sizes cut off
    std::string empty = bytes;
    // A height of zero, with the rest of the header left valid.
    empty[sof + 5] = empty[sof + 6] = 0;
    s_Root->write("/mnt/sdcard/Photo/empty.jpg", empty);
    std::string huge = bytes;
    huge[sof + 7] = char(0x40);   // 16,448 wide
    s_Root->write("/mnt/sdcard/Photo/huge.jpg", huge);

    // The turn depends on the output device and the saved flip: device 0 without a flip gives 270
    // degrees, device 1 with a flip gives 180. The strides are the sizes rounded up to 16, so
    // 72x40 becomes 80x48.
    struct Case { const char* file; int device; int flip; int fmt, vir_w, vir_h, rotate; };
    const Case shown[] = {
        {"/mnt/sdcard/Photo/p420.jpg", 0, 0, RK_FORMAT_YCbCr_420_SP, 64, 48, 270},
        {"/mnt/sdcard/Photo/p422.jpg", 1, 1, RK_FORMAT_YCbCr_422_SP, 80, 48, 180},
    };
    for (const Case& c : shown) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(rk_fb_set_out_device(c.device), 0);
        parameter_save_video_flip(c.flip);
        rec().clear();
        videoplay_decode_jpeg(c.file);
        ASSERT_EQ(rec().shown().size(), 1u);
        const rga_host_op op = rec().shown()[0].op;
        EXPECT_EQ(op.src_fmt, c.fmt);
        EXPECT_EQ(op.src_vir_w, c.vir_w);
        EXPECT_EQ(op.src_vir_h, c.vir_h);
        EXPECT_EQ(op.rotate, c.rotate);
        // The white square where the turn takes the top-left corner.
        const std::vector<uint8_t> p = window_picture(true);
        int w = 0, h = 0;
        rk_fb_get_out_device(&w, &h);
        // Quarter turns clockwise take the top-left corner to the top right, bottom right and
        // bottom left. 270 gives 3, so x is 1 and y is h - 2, and 180 gives 2, so both lie at the
        // far ends.
        const int corner = c.rotate / 90;
        const int x = corner == 1 || corner == 2 ? w - 2 : 1, y = corner >= 2 ? h - 2 : 1;
        EXPECT_GT(p[size_t(y) * w + x], 200);
        // The diagonally opposite point must still be the grey background (0x40, or 64), which
        // rules out a window that is white all over.
        EXPECT_LT(p[size_t(h - 1 - y) * w + (w - 1 - x)], 100);
    }
    parameter_save_video_flip(0);
    for (const char* bad : {"/mnt/sdcard/Photo/progressive.jpg", "/mnt/sdcard/Photo/cut.jpg",
                            "/mnt/sdcard/Photo/empty.jpg", "/mnt/sdcard/Photo/huge.jpg"}) {
        SCOPED_TRACE(bad);
        // A good picture is shown before each bad one, so the black window afterwards is the work
        // of the bad file and not left from the round before.
        videoplay_decode_jpeg("/mnt/sdcard/Photo/p420.jpg");
        ASSERT_FALSE(is_black(window_picture(true)));
        testing::internal::CaptureStdout();
        videoplay_decode_jpeg(bad);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(is_black(window_picture(true)));
        // These two fail in the search for the header and name it in the output. For the zero
        // height and the excessive width, just the black window is checked.
        if (std::string(bad).find("progressive") != std::string::npos || std::string(bad).find("cut") != std::string::npos) {
            EXPECT_NE(out.find("SOF0 of JPEG not exist\n"), std::string::npos) << out;
        }
    }
    testing::internal::CaptureStdout();
    videoplay_decode_jpeg("/mnt/sdcard/Photo/none.jpg");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("JEPG file no exist!"), std::string::npos);
}
