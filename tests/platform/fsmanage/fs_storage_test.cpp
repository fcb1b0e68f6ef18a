/*
 * Checks how the manager keeps its folders: the file lists it builds, the deletion of old files
 * when a folder outgrows its share, the lookups in the folder table and the removal of single
 * files. The fixture fills two rows of the global table but leaves fs_manage_init to the tests,
 * because the lists are built from the files found at that moment. A test therefore lays out its
 * files first, starts the manager and then compares lists, events and host files.
 */
#include "fsmanage/fs_manage.h"

#include "fs_events.h"
#include "support/test_root.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include <gtest/gtest.h>

namespace {
constexpr int kMiB = 1024 * 1024;

using fs_events::on_event;
using fs_events::take_events;

// Clearing the row first drops the list pointer and count an earlier test may have left. An empty
// colli or thumb string means that the row has no such folder. The file size of 160 MiB is the
// room reserved for a new recording.
void set_row(int i, const char* path, const char* colli, const char* thumb, float percent, int type) {
    FS_STORAGE_PATH& r = fs_storage_tbl[i];
    memset(&r, 0, sizeof r);
    snprintf(r.storage_path, sizeof r.storage_path, "%s", path);
    snprintf(r.colli_path, sizeof r.colli_path, "%s", colli);
    snprintf(r.thumb_path, sizeof r.thumb_path, "%s", thumb);
    snprintf(r.storage_format, sizeof r.storage_format, ".mp4");
    r.storage_percent = percent;
    r.filesize = 160 * kMiB;
    r.filesize_align = 32 * kMiB;
    r.video_type = type;
    r.filetype = VIDEOFILE_TYPE;
}

// A card of 1000 MiB with a drive folder of 40 % and an event folder of 20 %.
class FsStorage : public ::testing::Test {
protected:
    // The shares come to 400 MiB for Drive and 200 MiB for Event; the deletion tests count on
    // these numbers.
    void SetUp() override {
        m_Root.write("/run/card", "size_mib=1000\n");
        set_row(0, "/mnt/sdcard/Drive", "/mnt/sdcard/Keep", "", 40, 10);
        set_row(1, "/mnt/sdcard/Event", "/mnt/sdcard/Keep", "/mnt/sdcard/Thumb", 20, 11);
        storage_path_num = STORAGE_PATH_NUM = 2;
        fs_msg_file_reg_callback(on_event);
        take_events();
    }
    // Releasing comes before the counts go to zero, while the manager's rows are still in the
    // table. The test root is a member and so outlives this call.
    void TearDown() override {
        fs_manage_deinit(0);
        fs_msg_file_reg_callback(nullptr);
        storage_path_num = STORAGE_PATH_NUM = 0;
    }

    // A sparse file of the given size, so that shares can be filled without disk space.
    void sparse(const char* devpath, long long mib) {
        m_Root.write(devpath, "");
        // The product is computed in long long because of mib, so sizes beyond the range of int
        // work. A failed ASSERT leaves only this helper, not the calling test.
        ASSERT_EQ(truncate(m_Root.path(devpath).c_str(), mib * kMiB), 0);
    }

    // Follows the next pointers from the head, so the result shows the list's own order; a null
    // list gives an empty vector.
    static std::vector<std::string> names(const file_list* list) {
        std::vector<std::string> out;
        for (const file_node* n = list ? list->file_head : nullptr; n; n = n->next) out.push_back(n->name);
        return out;
    }

    TestRoot m_Root;
};
}  // namespace

TEST_F(FsStorage, ListsHoldEachFolderOldestFirst) {
    // The files are created out of order on purpose: creation order would put 2024 before 2023,
    // the times in the names do not.
    sparse("/mnt/sdcard/Drive/20240305-140709_DRV_D1F.mp4", 1);
    sparse("/mnt/sdcard/Drive/20230101-000000_DRV_D1F.mp4", 1);
    sparse("/mnt/sdcard/Drive/20240305-140710_DRV_D1F.mp4", 1);
    m_Root.write("/mnt/sdcard/Drive/.hidden", "");
    m_Root.write("/mnt/sdcard/Drive/notes.txt", "x");   // no time in its name: its mtime counts
    // 1000 seconds after the epoch lies in 1970, so notes.txt sorts ahead of the recording from
    // 2023.
    struct utimbuf old = {1000, 1000};
    ASSERT_EQ(utime(m_Root.path("/mnt/sdcard/Drive/notes.txt").c_str(), &old), 0);

    ASSERT_EQ(fs_manage_init(0, 0), 0);
    file_list* drive = fs_storage_tbl[0].filelist;
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(names(drive), (std::vector<std::string>{"notes.txt", "20230101-000000_DRV_D1F.mp4",
                                                      "20240305-140709_DRV_D1F.mp4", "20240305-140710_DRV_D1F.mp4"}));
    // Five files lie in the folder and four are counted, as the name with a leading dot is
    // skipped. The list and its table row must agree on the number.
    EXPECT_EQ(drive->filenum, 4);
    EXPECT_EQ(fs_storage_tbl[0].filenum, 4);
    EXPECT_STREQ(drive->path, "/mnt/sdcard/Drive");
    ASSERT_NE(fs_get_tail_filenode(drive), nullptr);
    // The tail is the newest file, and its node points back to the list that holds it.
    EXPECT_STREQ(fs_get_tail_filenode(drive)->name, "20240305-140710_DRV_D1F.mp4");
    EXPECT_EQ(fs_get_tail_filenode(drive)->file_list, drive);
    EXPECT_EQ(fs_get_tail_filenode(fs_storage_tbl[1].filelist), nullptr) << "an empty folder";
    EXPECT_EQ(fs_get_tail_filenode(nullptr), nullptr);
    EXPECT_TRUE(m_Root.exists("/mnt/sdcard/Keep")) << "the protected-copy folder is created";
    EXPECT_TRUE(m_Root.exists("/mnt/sdcard/Thumb"));

    // The lists belong to the manager: after the release the row no longer points to one.
    fs_manage_deinit(0);
    EXPECT_EQ(fs_storage_tbl[0].filelist, nullptr);
}

TEST_F(FsStorage, ANewRecordingOverTheShareDeletesOnlyTheFoldersOwnOldestFiles) {
    sparse("/mnt/sdcard/Drive/20240101-000001_DRV_D1F.mp4", 100);
    sparse("/mnt/sdcard/Drive/20240101-000002_DRV_D1F.mp4", 100);
    sparse("/mnt/sdcard/Drive/20240101-000003_DRV_D1F.mp4", 100);
    // This file carries the oldest date of all and its folder has just 10 MiB left, so a search
    // across folders, or a check of the wrong row, would delete it.
    sparse("/mnt/sdcard/Event/20230101-000000_EVT_D1F.mp4", 190);   // nearly full itself
    ASSERT_EQ(fs_manage_init(0, 0), 0);
    EXPECT_TRUE(take_events().empty()) << "both folders are within their shares";

    // 300 MiB used + 160 MiB reserved > 400 MiB: the oldest drive file goes, nothing else.
    int fd = fs_manage_open("/mnt/sdcard/Drive/20240101-000004_DRV_D1F.mp4", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0);
    auto events = take_events();
    // Without the first file 200 + 160 = 360 MiB fit into 400, so one deletion is enough. It is
    // reported before FILE_NEW, as the room is made before the new recording starts.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], std::make_pair(int(FILE_DEL), std::string("/mnt/sdcard/Drive/20240101-000001_DRV_D1F.mp4")));
    EXPECT_EQ(events[1], std::make_pair(int(FILE_NEW), std::string("/mnt/sdcard/Drive/20240101-000004_DRV_D1F.mp4")));
    EXPECT_FALSE(m_Root.exists("/mnt/sdcard/Drive/20240101-000001_DRV_D1F.mp4"));
    EXPECT_TRUE(m_Root.exists("/mnt/sdcard/Drive/20240101-000002_DRV_D1F.mp4"));
    EXPECT_TRUE(m_Root.exists("/mnt/sdcard/Event/20230101-000000_EVT_D1F.mp4"));
    // Three files, less the deleted one, plus the new one, which is listed from its open on and
    // not just from its close.
    EXPECT_EQ(fs_storage_tbl[0].filelist->filenum, 3);
    EXPECT_EQ(fs_manage_close(fd), 0);
    events = take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, FILE_END);
}

TEST_F(FsStorage, AFileBeingWrittenIsNeverDeletedForRoom) {
    sparse("/mnt/sdcard/Drive/20240101-000001_DRV_D1F.mp4", 100);
    ASSERT_EQ(fs_manage_init(0, 0), 0);
    // 100 + 160 MiB are within the 400 MiB share, so this open deletes nothing.
    int first = fs_manage_open("/mnt/sdcard/Drive/20240101-000002_DRV_D1F.mp4", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(first, 0);
    // 1 % of the card is 10 MiB, less than the 160 MiB reserved for a single recording, so no
    // deletion can make enough room. The closed file still goes, the open one stays, and the new
    // recording starts all the same.
    fs_storage_tbl[0].storage_percent = 1;   // far too small for anything
    int second = fs_manage_open("/mnt/sdcard/Drive/20240101-000003_DRV_D1F.mp4", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(second, 0);
    EXPECT_FALSE(m_Root.exists("/mnt/sdcard/Drive/20240101-000001_DRV_D1F.mp4"));
    EXPECT_TRUE(m_Root.exists("/mnt/sdcard/Drive/20240101-000002_DRV_D1F.mp4"));
    fs_manage_close(first);
    fs_manage_close(second);
}

TEST_F(FsStorage, LookupsByPathAndByType) {
    ASSERT_EQ(fs_manage_init(0, 0), 0);
    struct Case {
        const char* path;
        int want, filetype, videotype;
    };
    // A path matches a row when it is the folder itself, with or without a closing slash, or a
    // file directly inside it. A deeper folder does not match, nor does DriveX, which merely
    // begins with the same letters.
    const Case cases[] = {
        {"/mnt/sdcard/Drive", 0, VIDEOFILE_TYPE, 10},
        {"/mnt/sdcard/Drive/", 0, VIDEOFILE_TYPE, 10},
        {"/mnt/sdcard/Event/20240305-140709_EVT_P1F.mp4", 0, VIDEOFILE_TYPE, 11},
        {"/mnt/sdcard/Drive/sub/x.mp4", -1, 0, 0},
        {"/mnt/sdcard/DriveX/x.mp4", -1, 0, 0},
        {"/tmp/x.mp4", -1, 0, 0},
        {nullptr, -1, 0, 0},
    };
    for (const Case& c : cases) {
        // -7 is no expected type, so a successful lookup that fails to fill its outputs is
        // noticed.
        int ft = -7, vt = -7;
        EXPECT_EQ(fs_storage_fileinfo_get_bypath(c.path, &ft, &vt), c.want) << (c.path ? c.path : "null");
        if (c.want == 0) {
            EXPECT_EQ(ft, c.filetype);
            EXPECT_EQ(vt, c.videotype);
        }
    }
    EXPECT_STREQ(fs_storage_folder_get_bytype(10, VIDEOFILE_TYPE), "/mnt/sdcard/Drive");
    EXPECT_STREQ(fs_storage_folder_get_bytype(11, LOCKFILE_TYPE), "/mnt/sdcard/Keep");
    EXPECT_STREQ(fs_storage_folder_get_bytype(11, THUMBFILE_TYPE), "/mnt/sdcard/Thumb");
    // Row 10 was set up with an empty thumbnail path, and the answer is a null pointer rather than
    // an empty string.
    EXPECT_EQ(fs_storage_folder_get_bytype(10, THUMBFILE_TYPE), nullptr);
    EXPECT_EQ(fs_storage_folder_get_bytype(10, PICFILE_TYPE), nullptr);
    EXPECT_EQ(fs_storage_folder_get_bytype(99, VIDEOFILE_TYPE), nullptr);
    EXPECT_EQ(fs_storage_sizealign_get_bytype(10, VIDEOFILE_TYPE), 32 * kMiB);
    // An unknown type gets an alignment of 1, which leaves a size unchanged when it is rounded.
    EXPECT_EQ(fs_storage_sizealign_get_bytype(99, VIDEOFILE_TYPE), 1);

    char thumb[128];
    EXPECT_EQ(fs_storage_thumbname_get("/mnt/sdcard/Event/20240305-140709_EVT_P1F.mp4", thumb, sizeof thumb), 0);
    EXPECT_STREQ(thumb, "/mnt/sdcard/Thumb/20240305-140709_EVT_P1F.jpg");
    // The full name needs 45 characters and the closing zero. With 20 bytes the call fails and
    // empties the buffer, so no cut-off path is left to be used by mistake.
    EXPECT_EQ(fs_storage_thumbname_get("/mnt/sdcard/Event/20240305-140709_EVT_P1F.mp4", thumb, 20), -1);
    EXPECT_STREQ(thumb, "");
    EXPECT_EQ(fs_storage_thumbname_get("/mnt/sdcard/Drive/x.mp4", thumb, sizeof thumb), -1) << "no thumbnail folder";

    fs_current_filetype_tbl[0] = 10;
    fs_current_filetype_tbl[1] = 11;
    int num = 0;
    int* tbl = fs_storage_filetypetbl_get(&num);
    EXPECT_EQ(num, 2);
    EXPECT_EQ(tbl[1], 11);
    // The very list held by the row is returned, not a copy, so it follows later changes to the
    // folder.
    EXPECT_EQ(fs_storage_get_medialist_bytype(11, VIDEOFILE_TYPE), fs_storage_tbl[1].filelist);
    EXPECT_EQ(fs_storage_get_medialist_bytype(3, GPS_TYPE), nullptr);
}

TEST_F(FsStorage, RemoveStaysOnTheCardAndSparesFilesBeingWritten) {
    m_Root.write("/mnt/sdcard/Drive/20240101-000001_DRV_D1F.mp4", "x");
    m_Root.write("/tmp/keep.txt", "x");
    ASSERT_EQ(fs_manage_init(0, 0), 0);
    struct Case {
        const char* path;
        int want, err;
    };
    // The second path begins with the card's folder but climbs out of it through "..", so
    // comparing the prefix alone would let it pass. The last row is the one success, and errno is
    // not compared for it.
    const Case cases[] = {
        {"/tmp/keep.txt", -1, EACCES},
        {"/mnt/sdcard/../tmp/keep.txt", -1, EACCES},
        {"/mnt/sdcard/Drive/none.mp4", -1, ENOENT},
        {"/mnt/sdcard/Drive/20240101-000001_DRV_D1F.mp4", 0, 0},
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(fs_storage_remove(c.path), c.want) << c.path;
        if (c.want != 0) {
            EXPECT_EQ(errno, c.err) << c.path;
        }
    }
    EXPECT_TRUE(m_Root.exists("/tmp/keep.txt"));
    // A removal takes the file off the list at once, without a new fs_manage_init.
    EXPECT_EQ(fs_storage_tbl[0].filelist->filenum, 0);

    int fd = fs_manage_open("/mnt/sdcard/Drive/20240101-000002_DRV_D1F.mp4", O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    errno = 0;
    // Unlike the loop above, this file exists and lies on the card; it is refused only because a
    // descriptor is still open on it.
    EXPECT_EQ(fs_storage_remove("/mnt/sdcard/Drive/20240101-000002_DRV_D1F.mp4"), -1);
    EXPECT_EQ(errno, EBUSY);
    fs_manage_close(fd);
}

TEST_F(FsStorage, RemovedNodesStayReadableForAWalkInProgress) {
    m_Root.write("/mnt/sdcard/Drive/20240101-000001_DRV_D1F.mp4", "x");
    m_Root.write("/mnt/sdcard/Drive/20240101-000002_DRV_D1F.mp4", "x");
    ASSERT_EQ(fs_manage_init(0, 0), 0);
    // Kept across the removal, as by a caller in the middle of a walk. The node leaves the list,
    // whose head moves on, but its memory and its next pointer must remain usable.
    file_node* first = fs_storage_tbl[0].filelist->file_head;
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(fs_storage_remove("/mnt/sdcard/Drive/20240101-000001_DRV_D1F.mp4"), 0);
    // A browser standing on the removed node can still step on to the next one.
    ASSERT_NE(first->next, nullptr);
    EXPECT_STREQ(first->next->name, "20240101-000002_DRV_D1F.mp4");
    EXPECT_STREQ(fs_storage_tbl[0].filelist->file_head->name, "20240101-000002_DRV_D1F.mp4");
}
