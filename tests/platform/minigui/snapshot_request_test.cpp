// The screen on request: run/snapshot under the root becomes run/screen.png, the screen
// composed through the colour key, and the request goes.

#include "kit_fixture.h"

#include <chrono>
#include <thread>

using namespace kit_test;

namespace {

bool WaitGone(const TestRoot& root, const char* devpath) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (root.exists(devpath)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));   // the kit's own thread answers
    }
    return true;
}

class SnapshotRequest : public KitTest {};

TEST_F(SnapshotRequest, ARequestIsAnsweredWithTheComposedScreen) {
    constexpr uint16_t kFace = 0x07E0, kUiKey = 0x2926, kVideo = 0x001F;
    HWND left = MakeMain(0, 0, 240, 320, nullptr, kFace);
    HWND right = MakeMain(240, 0, 240, 320, nullptr, kUiKey);
    Drain();
    std::vector<uint16_t> video(480 * 320, kVideo);
    mg_screen_set_video_layer(video.data(), 480, 320);
    mg_screen_set_color_key(0x28, 0x24, 0x30, TRUE);

    m_Root.write("/run/snapshot", "");
    ASSERT_TRUE(WaitGone(m_Root, "/run/snapshot"));
    std::vector<uint16_t> png;
    int w = 0, h = 0;
    ASSERT_EQ(0, mg_png_read_rgb565(m_Root.path("/run/screen.png").c_str(), &png, &w, &h));
    ASSERT_EQ(w, 480);
    ASSERT_EQ(h, 320);
    EXPECT_EQ(png[10 * 480 + 10], kFace);
    EXPECT_EQ(png[10 * 480 + 300], kVideo);   // the key lets the video through
    EXPECT_FALSE(m_Root.exists("/run/.screen.png.part"));

    // A second request replaces the picture: the key off, the UI's own colour.
    mg_screen_set_color_key(0x28, 0x24, 0x30, FALSE);
    m_Root.write("/run/snapshot", "");
    ASSERT_TRUE(WaitGone(m_Root, "/run/snapshot"));
    ASSERT_EQ(0, mg_png_read_rgb565(m_Root.path("/run/screen.png").c_str(), &png, &w, &h));
    EXPECT_EQ(png[10 * 480 + 300], kUiKey);
    DestroyMainWindow(left);
    DestroyMainWindow(right);
}

}  // namespace
