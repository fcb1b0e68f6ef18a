// The event keyboard driver: the device search, the codes its reads give, and resuming.

#include "engine_fixture.h"
#include "input_devices.h"

#include "gui/engines/kbddev_event.h"

#include <sys/stat.h>

using namespace engine_test;

namespace {

// Calls the keyboard driver directly, with no kit running, and checks its results against device
// files made under the test root. Channel N belongs to input device N: opening checks that
// device's uevent, reads then take one record at a time, and a suspended channel can be resumed on
// its remembered path. The driver's channels outlive a single test, so TearDown closes all of
// them, including those that were not opened.
class KbdEvent : public EngineTest {
protected:
    void TearDown() override {
        for (int ch = 0; ch < KBD_CHANNELS; ++ch) EVENT_Closes(ch);
        EngineTest::TearDown();
    }
};

// The mouse comes first and has an event handler too, so a search that merely took the first
// eventN would answer event2.
const char kDevices[] =
    "I: Bus=0011 Vendor=0002 Product=0001 Version=0000\n"
    "N: Name=\"PS/2 Generic Mouse\"\n"
    "H: Handlers=mouse0 event2 \n"
    "\n"
    "I: Bus=0019 Vendor=0000 Product=0000 Version=0000\n"
    "N: Name=\"gpio-keys\"\n"
    "H: Handlers=kbd event3 \n"
    "B: EV=3\n";

TEST_F(KbdEvent, DeviceSearchFindsTheFirstNonMouseEventHandler) {
    m_Root.write("/proc/bus/input/devices", kDevices);
    char device[64] = "";
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, EVENT_FindDevice(device, sizeof device));
    // Linux gives input devices major 13 and numbers the event nodes from minor 64, so event3 gets
    // 64 + 3 = 67.
    EXPECT_EQ("mknod /dev/input/event3 c 13 67 > /dev/null 2>&1\n", testing::internal::GetCapturedStderr());
    EXPECT_STREQ("/dev/input/event3", device);
    EXPECT_NE(std::string::npos, m_Root.read("/run/shell.log").find("mknod /dev/input/event3 c 13 67"))
        << "handed to the shell";
    EXPECT_FALSE(m_Root.exists("/dev/input/event3")) << "recorded, not run";

    // The first line has an event handler but is a mouse, the second is no mouse but has no event
    // handler, so neither qualifies.
    m_Root.write("/proc/bus/input/devices", "H: Handlers=mouse0 event2\nH: Handlers=kbd\n");
    EXPECT_EQ(-1, EVENT_FindDevice(device, sizeof device)) << "no line matches";
    unlink(m_Root.path("/proc/bus/input/devices").c_str());
    EXPECT_EQ(-1, EVENT_FindDevice(device, sizeof device)) << "no file";
}

TEST_F(KbdEvent, ReadsGiveTheCodesOfTheirRecords) {
    MakeEventDevice(m_Root, 3, true, "gpio-keys");
    ASSERT_GE(EVENT_Opens(3, "/dev/input/event3"), 0);
    struct Case {
        const char* what;
        uint16_t type, code;
        int32_t value;
        int rc, want;
    };
    // Bit 15 marks a release: code 116 is 0x74 and its release reads 0x8074. The axis row has
    // value 0 and so comes back as a release, 0x8030.
    const Case cases[] = {
        {"a press", 1, 116, 1, 1, 116},
        {"a release", 1, 116, 0, 1, 0x8000 | 116},
        {"a repeat counts as pressed", 1, 116, 2, 1, 116},
        {"the code's low byte", 1, 0x14A, 1, 1, 0x4A},
        {"an absolute axis is taken as a key", 3, 0x30, 0, 1, 0x8000 | 0x30},
        {"a synchronisation", 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteEvent(3, c.type, c.code, c.value));
        // Both start at -1, so the zeros expected for a synchronisation must have been written by
        // the driver.
        int code = -1, modifiers = -1;
        EXPECT_EQ(c.rc, EVENT_Reads(3, &code, &modifiers));
        EXPECT_EQ(c.want, code);
        EXPECT_EQ(0, modifiers);
    }
    int code = 0, modifiers = 0;
    EXPECT_EQ(-1, EVENT_Reads(3, &code, &modifiers)) << "nothing to read yet";
    EXPECT_EQ(0, EVENT_Reads(4, &code, &modifiers)) << "a closed channel";

    // The single-device form: channel 0, one byte of code.
    ASSERT_GE(EVENT_Open("/dev/input/event3"), 0) << "no uevent check";
    ASSERT_TRUE(WriteEvent(3, 1, 0x14A, 0));
    unsigned char byte = 0;
    EXPECT_EQ(1, EVENT_Read(&byte, &modifiers));
    // With one byte the release mark moves to bit 7, so 0x4A released reads 0xCA. Channel 3 is
    // still open on the same FIFO, but as nothing reads it here, the record goes to channel 0.
    EXPECT_EQ(0x80 | 0x4A, byte);
    ASSERT_TRUE(WriteEvent(3, 0, 0, 0));
    EXPECT_EQ(0, EVENT_Read(&byte, &modifiers));
    EXPECT_EQ(-1, EVENT_Read(&byte, &modifiers));
    EVENT_GetModifierInfo(&modifiers);
    EXPECT_EQ(0, modifiers);
}

TEST_F(KbdEvent, OtherReadErrorsGiveZero) {
    m_Root.write("/sys/class/input/input4/uevent", "KEY=1\n");
    ASSERT_EQ(0, board_mkdirs("/dev/input/event4", 0755));   // a folder reads EISDIR
    ASSERT_GE(EVENT_Opens(4, "/dev/input/event4"), 0);
    int code = 0, modifiers = 0;
    // An open channel with nothing queued gives -1, while a failing read such as this one gives 0,
    // the same as a closed channel.
    EXPECT_EQ(0, EVENT_Reads(4, &code, &modifiers));
}

TEST_F(KbdEvent, ChannelOpensOnlyWhenItsInputDeviceReportsKeys) {
    MakeEventDevice(m_Root, 2, false, "touch");
    MakeEventDevice(m_Root, 5, true, "keys");
    EXPECT_EQ(-1, EVENT_Opens(2, "/dev/input/event2")) << "a uevent without KEY";
    // The device node exists and belongs to a key device, but the check goes by the channel
    // number, not by the path.
    EXPECT_EQ(-1, EVENT_Opens(1, "/dev/input/event5")) << "input device 1 has no uevent";
    EXPECT_GE(EVENT_Opens(5, "/dev/input/event5"), 0);
    EXPECT_EQ(-1, EVENT_Opens(6, "/dev/input/event5")) << "six channels";

    // Resuming reopens the channel's own device, and fails once it is gone.
    EVENT_Suspends(5);
    int code = 0;
    EXPECT_EQ(0, EVENT_Reads(5, &code, nullptr)) << "suspended";
    EXPECT_GE(EVENT_Resumes(5), 0);
    ASSERT_TRUE(WriteEvent(5, 1, 30, 1));
    EXPECT_EQ(1, EVENT_Reads(5, &code, nullptr));
    // The resume has to open the path afresh, so it fails now although the channel was working a
    // moment ago.
    unlink(m_Root.path("/dev/input/event5").c_str());
    EXPECT_EQ(-1, EVENT_Resumes(5));
    EXPECT_EQ(-1, EVENT_Resumes(2)) << "never opened";
}

}  // namespace
