// The mount seam: the host mounts nothing, records the mount as its shell command, and
// answers as the board would, or with the error a test asks for.

#include "board/mount.h"

#include "support/test_root.h"

#include <cerrno>
#include <gtest/gtest.h>

TEST(Mount, IsRecordedAndAnswersAsAskedWithoutMounting) {
    TestRoot root;
    struct Case {
        int fail;
        int want_ret, want_errno;
    };
    const Case cases[] = {{0, 0, 1234}, {EBUSY, -1, EBUSY}, {0, 0, 1234}};
    for (const Case& c : cases) {
        board_mount_fail(c.fail);
        errno = 1234;   // a success leaves it as it was
        EXPECT_EQ(board_mount("adb", "/dev/usb-ffs/adb", "functionfs", 0, nullptr), c.want_ret);
        EXPECT_EQ(errno, c.want_errno);
    }
    board_mount_fail(0);
    EXPECT_EQ(root.read("/run/shell.log"), "mount -t functionfs adb /dev/usb-ffs/adb\n"
                                           "mount -t functionfs adb /dev/usb-ffs/adb\n"
                                           "mount -t functionfs adb /dev/usb-ffs/adb\n");
    EXPECT_FALSE(root.exists("/dev/usb-ffs/adb"));
}
