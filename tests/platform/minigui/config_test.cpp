// The MiniGUI.cfg-shaped configuration and the start-up choices it and the environment make.

#include "kit_fixture.h"

#include <cstdlib>
#include <string>

using namespace kit_test;

namespace {

// Feeds small configuration texts and environment variables to the kit and checks which values,
// return codes and screen sizes come out. The fixture clears four variables and calls ReloadMgEtc
// on both sides of a test, so one test's settings do not reach the next. The lookups run without a
// started GUI, while the start-up tests call InitGUI themselves and pair a successful start with
// TerminateGUI. The shared text mixes good lines with malformed ones, so parsing has to step over
// the bad lines and still find the sections behind them.
const char kCfg[] =
    "# the kit's configuration\n"
    "[system]\n"
    "gal_engine = dummy\n"
    "defaultmode=320x240-16bpp\n"
    "ial_engine=dummy\n"
    "mdev=/dev/input/event0\n"
    "this line has no equals sign\n"
    "=no key\n"
    "[shadow]\n"
    "real_engine=rkfb\n"
    "rotate_screen=ccw\n"
    "[broken\n"
    "lost=1\n";

class KitConfig : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"MG_GAL_ENGINE", "MG_DEFAULTMODE", "MG_IAL_ENGINE", "MG_CFG_PATH"}) unsetenv(v);
        ReloadMgEtc();
    }
    void TearDown() override {
        for (const char* v : {"MG_GAL_ENGINE", "MG_DEFAULTMODE", "MG_IAL_ENGINE", "MG_CFG_PATH"}) unsetenv(v);
        ReloadMgEtc();
    }
    TestRoot m_Root;
};

TEST_F(KitConfig, ReadsSectionsAndKeys) {
    m_Root.write("/vexmora/etc/MiniGUI.cfg", kCfg);
    char v[32];
    EXPECT_EQ(ETC_OK, GetMgEtcValue("system", "gal_engine", v, sizeof v));
    EXPECT_STREQ("dummy", v);
    EXPECT_EQ(ETC_OK, GetMgEtcValue("shadow", "rotate_screen", v, sizeof v));
    EXPECT_STREQ("ccw", v);
    EXPECT_EQ(ETC_KEYNOTFOUND, GetMgEtcValue("shadow", "defaultmode", v, sizeof v));
    // "rkfb" occurs in the file only as a value, so asking for it as a section must fail on the
    // section, not on the key.
    EXPECT_EQ(ETC_SECTIONNOTFOUND, GetMgEtcValue("rkfb", "defaultmode", v, sizeof v));
    EXPECT_EQ(ETC_KEYNOTFOUND, GetMgEtcValue("system", "lost", v, sizeof v)) << "a broken section header starts nothing";
    char small[4];
    // The value is "320x240-16bpp", but four bytes hold three characters and the terminator, so
    // "320" comes back and the call still reports ETC_OK.
    EXPECT_EQ(ETC_OK, GetMgEtcValue("system", "defaultmode", small, sizeof small));
    EXPECT_STREQ("320", small) << "cut to the caller's buffer";
    EXPECT_EQ(ETC_INVALIDOBJ, GetMgEtcValue(nullptr, "x", v, sizeof v));
    EXPECT_EQ(ETC_FILENOTFOUND, GetValueFromEtcFile("/nowhere.cfg", "system", "x", v, sizeof v));
    EXPECT_EQ(ETC_OK, GetValueFromEtcFile("/vexmora/etc/MiniGUI.cfg", "shadow", "real_engine", v, sizeof v));
    EXPECT_STREQ("rkfb", v);
}

TEST_F(KitConfig, BuiltInDefaultsWithoutAFile) {
    // 480x320 below differs from the 320x240 in kCfg, so the result cannot come from that text.
    UseKitDefaults(m_Root);
    char v[32];
    EXPECT_EQ(ETC_OK, GetMgEtcValue("system", "gal_engine", v, sizeof v));
    EXPECT_STREQ("dummy", v);
    ASSERT_EQ(0, InitGUI(0, nullptr));
    EXPECT_EQ(480, mg_screen_width());
    EXPECT_EQ(320, mg_screen_height());
    TerminateGUI(0);
}

TEST_F(KitConfig, StartUpFollowsTheFileAndTheEnvironment) {
    struct Case {
        const char* what;
        const char* cfg;     // null: no file
        const char* galEnv;
        const char* modeEnv;
        const char* ialEnv;
        int wantRc;
        int wantW, wantH;
    };
    // A variable overrides the file's value: "200x100-16bpp" replaces 320x240 and the screen must
    // be 200 by 100. The failing rows pin down the exact return code, and their sizes are not
    // compared.
    const Case cases[] = {
        {"the file's mode", kCfg, nullptr, nullptr, nullptr, 0, 320, 240},
        {"MG_DEFAULTMODE wins", kCfg, nullptr, "200x100-16bpp", nullptr, 0, 200, 100},
        {"32 bits", kCfg, nullptr, "64x32-32bpp", nullptr, 0, 64, 32},
        {"an unknown engine", kCfg, "nosuch", nullptr, nullptr, -13, 0, 0},
        {"no engine named", "[system]\ndefaultmode=480x320-16bpp\n", nullptr, nullptr, nullptr, -18, 0, 0},
        {"a bad mode", "[system]\ngal_engine=dummy\ndefaultmode=big\n", nullptr, nullptr, nullptr, -18, 0, 0},
        {"a depth the screen cannot take", kCfg, nullptr, "480x320-24bpp", nullptr, -20, 0, 0},
        {"an unknown input engine", kCfg, nullptr, nullptr, "nosuch", -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.cfg) m_Root.write("/vexmora/etc/MiniGUI.cfg", c.cfg);
        // A null value must remove the variable. Otherwise "nosuch" from the unknown-engine row
        // would still be set in the next row, which expects -18 and not -13.
        auto set = [](const char* name, const char* value) {
            if (value) setenv(name, value, 1);
            else unsetenv(name);
        };
        set("MG_GAL_ENGINE", c.galEnv);
        set("MG_DEFAULTMODE", c.modeEnv);
        set("MG_IAL_ENGINE", c.ialEnv);
        int rc = InitGUI(0, nullptr);
        EXPECT_EQ(c.wantRc, rc);
        if (rc == 0) {
            EXPECT_EQ(c.wantW, mg_screen_width());
            EXPECT_EQ(c.wantH, mg_screen_height());
            // The window covers the wanted size exactly, so the last pixel, at the bottom right,
            // takes its colour only if the screen and the window agree on both dimensions.
            HWND win = MakeMain(0, 0, c.wantW, c.wantH, nullptr, 0xF800);
            Drain();
            EXPECT_EQ(0xF800, mg_screen_pixels().back()) << "the kit draws into this screen";
            DestroyMainWindow(win);
            TerminateGUI(0);
        }
        // Runs after successful and failed starts alike: a start that fails partway must leave no
        // screen behind either.
        EXPECT_EQ(0, mg_screen_width()) << "nothing left running";
    }
}

}  // namespace
