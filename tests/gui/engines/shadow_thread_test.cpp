// The shadow engine's update thread against the kit's drawing threads, snapshots and the
// quit; also built under ThreadSanitizer.

#include "engine_fixture.h"

#include <atomic>
#include <thread>

using namespace engine_test;

namespace {

const char kBoard[] =
    "[system]\ngal_engine=shadow\ndefaultmode=480x320-16bpp\nial_engine=dummy\n"
    "[shadow]\nreal_engine=rkfb\nrotate_screen=ccw\ndefaultmode=480x320-16bpp\n"
    "[rkfb]\ndefaultmode=320x480-16bpp\n";

class ShadowThread : public EngineTest {};

TEST_F(ShadowThread, QuitWhileTheThreadSleepsOrRefreshesReturnsAfterItEnded) {
    Config(kBoard);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(0, InitGUI(0, nullptr));
        // Even rounds quit with no change reported by the test. Odd rounds report the whole screen
        // and quit without waiting, so the quit can meet the thread at any stage.
        if (round % 2) {
            // A change in flight: the quit meets the thread refreshing or about to.
            GAL_VideoDevice* dev = GAL_CurrentVideo();
            GAL_Rect r{0, 0, 480, 320};
            dev->UpdateRects(dev, 1, &r);
        }
        TerminateGUI(0);
    }
}

TEST_F(ShadowThread, DrawingAndSnapshotsFromOtherThreadsMeetTheRefreshes) {
    Config(kBoard);
    ASSERT_EQ(0, InitGUI(0, nullptr));
    GAL_VideoDevice* dev = GAL_CurrentVideo();
    std::atomic<bool> stop{false};
    std::thread reporter([&] {
        for (int i = 0; !stop.load(); ++i) {
            // The corner stays below (400, 300), so the 20 x 10 rectangle ends by (419, 309),
            // inside the 480 x 320 screen.
            GAL_Rect r{static_cast<Sint16>(i % 400), static_cast<Sint16>(i % 300), 20, 10};
            dev->UpdateRects(dev, 1, &r);
            std::this_thread::yield();
        }
    });
    std::string dir = m_Root.path("/run");
    std::thread snapper([&] {
        for (int i = 0; i < 3; ++i) EXPECT_EQ(0, mg_snapshot_request(dir.c_str()));
    });
    // Read while the reporter is already running; the wait below asks for three more handled
    // batches, which shows that drawing and snapshots did not stall the refreshes.
    uint64_t handled = shadow_handled_changes();
    for (int i = 0; i < 5; ++i) {
        HWND win = Block(10 * i, 10 * i, 50, 40, static_cast<gal_pixel>(0x1111 * (i + 1)));
        DestroyMainWindow(win);
        Drain();
    }
    snapper.join();
    EXPECT_TRUE(shadow_wait_handled(handled + 3, 5000));
    // The reporter calls through dev, so it must be stopped and joined before TerminateGUI ends
    // the engine. It keeps running until here because the wait above needs its changes.
    stop = true;
    reporter.join();
    TerminateGUI(0);
}

}  // namespace
