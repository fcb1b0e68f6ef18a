/*
 * Runs the board helpers on the files of the fixture's root: sysfs access, backlight, settings
 * backup, command runners, decoder mode, preview windows and plate text. Helpers that work through
 * the shell are judged by the files they change and, for backlight and backup, by the exact text
 * of /run/shell.log, which those tests empty first. The window layout is caught by a camera hook
 * that copies it into globals. The name tables and strCompare() need no files and use plain tests.
 */
#include "framework/board/board_services.h"

#include "framework/camera_hooks/camera_hooks.h"
#include "settings_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
std::vector<display_window> g_Windows;
std::vector<bool> g_Positions;
// Copies both arrays, so the checks do not depend on the caller's tables living on after the call.
void record_windows(display_window* table, int count, bool* positions) {
    g_Windows.assign(table, table + count);
    g_Positions.assign(positions, positions + count);
}

class BoardServices : public SettingsTest {};
}  // namespace

TEST_F(BoardServices, SysfsReadKeepsToTheBuffer) {
    root.write("/sys/bus/usb/devices/1-1/idVendor", "0bda\n");
    struct Case {
        const char* path;
        int n;
        int want;
        const char* text;
    };
    // The size includes the terminator: 3 leaves room for "0b", and 1 for the terminator alone.
    // The newline of the attribute is kept when it fits. On failure the buffer must still hold
    // "kept", so a caller can preset a default.
    const Case cases[] = {
        {"/sys/bus/usb/devices/1-1/idVendor", 16, 0, "0bda\n"},
        {"/sys/bus/usb/devices/1-1/idVendor", 3, 0, "0b"},
        {"/sys/bus/usb/devices/1-1/idVendor", 1, 0, ""},
        {"/sys/bus/usb/devices/1-1/none", 16, -1, "kept"},
        {"/sys/bus/usb/devices/1-1", 16, -1, "kept"},   // a folder cannot be read
        {"/sys/../../etc/passwd", 16, -1, "kept"},
    };
    for (const Case& c : cases) {
        char buf[16] = "kept";
        testing::internal::CaptureStdout();
        EXPECT_EQ(sysfs_read(c.path, buf, c.n), c.want) << c.path << " " << c.n;
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_STREQ(buf, c.text) << c.path << " " << c.n;
        // Something is printed exactly when the read fails; a shortened text counts as success and
        // stays silent.
        EXPECT_EQ(out.empty(), c.want == 0) << out;
    }
    char buf[4];
    testing::internal::CaptureStdout();
    sysfs_read("/sys/none", buf, sizeof buf);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to open /sys/none: -1\n");
}

TEST_F(BoardServices, SysfsWriteNeverCreatesAnAttribute) {
    const char* ready = "/sys/bus/platform/drivers/vexmora/vexmora.21/ready";
    sysfs_write(ready, "true");
    EXPECT_EQ(root.read(ready), "true");
    // A root without the gadget's attributes, as on a kernel without the android gadget.
    unlink(root.path("/sys/class/android_usb/android0/enable").c_str());
    testing::internal::CaptureStdout();
    sysfs_write("/sys/class/android_usb/android0/enable", "1");
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error opening /sys/class/android_usb/android0/enable: No such file or directory\n");
    // Creating the file would turn a missing kernel attribute into a plain file and hide the
    // failure.
    EXPECT_FALSE(root.exists("/sys/class/android_usb/android0/enable"));
}

TEST_F(BoardServices, BacklightGoesThroughTheShellInTheBackground) {
    const char* attr = "/sys/class/backlight/backlight.19/brightness";
    // The whole log is compared below, so lines from the fixture's setup have to go first.
    root.write("/run/shell.log", "");
    EXPECT_EQ(lcdBrightness(false), 0);
    EXPECT_EQ(root.read(attr), "0\n");
    EXPECT_EQ(lcdBrightness(true), 0);
    EXPECT_EQ(root.read(attr), "7\n");
    EXPECT_EQ(root.read("/run/shell.log"),
              "echo 0 > /sys/class/backlight/backlight.19/brightness &\n"
              "echo 7 > /sys/class/backlight/backlight.19/brightness &\n");
}

TEST_F(BoardServices, SettingsFolderSurvivesAFormatThroughTmp) {
    root.write("/mnt/sdcard/Configs/sysenv.cfg", "settings");
    root.write("/mnt/sdcard/Configs/wifiAp.cfg", "1A2B");
    root.write("/run/shell.log", "");
    EXPECT_EQ(envBackup(), 0);
    EXPECT_EQ(root.read("/tmp/Configs/sysenv.cfg"), "settings");
    // With the folder gone, both files can only come back from the copy in /tmp. The backup must
    // therefore run before a format, and the restore after it.
    ASSERT_EQ(system(("rm -rf '" + root.path("/mnt/sdcard/Configs") + "'").c_str()), 0);
    EXPECT_EQ(envRestore(), 0);
    EXPECT_EQ(root.read("/mnt/sdcard/Configs/sysenv.cfg"), "settings");
    EXPECT_EQ(root.read("/mnt/sdcard/Configs/wifiAp.cfg"), "1A2B");
    // The full text fixes the order: the sync comes after the copy back to the card, so that the
    // restored files are flushed to it.
    EXPECT_EQ(root.read("/run/shell.log"),
              "/bin/cp -a /mnt/sdcard/Configs /tmp\n/bin/cp -a /tmp/Configs /mnt/sdcard\n/bin/sync\n");
}

TEST_F(BoardServices, CommandRunners) {
    // The two runners report in different ways. System() gives 0 for a command that succeeds,
    // while runapp_result() gives 1 for success and -1 for a failed or null command, so their
    // results must not be tested alike.
    EXPECT_EQ(System(nullptr), 1);
    EXPECT_EQ(System("echo hi > /tmp/hi"), 0);
    EXPECT_EQ(root.read("/tmp/hi"), "hi\n");
    EXPECT_EQ(runapp_result("cat /tmp/hi"), 1);
    EXPECT_EQ(runapp_result("cat /tmp/none"), -1);
    EXPECT_EQ(runapp_result(nullptr), -1);
}

TEST_F(BoardServices, DecoderModeTable) {
    const char* mode = "/sys/bus/i2c/drivers/tp2825/3-0044/mode";
    struct Case {
        const char* text;
        int want;
    };
    // A newline after the text does no harm. "F" alone is enough for 3, but a leading 2 needs a
    // known second character: "21" gives 2, "27" gives 1 and "2x" gives -1. The null row removes
    // the attribute.
    const Case cases[] = {{"21\n", 2}, {"27", 1}, {"F0", 3}, {"F", 3}, {"2x", -1}, {"", -1}, {nullptr, -1}};
    for (const Case& c : cases) {
        if (c.text) root.write(mode, c.text);
        else std::remove(root.path(mode).c_str());
        EXPECT_EQ(check_tp2825_alive(), c.want) << (c.text ? c.text : "no attribute");
    }
}

TEST_F(BoardServices, RecorderPreviewLayout) {
    // The hooks are installed by address, and static storage keeps that address valid. Installing
    // null afterwards keeps later tests from reaching this recorder.
    static const camera_hooks hooks = {nullptr, nullptr, record_windows};
    camera_hooks_install(&hooks);
    set_display_cvr_window();
    camera_hooks_install(nullptr);
    // Stops here on a wrong count, because the loop below indexes five entries.
    ASSERT_EQ(g_Windows.size(), 5u);
    // Read as x, y, width and height, the two small windows touch the right edge, 300 + 180 = 480,
    // and the second starts where the first ends, 30 + 120 = 150.
    const display_window want[] = {
        {0, 0, 480, 320}, {300, 30, 180, 120}, {300, 150, 180, 120}, {0, 0, 480, 320}, {0, 0, 480, 320},
    };
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(memcmp(&g_Windows[i], &want[i], sizeof want[i]), 0) << i;
        EXPECT_FALSE(g_Positions[i]) << i;
    }
    EXPECT_EQ(isDirectory("/mnt/sdcard"), 1);
    EXPECT_EQ(isDirectory("/sys/class/backlight/backlight.19/brightness"), 0);
    EXPECT_EQ(isDirectory(nullptr), 0);
}

TEST_F(BoardServices, LicencePlateTextIsBoundedByItsEntriesAndTheOutput) {
    // Each entry takes three bytes and ends at a zero or after its third byte. The last one fills
    // its slot, so reading it as an ordinary C string would run past the array.
    const char plate[] = {'1', '2', '\0', 'A', 'B', 'C', '3', '4', '5'};   // "12", "ABC", "345" (unterminated)
    char out[16] = "";
    parameter_save_licence_plate_flag(0);
    get_licenseplate_str(plate, 3, out, sizeof out);
    EXPECT_STREQ(out, "") << "the plate mark is off";
    parameter_save_licence_plate_flag(1);
    get_licenseplate_str(plate, 3, out, sizeof out);
    EXPECT_STREQ(out, "12ABC345");
    // Six bytes hold five characters and the terminator, so "345" finds no room at all.
    char small[6] = "";
    get_licenseplate_str(plate, 3, small, sizeof small);
    EXPECT_STREQ(small, "12ABC");
    get_licenseplate_str(plate, 3, small, sizeof small);
    EXPECT_STREQ(small, "12ABC") << "a full text stays as it is";
}

// Both tables are probed at their last number and just outside each end. An unknown mode gives
// null but an unknown event gives "UNKNOWN", so a mode name needs a null check before it is
// printed.
TEST(NameTables, ModesAndEvents) {
    EXPECT_STREQ(get_mode_string(0), "MODE_RECORDING");
    EXPECT_STREQ(get_mode_string(8), "MODE_CHARGING");
    EXPECT_EQ(get_mode_string(9), nullptr);
    EXPECT_EQ(get_mode_string(-1), nullptr);
    EXPECT_STREQ(get_msgid_string(0), "MSG_DEBUG_REBOOT");
    EXPECT_STREQ(get_msgid_string(110), "MSG_FS_SYSTEM_NOSAME_SDCARD");
    EXPECT_STREQ(get_msgid_string(115), "MSG_NOSAME_NAND_AND_SYS");
    EXPECT_STREQ(get_msgid_string(116), "UNKNOWN");
    EXPECT_STREQ(get_msgid_string(-1), "UNKNOWN");
}

// True means that the first path sorts before the second, and the greater base name comes first.
// Folders are ignored and a backslash also separates them, so "C:\d\z.mp4" is compared as "z.mp4".
TEST(StrCompare, IsAStrictNewestFirstOrderOfBaseNames) {
    EXPECT_FALSE(strCompare("/a/x.mp4", "y.mp4"));
    EXPECT_TRUE(strCompare("y.mp4", "/a/x.mp4"));
    EXPECT_FALSE(strCompare("/a/x.mp4", "/b/x.mp4")) << "equal names: false, as a sort needs";
    EXPECT_TRUE(strCompare("C:\\d\\z.mp4", "/a/y.mp4"));

    // The 200 paths have only four different base names, 50 of each. With so many equal elements,
    // a comparison that returned true for equals could send std::sort outside the vector.
    std::vector<std::string> files;
    for (int i = 0; i < 200; ++i)
        files.push_back("/mnt/sdcard/" + std::string(i % 2 ? "Drive/" : "Event/") + "2024030" + std::to_string(i % 4) +
                        "-000000.mp4");
    std::sort(files.begin(), files.end(), strCompare);
    // No element may sort before the one in front of it; equal neighbours are allowed.
    for (size_t i = 1; i < files.size(); ++i) EXPECT_FALSE(strCompare(files[i], files[i - 1])) << i;
    EXPECT_NE(files.front().find("20240303"), std::string::npos);
}
