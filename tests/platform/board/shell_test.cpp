#include "board/shell.h"

#include "board/power.h"
#include "support/test_root.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {
// The count from fread() sets how much is appended, as buf has no terminator; 0 ends the loop.
std::string read_all(FILE* f) {
    std::string out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    return out;
}

// Stands in for the label probe: it knows one device and answers -1 for others. It writes no
// newline, yet the line read back through board_popen() ends in one, so that is added on the way.
int fake_blkid(const char* device, char* out, size_t size) {
    if (strcmp(device, "/dev/mmcblk0p1") != 0) return -1;
    snprintf(out, size, "%s: LABEL=\"TELQ\" UUID=\"1234-ABCD\" TYPE=\"vfat\"", device);
    return 0;
}
}  // namespace

// Each form the program uses: what it leaves under the root. Commands that are only
// recorded must leave nothing, not even their redirection target.
TEST(Shell, CarriesOutOnlyTheFileForms) {
    TestRoot root;
    root.write("/mnt/sdcard/a.txt", "alpha");
    root.write("/mnt/sdcard/IQ/x.xml", "<x/>");
    struct Case {
        const char* cmd;
        const char* file;
        const char* want;   // null: the file must not exist
    } cases[] = {
        {"echo true > /sys/bus/platform/drivers/vexmora/vexmora.21/ready",
         "/sys/bus/platform/drivers/vexmora/vexmora.21/ready", "true\n"},
        {"echo 7 > /sys/class/backlight/backlight.19/brightness &",
         "/sys/class/backlight/backlight.19/brightness", "7\n"},
        {"echo 1 >> /tmp/log.txt", "/tmp/log.txt", "1\n"},
        {"echo 2 >> /tmp/log.txt", "/tmp/log.txt", "1\n2\n"},
        {"(echo on > /tmp/gps; echo off >> /tmp/gps) &", "/tmp/gps", "on\noff\n"},
        {"cp -f /mnt/sdcard/a.txt /tmp/b.txt", "/tmp/b.txt", "alpha"},
        {"cp -a /mnt/sdcard/IQ /tmp/IQ", "/tmp/IQ/x.xml", "<x/>"},
        {"rm -f /tmp/b.txt", "/tmp/b.txt", nullptr},
        {"rm -rf /tmp/IQ", "/tmp/IQ/x.xml", nullptr},
        {"ls -1 /mnt/sdcard > /tmp/list", "/tmp/list", "IQ\na.txt\n"},
        {"ifconfig wlan0 up > /tmp/if", "/tmp/if", nullptr},
        {"hostapd /tmp/hostapd.conf -B", "/tmp/hostapd.conf", nullptr},
        {"mount -t vfat /dev/mmcblk0p1 /mnt/sdcard", "/mnt/sdcard/a.txt", "alpha"},
    };
    // The cases run in order on one root and build on each other: the second append expects the 1
    // of the first, and each rm removes what an earlier cp made. Reordering the rows can break
    // them or leave an rm with nothing to prove.
    for (const Case& c : cases) {
        board_system(c.cmd);
        if (c.want) {
            EXPECT_EQ(root.read(c.file), c.want) << c.cmd;
        } else {
            EXPECT_FALSE(root.exists(c.file)) << c.cmd;
        }
    }
    std::string log = root.read("/run/shell.log");
    // The newline in the search pins the end of the line, so a record that lost its trailing & or
    // its redirection does not match.
    for (const Case& c : cases) EXPECT_NE(log.find(std::string(c.cmd) + "\n"), std::string::npos) << c.cmd;
}

TEST(Shell, GlobsExpandUnderTheRootOnly) {
    TestRoot root;
    root.write("/mnt/sdcard/TELQ_1.img", "x");
    root.write("/mnt/sdcard/TELQ_2.img", "y");
    FILE* f = board_popen("ls -1 /mnt/sdcard/TELQ*.img", "r");
    ASSERT_NE(f, nullptr);
    // The pattern is matched under the root, but the names come back as device paths, in sorted
    // order and without the root in front.
    EXPECT_EQ(read_all(f), "/mnt/sdcard/TELQ_1.img\n/mnt/sdcard/TELQ_2.img\n");
    board_pclose(f);
    board_system("rm -f /mnt/sdcard/*.img");
    EXPECT_FALSE(root.exists("/mnt/sdcard/TELQ_1.img"));
    // A path that climbs out of the root is refused, whatever the command.
    root.write("/tmp/keep", "k");
    EXPECT_NE(board_system("rm -f /tmp/../../etc/passwd"), 0);
    // The target lies inside the root here; a source that climbs is enough to have the whole copy
    // refused.
    EXPECT_NE(board_system("cp /mnt/../../../etc/hostname /tmp/h"), 0);
    EXPECT_FALSE(root.exists("/tmp/h"));
}

TEST(Shell, PopenReadsCatAndTheLabelProbe) {
    TestRoot root;
    root.write("/proc/cpuinfo", "cpu: fake\n");
    FILE* f = board_popen("cat /proc/cpuinfo", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_all(f), "cpu: fake\n");
    board_pclose(f);

    board_set_blkid(fake_blkid);
    f = board_popen("blkid -L \"/dev/mmcblk0p1\"", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_all(f), "/dev/mmcblk0p1: LABEL=\"TELQ\" UUID=\"1234-ABCD\" TYPE=\"vfat\"\n");
    board_pclose(f);
    // A failing probe is not a failing popen: the stream opens and is simply empty, so callers
    // must cope with no text.
    f = board_popen("blkid -L \"/dev/sda1\"", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_all(f), "");
    board_pclose(f);
    board_set_blkid(nullptr);
    // The same command worked with "r" above, so it is the write mode that is refused.
    EXPECT_EQ(board_popen("cat /proc/cpuinfo", "w"), nullptr);
}

TEST(Shell, CatOfAFolderFails) {
    TestRoot root;
    root.write("/mnt/sdcard/a.txt", "alpha");
    // The folder exists, as the next line reads a file in it, so the failure is about its kind and
    // not about a missing path.
    EXPECT_NE(board_system("cat /mnt/sdcard"), 0);
    EXPECT_EQ(board_system("cat /mnt/sdcard/a.txt"), 0);
}

TEST(Shell, PowerFormsReachThePowerCut) {
    TestRoot root;
    // The result is dropped on purpose: events left by earlier tests must not count in the
    // comparison at the end.
    test_power_events();
    board_system("busybox reboot");
    board_system("echo 0 > /sys/rk816/shutdown");
    board_system("echo 1 > /sys/rk816/shutdown");   // not a switch-off
    board_system("poweroff");                        // recorded only
    // Two events for four commands: the 0 written to the shutdown file is what shows up as
    // "poweroff", while the command of that name adds nothing.
    std::vector<std::string> want = {"reboot", "poweroff"};
    EXPECT_EQ(test_power_events(), want);
}

TEST(Shell, RefusesACommandLongerThanItsBuffer) {
    TestRoot root;
    std::string word(100, 'a');
    // The full line would be 5 + 100 + 12 = 117 characters, too long for 80. It is refused whole,
    // since a cut line could run as a different command. With "short" it takes 22 and fits 128.
    EXPECT_EQ(board_system_fmt(80, "echo %s > /tmp/long", word.c_str()), -1);
    EXPECT_FALSE(root.exists("/tmp/long"));
    EXPECT_EQ(board_system_fmt(128, "echo %s > /tmp/long", "short"), 0);
    EXPECT_EQ(root.read("/tmp/long"), "short\n");
}

TEST(Shell, HwclockWritesTheClockToTheRtcFile) {
    TestRoot root;
    board_system("hwclock -wu");
    std::string rtc = root.read("/dev/rtc0");
    // Nineteen characters of date and time plus a newline. After a four-digit year the first dash
    // falls at index 4, and the first colon, behind the hour, at 13.
    ASSERT_EQ(rtc.size(), 20u) << rtc;
    EXPECT_EQ(rtc[4], '-');
    EXPECT_EQ(rtc[13], ':');
}

// The test switch fails exactly its line, still records it and carries nothing out; other
// lines keep working until the switch is cleared.
TEST(Shell, FailsAGivenLineUntilCleared) {
    TestRoot root;
    board_shell_fail("echo 1 > /tmp/flag");
    // The spaces around the line do not stop it from matching the switch, yet the log keeps them,
    // as the last check shows.
    EXPECT_NE(board_system("  echo 1 > /tmp/flag "), 0);
    EXPECT_FALSE(root.exists("/tmp/flag"));
    EXPECT_EQ(board_system("echo 2 > /tmp/flag"), 0);
    EXPECT_EQ(root.read("/tmp/flag"), "2\n");
    board_shell_fail(nullptr);
    EXPECT_EQ(board_system("echo 1 > /tmp/flag"), 0);
    EXPECT_EQ(root.read("/tmp/flag"), "1\n");
    EXPECT_EQ(root.read("/run/shell.log"), "  echo 1 > /tmp/flag \necho 2 > /tmp/flag\necho 1 > /tmp/flag\n");
}
