/*
 * Checks the search for a firmware image on the card and the comparison of versions.
 * CheckFirmware() judges name, header and lock and hands back a path, while checkFirmwareFile() is
 * content with a matching name. The tests write images into a TestRoot and compare both the result
 * and the path buffer, because the buffer can be filled even when the image is rejected.
 */
#include "framework/card/firmware.h"

#include "support/test_root.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {
constexpr const char* kLock = "/sys/bus/platform/drivers/vexmora/vexmora.21/nodelete";
}  // namespace

TEST(Firmware, FullTestChecksNameHeaderAndLock) {
    TestRoot root;
    struct Case {
        const char* name;
        std::string content;
        const char* lock;
        int want;
        const char* path;   // what the buffer holds afterwards ("" when untouched)
    };
    // The full header is 4 + 508 = 512 bytes, but the leading "RKFP" is enough to pass; "RKF" is
    // one byte short and fails. The lock row uses "10", which a mere search for a "0" in the text
    // would take for unlocked.
    const std::string header = "RKFP" + std::string(508, '\0');
    const Case cases[] = {
        {"TELQ_X_Y_KO.img", header, "0", 1, "/mnt/sdcard/TELQ_X_Y_KO.img"},
        {"TELQ_X_Y_KO.img", "RKFP", "0", 1, "/mnt/sdcard/TELQ_X_Y_KO.img"},   // a short read goes on
        {"TELQ_X_KO.img", header, "0", 0, ""},
        {"TELQ_X_Y_EN.img", header, "0", 0, ""},
        {"telq_X_Y_KO.img", header, "0", 0, ""},                             // the model code is upper case
        {"TELQ_X_Y_KO.img", "MZ" + std::string(510, 'x'), "0", 0, "/mnt/sdcard/TELQ_X_Y_KO.img"},
        {"TELQ_X_Y_KO.img", "RKF", "0", 0, "/mnt/sdcard/TELQ_X_Y_KO.img"},   // a header must be read whole
        {"TELQ_X_Y_KO.img", "", "0", 0, "/mnt/sdcard/TELQ_X_Y_KO.img"},
        {"TELQ_X_Y_KO.img", header, "10", 0, ""},
        // Fits 63 characters but not the 64-byte path: never cut into another file's name.
        {"TELQ_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA_B_KO.img", header, "0", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.content.size()));
        // Gives the scan an entry without the prefix that it has to pass over.
        root.write("/mnt/sdcard/other.txt", "x");
        root.write(("/mnt/sdcard/" + std::string(c.name)).c_str(), c.content);
        root.write(kLock, c.lock);
        // Callers must supply 64 bytes. Starting empty, the buffer shows whether it was written at
        // all.
        char path[64] = "";
        EXPECT_EQ(CheckFirmware(path), c.want);
        EXPECT_STREQ(path, c.path);
        // Only one candidate is examined per call, so an image left over from this row could
        // decide the next one.
        unlink(root.path(("/mnt/sdcard/" + std::string(c.name)).c_str()).c_str());
    }
}

TEST(Firmware, TheFirstPrefixedNameInOrderIsTheCandidate) {
    TestRoot root;
    const std::string header = "RKFP" + std::string(508, '\0');
    root.write("/mnt/sdcard/TELQ_B_C_KO.img", header);
    root.write("/mnt/sdcard/TELQ_A_C_KO.img", "junk");   // sorts first, and is the one examined
    root.write("/mnt/sdcard/zzz.txt", "x");
    char path[64] = "";
    // The junk header ends the search and the valid second image is not tried. The path still
    // names the rejected file, so callers must go by the result and not by the buffer.
    EXPECT_EQ(CheckFirmware(path), 0);
    EXPECT_STREQ(path, "/mnt/sdcard/TELQ_A_C_KO.img");
}

TEST(Firmware, EmptyOrUnreadableCardHasNoImage) {
    TestRoot root;
    char path[64] = "";
    EXPECT_EQ(CheckFirmware(path), 0) << "empty card";
    EXPECT_EQ(CheckFirmware(nullptr), 0);
    // rmdir only removes an empty folder, so this test must not write anything to the card before.
    ASSERT_EQ(rmdir(root.path("/mnt/sdcard").c_str()), 0);
    EXPECT_EQ(CheckFirmware(path), 0) << "no card folder";
}

TEST(Firmware, QuickTestAsksTheShellForAnyImageName) {
    TestRoot root;
    EXPECT_EQ(checkFirmwareFile(), 0);
    // The file is empty, and the full test would reject it, so a 1 from the quick test does not
    // promise a usable image.
    root.write("/mnt/sdcard/TELQ.img", "");   // any TELQ*.img counts here, however it is named
    testing::internal::CaptureStdout();
    EXPECT_EQ(checkFirmwareFile(), 1);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "zoph update file list = /mnt/sdcard/TELQ.img\n\r\n");
}

TEST(Firmware, VersionCheck) {
    struct Case {
        int a[3], b[3], want;
    };
    // The result is -1 when the first version is newer and 3 when it is equal or older. Parts
    // count from the left: 3.6.0 is newer than 3.5.9 despite its smaller last part, and 2.9.9 is
    // older than 3.0.0.
    const Case cases[] = {
        {{3, 5, 3}, {3, 5, 3}, 3}, {{3, 6, 0}, {3, 5, 9}, -1}, {{3, 5, 2}, {3, 5, 3}, 3},
        {{2, 9, 9}, {3, 0, 0}, 3}, {{4, 0, 0}, {3, 9, 9}, -1}, {{3, 5, 4}, {3, 5, 3}, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(versionCheck(c.a[0], c.a[1], c.a[2], c.b[0], c.b[1], c.b[2]), c.want)
            << c.a[0] << "." << c.a[1] << "." << c.a[2] << " vs " << c.b[0] << "." << c.b[1] << "." << c.b[2];
}
