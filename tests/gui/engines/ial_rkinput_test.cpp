// The "RKKeybroad" input engine: its key state from the channels that report keys, and keys
// reaching the registered main window while the screen is on.

#include "engine_fixture.h"
#include "input_devices.h"

#include "gui/engines/ial_rkinput.h"

#include <atomic>
#include <vector>

using namespace engine_test;

namespace {

// Feeds key records into per-device FIFOs and checks what the input engine makes of them. Three of
// the tests call the engine's INPUT table directly: Start fills it, WriteEvent queues a record,
// Pass waits and updates, and State reads the resulting table. The last test starts the whole kit
// instead, so the kit's own input thread does the passes and the keys arrive as window messages in
// g_Keys. Event devices must exist before the engine starts, which is why the fixture makes them
// first.
constexpr uint16_t EV_SYN_ = 0, EV_KEY_ = 1, EV_ABS_ = 3;

class RKInput : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        MakeEventDevice(m_Root, 0, false, "vexmora");   // the board input
        for (int n = 1; n <= 5; ++n) MakeEventDevice(m_Root, n, n != 2, n == 2 ? "touch" : "keys");
        m_Input = INPUT{};
    }
    void TearDown() override {
        // The kit test leaves m_Started false because TerminateGUI in the base class ends its
        // engine; a test that called Start has to end it here, before the base class tears down.
        if (m_Started) TermRKInput();
        EngineTest::TearDown();
    }
    void Start() {
        ASSERT_TRUE(InitRKInput(&m_Input, "", "")) << "no FIFO waits for a writer";
        m_Started = true;
    }
    // One pass of the kit's input thread over the keys: wait, then update.
    int Pass(int timeout_ms = 1000) {
        // Splits milliseconds into the two timeval fields: 200 gives 0 s and 200000 us, 1000 gives
        // 1 s and 0 us.
        struct timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        int ready = m_Input.wait_event(IAL_KEYEVENT, 0, nullptr, nullptr, nullptr, &tv);
        if (ready & IAL_KEYEVENT) return m_Input.update_keyboard();
        return ready;
    }
    char State(int code) { return m_Input.get_keyboard_state()[code]; }
    INPUT m_Input;
    bool m_Started = false;
};

TEST_F(RKInput, KeyStateFollowsTheChannelsEvents) {
    Start();
    EXPECT_EQ(nullptr, m_Input.update_mouse) << "keys only";
    struct Case {
        const char* what;
        uint16_t type, code;
        int32_t value;
        int entry;
        char want;
    };
    // The rows run against one table, so their order matters: the synchronisation row expects 116
    // still held by the earlier repeat. A nonzero value counts as pressed, so 2 and 9 both give 1,
    // and code 0x14A lands in entry 0x14A & 0xFF = 0x4A.
    const Case cases[] = {
        {"a press of 116 on channel 3", EV_KEY_, 116, 1, 116, 1},
        {"its release", EV_KEY_, 116, 0, 116, 0},
        {"pressed again", EV_KEY_, 116, 1, 116, 1},
        {"a repeat keeps it", EV_KEY_, 116, 2, 116, 1},
        {"a code above 255 on its low byte", EV_KEY_, 0x14A, 1, 0x4A, 1},
        {"an absolute axis, value 0", EV_ABS_, 0x30, 0, 0x30, 0},
        {"an absolute axis, value 9", EV_ABS_, 0x31, 9, 0x31, 1},
        {"code 255 has its own entry", EV_KEY_, 255, 1, 255, 1},
        {"a synchronisation changes nothing", EV_SYN_, 116, 0, 116, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteEvent(3, c.type, c.code, c.value));
        EXPECT_EQ(256, Pass()) << "the table's size, every update";
        EXPECT_EQ(c.want, State(c.entry));
    }
    EXPECT_EQ(1, State(0x4A));
}

TEST_F(RKInput, ChannelsWithoutKeysStayClosed) {
    Start();
    ASSERT_TRUE(WriteEvent(2, EV_KEY_, 30, 1));   // input device 2 reports no keys
    ASSERT_TRUE(WriteEvent(0, EV_KEY_, 31, 1));   // the board input
    EXPECT_EQ(0, Pass(200)) << "neither is watched";
    EXPECT_EQ(0, State(30));
    EXPECT_EQ(0, State(31));
    // A key on a watched channel shows that the empty pass above came from the closed channels and
    // not from an engine that hears nothing.
    ASSERT_TRUE(WriteEvent(5, EV_KEY_, 32, 1));
    EXPECT_EQ(256, Pass());
    EXPECT_EQ(1, State(32));
}

TEST_F(RKInput, StartsWithNoChannelAndResumesWithALineForEachThatFails) {
    // Without a uevent no input device reports keys, yet the engine must still start; a wait then
    // simply times out with 0.
    for (int n = 0; n <= 5; ++n) unlink(m_Root.path(("/sys/class/input/input" + std::to_string(n) + "/uevent").c_str()).c_str());
    Start();
    EXPECT_EQ(0, Pass(100)) << "nothing to wait on";
    TermRKInput();
    // Cleared so that TearDown does not end the engine a second time should the next Start fail.
    m_Started = false;

    MakeEventDevice(m_Root, 1, true, "keys");
    MakeEventDevice(m_Root, 4, true, "keys");
    Start();
    m_Input.suspend_keyboard();
    // Capturing begins after the start and the suspend, so the count covers the resume alone: six
    // channels less the two with a uevent leaves four lines.
    testing::internal::CaptureStderr();
    m_Input.resume_keyboard();
    std::string err = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t at = err.find("IAL Native Engine: Can not open keyboard!\n"); at != std::string::npos;
         at = err.find("IAL Native Engine: Can not open keyboard!\n", at + 1))
        ++lines;
    EXPECT_EQ(4u, lines) << "channels 0, 2, 3 and 5";
    ASSERT_TRUE(WriteEvent(4, EV_KEY_, 40, 1));
    EXPECT_EQ(256, Pass());
    EXPECT_EQ(1, State(40)) << "channel 4 reopened";
    EXPECT_EQ(0, mg_ial_ioctl(1, 1));
}

std::vector<std::pair<int, WPARAM>> g_Keys;
int KeyProc(HWND hwnd, int message, WPARAM w, LPARAM l) {
    if (message >= MSG_KEYDOWN && message <= MSG_SYSCHAR) g_Keys.emplace_back(message, w);
    return DefaultMainWinProc(hwnd, message, w, l);
}

TEST_F(RKInput, KeysReachTheRegisteredMainWindowWhileTheScreenIsOn) {
    Config("[system]\ngal_engine=shadow\ndefaultmode=480x320-16bpp\nial_engine=RKKeybroad\n"
           "[shadow]\nreal_engine=rkfb\nrotate_screen=ccw\ndefaultmode=480x320-16bpp\n"
           "[rkfb]\ndefaultmode=320x480-16bpp\n");
    ASSERT_EQ(0, InitGUI(0, nullptr));
    HWND win = Block(0, 0, 480, 320, 0, KeyProc);
    ASSERT_TRUE(RegisterMainWindow(win));
    g_Keys.clear();
    ASSERT_TRUE(WriteEvent(3, EV_KEY_, 116, 1));
    ASSERT_TRUE(WriteEvent(3, EV_KEY_, 116, 0));
    ASSERT_TRUE(PumpUntil([] { return g_Keys.size() >= 2; }));
    EXPECT_EQ(MSG_KEYDOWN, g_Keys[0].first);
    EXPECT_EQ(116u, g_Keys[0].second);
    EXPECT_EQ(MSG_KEYUP, g_Keys[1].first);

    g_Keys.clear();
    rk_fb_screen_off();
    // The input thread hands each key to the desktop after the key hook has seen it: once the
    // hook has seen the second key, the first is in the desktop's queue and is handled while
    // the screen is still off.
    static std::atomic<int> seen{0};
    seen = 0;
    // The callback counts keys in an atomic because it runs on the input thread while the test
    // thread polls. HOOK_GOON lets the key travel on to the desktop, so that the screen state
    // decides its fate and not the hook.
    RegisterKeyMsgHook(nullptr, [](void*, HWND, int, WPARAM, LPARAM) {
        ++seen;
        return HOOK_GOON;
    });
    ASSERT_TRUE(WriteEvent(3, EV_KEY_, 20, 1));
    // Key 22 serves as the marker that 20 has gone ahead. It may itself still be on its way when
    // the screen comes back on, so the final loop checks for 20 alone.
    ASSERT_TRUE(WriteEvent(1, EV_KEY_, 22, 1));
    ASSERT_TRUE(PumpUntil([] { return seen.load() >= 2; }));
    Drain();
    RegisterKeyMsgHook(nullptr, nullptr);
    rk_fb_screen_on();
    ASSERT_TRUE(WriteEvent(4, EV_KEY_, 21, 1));
    // Waiting for 21 to arrive gives a leaked 20 time to show up before its absence is checked.
    ASSERT_TRUE(PumpUntil([] { return !g_Keys.empty() && g_Keys.back().second == 21; }));
    for (const auto& k : g_Keys) EXPECT_NE(20u, k.second) << "a key while the screen was off";
    DestroyMainWindow(win);
}

}  // namespace
