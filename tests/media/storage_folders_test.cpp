/*
 * Checks how the card's recording folders get their shares, stay within them, estimate the size of
 * a new file and help to correct the clock. The fixture describes a card under a sandbox root, and
 * init() installs the folder table that the later calls read. Tests that need recordings write
 * them before fs_manage_init, which builds the file lists from what it finds. The table counts,
 * the manager and the clock belong to the whole process, so TearDown puts them back for the next
 * test.
 */
#include "media/storage/storage.h"

#include "board/clock.h"
#include "framework/settings_fixture.h"
#include "fsmanage/fs_manage.h"

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <ctime>
#include <string>

namespace {
constexpr int kMiB = 1024 * 1024;

// Takes the month from 1 and the full year, and timegm reads the fields as UTC whatever the time
// zone: 2024, 5, 10 is stored as year 124, month 4, day 10.
time_t utc(int y, int mo, int d, int h, int mi, int s) {
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return timegm(&tm);
}

// A 30436 MiB card with the default share setting; the process runs in UTC.
class StorageFolders : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        parameter_recover();
        getNandConfig()->sdcardRatio = 2;
        // The expected shares and file counts hold for this card size; another size here changes
        // how many files fit in Drive.
        root.write("/run/card", "size_mib=30436\n");
    }
    void TearDown() override {
        // The manager stops while its table is still counted; only then do the counts go to zero.
        fs_manage_deinit(0);
        storage_path_num = STORAGE_PATH_NUM = 0;
        board_clock_reset(1.0);
        SettingsTest::TearDown();
    }
    // Returns what the set-up printed, for tests that look for its lines; the others drop it and
    // keep the log quiet.
    std::string init() {
        testing::internal::CaptureStdout();
        vexmora_storage_init();
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
};
}  // namespace

TEST_F(StorageFolders, InitInstallsTheTableWithSharesAndReservation) {
    std::string out = init();
    ASSERT_EQ(storage_path_num, 6);
    EXPECT_EQ(STORAGE_PATH_NUM, 6);
    const char* paths[] = {"/mnt/sdcard/Drive", "/mnt/sdcard/Motion", "/mnt/sdcard/Timelapse",
                           "/mnt/sdcard/Event", "/mnt/sdcard/Camcoder", "/mnt/sdcard/Keep"};
    const int types[] = {10, 12, 15, 11, 13, 14};
    // The shares add up to about 95 %, so some 5 % of the card goes to none of these folders. The
    // three arrays run in table order, which is not the order of the type numbers.
    const float shares[] = {34.860f, 34.860f, 1.121f, 17.430f, 3.364f, 3.364f};
    for (int i = 0; i < 6; ++i) {
        EXPECT_STREQ(fs_storage_tbl[i].storage_path, paths[i]);
        EXPECT_EQ(fs_storage_tbl[i].video_type, types[i]);
        // The expected shares are rounded to three decimals, so they may be off by 0.0005; the
        // tolerance is just above that.
        EXPECT_NEAR(fs_storage_tbl[i].storage_percent, shares[i], 0.0006) << i;
        EXPECT_EQ(fs_storage_tbl[i].filesize, 160 * kMiB) << "every video folder reserves 160 MiB";
        EXPECT_EQ(fs_storage_tbl[i].filesize_align, 32 * kMiB);
        EXPECT_EQ(vexmora_fs_storage_tbl[i].filesize, 100 * kMiB) << "the recorder's own table keeps its default";
        EXPECT_NE(out.find(std::string("Set, path=") + paths[i] + ", size=160 MB\n"), std::string::npos);
    }
    // Drive in row 0 names the Keep folder here, while Keep itself, in row 5, names none.
    EXPECT_STREQ(fs_storage_tbl[0].colli_path, "/mnt/sdcard/Keep");
    EXPECT_STREQ(fs_storage_tbl[5].colli_path, "");
    const int current[] = {10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(fs_current_filetype_tbl[i], current[i]);
    EXPECT_EQ(getRatioCalculationConfig()->drive, 66);

    // Once the manager runs, its lists carry the reservation too.
    ASSERT_EQ(fs_manage_init(0, 0), 0);
    testing::internal::CaptureStdout();
    // Called after fs_manage_init because the size can reach a list only once the list exists.
    storage_setting_callback(0, nullptr, nullptr);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(fs_storage_tbl[0].filelist, nullptr);
    EXPECT_EQ(fs_storage_tbl[0].filelist->filesize, 160 * kMiB);
}

TEST_F(StorageFolders, AFolderOverItsShareLosesOnlyItsOwnOldestFiles) {
    init();
    // Drive holds 34.86 % of 30436 MiB = 10610 MiB: 66 files of 160 MiB fit, a 67th does not.
    for (int i = 0; i < 66; ++i) {
        char name[80];
        // The counter takes the place of the time of day and is padded with zeros, so that name
        // order is age order: 000000 is the oldest, and 999999 below the newest.
        snprintf(name, sizeof name, "/mnt/sdcard/Drive/20240101-%06d_DRV_D1F.mp4", i);
        root.write(name, "");
        // Extending an empty file gives it the full length without writing data, so 66 files of
        // 160 MiB need hardly any disk space.
        ASSERT_EQ(truncate(root.path(name).c_str(), 160LL * kMiB), 0);
    }
    root.write("/mnt/sdcard/Event/20200101-000000_EVT_D1F.mp4", "oldest of all, but another folder's");
    ASSERT_EQ(fs_manage_init(0, 0), 0);
    EXPECT_EQ(fs_storage_tbl[0].filelist->filenum, 66);
    // A 67th file would make 10720 MiB. Removing one brings Drive back to 66 files and 10560 MiB,
    // so 000000 must go and 000001 must stay.
    int fd = fs_manage_open("/mnt/sdcard/Drive/20240101-999999_DRV_D1F.mp4", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0);
    fs_manage_close(fd);
    EXPECT_FALSE(root.exists("/mnt/sdcard/Drive/20240101-000000_DRV_D1F.mp4"));
    EXPECT_TRUE(root.exists("/mnt/sdcard/Drive/20240101-000001_DRV_D1F.mp4"));
    EXPECT_TRUE(root.exists("/mnt/sdcard/Event/20200101-000000_EVT_D1F.mp4"));
}

TEST_F(StorageFolders, FileSizeEstimate) {
    init();
    ASSERT_EQ(fs_manage_init(0, 0), 0);
    // Front and rear at 1920 x 1080: 5 x 60 s x (259200 + 259200) = 155520000, up to whole
    // 32 MiB steps.
    struct Case {
        int filetype;
        int want;
    };
    // 155520000 bytes are about 4.6 steps of 32 MiB, hence five. The thumbnail's 128 KiB is not
    // rounded up to a step.
    const Case cases[] = {
        {VIDEOFILE_TYPE, 5 * 32 * kMiB}, {LOCKFILE_TYPE, 5 * 32 * kMiB}, {PICFILE_TYPE, 0},
        {THUMBFILE_TYPE, 131072},        {GPS_TYPE, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(storage_get_filesize(FOLDER_TYPE_DRIVE, c.filetype), c.want) << c.filetype;

    parameter_save_recodetime(-1);
    EXPECT_EQ(storage_get_filesize(FOLDER_TYPE_DRIVE, VIDEOFILE_TYPE), 0) << "no file length";
    parameter_save_recodetime(600);
    parameter_save_bit_rate_per_pixel(9);
    // 9 x 600 x 518400 passes 2^31: the estimate stops at the largest whole step of an int.
    EXPECT_EQ(storage_get_filesize(FOLDER_TYPE_DRIVE, VIDEOFILE_TYPE), INT_MAX & ~(32 * kMiB - 1));
}

TEST_F(StorageFolders, ClockFollowsTheNewestRecordingOnlyWhenItWasNeverSet) {
    struct Case {
        time_t now;
        const char* newest;   // a recording in the drive folder, null for none
        int want;
        time_t after;         // the clock afterwards
    };
    const time_t repaired = utc(2023, 1, 1, 0, 0, 5);   // the start-up repair ran seconds ago
    // A clock that is moved lands one second after the newest recording, so 12:00:00 gives
    // 12:00:01. A result of 0 does not mean that it moved: the case from 2022 returns 0 and keeps
    // the time.
    const Case cases[] = {
        {repaired, "20240510-120000_DRV_D2R.mp4", 0, utc(2024, 5, 10, 12, 0, 1)},
        {utc(2016, 3, 1, 0, 0, 0), "20190510-120000_DRV_D2R.mp4", 0, utc(2019, 5, 10, 12, 0, 1)},
        {utc(2024, 1, 1, 0, 0, 0), "20250510-120000_DRV_D2R.mp4", -1, utc(2024, 1, 1, 0, 0, 0)},
        {utc(2010, 1, 1, 0, 0, 0), nullptr, -1, utc(2010, 1, 1, 0, 0, 0)},
        {repaired, "20221231-230000_DRV_D2R.mp4", 0, repaired},   // already later than the newest
        {repaired, "20150101-000000_DRV_D2R.mp4", -1, repaired},  // too old to say anything
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newest ? c.newest : "no recordings");
        // The lists of the previous case must go before its files do; init() and fs_manage_init
        // then start from the new folder.
        fs_manage_deinit(0);
        (void)system(("rm -rf '" + root.path("/mnt/sdcard/Drive") + "'").c_str());
        if (c.newest) {
            root.write((std::string("/mnt/sdcard/Drive/") + c.newest).c_str(), "x");
            // Written second, so taking the last file written instead of the latest name would
            // give the wrong time.
            root.write("/mnt/sdcard/Drive/20000101-000000_DRV_D2R.mp4", "older");
        }
        init();
        ASSERT_EQ(fs_manage_init(0, 0), 0);
        struct timespec ts = {c.now, 0};
        // Set after the start-up calls, so that the check begins from exactly this time.
        board_settime(&ts);
        testing::internal::CaptureStdout();
        EXPECT_EQ(storage_check_timestamp(), c.want);
        testing::internal::GetCapturedStdout();
        time_t now = board_time(nullptr);
        EXPECT_GE(now, c.after);
        EXPECT_LT(now, c.after + 30);   // loose: only where the clock jumped to matters
    }
}

TEST_F(StorageFolders, NewestTimeIsZeroWithoutLists) {
    testing::internal::CaptureStdout();
    // Neither init() nor fs_manage_init has run in this test, so there is no list to search.
    EXPECT_EQ(storage_get_last_time(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Get last time = 0\n");
}
