/*
 * Drives board_ioctl on descriptors from board_open and checks that the state of the devices is
 * kept in files under a TestRoot. Some tests send a request and then read the file; the others
 * seed a file, or leave it out, and look at what the request answers. The root is declared before
 * the descriptors, so they are closed before it is destroyed.
 */
#include "board/devreq.h"

#include "board/files.h"
#include "support/test_root.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/rtc.h>
#include <linux/watchdog.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
struct Fd {
    int fd;
    explicit Fd(const char* path) : fd(board_open(path, O_RDWR)) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};
}  // namespace

TEST(DeviceRequests, RtcFileHoldsTheTimeWritten) {
    TestRoot root;
    Fd rtc("/dev/rtc0");
    ASSERT_GE(rtc.fd, 0);
    struct rtc_time t = {};
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 are written to the file as 2024-03.
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 7;
    t.tm_sec = 9;
    ASSERT_EQ(board_ioctl(rtc.fd, RTC_SET_TIME, &t), 0);
    EXPECT_EQ(root.read("/dev/rtc0"), "2024-03-05 14:07:09\n");
    struct rtc_time back = {};
    ASSERT_EQ(board_ioctl(rtc.fd, RTC_RD_TIME, &back), 0);
    EXPECT_EQ(back.tm_year, 124);
    EXPECT_EQ(back.tm_mday, 5);
    EXPECT_EQ(back.tm_min, 7);
    EXPECT_NEAR(back.tm_sec, 9, 1);
}

TEST(DeviceRequests, RtcRunsOnFromItsLastWrite) {
    TestRoot root;
    // Written (by the board simulator, say) 100 host seconds ago, at New Year's Eve.
    root.write("/dev/rtc0", "2024-12-31 23:59:00\n");
    // The clock reads as the stored time plus the age of the file, so its modification time is set
    // back 100 s: 23:59:00 plus 100 s is 00:00:40, which carries through day, month and year.
    const struct timespec then[2] = {{time(nullptr) - 100, 0}, {time(nullptr) - 100, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, root.path("/dev/rtc0").c_str(), then, 0), 0);
    Fd rtc("/dev/rtc0");
    struct rtc_time t = {};
    ASSERT_EQ(board_ioctl(rtc.fd, RTC_RD_TIME, &t), 0);
    EXPECT_EQ(t.tm_year, 125);
    EXPECT_EQ(t.tm_mon, 0);
    EXPECT_EQ(t.tm_mday, 1);
    EXPECT_EQ(t.tm_hour, 0);
    EXPECT_EQ(t.tm_min, 0);
    EXPECT_NEAR(t.tm_sec, 40, 2);
}

TEST(DeviceRequests, VendorStorageItemsAreFiles) {
    TestRoot root;
    Fd nand("/dev/vendor_storage");
    ASSERT_GE(nand.fd, 0);
    // The item id sits at byte 4, the length at byte 6 and the data from byte 8, the last two
    // being rewritten by a read.
    uint8_t req[8 + 3048] = {};
    uint16_t id = 6, len = 4;
    memcpy(req + 4, &id, 2);
    memcpy(req + 6, &len, 2);
    memcpy(req + 8, "abcd", 4);
    ASSERT_EQ(board_ioctl(nand.fd, 0x40047602, req), 0);
    EXPECT_EQ(root.read("/dev/vendor_storage.d/item6.bin"), "abcd");
    memset(req + 8, 0, 4);
    // On a read the length goes in as the room offered and comes back as the size stored, here 60
    // in and 4 out.
    len = 60;
    memcpy(req + 6, &len, 2);
    ASSERT_EQ(board_ioctl(nand.fd, 0x40047601, req), 0);
    memcpy(&len, req + 6, 2);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(memcmp(req + 8, "abcd", 4), 0);
    id = 7;   // an item never written reads empty
    memcpy(req + 4, &id, 2);
    ASSERT_EQ(board_ioctl(nand.fd, 0x40047601, req), 0);
    memcpy(&len, req + 6, 2);
    EXPECT_EQ(len, 0);
}

TEST(DeviceRequests, WatchdogStateLandsUnderTheRoot) {
    TestRoot root;
    Fd wd("/dev/watchdog");
    ASSERT_GE(wd.fd, 0);
    int timeout = 5;
    ASSERT_EQ(board_ioctl(wd.fd, WDIOC_SETTIMEOUT, &timeout), 0);
    ASSERT_EQ(board_ioctl(wd.fd, WDIOC_KEEPALIVE, nullptr), 0);
    std::string state = root.read("/run/watchdog");
    EXPECT_NE(state.find("timeout=5\n"), std::string::npos) << state;
    EXPECT_NE(state.find("kicks="), std::string::npos) << state;
}

TEST(DeviceRequests, UnknownDescriptorsAnswerNotATty) {
    TestRoot root;
    Fd other("/mnt/sdcard");
    int fd = board_open("/tmp/plain", O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Cleared so that a value left by an earlier call cannot pass for ENOTTY.
    errno = 0;
    EXPECT_EQ(board_ioctl(fd, RTC_RD_TIME, nullptr), -1);
    EXPECT_EQ(errno, ENOTTY);
    close(fd);
    // Descriptor 0 did not come from board_open, and is refused as well.
    EXPECT_EQ(board_ioctl(0, RTC_RD_TIME, nullptr), -1);
}
