#include "fsmanage/fs_card.h"

#include "support/test_root.h"

#include <gtest/gtest.h>

TEST(FsCard, FolderMeansMountedUnlessTheCardFileSaysOtherwise) {
    TestRoot root;
    EXPECT_EQ(fs_manage_sd_exist(nullptr), 1);
    EXPECT_EQ(fs_sdcard_get_mount(), 1);
    EXPECT_EQ(fs_sdcard_filesys_type(nullptr), 0);
    EXPECT_STREQ(fs_sdcard_get_device(), "/dev/mmcblk0p1");

    root.write("/run/card", "present=1\nmounted=0\nfstype=exfat\n");
    EXPECT_EQ(fs_manage_sd_exist(nullptr), 1);
    EXPECT_EQ(fs_sdcard_get_mount(), 0);
    EXPECT_EQ(fs_sdcard_filesys_type(nullptr), 1);

    fs_card_state st;
    ASSERT_EQ(fs_card_get_state(&st), 0);
    EXPECT_STREQ(st.label, "TELQ");
    st.present = 0;
    ASSERT_EQ(fs_card_set_state(&st), 0);
    EXPECT_EQ(fs_manage_sd_exist(nullptr), 0);
    EXPECT_EQ(fs_sdcard_get_mount(), 0) << "a card that is not present is not mounted";
}
