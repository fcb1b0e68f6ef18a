// The composer under threads: starts and stops racing each other, and two cameras showing
// and hiding their pictures while a third thread installs layouts and switches the output.
// Also built under ThreadSanitizer (display_thread_tsan).

#include "camera/camera_pipeline_hooks.h"
#include "camera/display.h"
#include "camera/ion/video_ion_alloc.h"
#include "fb/rkfb.h"
#include "framework/board/board_services.h"
#include "framework/parameter/parameter.h"
#include "rga/rga.h"

#include "support/test_root.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

// Each entry of /proc/self/task is one thread of this process. Skipping names that begin with a
// dot leaves out "." and "..". If the directory cannot be opened the result is 0.
int thread_count() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// Finds the composer by its thread name, not by a handle. The kernel keeps at most 15 characters
// of a name, so the 14 of "display_thread" fit whole, and comparing just those leaves out the
// newline that comm ends with. A thread that ends between readdir and fopen gives no file and is
// passed over.
bool composer_running() {
    bool found = false;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::string path = std::string("/proc/self/task/") + e->d_name + "/comm";
            if (FILE* f = fopen(path.c_str(), "r")) {
                char name[32] = "";
                if (fgets(name, sizeof name, f) && strncmp(name, "display_thread", 14) == 0) found = true;
                fclose(f);
            }
        }
        closedir(d);
    }
    return found;
}

// Polls cond for up to 10 s: a joined thread may linger in /proc for a moment.
template <class F> bool soon(F cond) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

// A small camera picture in ION memory.
struct Picture {
    explicit Picture(uint8_t luma) {
        EXPECT_EQ(video_ion_alloc(&ion, 64, 36), 0);
        memset(ion.buffer, luma, 64 * 36);
        // In this format the interleaved chroma follows the luma: 64 x 36 = 2304 luma bytes, then
        // 1152 chroma bytes. The value 128 is neutral, so the picture is a plain grey.
        memset(static_cast<uint8_t*>(ion.buffer) + 64 * 36, 128, 64 * 36 / 2);
    }
    ~Picture() { video_ion_free(&ion); }
    void show(int pos) const { display_the_window(pos, ion.fd, 64, 36, RK_FORMAT_YCbCr_420_SP, 64, 36); }
    video_ion ion = VIDEO_ION_INIT;
};

class ComposerThreads : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_Root = new TestRoot;
        std::thread([] {}).join();   // a sanitizer's own helper thread starts with the first thread
    }
    static void TearDownTestSuite() {
        delete s_Root;
        s_Root = nullptr;
    }
    void SetUp() override {
        rk_fb_host_reset();
        parameter_save_video_flip(0);
        camera_pipeline_hooks_install();
        set_display_cvr_window();
        // Frees the six positions first, so that the two claims below get 0 and 1 whatever ran
        // before.
        for (int i = 0; i < 6; ++i) display_reset_position(i);
        ASSERT_EQ(display_set_position(), 0);
        ASSERT_EQ(display_set_position(), 1);
        vexmora_display_set_ready(1);
        // The baselines are taken with no picture shown yet; TearDown expects both counts to come
        // back to them.
        threads = thread_count();
        handles = rk_rga_host_open_handles();
    }
    // Takes the pictures away first, then waits for the composer to be gone. The thread and handle
    // counts can be compared only after that, and the window layout and the framebuffer host are
    // reset last, when no composer uses them.
    void TearDown() override {
        vexmora_display_set_ready(0);
        rk_fb_set_out_device(0);
        display_the_window(-1, -1, 0, 0, 10, 0, 0);
        for (int i = 0; i < 6; ++i) shield_the_window(i, 0);
        EXPECT_TRUE(soon([] { return !composer_running(); }));
        EXPECT_TRUE(soon([&] { return thread_count() == threads; })) << "thread count back";
        EXPECT_EQ(rk_rga_host_open_handles(), handles);
        display_set_window(nullptr, 0, nullptr);
        rk_fb_host_reset();
    }
    // Runs fn on its own thread; false when it did not end within the bound (a hang).
    static bool ends(std::future<void>& f) {
        return f.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    }
    static TestRoot* s_Root;
    int threads = 0;
    int handles = 0;
};
TestRoot* ComposerThreads::s_Root = nullptr;

TEST_F(ComposerThreads, AStopRightAfterAStartEndsThatComposer) {
    Picture pic(200);
    for (int i = 0; i < 300; ++i) {
        // Nothing waits between show and shield, so the stop can reach a composer that has hardly
        // begun.
        pic.show(0);
        shield_the_window(0, 0);
        ASSERT_TRUE(soon([] { return !composer_running(); })) << "cycle " << i;
    }
    EXPECT_EQ(rk_rga_host_open_handles(), handles);
}

TEST_F(ComposerThreads, StartsAndStopsRacingNeverLeaveAComposerOrAScalerBehind) {
    Picture pic(200);
    std::atomic<bool> stop{false};
    // Text still buffered from before would otherwise land in the capture and be searched with the
    // composer's output.
    fflush(stdout);
    testing::internal::CaptureStdout();
    auto starter = std::async(std::launch::async, [&] {
        for (int i = 0; i < 1500; ++i) pic.show(0);
        stop = true;
    });
    auto stopper = std::async(std::launch::async, [&] {
        // The second argument alternates between 0 and 1, so both forms of the call race the
        // starts.
        for (int i = 0; !stop; ++i) shield_the_window(0, i % 2);
    });
    // Two separate calls, so the second thread is waited for even when the first ran over its
    // time.
    bool a = ends(starter), b = ends(stopper);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(a && b) << "hang";
    EXPECT_EQ(out.find("failed!"), std::string::npos) << "no picture composed with a closed scaler";
    // The composer that the last start left running composes and stops as usual.
    pic.show(0);
    unsigned from = display_composed_layers();
    EXPECT_TRUE(soon([&] { return display_composed_layers() >= from + 2; }));
}

TEST_F(ComposerThreads, TwoCamerasAndALayoutInstallerRunWithoutHangOrRace) {
    Picture front(200), rear(60);
    std::atomic<bool> done{false};
    std::atomic<unsigned> shows{0};
    // pos is a copy for each thread, so display_switch_pos can write it without touching the other
    // camera's.
    auto camera = [&](const Picture& pic, int pos) {
        for (int i = 0; !done; ++i) {
            pic.show(pos);
            ++shows;
            // The steps 7, 11 and 13 share no factor, so the actions keep meeting in new
            // combinations. As 7 is odd, the argument alternates: i = 3 passes 1, i = 10 passes 0,
            // i = 17 passes 1.
            if (i % 7 == 3) shield_the_window(pos, i % 2);
            if (i % 11 == 5) vexmora_display_set_position(pos, 0);
            if (vexmora_display_get_position(pos) == 0) vexmora_display_set_position(pos, 1);
            if (i % 13 == 0) display_switch_pos(&pos, &pos);
        }
    };
    auto a = std::async(std::launch::async, camera, std::cref(front), 0);
    auto b = std::async(std::launch::async, camera, std::cref(rear), 1);
    auto installer = std::async(std::launch::async, [&] {
        for (int i = 0; i < 200; ++i) {
            // Each layout gets a few pictures before the next one comes.
            unsigned from = shows;
            // Both cameras count into shows, so the six may come from either. The result is
            // ignored: after 10 s the next layout is installed anyway.
            soon([&] { return shows >= from + 6; });
            // The 200 passes run each case 50 times; the last, i = 199, gives 3 and leaves the
            // output device at 0.
            switch (i % 4) {
            case 0: set_display_cvr_window(); break;
            case 1: reset_display_window(); break;
            case 2: rk_fb_set_out_device(1); break;
            default: rk_fb_set_out_device(0); break;
            }
            std::this_thread::yield();
        }
        done = true;
    });
    bool ok = ends(installer);
    // Set again here for an installer that ran over its time, so that the cameras still get the
    // signal to end.
    done = true;
    ok = ends(a) && ends(b) && ok;
    ASSERT_TRUE(ok) << "hang";
}

}  // namespace
