// The uevent notifier, run on its socket: kernel datagrams in, the tasks' queues read back.

#include "board/uevent.h"
#include "framework/parameter/parameter.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "fsmanage/fs_card.h"
#include "recorder/device/UEventNotifier.h"
#include "recorder/recorder_hooks.h"
#include "recorder/tasks/TaskCommands.h"
#include "support/test_root.h"
#include "task_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {
using Strings = std::vector<std::string>;

// The kernel's form: NUL-separated strings, each terminated.
std::string datagram(std::initializer_list<const char*> parts) {
    // The parts "a" and "b" give the four bytes a, NUL, b, NUL. The result therefore has to be
    // sent with data() and size(), as c_str() handling would stop after the first part.
    std::string out;
    for (const char* p : parts) {
        out += p;
        out += '\0';
    }
    return out;
}

// What the phone link's hooks were asked, in order.
std::mutex g_LinkMutex;
// Written by the hooks and emptied by the test, possibly on different threads, so it is touched
// only under g_LinkMutex.
Strings g_Link;
void link_note(const std::string& s) {
    std::lock_guard<std::mutex> lock(g_LinkMutex);
    g_Link.push_back(s);
}
// Swapping the log out empties it in the same locked step, so each call returns just what was
// noted since the previous one and no entry is lost or seen twice.
Strings take_link() {
    std::lock_guard<std::mutex> lock(g_LinkMutex);
    Strings out;
    out.swap(g_Link);
    return out;
}

// A posted command together with the queue it was found in. Equality covers all five fields, so a
// stray parameter or the wrong task fails a comparison just as a wrong command does.
struct Sent {
    int key;
    int command;
    intptr_t p0, p1, p2;
    bool operator==(const Sent& o) const {
        return key == o.key && command == o.command && p0 == o.p0 && p1 == o.p1 && p2 == o.p2;
    }
};
// Lets a failed comparison print readable values. The command is shown in hex, and the stream is
// set back to decimal at once because the parameters after it share the same stream.
std::ostream& operator<<(std::ostream& os, const Sent& s) {
    return os << "{" << s.key << ", 0x" << std::hex << s.command << std::dec << ", " << s.p0 << ", " << s.p1
              << ", " << s.p2 << "}";
}
using SentList = std::vector<Sent>;

// The marker that every test datagram is followed by: once its command is read, everything
// the datagram before it caused is in the queues.
constexpr int kMarker = 4242;
const std::string kMarkerDatagram =
    datagram({"change@/devices/platform/battery", "SUBSYSTEM=power_supply", "POWER_SUPPLY_NAME=battery",
              "POWER_SUPPLY_CAPACITY=4242"});

class UEventNotifierTest : public testing::Test {
protected:
    void SetUp() override {
        reset_task_state();
        // Throws away whatever an earlier test left in the link log.
        take_link();
        recorder_hooks hooks = {};
        hooks.oKarnCore_Start = [] { link_note("start"); };
        // Each command is noted as "number argument size", with a dash for a null argument, since
        // building a string from a null pointer is undefined. The argument is read up to its NUL,
        // so one handed over without a terminator would show up as extra bytes in the log.
        hooks.oKarnCore_Command = [](int cmd, void* arg, int size) {
            link_note(std::to_string(cmd) + " " + (arg ? static_cast<const char*>(arg) : "-") + " " +
                      std::to_string(size));
            return 0;
        };
        recorder_hooks_install(&hooks);
    }
    void TearDown() override {
        // The notifier is destroyed while the hooks are still installed, so anything it does on
        // its way out still finds them. The key lock is a global and is cleared here too, in case
        // a test ended early with it set.
        m_Notifier.reset();
        recorder_hooks_install(nullptr);
        Environment::g_flagAccPowerKeyLock = false;
    }

    // Brings the notifier up and returns once it is known to be reading. The assertions return
    // only from this helper, not from the test that called it.
    void Start() {
        m_Notifier = std::make_unique<CUEventNotifier>();
        m_Notifier->Start(0, 0);
        // The socket is bound once a datagram goes through.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (board_uevent_send(kMarkerDatagram.data(), kMarkerDatagram.size()) != 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "the notifier never bound its socket";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A successful send shows only that the socket is bound. Waiting for the marker's command
        // shows that the whole path works, from datagram to device queue.
        ASSERT_TRUE(m_Device.wait_for([](const Posted& p) { return p.p[0] == kMarker; }));
        // Drops the marker and anything posted during startup, so that the first Send of a test
        // reports its own commands alone.
        Drain();
    }

    // Sends the datagram, then the marker, and returns what reached the four tasks.
    SentList Send(const std::string& message) {
        // These are EXPECT checks because the function returns a value, and gtest's ASSERT macros
        // can be used only in functions returning void.
        EXPECT_EQ(board_uevent_send(message.data(), message.size()), 0);
        EXPECT_EQ(board_uevent_send(kMarkerDatagram.data(), kMarkerDatagram.size()), 0);
        // The queues were drained by Start or by the previous Send, so the marker seen here is the
        // one just sent. Datagrams are handled in order, which means that the tested message is
        // finished by then, even if it caused no command at all.
        EXPECT_TRUE(m_Device.wait_for([](const Posted& p) { return p.p[0] == kMarker; }));
        return Drain();
    }

    // Collects the queues in a fixed order: main, GUI, device, encoder. Commands of one queue keep
    // their order, but across queues the list says nothing about which was posted first.
    SentList Drain() {
        SentList out;
        for (auto* probe : {&m_Main, &m_Gui, &m_Device, &m_Encoder}) {
            for (const Posted& p : probe->all()) {
                // The queue, the command and the value must all match before an entry is skipped,
                // so a genuine battery command such as 57 is still reported.
                if (probe == &m_Device && p.command == CMD_DEV_BATTERY && p.p[0] == kMarker) continue;
                out.push_back({probe == &m_Main     ? TASK_KEY_MAIN
                               : probe == &m_Gui    ? TASK_KEY_GUI
                               : probe == &m_Device ? TASK_KEY_DEVICE
                                                    : TASK_KEY_ENDECODER,
                               p.command, p.p[0], p.p[1], p.p[2]});
            }
            // Without this, the next call would return the same commands again, the marker
            // included.
            probe->clear();
        }
        return out;
    }

    // Members are destroyed in reverse order, so the test root and the queue probes outlive the
    // notifier that uses them. Keep m_Notifier last.
    TestRoot m_Root;
    QueueProbe m_Main{TASK_KEY_MAIN};
    QueueProbe m_Gui{TASK_KEY_GUI};
    QueueProbe m_Device{TASK_KEY_DEVICE};
    QueueProbe m_Encoder{TASK_KEY_ENDECODER};
    std::unique_ptr<CUEventNotifier> m_Notifier;
};

// Stands for "no command" in the table below, so that each row can hold a plain Sent. The loop
// turns it into an empty list before comparing.
const Sent kNothing = {0, 0, 0, 0, 0};

// One notifier handles all the rows in turn, each followed by the marker, so a row expecting
// nothing is shown to post nothing without waiting for a timeout.
TEST_F(UEventNotifierTest, EachKernelEventBecomesItsCommand) {
    struct Case {
        const char* name;
        std::string message;
        Sent sent;   // kNothing: no command at all
        // Only the two rows about the locked power key set this. They show that the lock holds
        // back the key press but lets the touch message through to the GUI.
        bool locked = false;
    };
    // Despite its name this is the subsystem string shared by the power key rows. The driver and
    // the key state are given in each row.
    const char* kPwrkey = "SUBSYSTEM=platform";
    // Several rows pin down how values are matched. For the drivers and states, the received text
    // may be a shortened form of the expected word but not run past it: POWERKEY=U counts as UP
    // and DRIVER=vex as vexmora, while rk8xx-pwrkey2 is ignored and BUFFERREADY=trueish counts as
    // not ready. The supply name goes the other way, with ac-adapter accepted as ac. In the first
    // row the path says mmcblk0p1 but DEVNAME says mmcblk1p1, and the check after the loop shows
    // that DEVNAME wins.
    const Case cases[] = {
        {"card in", datagram({"add@/devices/mmc0/mmcblk0/mmcblk0p1", "ACTION=add", "SUBSYSTEM=block",
                              "DEVTYPE=partition", "DEVNAME=mmcblk1p1"}),
         {TASK_KEY_DEVICE, CMD_DEV_SDCARD, 1, 0, 0}},
        {"card out", datagram({"remove@/devices/mmc0/mmcblk0/mmcblk0p1", "ACTION=remove", "SUBSYSTEM=block",
                               "DEVTYPE=partition", "DEVNAME=mmcblk0p1"}),
         {TASK_KEY_DEVICE, CMD_DEV_SDCARD, 0, 0, 0}},
        {"partition changed", datagram({"change@/devices/mmc0/mmcblk0/mmcblk0p1", "ACTION=change",
                                        "SUBSYSTEM=block", "DEVTYPE=partition", "DEVNAME=mmcblk0p1"}),
         kNothing},
        {"whole disk", datagram({"add@/devices/mmc0/mmcblk0", "ACTION=add", "SUBSYSTEM=block", "DEVTYPE=disk",
                                 "DEVNAME=mmcblk0"}),
         kNothing},
        {"block without a type", datagram({"add@/devices/mmc0/mmcblk0", "ACTION=add", "SUBSYSTEM=block",
                                           "DEVNAME=mmcblk0p1"}),
         kNothing},
        {"battery", datagram({"change@/devices/battery", "SUBSYSTEM=power_supply", "POWER_SUPPLY_NAME=battery",
                              "POWER_SUPPLY_CAPACITY=57"}),
         {TASK_KEY_DEVICE, CMD_DEV_BATTERY, 57, 0, 0}},
        {"battery without a capacity", datagram({"change@/devices/battery", "SUBSYSTEM=power_supply",
                                                 "POWER_SUPPLY_NAME=battery"}),
         kNothing},
        {"ac off", datagram({"change@/devices/ac", "SUBSYSTEM=power_supply", "POWER_SUPPLY_NAME=ac",
                             "POWER_SUPPLY_ONLINE=0"}),
         {TASK_KEY_DEVICE, CMD_DEV_AC, 0, 0, 0}},
        {"ac on", datagram({"change@/devices/ac", "SUBSYSTEM=power_supply", "POWER_SUPPLY_NAME=ac-adapter",
                            "POWER_SUPPLY_ONLINE=1"}),
         {TASK_KEY_DEVICE, CMD_DEV_AC, 1, 0, 0}},
        {"usb connected", datagram({"change@/devices/virtual/android_usb/android0", "SUBSYSTEM=android_usb",
                                    "USB_STATE=CONNECTED"}),
         {TASK_KEY_DEVICE, CMD_DEV_USB, 1, 0, 0}},
        {"usb disconnected", datagram({"change@/devices/virtual/android_usb/android0",
                                       "SUBSYSTEM=android_usb", "USB_STATE=DISCONNECTED"}),
         {TASK_KEY_DEVICE, CMD_DEV_USB, 0, 0, 0}},
        {"usb configured", datagram({"change@/devices/virtual/android_usb/android0", "SUBSYSTEM=android_usb",
                                     "USB_STATE=CONFIGURED"}),
         kNothing},
        {"usb camera added", datagram({"add@/devices/usb1/video4linux/video3", "ACTION=add",
                                       "SUBSYSTEM=video4linux", "DEVNAME=video3"}),
         {TASK_KEY_MAIN, CMD_CAMCHANGED, 1, 5, 0}},
        {"usb camera removed", datagram({"remove@/devices/usb1/video4linux/video3", "ACTION=remove",
                                         "SUBSYSTEM=video4linux", "DEVNAME=video3"}),
         {TASK_KEY_MAIN, CMD_CAMCHANGED, 0, 5, 0}},
        {"sub-device added", datagram({"add@/devices/isp/video4linux/v4l-subdev0", "ACTION=add",
                                       "SUBSYSTEM=video4linux", "DEVNAME=v4l-subdev0"}),
         kNothing},
        {"tsadc change, no governor", datagram({"change@/devices/10370000.tsadc", "ACTION=change",
                                                "SUBSYSTEM=platform", "DRIVER=tsadc"}),
         kNothing},
        {"power key down", datagram({"change@/devices/pwrkey", kPwrkey, "DRIVER=rk8xx-pwrkey", "POWERKEY=DOWN"}),
         {TASK_KEY_DEVICE, CMD_DEV_POWERKEY, 0, 0, 0}},
        {"power key up", datagram({"change@/devices/pwrkey", kPwrkey, "DRIVER=rk8xx-pwrkey", "POWERKEY=UP"}),
         {TASK_KEY_DEVICE, CMD_DEV_POWERKEY, 1, 0, 0}},
        {"a key value beginning UP", datagram({"change@/devices/pwrkey", kPwrkey, "DRIVER=rk8xx", "POWERKEY=U"}),
         {TASK_KEY_DEVICE, CMD_DEV_POWERKEY, 1, 0, 0}},
        {"a key value past DOWN", datagram({"change@/devices/pwrkey", kPwrkey, "DRIVER=rk8xx-pwrkey",
                                            "POWERKEY=DOWNS"}),
         {TASK_KEY_DEVICE, CMD_DEV_POWERKEY, 0, 0, 0}},
        {"a driver past the word", datagram({"change@/devices/pwrkey", kPwrkey, "DRIVER=rk8xx-pwrkey2",
                                             "POWERKEY=DOWN"}),
         kNothing},
        {"power key without a value", datagram({"change@/devices/pwrkey", kPwrkey, "DRIVER=rk8xx-pwrkey",
                                                "ACTION=change"}),
         kNothing},
        {"power key down, locked", datagram({"change@/devices/pwrkey", kPwrkey, "DRIVER=rk8xx-pwrkey",
                                             "POWERKEY=DOWN"}),
         kNothing, true},
        {"touch, locked", datagram({"change@/devices/pwrkey", kPwrkey, "DRIVER=rk8xx-pwrkey", "POWERKEY=TOUCH"}),
         {TASK_KEY_GUI, CMD_NOTIFY, MSG_GOTOTOUCH, 0, 0}, true},
        {"buffers ready", datagram({"change@/devices/platform/vexmora.21", "ACTION=change", "SUBSYSTEM=platform",
                                    "DRIVER=vexmora", "BUFFERREADY=true"}),
         {TASK_KEY_ENDECODER, CMD_ENCORD_BUFFER_READY, 1, 0, 0}},
        {"buffers not ready", datagram({"change@/devices/platform/vexmora.21", "ACTION=change",
                                        "SUBSYSTEM=platform", "DRIVER=vexmora", "BUFFERREADY=false"}),
         {TASK_KEY_ENDECODER, CMD_ENCORD_BUFFER_READY, 0, 0, 0}},
        {"a ready value beginning true", datagram({"change@/devices/platform/vexmora.21", "SUBSYSTEM=platform",
                                                   "DRIVER=vex", "BUFFERREADY=tr"}),
         {TASK_KEY_ENDECODER, CMD_ENCORD_BUFFER_READY, 1, 0, 0}},
        {"a ready value past true", datagram({"change@/devices/platform/vexmora.21", "SUBSYSTEM=platform",
                                              "DRIVER=vexmora", "BUFFERREADY=trueish"}),
         {TASK_KEY_ENDECODER, CMD_ENCORD_BUFFER_READY, 0, 0, 0}},
        {"board driver without the flag", datagram({"change@/devices/platform/vexmora.21", "ACTION=change",
                                                    "SUBSYSTEM=platform", "DRIVER=vexmora"}),
         kNothing},
        {"platform add without a driver", datagram({"add@/devices/platform/something", "ACTION=add",
                                                    "SUBSYSTEM=platform", "POWERKEY=DOWN"}),
         kNothing},
        {"rear decoder added", datagram({"add@/devices/i2c-3/3-0044", "ACTION=add", "SUBSYSTEM=i2c",
                                         "DRIVER=tp2825", "DEVNAME=3-0044"}),
         {TASK_KEY_MAIN, CMD_CAMCHANGED, 1, 4, 0}},
        {"rear decoder changed", datagram({"change@/devices/i2c-3/3-0044", "ACTION=change", "SUBSYSTEM=i2c",
                                           "DRIVER=tp2825"}),
         {TASK_KEY_MAIN, CMD_CAMCHANGED, 0, 4, 0}},
        {"rear decoder removed", datagram({"remove@/devices/i2c-3/3-0044", "ACTION=remove", "SUBSYSTEM=i2c",
                                           "DRIVER=tp2825", "DEVNAME=3-0044"}),
         {TASK_KEY_MAIN, CMD_CAMCHANGED, 0, 4, 0}},
        {"i2c without a driver", datagram({"add@/devices/i2c-3/3-0050", "ACTION=add", "SUBSYSTEM=i2c"}),
         kNothing},
        {"display", datagram({"change@/devices/display/HDMI", "ACTION=change", "SUBSYSTEM=display",
                              "DEVNAME=hdmi"}),
         kNothing},
        {"no subsystem", datagram({"change@/devices/nothing/at/all", "ACTION=change", "DEVNAME=x"}), kNothing},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both flags are set before the datagram is sent, because the notifier looks at them while
        // handling it.
        Environment::g_flagAccPowerKeyLock = c.locked;
        Environment::g_pwk_touch = false;
        const SentList got = Send(c.message);
        // The whole list is compared, so a second command in any of the four queues fails the row
        // as surely as a missing one.
        EXPECT_EQ(got, c.sent == kNothing ? SentList{} : SentList{c.sent});
        // The touch flag must go up in the touch row and stay down in all others. It was lowered
        // before the send, so a value left by an earlier row cannot pass for a new one.
        EXPECT_EQ(Environment::g_pwk_touch.load(), c.sent.command == CMD_NOTIFY && c.sent.p0 == MSG_GOTOTOUCH);
    }
    Environment::g_flagAccPowerKeyLock = false;
    // The partition added was handed to the file manager first.
    EXPECT_STREQ(fs_sdcard_get_device(), "/dev/mmcblk1p1");
}

TEST_F(UEventNotifierTest, CameraEventsAreLoggedByName) {
    Start();
    // Capturing starts after Start, which keeps the startup lines out of the text searched below.
    testing::internal::CaptureStdout();
    // The sub-device posts no command, as the table test shows, yet its arrival is still logged.
    // The returned lists are ignored here because only the log matters.
    Send(datagram({"add@/devices/isp/video4linux/v4l-subdev0", "ACTION=add", "SUBSYSTEM=video4linux",
                   "DEVNAME=v4l-subdev0"}));
    Send(datagram({"remove@/devices/usb1/video4linux/video3", "ACTION=remove", "SUBSYSTEM=video4linux",
                   "DEVNAME=video3"}));
    Send(datagram({"add@/devices/i2c-3/3-0044", "ACTION=add", "SUBSYSTEM=i2c", "DRIVER=tp2825", "DEVNAME=3-0044"}));
    // Each Send waits for its marker, so the log lines of all three events have been written by
    // the time the capture is read.
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("info: Add v4l-subdev0"), std::string::npos) << out;
    EXPECT_NE(out.find("info: Removed video3"), std::string::npos) << out;
    EXPECT_NE(out.find("info: Add 3-0044"), std::string::npos) << out;
}

TEST_F(UEventNotifierTest, BadMessagesAreDroppedAndTheLoopGoesOn) {
    Start();
    // Complete except for its capacity, so on its own it posts nothing. Any battery command in
    // this test therefore comes from a capacity string appended to it.
    const std::string battery = datagram({"change@/devices/battery", "SUBSYSTEM=power_supply",
                                          "POWER_SUPPLY_NAME=battery"});
    // A message of exactly the buffer's size whose last string has no terminator: parsed, and
    // never read past.
    std::string full = battery + "X=" + std::string(1024 - battery.size() - 2 - 25, 'x') + '\0' +
                       "POWER_SUPPLY_CAPACITY=42";
    // The battery part takes 73 bytes, "X=" 2, the filler 924, its NUL 1 and the capacity string
    // 24, which makes 1024. The 25 in the filler's length is that NUL plus the 24 characters, so
    // changing the capacity string means changing the number too.
    ASSERT_EQ(full.size(), 1024u);
    // A longer one is seen by its real length and dropped, not cut to the buffer and parsed.
    std::string over = battery + "POWER_SUPPLY_CAPACITY=43" + '\0' + std::string(1100, 'y');
    // A null line means that the row must print no error at all. The oversized message is 1198
    // bytes long with its capacity among the first 98, so a version cut to the buffer would post
    // 43, and the empty list proves that it was not parsed.
    struct Case { const char* name; std::string message; SentList sent; const char* line; };
    // The first row passes its length explicitly because the text contains NULs. The 20 bytes are
    // 6 and a NUL, 10 and a NUL, then "ab" without a terminator.
    const Case cases[] = {
        {"20 bytes", std::string("add@/x\0ACTION=add\0ab", 20), {}, "error: Invalid Message"},
        {"full buffer", full, {{TASK_KEY_DEVICE, CMD_DEV_BATTERY, 42, 0, 0}}, nullptr},
        {"longer than the buffer", over, {}, "error: Invalid Message"},
        {"a path for a device name",
         datagram({"add@/devices/mmc0/mmcblk0/mmcblk0p1", "ACTION=add", "SUBSYSTEM=block", "DEVTYPE=partition",
                   "DEVNAME=../../etc/passwd"}),
         {}, "not a device name, dropped: DEVNAME=../../etc/passwd"},
        {"a card add without a name",
         datagram({"add@/devices/mmc0/mmcblk0/mmcblk0p1", "ACTION=add", "SUBSYSTEM=block", "DEVTYPE=partition"}),
         {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The output is captured separately for each row, so an error printed for one cannot
        // satisfy or spoil the check of another.
        testing::internal::CaptureStdout();
        const SentList got = Send(c.message);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(got, c.sent);
        if (c.line) {
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find("error:"), std::string::npos) << out;
        }
    }
    // No row supplies a usable card name, so this is still the device held before the first
    // message. It shows that a refused name is stopped before it reaches the file manager.
    EXPECT_STREQ(fs_sdcard_get_device(), "/dev/mmcblk0p1") << "the card's device stays";
}

TEST_F(UEventNotifierTest, BacklightEventsReReadTheBrightness) {
    // The file has to exist before Start, which creates the notifier, because the brightness is
    // first read at that point.
    m_Root.write("/sys/class/backlight/backlight.19/brightness", "0\n");
    Start();
    EXPECT_EQ(getSysStatus()->backlightOn, 0) << "read when created";
    m_Root.write("/sys/class/backlight/backlight.19/brightness", "5\n");
    // The event carries no brightness of its own, so the new state can only come from reading the
    // file again. No task is told either: the result shows up in the system status alone, where 5
    // counts as on.
    EXPECT_EQ(Send(datagram({"change@/devices/backlight/backlight.19", "ACTION=change", "SUBSYSTEM=backlight"})),
              SentList{});
    EXPECT_EQ(getSysStatus()->backlightOn, 1);
}

TEST_F(UEventNotifierTest, WifiInterfaceComesUpAndGoes) {
    // The setting is kept in two places, and both start at 1 so that the removal below can be seen
    // to clear each of them.
    getSysParam()->WifiOn = 1;
    getNandConfig()->WifiOn = 1;
    // A name of the field's full 33 bytes, with no terminator of its own.
    memset(get_parameter()->WIFI_SSID, 'N', sizeof get_parameter()->WIFI_SSID);
    ASSERT_EQ(parameter_savewifipass("secret-pass-phrase"), 0);
    // Started before the notifier, unlike in the camera test, because the order of its startup
    // line and the driver line is checked at the end.
    testing::internal::CaptureStdout();
    Start();
    // Discards the shell commands run so far, so that the list checked after the add event holds
    // only those of that event.
    take_shell_lines(m_Root);
    const std::string net = "SUBSYSTEM=net";
    const std::string added = datagram({"add@/devices/wlan/net/wlan0", "ACTION=add", net.c_str(), "DEVTYPE=wlan",
                                        "INTERFACE=wlan0"});
    // The last parameter tells the GUI whether the interface has come up: 1 for an add, 0 for the
    // change and the removal further down.
    EXPECT_EQ(Send(added), (SentList{{TASK_KEY_GUI, CMD_NOTIFY, MSG_WLANCHANGED, 0, 1}}));
    // The log has not been taken since SetUp, so this covers the startup as well as the event. The
    // name arrives with its full 33 bytes and nothing after them, although the field it comes from
    // has no terminator, and 18 is the length of the pass phrase.
    EXPECT_EQ(take_link(), (Strings{"start", "0 " + std::string(33, 'N') + " 33", "1 secret-pass-phrase 18", "4 - 0"}));
    // The order matters as well as the content: the interface is brought up and given its address
    // before the default route is set through it.
    EXPECT_EQ(take_shell_lines(m_Root),
              (Strings{"ifconfig lo 127.0.0.1 netmask 255.255.255.0", "ifconfig wlan0 up",
                       "ifconfig wlan0 192.168.100.1 netmask 255.255.255.0", "route add default gw 192.168.100.1 wlan0"}));

    const std::string changed = datagram({"change@/devices/wlan/net/wlan0", "ACTION=change", net.c_str(),
                                          "DEVTYPE=wlan", "INTERFACE=wlan0"});
    // A change is reported to the GUI but leaves the phone link and the setting alone, so WifiOn
    // is still 1 when the removal is tested.
    EXPECT_EQ(Send(changed), (SentList{{TASK_KEY_GUI, CMD_NOTIFY, MSG_WLANCHANGED, 0, 0}}));
    EXPECT_EQ(take_link(), Strings{});
    EXPECT_EQ(getSysParam()->WifiOn, 1);

    const std::string removed = datagram({"remove@/devices/wlan/net/wlan0", "ACTION=remove", net.c_str(),
                                          "DEVTYPE=wlan", "INTERFACE=wlan0"});
    EXPECT_EQ(Send(removed), (SentList{{TASK_KEY_GUI, CMD_NOTIFY, MSG_WLANCHANGED, 0, 0}}));
    // Removal sends the link a single command without an argument, then both copies of the setting
    // read 0.
    EXPECT_EQ(take_link(), Strings{"5 - 0"});
    EXPECT_EQ(getSysParam()->WifiOn, 0);
    EXPECT_EQ(getNandConfig()->WifiOn, 0);

    // Another interface, or no wireless type: not the access point's.
    EXPECT_EQ(Send(datagram({"add@/devices/usb/net/eth0", "ACTION=add", net.c_str(), "DEVTYPE=wlan",
                             "INTERFACE=eth0"})),
              SentList{});
    // The shell lines were last taken after the add, so this also shows that neither the change
    // nor the removal of wlan0 ran a command.
    EXPECT_EQ(take_shell_lines(m_Root), Strings{});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("info: add wlan0 driver"), std::string::npos) << out;
    EXPECT_NE(out.find("info: remove wlan0 driver"), std::string::npos) << out;
    // If the startup line were missing, find would return npos, the largest value, and the
    // comparison would fail. The driver line was already found above, so its position is a real
    // one.
    EXPECT_LT(out.find("Running ..."), out.find("add wlan0 driver"));
    EXPECT_EQ(out.find("secret-pass-phrase"), std::string::npos) << "the pass phrase is never logged";
}

TEST_F(UEventNotifierTest, WifiOffStartsNoPhoneLink) {
    // Set before Start, since the setting is consulted while the notifier starts. No event is
    // sent, so the empty log speaks for the startup alone.
    getSysParam()->WifiOn = 0;
    Start();
    EXPECT_EQ(take_link(), Strings{});
}

TEST_F(UEventNotifierTest, AnUnbindableSocketEndsOnlyTheNotifier) {
    // Something that is not a socket holds the path.
    m_Root.write("/run/uevent/x", "");
    testing::internal::CaptureStdout();
    // A local notifier is used because the fixture's Start waits for a datagram to get through,
    // which can never happen here.
    CUEventNotifier notifier;
    notifier.Start(0, 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string out;
    // Reading the captured output also ends the capture, so each turn appends what it got and
    // starts a new one. The search runs over everything gathered so far, which finds the message
    // even when it was split between two turns.
    while (out.find("bind error:") == std::string::npos && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        out += testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
    }
    // Ends the capture that the loop, or the line before it, left open, and picks up the last of
    // the output.
    out += testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("error: bind error: Address already in use"), std::string::npos) << out;
    // The startup line belongs to a notifier that has bound its socket, so it must not appear
    // after a failed bind.
    EXPECT_EQ(out.find("Running ..."), std::string::npos);
    EXPECT_EQ(notifier.Stop(), 1) << "its thread ended by itself; the owner only joins it";
}

}  // namespace
