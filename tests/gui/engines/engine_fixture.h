#pragma once
// What the engine tests share: a fresh sandbox root with the engines registered and the
// kit's configuration of the test's own, a frame buffer back in its start state, and a bound
// wait on the shadow engine's update thread.

#include "gui/engines/gui_engines.h"
#include "gui/engines/shadow.h"

#include "fb/rkfb.h"
#include "minigui/gal.h"
#include "minigui/host.h"
#include "minigui/minigui.h"
#include "minigui/window.h"
#include "platform/minigui/kit_fixture.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace engine_test {

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"MG_GAL_ENGINE", "MG_DEFAULTMODE", "MG_IAL_ENGINE", "MG_CFG_PATH", "FRAMEBUFFER",
                              "TSLIB_TSDEVICE"})
            unsetenv(v);
        rk_fb_host_reset();
        ASSERT_EQ(0, gui_engines_register());
    }
    void TearDown() override {
        TerminateGUI(0);
        rk_fb_host_reset();
        ReloadMgEtc();
    }
    void Config(const std::string& text) {
        m_Root.write("/vexmora/etc/MiniGUI.cfg", text);
        ReloadMgEtc();
    }
    TestRoot m_Root;
};

// Waits until done() holds, letting the shadow engine's update thread pass between looks.
inline bool UntilRefreshed(const std::function<bool()>& done, int timeout_ms = 5000) {
    for (int waited = 0; waited < timeout_ms; waited += 100) {
        if (done()) return true;
        shadow_wait_handled(shadow_handled_changes() + 1, 100);
    }
    return done();
}

using kit_test::Drain;
using kit_test::PumpUntil;

// A shown main window filled with one colour, drawn.
inline HWND Block(int x, int y, int w, int h, gal_pixel colour, WNDPROC proc = nullptr) {
    HWND hwnd = kit_test::MakeMain(x, y, w, h, proc, colour);
    Drain();
    return hwnd;
}

}  // namespace engine_test
