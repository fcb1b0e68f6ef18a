// The board's sysfs switches that the kernel announces: the Wi-Fi driver's (the interface
// appears and goes) and the backlight's brightness, each with the kernel's uevents, sent to
// whoever listens on run/uevent.

#include "board/files.h"
#include "board/shell.h"
#include "board/wifi_driver.h"

#include "support/test_root.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// A bound run/uevent; next() answers the fields of one event, "" after a bound.
class UeventListener {
public:
    // A listener has to be bound before the switch is written: a datagram sent with nobody bound
    // is lost, not kept. A socket file already at that path would make bind() fail, hence the
    // unlink() first.
    explicit UeventListener(const TestRoot& root) {
        m_Sock = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", root.path("/run/uevent").c_str());
        unlink(a.sun_path);
        bind(m_Sock, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~UeventListener() { close(m_Sock); }
    // One datagram is one whole event. The string is built with the received length because zero
    // bytes separate the fields; a plain C string would end after the first.
    std::string next(int timeout_ms = 5000) {
        pollfd p = {m_Sock, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1) return "";
        char buf[2048];
        ssize_t n = recv(m_Sock, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }

private:
    int m_Sock = -1;
};

// Requires a zero byte on both sides, so a field matches only as a whole: "INTERFACE=wlan" is not
// found in "INTERFACE=wlan0". The event's opening line has no zero before it and cannot match.
bool has_field(const std::string& event, const std::string& field) {
    return event.find(std::string(1, '\0') + field + '\0') != std::string::npos;
}
}  // namespace

TEST(WifiDriver, SwitchAddsAndRemovesWlan0WithItsUevents) {
    TestRoot root;
    UeventListener events(root);
    // Before anything is written the switch already reads 0, so the driver starts out unloaded.
    EXPECT_EQ(root.read(kWifiDriverPath), "0\n");
    ASSERT_EQ(board_system("echo 1 > /sys/class/rkwifi/driver"), 0);
    std::string add = events.next();
    // rfind() with position 0 looks at the very start only, which makes it a prefix test.
    EXPECT_EQ(add.rfind("add@/devices/platform/rkwifi/net/wlan0", 0), 0u) << add;
    for (const char* f : {"ACTION=add", "SUBSYSTEM=net", "DEVTYPE=wlan", "INTERFACE=wlan0"})
        EXPECT_TRUE(has_field(add, f)) << f;
    EXPECT_EQ(root.read(kWlanAddressPath), std::string(kWlanMac) + "\n");

    // A second "1" announces nothing: the driver is loaded already.
    board_system("echo 1 > /sys/class/rkwifi/driver");
    ASSERT_EQ(board_system("echo 0 > /sys/class/rkwifi/driver"), 0);
    // Getting the removal next is what proves the second "1" silent: a repeated add would be
    // queued ahead of it and be read here.
    std::string remove = events.next();
    EXPECT_EQ(remove.rfind("remove@", 0), 0u) << remove;
    EXPECT_TRUE(has_field(remove, "INTERFACE=wlan0"));
    EXPECT_FALSE(root.exists(kWlanAddressPath));
    // Silence costs the full wait, so it is kept to 200 ms here instead of the default 5000.
    EXPECT_EQ(events.next(200), "");
}

TEST(WifiDriver, WithNobodyListeningTheInterfaceStillComes) {
    TestRoot root;
    // With no socket bound the notice cannot be delivered; the address file must come and go
    // regardless.
    board_system("echo 1 > /sys/class/rkwifi/driver");
    EXPECT_TRUE(root.exists(kWlanAddressPath));
    board_system("echo 0 > /sys/class/rkwifi/driver");
    EXPECT_FALSE(root.exists(kWlanAddressPath));
}

TEST(Backlight, ABrightnessWrittenIsAnnouncedAsTheBacklightsChange) {
    TestRoot root;
    UeventListener events(root);
    const char* path = "/sys/class/backlight/backlight.19/brightness";
    ASSERT_EQ(board_system("echo 0 > /sys/class/backlight/backlight.19/brightness"), 0);
    std::string change = events.next();
    // The event names the device's path under /devices, not the /sys/class path that was written.
    EXPECT_EQ(change.rfind("change@/devices/platform/backlight/backlight/backlight.19", 0), 0u) << change;
    for (const char* f : {"ACTION=change", "SUBSYSTEM=backlight", "SOURCE=sysfs"}) EXPECT_TRUE(has_field(change, f)) << f;
    EXPECT_EQ(root.read(path), "0\n");

    // Other files of the class, and files elsewhere, announce nothing.
    board_write_file("/sys/class/backlight/backlight.19/max_brightness", "7\n", 2, false);
    board_write_file("/sys/class/backlight/brightness", "7\n", 2, false);
    board_write_file("/tmp/brightness", "7\n", 2, false);
    EXPECT_EQ(events.next(200), "");
}
