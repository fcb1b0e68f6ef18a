/*
 * Tests the simulated SD card: its presence, mount state, type, label, size, mount table and FAT
 * attributes. A test writes key=value lines to /run/card under its own TestRoot and then calls the
 * card functions, which answer from that file; keys left out fall back to those of a present,
 * mounted vfat card. The state is read anew after each rewrite, so one test can step through
 * several cards. Shell commands and device requests reach the same card through board_popen and
 * board_ioctl, and one test builds real images with the host's mkfs tools.
 */
#include "fsmanage/fs_card.h"

#include "board/devreq.h"
#include "board/files.h"
#include "board/shell.h"
#include "support/test_root.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {
// The text "<null>" marks a command that could not be started, so it is not mistaken for one that
// printed nothing.
std::string popen_text(const char* cmd) {
    FILE* f = board_popen(cmd, "r");
    if (!f) return "<null>";
    std::string out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    board_pclose(f);
    return out;
}

bool have(const char* tool) { return access(tool, X_OK) == 0; }

// Makes a file-system image under the root with the host's mkfs tools; false when the
// tools are missing here.
bool make_image(const TestRoot& root, const char* devpath, const std::string& mkfs_cmd) {
    std::string host = root.path(devpath);
    // A command may name IMG more than once, as truncate followed by mkfs does. The quotes keep a
    // path with spaces in one piece.
    std::string cmd = mkfs_cmd;
    for (size_t at = cmd.find("IMG"); at != std::string::npos; at = cmd.find("IMG", at + 1))
        cmd.replace(at, 3, "'" + host + "'");
    // Any non-zero status gives false, so a tool that fails looks the same as a missing one, and
    // the caller skips the test.
    return system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}
}  // namespace

// Without a card file the card is present, mounted and vfat. A file changes only the keys it
// names: the one below gives no label, and the label still reads TELQ.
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

TEST(FsCard, StateRoundTripsThroughTheCardFile) {
    TestRoot root;
    fs_card_state st;
    // Starting from the current state gives the other fields valid values before four are changed
    // and the whole is written back.
    ASSERT_EQ(fs_card_get_state(&st), 0);
    st.formatting = 1;
    st.size_mib = 30436;
    snprintf(st.image, sizeof st.image, "/run/card.img");
    snprintf(st.label, sizeof st.label, "%s", "");
    ASSERT_EQ(fs_card_set_state(&st), 0);

    fs_card_state back;
    ASSERT_EQ(fs_card_get_state(&back), 0);
    EXPECT_EQ(back.formatting, 1);
    EXPECT_EQ(back.size_mib, 30436);
    EXPECT_STREQ(back.image, "/run/card.img");
    EXPECT_STREQ(back.label, "") << "an empty label is a volume without one";
}

// An empty label drops the LABEL field from the answer. A foreign device, an absent card or a
// missing file system gives empty output from a command that still starts.
TEST(FsCard, LabelProbeAnswersTheShellInTheBoardToolsFormat) {
    TestRoot root;
    struct Case {
        const char* card;
        const char* cmd;
        const char* want;
    };
    const Case cases[] = {
        {"label=TELQ\nfstype=vfat\n", "blkid -L \"/dev/mmcblk0p1\"",
         "/dev/mmcblk0p1: LABEL=\"TELQ\" UUID=\"1A2B-3C4D\" TYPE=\"vfat\"\n"},
        {"label=\nfstype=vfat\n", "blkid -L \"/dev/mmcblk0p1\"", "/dev/mmcblk0p1: UUID=\"1A2B-3C4D\" TYPE=\"vfat\"\n"},
        {"label=CARD\nfstype=exfat\n", "blkid -L \"/dev/mmcblk0p1\"",
         "/dev/mmcblk0p1: LABEL=\"CARD\" UUID=\"1A2B-3C4D\" TYPE=\"exfat\"\n"},
        {"label=TELQ\nfstype=vfat\n", "blkid -L \"/dev/sda1\"", ""},              // not the card's device
        {"present=0\n", "blkid -L \"/dev/mmcblk0p1\"", ""},                       // no card
        {"label=TELQ\nfstype=\n", "blkid -L \"/dev/mmcblk0p1\"", ""},             // no file system
    };
    for (const Case& c : cases) {
        root.write("/run/card", c.card);
        EXPECT_EQ(popen_text(c.cmd), c.want) << c.card;
    }
}

// The card file names only an image here, so label and type must come from the image's contents
// and not from the defaults.
TEST(FsCard, ProbeReadsAnImageWithTheHostsBlkid) {
    if (!have("/sbin/blkid") && !have("/usr/sbin/blkid")) GTEST_SKIP() << "no blkid here";
    TestRoot root;
    struct Case {
        const char* mkfs;   // IMG is replaced by the image's host path
        const char* label;
        const char* type;
    };
    const Case cases[] = {
        {"mkfs.vfat -C -n TELQ IMG 4096", "TELQ", "vfat"},
        {"mkfs.vfat -C IMG 4096", "", "vfat"},
        {"truncate -s 8M IMG && mkfs.exfat -L CARD IMG", "CARD", "exfat"},
        {"truncate -s 1M IMG", "", ""},   // zeros: no file system at all
    };
    for (const Case& c : cases) {
        // mkfs.vfat -C creates the file itself, and truncating the earlier exFAT image to 1 MiB
        // would keep its first sectors, so the last case would not be all zeros.
        unlink(root.path("/run/card.img").c_str());
        if (!make_image(root, "/run/card.img", c.mkfs)) GTEST_SKIP() << "cannot run: " << c.mkfs;
        root.write("/run/card", "image=/run/card.img\n");
        // The question marks show that the probe writes its outputs even when a value is empty.
        char label[64] = "?", type[32] = "?", uuid[64] = "?";
        ASSERT_EQ(fs_card_probe(label, sizeof label, type, sizeof type, uuid, sizeof uuid), 0) << c.mkfs;
        EXPECT_STREQ(label, c.label) << c.mkfs;
        EXPECT_STREQ(type, c.type) << c.mkfs;
        EXPECT_EQ(fs_sdcard_filesys_type(nullptr), strcmp(c.type, "exfat") == 0 ? 1 : 0) << c.mkfs;
    }
}

// Covers a missing image, a path that climbs out with .. and a relative path. Outputs that are not
// wanted are passed as null with size 0.
TEST(FsCard, ProbeRefusesAnImageOutsideTheRootOrMissing) {
    TestRoot root;
    char type[32];
    for (const char* image : {"/run/none.img", "/run/../../etc/passwd", "relative.img"}) {
        root.write("/run/card", std::string("image=") + image + "\n");
        EXPECT_EQ(fs_card_probe(nullptr, 0, type, sizeof type, nullptr, 0), -1) << image;
    }
}

TEST(FsCard, StatfsReportsTheGivenSizeAndFailsWhileUnmounted) {
    TestRoot root;
    root.write("/run/card", "size_mib=30436\n");
    struct statfs st;
    ASSERT_EQ(fs_card_statfs("/mnt/sdcard", &st), 0);
    // Both factors are widened before multiplying, since 30436 MiB is 31914459136 bytes and does
    // not fit in 32 bits.
    long long mib = (static_cast<long long>(st.f_bsize) * static_cast<long long>(st.f_blocks)) >> 20;
    EXPECT_EQ(mib, 30436);
    EXPECT_LE(st.f_bavail, st.f_blocks);
    EXPECT_EQ(fs_card_size_bytes(), 30436LL << 20);

    root.write("/run/card", "mounted=0\nsize_mib=30436\n");
    // Cleared so that the check sees the code set by this call and not an older one.
    errno = 0;
    EXPECT_EQ(fs_card_statfs("/mnt/sdcard", &st), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(fs_card_size_bytes(), 0);
}

TEST(FsCard, MountOfTheCardDeviceNeedsTheProbedType) {
    TestRoot root;
    struct Case {
        const char* device;
        const char* target;
        const char* type;
        int want;
    };
    const Case cases[] = {
        {"/dev/mmcblk0p1", "/mnt/sdcard", "exfat", 0},
        {"/dev/mmcblk0p1", "/mnt/sdcard", "vfat", -1},   // the card is exFAT
        {"/dev/sda1", "/mnt/sdcard", "exfat", -1},
        {"/dev/mmcblk0p1", "/mnt/other", "exfat", -1},
    };
    for (const Case& c : cases) {
        // Written again for each case because a successful mount changes the card's state, which
        // would carry over into the next.
        root.write("/run/card", "mounted=0\nfstype=exfat\n");
        EXPECT_EQ(fs_card_mount(c.device, c.target, c.type, 0), c.want) << c.device << " " << c.target << " " << c.type;
        EXPECT_EQ(fs_sdcard_get_mount(), c.want == 0 ? 1 : 0);
    }
}

TEST(FsCard, MountTableListsTheCardUnlessATableFileIsThere) {
    TestRoot root;
    struct Case {
        const char* card;
        const char* want;
    };
    const Case cases[] = {
        {"", "/dev/mmcblk0p1 /mnt/sdcard vfat rw,noatime 0 0\n"},
        {"readonly=1\nfstype=exfat\n", "/dev/mmcblk0p1 /mnt/sdcard exfat ro,noatime 0 0\n"},
        {"mounted=0\n", ""},
    };
    for (const Case& c : cases) {
        root.write("/run/card", c.card);
        FILE* f = fs_card_open_mounts();
        ASSERT_NE(f, nullptr);
        std::string text;
        char buf[256];
        while (fgets(buf, sizeof buf, f)) text += buf;
        fclose(f);
        EXPECT_EQ(text, c.want) << c.card;
    }
    // The last case left the card unmounted, so the line read below can only come from this table.
    root.write("/proc/mounts", "/dev/sda1 /mnt/sdcard vfat ro 0 0\n");
    FILE* f = fs_card_open_mounts();
    ASSERT_NE(f, nullptr);
    char buf[256] = "";
    ASSERT_NE(fgets(buf, sizeof buf, f), nullptr);
    fclose(f);
    EXPECT_STREQ(buf, "/dev/sda1 /mnt/sdcard vfat ro 0 0\n") << "a table written by the test wins";
}

// The attributes follow from name and kind: a leading dot gives the hidden bit 0x02, a directory
// 0x10 and a plain file 0. Outside the card the request fails, even for a dot file.
TEST(FsCard, FatAttributesOfCardFiles) {
    TestRoot root;
    root.write("/mnt/sdcard/Drive/.x.mp4", "");
    root.write("/mnt/sdcard/Drive/x.mp4", "");
    root.write("/tmp/.y", "");
    struct Case {
        const char* path;
        int rc;
        uint32_t attr;
    };
    const Case cases[] = {
        {"/mnt/sdcard/Drive/.x.mp4", 0, 0x02},
        {"/mnt/sdcard/Drive/x.mp4", 0, 0x00},
        {"/mnt/sdcard/Drive", 0, 0x10},
        {"/tmp/.y", -1, 0},   // not on the card: no such request
    };
    for (const Case& c : cases) {
        int fd = board_open(c.path, O_RDONLY);
        ASSERT_GE(fd, 0) << c.path;
        // No case expects this start value, so a call that succeeds without writing is caught.
        uint32_t attr = 0xFFFF;
        EXPECT_EQ(board_ioctl(fd, FS_FAT_IOCTL_GET_ATTRIBUTES, &attr), c.rc) << c.path;
        if (c.rc == 0) {
            EXPECT_EQ(attr, c.attr) << c.path;
        }
        close(fd);
    }
}
