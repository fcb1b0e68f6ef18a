// The "tslib" input engine with real tslib over touch-panel's pty: taps through the
// calibration and the shadow engine's touch hook, the device choice, the shared handle.

#include "engine_fixture.h"

#include "gui/engines/ial_tslib.h"
#include "touch_panel.h"

#include <poll.h>
#include <tslib.h>
#include <vector>

using namespace engine_test;

namespace {

// Runs the kit on a pty panel and compares the points a window receives with the points that were
// tapped. A sample passes through tslib's calibration and the shadow engine's rotation, then
// reaches TouchProc, which stores it in g_Touches; Touches pumps messages until enough have come
// in. The fixture has to write the calibration and attach the panel before a test calls InitGUI.
// The last test claims the panel and reads samples from the shared handle itself, past the kit.
struct Touch {
    int message;
    int x, y;
};
std::vector<Touch> g_Touches;

int TouchProc(HWND hwnd, int message, WPARAM w, LPARAM l) {
    // Moves are left out, so one tap adds exactly two entries, a press and a release, and tests
    // can index them as 0 and 1.
    if (message == MSG_LBUTTONDOWN || message == MSG_LBUTTONUP)
        g_Touches.push_back({message, LOSWORD(l), HISWORD(l)});
    return DefaultMainWinProc(hwnd, message, w, l);
}

// An empty mdev leaves the key present without a value, which the device test uses as the case of
// no device named.
std::string PanelConfig(const char* mdev) {
    return std::string("[system]\ngal_engine=shadow\ndefaultmode=480x320-16bpp\nial_engine=tslib\nmdev=") + mdev +
           "\n[shadow]\nreal_engine=rkfb\nrotate_screen=ccw\ndefaultmode=480x320-16bpp\n"
           "[rkfb]\ndefaultmode=320x480-16bpp\n";
}

// Builds the single line of the calibration file: seven coefficients, then the panel's size before
// rotation, 320 by 480, matching the [rkfb] mode in PanelConfig.
std::string Line(const int* ts) {
    std::string s;
    for (int i = 0; i < 7; ++i) s += std::to_string(ts[i]) + " ";
    return s + "320 480\n";
}

class TSLibEngine : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(0, TSLibSetEnvironment());
        m_Root.write("/tmp/pointercal", Line(kTouchPanelCalibration));
        ASSERT_TRUE(m_Panel.Attach(m_Root.dir()));
        g_Touches.clear();
    }
    void TearDown() override {
        // The kit ends first, so the engine closes its device while the pty is still there.
        EngineTest::TearDown();
        m_Panel.Detach();
    }
    bool Touches(size_t n) {
        return PumpUntil([n] { return g_Touches.size() >= n; });
    }
    CTouchPanel m_Panel;
};

TEST_F(TSLibEngine, TapReachesAWindowAtTheTurnedPoint) {
    Config(PanelConfig("/dev/input/ts0"));
    EXPECT_EQ(nullptr, GetTsDev()) << "before the start";
    ASSERT_EQ(0, InitGUI(0, nullptr));
    EXPECT_NE(nullptr, GetTsDev());
    HWND win = Block(0, 0, 480, 320, 0, TouchProc);
    ASSERT_TRUE(m_Panel.Tap(100, 50));
    ASSERT_TRUE(Touches(2));
    EXPECT_EQ(MSG_LBUTTONDOWN, g_Touches[0].message);
    EXPECT_EQ(100, g_Touches[0].x);
    EXPECT_EQ(50, g_Touches[0].y);
    EXPECT_EQ(MSG_LBUTTONUP, g_Touches[1].message);
    EXPECT_EQ(100, g_Touches[1].x);

    // A sample of pressure 0 keeps the last pressed position and clears the button.
    g_Touches.clear();
    int rx, ry, far_x, far_y;
    CTouchPanel::ScreenToRaw(300, 200, &rx, &ry);
    CTouchPanel::ScreenToRaw(20, 10, &far_x, &far_y);
    ASSERT_TRUE(m_Panel.Raw(rx, ry, 200));
    // The release carries the raw place of (20, 10), far from the press, so an engine that used
    // its coordinates would report the button up there and not at (300, 200).
    ASSERT_TRUE(m_Panel.Raw(far_x, far_y, 0));
    ASSERT_TRUE(Touches(2));
    EXPECT_EQ(MSG_LBUTTONUP, g_Touches[1].message);
    EXPECT_EQ(300, g_Touches[1].x);
    EXPECT_EQ(200, g_Touches[1].y);
    DestroyMainWindow(win);
    TerminateGUI(0);
    EXPECT_EQ(nullptr, GetTsDev()) << "after the end";
}

TEST_F(TSLibEngine, DeviceIsTheVariablesElseMdev) {
    CTouchPanel second;
    ASSERT_TRUE(second.Attach(m_Root.dir()));   // now at ts0; the first panel moves to ts1
    ASSERT_EQ(0, symlink(m_Panel.SlavePath().c_str(), m_Root.path("/dev/input/ts1").c_str()));
    Config(PanelConfig("/dev/input/ts0"));
    setenv("TSLIB_TSDEVICE", "/dev/input/ts1", 1);
    ASSERT_EQ(0, InitGUI(0, nullptr));
    // The variable is needed only while InitGUI picks the device; the taps below show the choice
    // holds after it is gone.
    unsetenv("TSLIB_TSDEVICE");
    HWND win = Block(0, 0, 480, 320, 0, TouchProc);
    // This tap goes first on purpose: were the second panel read, its x of 10 would be expected at
    // the front of g_Touches.
    ASSERT_TRUE(second.Tap(10, 10));
    ASSERT_TRUE(m_Panel.Tap(200, 100));
    ASSERT_TRUE(Touches(2));
    EXPECT_EQ(200, g_Touches[0].x) << "only the variable's panel is read";
    DestroyMainWindow(win);
    second.Detach();
}

TEST_F(TSLibEngine, WithoutADeviceTheKitDoesNotStart) {
    struct Case { const char* what; const char* mdev; const char* env; };
    // The third row has a working mdev, so its failure shows that the variable wins without
    // falling back. In the fourth, two of the three steps up from /dev/input reach the root and
    // the third would go above it.
    const Case cases[] = {
        {"neither the variable nor mdev", "", nullptr},
        {"a device that does not open", "/dev/input/none", nullptr},
        {"a variable naming a device that does not open", "/dev/input/ts0", "/dev/input/none"},
        {"a name that would leave the root", "/dev/input/../../../etc/passwd", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Config(PanelConfig(c.mdev));
        if (c.env) setenv("TSLIB_TSDEVICE", c.env, 1);
        testing::internal::CaptureStderr();
        EXPECT_NE(0, InitGUI(0, nullptr));
        EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("IAL: Init IAL engine failure.\n"));
        unsetenv("TSLIB_TSDEVICE");
        EXPECT_EQ(nullptr, GetTsDev());
    }
}

TEST_F(TSLibEngine, ClaimedPanelGoesWholeToTheClaimantAndReloadsNeverWait) {
    Config(PanelConfig("/dev/input/ts0"));
    ASSERT_EQ(0, InitGUI(0, nullptr));
    HWND win = Block(0, 0, 480, 320, 0, TouchProc);
    struct tsdev* dev = GetTsDev();
    ASSERT_EQ(0, TSLibReload(dev)) << "an idle panel: the reload's first read returns at once";
    // The claim comes before the tap, otherwise the kit's input thread could take some of the
    // samples.
    TSLibClaim(true);
    ASSERT_TRUE(m_Panel.Tap(240, 160));
    int got = 0, pressed = 0;
    for (int tries = 0; tries < 50 && got < 6; ++tries) {
        struct pollfd p = {ts_fd(dev), POLLIN, 0};
        poll(&p, 1, 100);
        struct ts_sample s;
        // Reads until no sample is left, then polls again, for about five seconds at most. A tap
        // makes six samples, five with pressure and a last one without.
        while (TSLibReadRaw(dev, &s) == 1) {
            ++got;
            if (s.pressure) ++pressed;
        }
    }
    EXPECT_EQ(6, got) << "every sample of the touch";
    EXPECT_EQ(5, pressed);
    TSLibClaim(false);
    ASSERT_TRUE(m_Panel.Tap(30, 40));
    ASSERT_TRUE(Touches(2));
    EXPECT_EQ(30, g_Touches[0].x) << "the claimed touch never reached the kit";
    EXPECT_EQ(40, g_Touches[0].y);
    DestroyMainWindow(win);
    TerminateGUI(0);
    struct ts_sample s;
    // dev still holds the old pointer after the engine has closed the panel, and both calls must
    // turn it down with -1.
    EXPECT_EQ(-1, TSLibReadRaw(dev, &s)) << "a handle the engine has closed";
    EXPECT_EQ(-1, TSLibReload(dev));
}

}  // namespace
