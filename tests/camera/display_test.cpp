// The live-preview composer: what starts it, where the pictures land on the panel and on an
// external output, removing pictures, the positions and the callbacks.

#include "display_fixture.h"

using namespace display_fixture;

namespace {

// Hands camera pictures to the live-preview composer and checks the video layer it shows, along
// with its thread, its scaler handles and the number of blanks. A picture counts only when a
// layout is installed, its position is taken and the display is ready, so tests arrange these
// before they call show. Composing runs on a thread of its own, which is why they wait for
// composed or composerGone before looking at the result. Removing the last picture or replacing
// the layout ends that thread.
TEST_F(Composer, FramesBeforeReadinessOrForPositionsNotShownStartNothing) {
    ASSERT_EQ(display_set_position(), 0);
    Frame front(1920, 1080, 1);
    show(0, front);
    vexmora_display_set_ready(1);
    show(7, front);    // outside the layout
    show(-1, front);
    show(1, front);    // not taken
    EXPECT_FALSE(has_thread("display_thread"));
    EXPECT_EQ(rk_rga_host_open_handles(), rgaHandles);
    EXPECT_EQ(display_composed_layers(), 0u);

    show(0, front);
    EXPECT_TRUE(wait_until([] { return has_thread("display_thread"); }));
    // The composer holds one scaler handle for as long as it runs and gives it back when it stops.
    EXPECT_EQ(rk_rga_host_open_handles(), rgaHandles + 1);
    EXPECT_TRUE(composed(1));
    const unsigned blanks = display_blanks();
    shield_the_window(0, 0);
    EXPECT_TRUE(composerGone()) << "the last picture removed stops the composer";
    EXPECT_EQ(rk_rga_host_open_handles(), rgaHandles);
    EXPECT_EQ(display_blanks(), blanks) << "removed without blanking";
}

TEST_F(Composer, PanelShowsTheFrontOverTheScreenAndTheRearInItsWindowTurned) {
    struct Case {
        int flip;
        int angle;
        int rx, ry;            // the rear window on the 320 x 480 video layer
        int marker_x, marker_y;   // where its corner marker lands
        int front_marker_x, front_marker_y;
    };
    // The rear window is 120 x 180. The flip moves it to the opposite corner of the layer: 320 -
    // 30 - 120 = 170 and 480 - 0 - 180 = 300. Turning clockwise by 270 brings the picture's top
    // left marker to the bottom left, (33, 177); turning by 90 brings it to the top right, (287,
    // 303).
    const Case cases[] = {
        {0, 270, 30, 0, 30 + 3, 180 - 3, 3, 480 - 3},          // turned clockwise by 270
        {1, 90, 170, 300, 170 + 120 - 3, 300 + 3, 320 - 3, 3},  // by 90 with the flip
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flip);
        parameter_save_video_flip(c.flip);
        // Has to follow the saved flip, as the angle is worked out when the layout is installed.
        set_display_cvr_window();
        EXPECT_EQ(display_get_rotate_angle(), c.angle);
        ASSERT_EQ(display_set_position(), 0);
        ASSERT_EQ(display_set_position(), 1);
        vexmora_display_set_ready(1);
        Frame front(1920, 1080, 5, true, 0), rear(1280, 720, 5, false, 1);
        show(0, front);
        show(1, rear);
        ASSERT_TRUE(composed(2)) << "both video windows hold the composed picture";
        Layer layer;
        ASSERT_TRUE(layer.read());
        ASSERT_EQ(layer.copy.width, 320);
        ASSERT_EQ(layer.copy.height, 480);
        EXPECT_TRUE(layer.tinted(c.rx + 60, c.ry + 90, 1)) << "rear inside its window";
        // Takes a point in the same column but outside the window: below it when it starts at the
        // top, above it otherwise.
        EXPECT_TRUE(layer.tinted(c.rx + 60, c.ry == 0 ? 300 : 100, 0)) << "front elsewhere";
        EXPECT_TRUE(layer.tinted(c.rx - 4, c.ry + 90, 0)) << "left of the window";
        EXPECT_TRUE(layer.tinted(c.rx + 124, c.ry + 90, 0)) << "right of the window";
        EXPECT_GT(layer.luma(c.marker_x, c.marker_y), 210) << "rear marker";
        EXPECT_GT(layer.luma(c.front_marker_x, c.front_marker_y), 210) << "front marker";
        // Removes the pictures and frees both positions, so the second case can claim 0 and 1
        // again.
        for (int i = 0; i < 5; ++i) shield_the_window(i, 0);
        display_reset_position(0);
        display_reset_position(1);
    }
}

TEST_F(Composer, ExternalOutputGetsItsOwnLayoutAndThePanelLayoutReturns) {
    ASSERT_EQ(display_set_position(), 0);
    ASSERT_EQ(display_set_position(), 1);
    vexmora_display_set_ready(1);
    Frame front(1920, 1080, 2, true, 0), rear(1280, 720, 2, false, 1);
    show(0, front);
    show(1, rear);
    ASSERT_TRUE(composed(1));

    unsigned blanks = display_blanks();
    ASSERT_EQ(rk_fb_set_out_device(1), 0);
    // A new output device takes effect with the next picture, not when it is set. This one only
    // triggers the change: the new layout starts with no position taken.
    show(0, front);   // the output check switches layouts
    EXPECT_EQ(display_blanks(), blanks + 4) << "two pictures removed, each blanked twice";
    EXPECT_TRUE(composerGone());
    EXPECT_EQ(display_get_rotate_angle(), 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(vexmora_display_get_position(i), 0) << "flags start clear";
    EXPECT_EQ(vexmora_display_get_position(5), 0);
    EXPECT_EQ(vexmora_display_set_position(5, 1), -1) << "five positions";

    for (int i = 0; i < 5; ++i) ASSERT_EQ(vexmora_display_set_position(i, 1), 0);
    show(0, front);
    for (int i = 1; i < 5; ++i) show(i, rear);
    ASSERT_TRUE(composed(2));
    Layer layer;
    ASSERT_TRUE(layer.read());
    ASSERT_EQ(layer.copy.width, 1920);
    ASSERT_EQ(layer.copy.height, 1080);
    // The four windows are 384 wide and fill the row from 384 to 1920. They start at y 872 and are
    // 208 high, so x + 192 and 872 + 104 is the middle of each.
    const int xs[] = {1536, 1152, 768, 384};
    for (int x : xs) {
        SCOPED_TRACE(x);
        EXPECT_TRUE(layer.tinted(x + 192, 872 + 104, 1));
        EXPECT_TRUE(layer.tinted(x + 1, 976, 1)) << "the window starts at x";
        EXPECT_TRUE(layer.tinted(x + 192, 873, 1)) << "and at y 872";
        EXPECT_FALSE(layer.tinted(x + 192, 869, 1));
        EXPECT_GT(layer.luma(x + 3, 872 + 3), 210) << "not turned";
        // The window at 384 has no neighbour on its left; that side is checked after the loop.
        if (x > 384) {
            EXPECT_LT(layer.luma(x - 3, 872 + 3), 210) << "the window on the left ends at x";
        }
    }
    EXPECT_FALSE(layer.tinted(382, 976, 1)) << "nothing left of the row";
    EXPECT_TRUE(layer.tinted(960, 400, 0));
    EXPECT_GT(layer.luma(3, 3), 210);

    blanks = display_blanks();
    ASSERT_EQ(rk_fb_set_out_device(0), 0);
    show(0, front);
    // Five pictures removed, each blanked twice.
    EXPECT_EQ(display_blanks(), blanks + 10);
    EXPECT_EQ(display_get_rotate_angle(), 270);
    EXPECT_EQ(vexmora_display_get_position(0), 1) << "the panel layout returns with its flags";
    EXPECT_EQ(vexmora_display_get_position(1), 1);
    EXPECT_EQ(vexmora_display_get_position(2), 0);
    show(1, rear);
    ASSERT_TRUE(composed(2));
    ASSERT_TRUE(layer.read());
    EXPECT_EQ(layer.copy.width, 320);
    // The middle of the panel's rear window, 30 + 60 and 0 + 90.
    EXPECT_TRUE(layer.tinted(90, 90, 1));
}

TEST_F(Composer, RotationFollowsTheOutputDeviceAndTheFlipSetting) {
    struct Case {
        int device, flip, angle;
    };
    // The panel, device 0, starts from 270 and every other device here from 0. The flip adds 180:
    // 270 + 180 wraps round to 90, and 0 becomes 180.
    const Case cases[] = {{0, 0, 270}, {0, 1, 90}, {1, 0, 0}, {1, 1, 180}, {2, 0, 0}, {3, 1, 180}};
    for (const Case& c : cases) {
        ASSERT_EQ(rk_fb_set_out_device(c.device), 0);
        parameter_save_video_flip(c.flip);
        set_display_cvr_window();
        EXPECT_EQ(display_get_rotate_angle(), c.angle) << "device " << c.device << " flip " << c.flip;
    }
}

TEST_F(Composer, FlipOnAnExternalOutputDoesNotTurnTheFrames) {
    parameter_save_video_flip(1);
    ASSERT_EQ(rk_fb_set_out_device(1), 0);
    set_display_cvr_window();
    EXPECT_EQ(display_get_rotate_angle(), 180);
    ASSERT_EQ(display_set_position(), 0);
    vexmora_display_set_ready(1);
    Frame front(1920, 1080, 1);
    show(0, front);   // the external layout replaces the panel's; its flags start clear
    ASSERT_EQ(vexmora_display_set_position(0, 1), 0);
    show(0, front);
    ASSERT_TRUE(composed(2));
    Layer layer;
    ASSERT_TRUE(layer.read());
    // The reported angle is 180, but on an external output the frames are drawn upright all the
    // same; a turned one would have its marker at the bottom right.
    EXPECT_GT(layer.luma(3, 3), 210) << "marker still top left";
}

TEST_F(Composer, RemovingPicturesBlanksOnlyWhenAskedAndReinstallingTakesTheNewRotation) {
    ASSERT_EQ(display_set_position(), 0);
    ASSERT_EQ(display_set_position(), 1);
    vexmora_display_set_ready(1);
    Frame front(1920, 1080, 1, true, 0), rear(1280, 720, 1, false, 1);
    show(0, front);
    show(1, rear);
    ASSERT_TRUE(composed(1));
    unsigned blanks = display_blanks();
    shield_the_window(1, 0);
    EXPECT_EQ(display_blanks(), blanks);
    EXPECT_TRUE(has_thread("display_thread")) << "one picture left";
    // Waits for two more layers, so the one read back was composed after the rear picture went.
    ASSERT_TRUE(composed(2));
    Layer layer;
    ASSERT_TRUE(layer.read());
    EXPECT_TRUE(layer.tinted(90, 90, 0)) << "the rear picture is gone";
    shield_the_window(0, 1);
    EXPECT_EQ(display_blanks(), blanks + 2);
    EXPECT_TRUE(composerGone());
    EXPECT_EQ(rk_rga_host_open_handles(), rgaHandles);
    ASSERT_TRUE(layer.read());
    // Luma 16 is black in video range, so the blanked layer is not 0.
    EXPECT_EQ(layer.luma(160, 240), 16) << "black";

    show(0, front);
    ASSERT_TRUE(composed(1));
    blanks = display_blanks();
    parameter_save_video_flip(1);
    // Installs the current layout again to pick up the new flip. The picture on show is removed
    // and blanked, and the composer stops, but the claimed position stays claimed.
    reset_display_window();
    EXPECT_EQ(display_get_rotate_angle(), 90);
    EXPECT_EQ(display_blanks(), blanks + 2);
    EXPECT_TRUE(composerGone());
    EXPECT_EQ(vexmora_display_get_position(0), 1) << "the same layout and flags";
}

TEST_F(Composer, PositionsAreClaimedFreedAndSwappedWithinTheLayout) {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(display_set_position(), i);
    EXPECT_EQ(display_set_position(), -1) << "all taken";
    display_reset_position(2);
    // Positions outside the layout are ignored; only the freed 2 is available afterwards.
    display_reset_position(-1);
    display_reset_position(5);
    display_reset_position(99);
    EXPECT_EQ(display_set_position(), 2) << "the first free one";
    int a = 0, b = 3;
    display_switch_pos(&a, &b);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 0);

    EXPECT_EQ(vexmora_display_set_position(4, 0), 0);
    EXPECT_EQ(vexmora_display_get_position(4), 0);
    EXPECT_EQ(vexmora_display_set_position(-1, 1), -1);
    EXPECT_EQ(vexmora_display_set_position(5, 1), -1);
    EXPECT_EQ(vexmora_display_get_position(-3), 0);
    // Without a layout no position exists: setting and claiming fail, and reading gives 0.
    display_set_window(nullptr, 0, nullptr);
    EXPECT_EQ(vexmora_display_set_position(0, 1), -1) << "no layout installed";
    EXPECT_EQ(vexmora_display_get_position(0), 0);
    EXPECT_EQ(display_set_position(), -1);
}

std::atomic<int> g_CallbackFd{-1};
std::atomic<int> g_CallbackW{0};
void on_composed(int fd, int w, int h) {
    g_CallbackFd = fd;
    // Packs both sizes into one number, so they are stored together: 1920 and 1080 give 19201080.
    g_CallbackW = w * 10000 + h;
}
void one_big_window(display_window* win, int max, int width, int height, int num) {
    // The array has room for six windows while the layout uses five; this callback fills only the
    // first two.
    EXPECT_EQ(max, 6);
    EXPECT_EQ(num, 5);
    win[0] = {0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    win[1] = {0, 0, 400, 300};
}

TEST_F(Composer, CallbacksSeeEachPictureAndMayBuildTheExternalLayout) {
    display_set_display_callback(on_composed);
    // Registered before the first picture on the new output, since that picture makes the composer
    // build the external layout.
    display_set_out_window_callback(one_big_window);
    ASSERT_EQ(rk_fb_set_out_device(1), 0);
    vexmora_display_set_ready(1);
    Frame front(1920, 1080, 1, true, 0), rear(1280, 720, 1, false, 1);
    show(0, front);
    // Taken only now, because the layout built by the picture above starts with its flags clear.
    ASSERT_EQ(vexmora_display_set_position(0, 1), 0);
    ASSERT_EQ(vexmora_display_set_position(1, 1), 0);
    show(0, front);
    show(1, rear);
    ASSERT_TRUE(composed(2));
    EXPECT_GE(g_CallbackFd.load(), 0);
    EXPECT_EQ(g_CallbackW.load(), 1920 * 10000 + 1080);
    Layer layer;
    ASSERT_TRUE(layer.read());
    // The middle of the 400 x 300 window; the next point lies to its right, where the front
    // picture shows.
    EXPECT_TRUE(layer.tinted(200, 150, 1)) << "window 1 where the callback put it";
    EXPECT_TRUE(layer.tinted(600, 150, 0));
}

}  // namespace
