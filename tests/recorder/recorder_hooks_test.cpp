// The recorder's upward hooks: each gives its default until the callee installs it, a null
// member keeps the hook it would replace, and a null record puts every default back.

#include "recorder/recorder_hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// The recording hooks capture nothing, so they append their calls here; SetUp empties it before
// each test.
std::vector<std::string> g_Calls;

struct RecorderHooksTest : ::testing::Test {
    void SetUp() override { g_Calls.clear(); }
    // Installed hooks outlive a test, so the defaults go back here; otherwise the next test would
    // start with these recorders in place.
    void TearDown() override { recorder_hooks_install(nullptr); }
};

recorder_hooks recording_hooks() {
    recorder_hooks h = {};
    h.GetLanguageStr = [] { return "en"; };
    h.OnScreenUpdateTimer = [](bool active) { g_Calls.push_back(active ? "timer on" : "timer off"); };
    h.desktop_window_handle = [] { return HWND(42); };
    h.oKarnCore_Start = [] { g_Calls.push_back("link start"); };
    h.oKarnCore_Stop = [] { g_Calls.push_back("link stop"); };
    // Reads arg as a C string, so callers must pass terminated text. The result 7 differs from the
    // default's 0 and so shows which hook answered.
    h.oKarnCore_Command = [](int cmd, void* arg, int size) {
        g_Calls.push_back("link command " + std::to_string(cmd) + " " + static_cast<const char*>(arg) + " " +
                          std::to_string(size));
        return 7;
    };
    h.oKarnCore_Vexmora_Signal = [] { g_Calls.push_back("link signal"); };
    h.android_usb_init = [] { g_Calls.push_back("usb"); };
    h.wifi_management_stop = [] { g_Calls.push_back("wifi stop"); };
    h.wifi_management_start = [] { g_Calls.push_back("wifi start"); };
    return h;
}

// Calls the hooks that give no result to check. InstalledHooksReceiveEveryCall compares the log in
// this order, so a change here must be made there too.
void call_every_hook() {
    OnScreenUpdateTimer(true);
    oKarnCore_Start();
    oKarnCore_Stop();
    oKarnCore_Vexmora_Signal();
    android_usb_init();
    wifi_management_stop();
    wifi_management_start();
}
}  // namespace

TEST_F(RecorderHooksTest, DefaultsAnswerAsNoCalleeIsThere) {
    EXPECT_STREQ(GetLanguageStr(), "ko");
    EXPECT_EQ(desktop_window_handle(), HWND_INVALID);
    char ssid[] = "AP";
    EXPECT_EQ(oKarnCore_Command(0, ssid, 2), 0);
    testing::internal::CaptureStdout();
    call_every_hook();
    // The seven default calls together print exactly this line, compared with its spelling as it
    // stands.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Wifi is not runnning, cannot stop it!\n");
    EXPECT_TRUE(g_Calls.empty());
}

TEST_F(RecorderHooksTest, InstalledHooksReceiveEveryCall) {
    recorder_hooks h = recording_hooks();
    recorder_hooks_install(&h);
    EXPECT_STREQ(GetLanguageStr(), "en");
    EXPECT_EQ(desktop_window_handle(), HWND(42));
    char ssid[] = "AP";
    EXPECT_EQ(oKarnCore_Command(0, ssid, 2), 7);
    call_every_hook();
    // The command entry comes first because the test calls it before call_every_hook; its 2 is the
    // length of "AP" without the terminator.
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"link command 0 AP 2", "timer on", "link start", "link stop",
                                                 "link signal", "usb", "wifi stop", "wifi start"}));
}

TEST_F(RecorderHooksTest, NullMemberKeepsItsHookAndNullRecordRestoresDefaults) {
    recorder_hooks h = recording_hooks();
    recorder_hooks_install(&h);
    // Only the language member is set, so the second install must leave the "usb" recorder of the
    // first one working.
    recorder_hooks partial = {};
    partial.GetLanguageStr = [] { return "de"; };
    recorder_hooks_install(&partial);
    EXPECT_STREQ(GetLanguageStr(), "de");
    android_usb_init();
    EXPECT_EQ(g_Calls, std::vector<std::string>{"usb"});

    recorder_hooks_install(nullptr);
    // Drops the "usb" entry from above, so that the empty log below speaks only for the restored
    // defaults.
    g_Calls.clear();
    EXPECT_STREQ(GetLanguageStr(), "ko");
    EXPECT_EQ(desktop_window_handle(), HWND_INVALID);
    testing::internal::CaptureStdout();
    call_every_hook();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(g_Calls.empty());
}
