/*
 * Exercises card mounting, the label probe, the read-only test and the file helpers against a
 * sandbox root. A test describes the card in run/card, calls the code, then checks the return
 * value, the shared status and format flags in Environment, and the messages sent to the GUI
 * queue. Those flags, the probe hook and the storage table are global, so the fixture or the test
 * itself has to put them back.
 */
#include "framework/card/sdcard.h"

#include "board/shell.h"
#include "framework/api/api_types.h"
#include "framework/base/MsgQueue.h"
#include "framework/card/storage_table.h"
#include "framework/settings/NandConfig.h"
#include "fsmanage/fs_manage.h"
#include "settings_fixture.h"

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
struct Notice {
    int command;
    intptr_t p0, p1, p2, p3;
};

class SdCard : public SettingsTest {
protected:
    // The base set-up comes first. The status and format flags are then cleared, and messages left
    // in the queue are dropped, since either could carry over from an earlier test.
    void SetUp() override {
        SettingsTest::SetUp();
        resetMountSdcardFlag();
        Environment::m_FlagFormat = false;
        ASSERT_GE(m_Gui.Open(TASK_KEY_GUI), 0);
        m_Gui.Drain();
    }
    void TearDown() override {
        // Puts the default label probe back, as a test may have installed its own and the hook
        // outlives the fixture.
        board_set_blkid(fs_card_blkid);
        m_Gui.Drain();
        SettingsTest::TearDown();
    }

    std::vector<Notice> notices() {
        std::vector<Notice> out;
        CMessage msg;
        // Peek guards the read, so an empty queue ends the loop and is not waited on.
        while (m_Gui.Peek(1) && m_Gui.Read(&msg))
            out.push_back({msg.GetCommand(), msg.GetParameter(0), msg.GetParameter(1), msg.GetParameter(2),
                           msg.GetParameter(3)});
        return out;
    }

    // The NAND record as stored, with the exFAT-format bit as given.
    void store_nand(bool exfat_format) {
        loadNandConfig();
        getNandConfig()->exfatFormat = exfat_format ? 1 : 0;
        saveNandConfig();
    }

    CMsgQueue m_Gui;
};

// What the shell's label probe answers in a test that replaces the card's own answer.
const char* g_ProbeLine = "";
// Fails when the line is empty, as a probe that printed nothing does.
int canned_probe(const char*, char* out, size_t size) {
    snprintf(out, size, "%s", g_ProbeLine);
    return g_ProbeLine[0] ? 0 : -1;
}
}  // namespace

// Each row gives the card's state and the outcome expected of it. A FAT card with a foreign or
// missing label still mounts with status 6, but raises the format flag and one message. With both
// the NAND bit and a firmware image present the format request wins and the status is 2; an image
// alone gives 3 and also silences the label message.
TEST_F(SdCard, MountClassifiesEachKindOfCard) {
    struct Case {
        const char* card;          // run/card
        bool exfat_format;         // the NAND bit
        bool image;                // a firmware image in the card's root
        int result, status;
        int msg;                   // p0 of the one CMD_NOTIFY to the GUI task, 0 for none
        bool flag_format;
    };
    const Case cases[] = {
        {"mounted=0\nlabel=TELQ\nfstype=vfat\n", false, false, 0, 6, 0, false},
        {"mounted=0\nlabel=OTHER\nfstype=vfat\n", false, false, 0, 6, MSG_FS_SYSTEM_NOSAME_SDCARD, true},
        {"mounted=0\nlabel=\nfstype=vfat\n", false, false, 0, 6, MSG_FS_SYSTEM_NOSAME_SDCARD, true},
        {"mounted=0\nlabel=CARD\nfstype=exfat\n", false, false, -1, 1, MSG_FS_SYSTEM_EXFAT_SDCARD_FIND, false},
        {"mounted=0\nlabel=TELQ\nfstype=vfat\n", true, true, 0, 2, MSG_FS_AUTO_FORMAT_VFAT, true},
        {"mounted=0\nlabel=OTHER\nfstype=vfat\n", false, true, 0, 3, 0, false},
        {"present=0\n", false, false, -1, 0, 0, false},
        {"mounted=0\nfstype=ntfs\n", false, false, 1, 0, 0, false},
    };
    // Settings, flags and the image file are put back in each round, because a mount remembers
    // what an earlier one found.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        resetSettingsRecords();
        resetMountSdcardFlag();
        Environment::m_FlagFormat = false;
        unlink(root.path("/mnt/sdcard/TELQ_A_B_KO.img").c_str());
        store_nand(c.exfat_format);
        if (c.image) root.write("/mnt/sdcard/TELQ_A_B_KO.img", "RKFP");
        root.write("/run/card", c.card);

        EXPECT_EQ(MountSdcard(), c.result);
        EXPECT_EQ(Environment::g_firstMountSdcard_status.load(), c.status);
        EXPECT_EQ(Environment::m_FlagFormat.load(), c.flag_format);
        std::vector<Notice> got = notices();
        if (c.msg == 0) {
            EXPECT_TRUE(got.empty());
        } else {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].command, CMD_NOTIFY);
            EXPECT_EQ(got[0].p0, c.msg);
            // OR-ing the three gives 0 only if each of them is 0.
            EXPECT_EQ(got[0].p1 | got[0].p2 | got[0].p3, 0);
        }
    }
}

TEST_F(SdCard, ACardBeingFormattedKeepsItsStatus) {
    root.write("/run/card", "mounted=0\nformatting=1\n");
    // An arbitrary earlier status, which has to survive: a mount refused during formatting says
    // nothing new about the card.
    Environment::g_firstMountSdcard_status = 5;
    testing::internal::CaptureStdout();
    EXPECT_EQ(MountSdcard(), -3);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Result: -3 SD_FORMATTING ..."), std::string::npos) << out;
    EXPECT_EQ(Environment::g_firstMountSdcard_status.load(), 5);
    EXPECT_TRUE(notices().empty());
}

TEST_F(SdCard, AFormatOrImageFoundBeforeSkipsTheLabelTest) {
    store_nand(false);
    root.write("/mnt/sdcard/TELQ_A_B_KO.img", "RKFP");
    root.write("/run/card", "mounted=0\nlabel=OTHER\n");
    // This first mount finds the image, and that fact stays set for the run. The second mount sees
    // no image and the foreign label OTHER, yet reports 6 without the message that the table test
    // expects for such a card.
    ASSERT_EQ(MountSdcard(), 0);
    EXPECT_EQ(Environment::g_firstMountSdcard_status.load(), 3);
    unlink(root.path("/mnt/sdcard/TELQ_A_B_KO.img").c_str());
    root.write("/run/card", "mounted=0\nlabel=OTHER\n");
    ASSERT_EQ(MountSdcard(), 0);
    EXPECT_EQ(Environment::g_firstMountSdcard_status.load(), 6);
    EXPECT_TRUE(notices().empty()) << "no foreign-label message once an image was found in this run";
}

// Uses a real FAT image made by mkfs, so the label is read from an actual file system and not from
// a text entry. It is skipped where the tool is not installed.
TEST_F(SdCard, MountReadsARealCardImage) {
    if (access("/usr/sbin/mkfs.vfat", X_OK) != 0 && access("/sbin/mkfs.vfat", X_OK) != 0) GTEST_SKIP() << "no mkfs.vfat";
    store_nand(false);
    std::string img = root.path("/run/card.img");
    ASSERT_EQ(system(("mkfs.vfat -C -n OTHER '" + img + "' 4096 >/dev/null 2>&1").c_str()), 0);
    root.write("/run/card", "mounted=0\nimage=/run/card.img\n");
    EXPECT_EQ(MountSdcard(), 0);
    EXPECT_EQ(Environment::g_firstMountSdcard_status.load(), 6);
    std::vector<Notice> got = notices();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].p0, MSG_FS_SYSTEM_NOSAME_SDCARD);
}

// The result is 0 for a FAT card with the expected label, 1 for a FAT card with another label or
// none, 2 for exFAT, and -1 if the type is unsupported or the line can't be read. Keys must match
// whole: a plain search for TYPE= would hit SEC_TYPE first and read msdos. An overlong label must
// count as different, even though it begins with the right letters.
TEST_F(SdCard, LabelProbeReadsTheBoardAndTheHostFormats) {
    board_set_blkid(canned_probe);
    struct Case {
        const char* line;
        int want;
    };
    const Case cases[] = {
        {"/dev/mmcblk0p1: LABEL=\"TELQ\" UUID=\"1234-5678\" TYPE=\"vfat\"\n", 0},
        {"/dev/mmcblk0p1: LABEL=\"OTHER\" UUID=\"1234-5678\" TYPE=\"vfat\"\n", 1},
        {"/dev/mmcblk0p1: UUID=\"1234-5678\" TYPE=\"vfat\"\n", 1},
        {"/dev/mmcblk0p1: LABEL=\"CARD\" UUID=\"1234-5678\" TYPE=\"exfat\"\n", 2},
        {"/dev/mmcblk0p1: UUID=\"1234\" TYPE=\"ntfs\"\n", -1},
        // util-linux puts more entries around them; only LABEL and TYPE themselves count.
        {"/dev/mmcblk0p1: SEC_TYPE=\"msdos\" LABEL_FATBOOT=\"TELQ\" LABEL=\"TELQ\" UUID=\"ED20-AA8A\" "
         "BLOCK_SIZE=\"512\" TYPE=\"vfat\"\n",
         0},
        {"/dev/mmcblk0p1: SEC_TYPE=\"msdos\" LABEL_FATBOOT=\"TELQ\" UUID=\"ED20-AA8A\" TYPE=\"vfat\"\n", 1},
        {"/dev/mmcblk0p1: LABEL=\"TELQ_BUT_LONGER_THAN_NINETEEN\" TYPE=\"vfat\"\n", 1},
        {"/dev/mmcblk0p1: LABEL=\"TELQ", -1},   // cut short
        {"", -1},                               // the probe printed nothing
    };
    // A writable array, since the probe takes a non-const pointer.
    char device[] = "/dev/mmcblk0p1";
    for (const Case& c : cases) {
        g_ProbeLine = c.line;
        EXPECT_EQ(check_DeferenseSDName(device), c.want) << c.line;
    }
}

// The device name becomes part of a shell command, so names with quotes, with a climbing path or
// outside /dev are refused before one is built.
TEST_F(SdCard, LabelProbeNeverQuotesAnOddDeviceName) {
    char odd[] = "/dev/x\";reboot;\"";
    char climbing[] = "/dev/../etc/x";
    char relative[] = "mmcblk0p1";
    // Starts with an empty log, so that any command at all would show up in the last check.
    root.write("/run/shell.log", "");
    EXPECT_EQ(check_DeferenseSDName(odd), -1);
    EXPECT_EQ(check_DeferenseSDName(climbing), -1);
    EXPECT_EQ(check_DeferenseSDName(relative), -1);
    EXPECT_EQ(check_DeferenseSDName(nullptr), -1);
    EXPECT_EQ(root.read("/run/shell.log"), "") << "no command was formed";
}

// If a mount table exists it decides alone: a table without the device gives -1, while the same
// empty card record without a table gives 0. A device that is not mounted counts as not writable,
// hence -1 for mounted=0 too.
TEST_F(SdCard, ReadOnlyTestReadsTheMountTable) {
    struct Case {
        const char* mounts;   // null: no table file, the card stand-in answers
        const char* card;
        int want;
    };
    const Case cases[] = {
        {"/dev/mmcblk0p1 /mnt/sdcard vfat ro,relatime 0 0\n", "", -1},
        {"/dev/root / ext4 rw 0 0\n/dev/mmcblk0p1 /mnt/sdcard vfat rw,relatime 0 0\n", "", 0},
        {"/dev/root / ext4 rw 0 0\n", "", -1},
        {nullptr, "", 0},
        {nullptr, "readonly=1\n", -1},
        {nullptr, "mounted=0\n", -1},
    };
    for (const Case& c : cases) {
        // Clears the previous row's table, as the rows with null depend on there being none.
        unlink(root.path("/proc/mounts").c_str());
        if (c.mounts) root.write("/proc/mounts", c.mounts);
        root.write("/run/card", c.card);
        EXPECT_EQ(isReadOnly("/dev/mmcblk0p1"), c.want) << (c.mounts ? c.mounts : c.card);
    }
    char dir[32];
    unlink(root.path("/proc/mounts").c_str());
    root.write("/run/card", "");
    ASSERT_EQ(get_mount_point("/dev/mmcblk0p1", dir, sizeof dir), 0);
    EXPECT_STREQ(dir, "/mnt/sdcard");
    // An unknown device must fail and not be given the card's folder.
    EXPECT_EQ(get_mount_point("/dev/sda9", dir, sizeof dir), -1);
}

TEST_F(SdCard, ExfatCardIsMountedThroughTheCardStandIn) {
    root.write("/run/card", "mounted=0\nfstype=exfat\n");
    root.write("/run/shell.log", "");
    // An exFAT card needs its kernel module loaded before the mount, and the shell log shows that
    // this is the one command run. For a FAT card the call neither loads the module nor mounts.
    checkExfat();
    EXPECT_EQ(fs_sdcard_get_mount(), 1);
    EXPECT_EQ(root.read("/run/shell.log"), "insmod /vexmora/bin/libs/exfat.ko\n");

    root.write("/run/card", "mounted=0\nfstype=vfat\n");
    root.write("/run/shell.log", "");
    checkExfat();
    EXPECT_EQ(fs_sdcard_get_mount(), 0) << "a FAT card is the manager's to mount";
    EXPECT_EQ(root.read("/run/shell.log"), "");
}

TEST_F(SdCard, FileHelpers) {
    // The two names differ only in the leading dot of the last part, which is what makes a file
    // hidden.
    root.write("/mnt/sdcard/Drive/.20240101-000000_DRV_D1F.mp4", "x");
    root.write("/mnt/sdcard/Drive/20240101-000000_DRV_D1F.mp4", "x");
    EXPECT_EQ(isHidden("/mnt/sdcard/Drive/.20240101-000000_DRV_D1F.mp4"), 1);
    EXPECT_EQ(isHidden("/mnt/sdcard/Drive/20240101-000000_DRV_D1F.mp4"), 0);
    EXPECT_EQ(isHidden("/mnt/sdcard/Drive/none.mp4"), 0);

    // Missing parents are created along the way, and the slash at the end must not produce an
    // empty last folder.
    EXPECT_EQ(Mkdir("/mnt/sdcard/a/b/c/", 0755), 0);
    EXPECT_TRUE(root.exists("/mnt/sdcard/a/b/c"));
    EXPECT_EQ(Mkdir("/mnt/sdcard/a/b/c", 0755), 0) << "existing folders are fine";
    EXPECT_EQ(Mkdir("/mnt/sdcard/Drive/20240101-000000_DRV_D1F.mp4/x", 0755), -1) << "a file in the way";
    // 12 characters of prefix and 250 of name make 262. The name alone is under the limit, so it
    // is the length of the whole path that is refused.
    EXPECT_EQ(Mkdir(("/mnt/sdcard/" + std::string(250, 'd')).c_str(), 0755), -1) << "over 255 characters";
}

TEST_F(SdCard, FolderFileCountComesFromTheManagersLists) {
    // The manager scans the folders in this table, so the rows and both counts have to be in place
    // before fs_manage_init.
    for (int i = 0; i < vexmora_storage_path_num; ++i) fs_storage_tbl[i] = vexmora_fs_storage_tbl[i];
    storage_path_num = STORAGE_PATH_NUM = vexmora_storage_path_num;
    root.write("/mnt/sdcard/Drive/20240101-000000_DRV_D1F.mp4", "x");
    root.write("/mnt/sdcard/Drive/20240101-000100_DRV_D1F.mp4", "x");
    root.write("/mnt/sdcard/Keep/20240101-000000_DRV_D1F.mp4", "x");
    ASSERT_EQ(fs_manage_init(0, 0), 0);
    // Takes the counts from the lists built during init, so the files had to be written before
    // that.
    allFolderFileCount();
    const SDFileNum* n = getNowFolderCountConfig();
    EXPECT_EQ(n->drive, 2);
    EXPECT_EQ(n->motion, 0);
    EXPECT_EQ(n->keep, 1);
    fs_manage_deinit(0);
    // Empties the global table again, so a later test does not start with these folders.
    storage_path_num = STORAGE_PATH_NUM = 0;
}
