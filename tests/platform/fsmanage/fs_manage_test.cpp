/*
 * Checks the card side of the manager: mounting, unmounting, formatting and the choice of the
 * device. A test describes the card by writing key=value lines to /run/card in its test root,
 * makes the call and then reads the card state back. Mount and format requests may answer later
 * through a callback, so those tests set a global result to 99, start the request, wait with
 * fs_event_wait_idle and only then look at the result.
 */
#include "fsmanage/fs_manage.h"

#include "support/test_root.h"

#include <atomic>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {
// 99 is none of the results expected here, so it means that no callback has come. Atomic, as the
// callback may run on another thread than the test.
std::atomic<int> g_MountResult{99};
void on_mount(int result) { g_MountResult.store(result); }

std::atomic<int> g_FormatResult{99};
// The user pointer must lead to an int that lives until the callback has run; it counts the calls,
// so a result reported twice is noticed.
void on_format(void* user, int result) {
    *static_cast<int*>(user) += 1;
    g_FormatResult.store(result);
}

fs_card_state card() {
    fs_card_state st;
    fs_card_get_state(&st);
    return st;
}
}  // namespace

TEST(FsManage, DirectMountClassifiesTheCard) {
    TestRoot root;
    struct Case {
        const char* card;
        int want;
        int mounted_after;
    };
    // The two refusals differ: exfat gives FS_MOUNT_FAIL, while ntfs and an empty type give
    // FS_MOUNT_NOTFIT. A card that is mounted already counts as success.
    const Case cases[] = {
        {"present=0\n", FS_MOUNT_FAIL, 0},
        {"mounted=0\nformatting=1\n", FS_MOUNT_FORMATTING, 0},
        {"mounted=0\nfstype=vfat\n", FS_MOUNT_OK, 1},
        {"mounted=0\nfstype=exfat\n", FS_MOUNT_FAIL, 0},   // the exFAT module mounts it later
        {"mounted=0\nfstype=ntfs\n", FS_MOUNT_NOTFIT, 0},
        {"mounted=0\nfstype=\n", FS_MOUNT_NOTFIT, 0},
        {"mounted=1\nfstype=vfat\n", FS_MOUNT_OK, 1},
    };
    for (const Case& c : cases) {
        root.write("/run/card", c.card);
        EXPECT_EQ(fs_manage_sdcard_mount_direct(), c.want) << c.card;
        EXPECT_EQ(fs_sdcard_get_mount(), c.mounted_after) << c.card;
    }
}

TEST(FsManage, AsynchronousMountReportsThroughTheCallback) {
    TestRoot root;
    root.write("/run/card", "mounted=0\nfstype=vfat\n");
    g_MountResult.store(99);
    // The 0 returned here says that the request was accepted; how the mount went is known only
    // from the callback.
    EXPECT_EQ(fs_manage_sdcard_mount(on_mount), 0);
    ASSERT_TRUE(fs_event_wait_idle(5000));
    EXPECT_EQ(g_MountResult.load(), 0);
    EXPECT_EQ(fs_sdcard_get_mount(), 1);
}

TEST(FsManage, UnmountSucceedsOnlyForAMountedCard) {
    TestRoot root;
    // A fresh test root starts with a mounted card, so the first unmount works and the second
    // finds nothing to unmount.
    EXPECT_EQ(fs_manage_sdcard_unmount(), 0);
    EXPECT_EQ(fs_sdcard_get_mount(), 0);
    EXPECT_EQ(fs_manage_sdcard_unmount(), -1);
    EXPECT_EQ(fs_manage_init(0, 0), -1) << "no manager on an unmounted card";
}

TEST(FsManage, FormatEmptiesTheCardAndLeavesARecorderVolume) {
    TestRoot root;
    root.write("/mnt/sdcard/Drive/20240305-140709_DRV_D1F.mp4", "x");
    root.write("/mnt/sdcard/Configs/sysenv.cfg", "y");
    root.write("/run/card", "label=OTHER\nfstype=vfat\n");
    int calls = 0;
    g_FormatResult.store(99);
    ASSERT_EQ(fs_manage_format_sdcard(on_format, &calls, 0), 0);
    ASSERT_TRUE(fs_event_wait_idle(5000));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(g_FormatResult.load(), 0);
    // The folders go with their files, but the mount point itself stays.
    EXPECT_FALSE(root.exists("/mnt/sdcard/Drive"));
    EXPECT_FALSE(root.exists("/mnt/sdcard/Configs"));
    EXPECT_TRUE(root.exists("/mnt/sdcard"));
    fs_card_state st = card();
    EXPECT_STREQ(st.label, "TELQ");
    EXPECT_STREQ(st.fstype, "vfat");
    EXPECT_EQ(st.formatting, 0);
    EXPECT_EQ(st.mounted, 1);
}

TEST(FsManage, FormatWithoutACardReportsFailure) {
    TestRoot root;
    root.write("/run/card", "present=0\n");
    int calls = 0;
    // The request is accepted even without a card. The failure arrives as -1 through the callback,
    // again exactly once.
    ASSERT_EQ(fs_manage_format_sdcard(on_format, &calls, 0), 0);
    ASSERT_TRUE(fs_event_wait_idle(5000));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(g_FormatResult.load(), -1);
}

TEST(FsManage, DeviceNameFromTheKernelIsTakenOnlyWhenPlain) {
    TestRoot root;
    struct Case {
        const char* name;
        int want;
        const char* device_after;
    };
    // The order of the rows matters: a refused name must leave the last accepted device,
    // /dev/sda1, in place. A bare name gets /dev/ put in front, a full device path is kept as it
    // is.
    const Case cases[] = {
        {"mmcblk1p1", 0, "/dev/mmcblk1p1"},
        {"/dev/sda1", 0, "/dev/sda1"},
        {"../etc/x", -1, "/dev/sda1"},
        {"a\"b", -1, "/dev/sda1"},
        {"a b", -1, "/dev/sda1"},
        {"", -1, "/dev/sda1"},
        {nullptr, -1, "/dev/sda1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fs_manage_set_device(c.name), c.want) << (c.name ? c.name : "null");
        EXPECT_STREQ(fs_sdcard_get_device(), c.device_after);
    }
}
