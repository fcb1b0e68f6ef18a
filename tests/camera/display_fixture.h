#pragma once
// What the composer's tests share: the recorder's panel layout installed through the
// framework's hook, camera pictures as ION frames, and the shown video layer read back.

#include "board/clock.h"
#include "camera/camera_pipeline_hooks.h"
#include "camera/display.h"
#include "fb/rkfb.h"
#include "fb/rkfb_layer.h"
#include "framework/board/board_services.h"
#include "framework/parameter/parameter.h"
#include "rga/rga.h"

#include "unit_fixture.h"

namespace display_fixture {

using namespace unit_fixture;

// Tints of the synthetic front (0) and rear (1) cameras.
inline void tint(int camera, int* u, int* v) {
    uint8_t cu, cv;
    synthetic_tint(camera, &cu, &cv);
    *u = cu;
    *v = cv;
}

// The shown video layer.
struct Layer {
    RkfbLayerCopy copy;
    bool read() { return rkfb_copy_video(&copy); }
    int luma(int x, int y) const { return copy.bytes[static_cast<size_t>(y) * copy.width + x]; }
    void chroma(int x, int y, int* u, int* v) const {
        size_t at = static_cast<size_t>(copy.width) * copy.height + static_cast<size_t>(y / 2) * copy.width + (x & ~1);
        *u = copy.bytes[at];
        *v = copy.bytes[at + 1];
    }
    // The picture at (x, y) carries the camera's tint.
    bool tinted(int x, int y, int camera) const {
        int u, v, tu, tv;
        chroma(x, y, &u, &v);
        tint(camera, &tu, &tv);
        return u == tu && v == tv;
    }
};

class Composer : public RootedTest {
protected:
    void SetUp() override {
        rk_fb_host_reset();
        parameter_save_video_flip(0);
        camera_pipeline_hooks_install();
        set_display_cvr_window();
        for (int i = 0; i < 6; ++i) display_reset_position(i);
        vexmora_display_set_ready(0);
        rgaHandles = rk_rga_host_open_handles();
    }
    void TearDown() override {
        vexmora_display_set_ready(0);
        rk_fb_set_out_device(0);
        display_the_window(-1, -1, 0, 0, 10, 0, 0);   // the output check goes back to the panel
        for (int i = 0; i < 6; ++i) shield_the_window(i, 0);
        set_display_cvr_window();
        for (int i = 0; i < 6; ++i) display_reset_position(i);
        display_set_window(nullptr, 0, nullptr);
        display_set_display_callback(nullptr);
        display_set_out_window_callback(nullptr);
        parameter_save_video_flip(0);
        rk_fb_host_reset();
    }
    static void show(int pos, Frame& f) {
        display_the_window(pos, f.buf->getFd(), static_cast<int>(f.buf->getWidth()),
                           static_cast<int>(f.buf->getHeight()), RK_FORMAT_YCbCr_420_SP,
                           static_cast<int>(f.buf->getWidth()), static_cast<int>(f.buf->getHeight()));
    }
    // Waits until n more layers have been shown by the composer.
    static bool composed(unsigned n) {
        unsigned from = display_composed_layers();
        return wait_until([&] { return display_composed_layers() >= from + n; });
    }
    static bool composerGone() {
        return wait_until([] { return !has_thread("display_thread"); });
    }
    int rgaHandles = 0;
};

}  // namespace display_fixture
