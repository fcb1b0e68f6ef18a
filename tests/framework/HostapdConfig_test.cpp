/*
 * Checks the writer of the hostapd configuration and the two tests of name and passphrase it
 * relies on. Files live under a temporary root, so the device path /tmp/hostapd.conf can be
 * written, read back and have its rights examined. Good values must give the exact file with mode
 * 0600; a bad value or a symbolic link in the file's place must give -1 and leave the old content
 * alone.
 */
#include "framework/wifi/HostapdConfig.h"

#include "support/test_root.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr const char* kConf = "/tmp/hostapd.conf";

// Spells out the whole file, so an extra, missing or moved line fails the comparison as well as a
// wrong value.
std::string expected(const std::string& ssid, const std::string& pass) {
    return "ctrl_interface=/tmp/hostapd\ninterface=wlan0\ndriver=nl80211\nssid=" + ssid +
           "\nchannel=6\nhw_mode=g\nieee80211n=1\nignore_broadcast_ssid=0\nwpa=2\nwpa_passphrase=" + pass +
           "\nrsn_pairwise=CCMP\n";
}

mode_t file_mode(const TestRoot& root, const char* devpath) {
    struct stat st;
    // The mask drops the file type bits; a missing file gives 0, which cannot pass for 0600.
    return ::stat(root.path(devpath).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
}  // namespace

TEST(HostapdConfig, WritesTheElevenLinesForItsOwnerOnly) {
    TestRoot root;
    struct Case {
        const char* ssid;
        const char* pass;
    } cases[] = {
        {"TELQ_1A2B", "802917364"},
        {"My Car Cam", "pass word 12"},   // blanks are part of the values
        {"TELQ_FFF", "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(hostapd_write_config(kConf, c.ssid, c.pass), 0) << c.ssid;
        EXPECT_EQ(root.read(kConf), expected(c.ssid, c.pass));
        EXPECT_EQ(file_mode(root, kConf), 0600u);
    }
}

TEST(HostapdConfig, NarrowsAFileLeftReadableByOthers) {
    TestRoot root;
    root.write(kConf, "old\n");
    // A mode passed to open counts only when the file is created, so a file that already exists
    // with 0644 needs its rights set separately.
    ASSERT_EQ(chmod(root.path(kConf).c_str(), 0644), 0);
    ASSERT_EQ(hostapd_write_config(kConf, "TELQ_1", "802917364"), 0);
    EXPECT_EQ(file_mode(root, kConf), 0600u);
    EXPECT_EQ(root.read(kConf), expected("TELQ_1", "802917364"));
}

// Whatever the card or the phone hands in, no value may add a line of its own; a refused
// value leaves the previous configuration as it was and never shows the passphrase.
TEST(HostapdConfig, RefusesValuesThatWouldAddLines) {
    TestRoot root;
    root.write(kConf, "previous\n");
    // The values are std::string so that a NUL inside a name survives: the third name is built
    // with its length, 6. The name of 33 bytes is one too long, and the passphrases fail at 7
    // characters, at 64 that are not all hex digits, and at 65.
    struct Case {
        std::string ssid;
        std::string pass;
    } cases[] = {
        {"TELQ_1\nwpa=0", "802917364"},
        {"TELQ_1\rwpa=0", "802917364"},
        {std::string("TELQ\0x", 6), "802917364"},
        {"TELQ\x7f", "802917364"},
        {"", "802917364"},
        {std::string(33, 'A'), "802917364"},
        {"TELQ_1", "80291736\nwpa=0"},
        {"TELQ_1", "secret\tsecret"},
        {"TELQ_1", "1234567"},
        {"TELQ_1", std::string(64, 'g')},
        {"TELQ_1", std::string(65, 'a')},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(hostapd_write_config(kConf, c.ssid, c.pass), -1) << c.ssid << " / " << c.pass;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find(c.pass), std::string::npos) << out;
        // Unchanged content means the values are checked before the file is truncated.
        EXPECT_EQ(root.read(kConf), "previous\n");
    }
}

TEST(HostapdConfig, BoundaryLengthsAreAccepted) {
    // A name may fill 32 bytes and a passphrase may have 8 to 63 characters; '~' is the last
    // printable ASCII character, just below the refused 0x7f.
    EXPECT_TRUE(wifi_ssid_ok(std::string(32, 'A')));
    EXPECT_TRUE(wifi_ssid_ok("\xc3\xa9t\xc3\xa9"));   // UTF-8 names are valid SSIDs
    EXPECT_TRUE(wifi_passphrase_ok("12345678"));
    EXPECT_TRUE(wifi_passphrase_ok(std::string(63, '~')));
}

TEST(HostapdConfig, DoesNotFollowALinkPlantedInTmp) {
    TestRoot root;
    root.write("/mnt/sdcard/target", "keep\n");
    // Following the link would overwrite a file on the card, so the open must fail instead and the
    // target must keep its text.
    ASSERT_EQ(symlink(root.path("/mnt/sdcard/target").c_str(), root.path(kConf).c_str()), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(hostapd_write_config(kConf, "TELQ_1", "802917364"), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Couldn't open file named /tmp/hostapd.conf"),
              std::string::npos);
    EXPECT_EQ(root.read("/mnt/sdcard/target"), "keep\n");
}
