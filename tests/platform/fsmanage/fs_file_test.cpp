/*
 * Drives the manager's open, write, seek, read and close calls inside a test root and compares
 * three views: what the calls return, what the host file holds and which events arrived. The
 * fixture installs one folder row, starts the manager and empties the event list, so that a test
 * starts with no events of its setup. The events sit in the list shared through fs_events.h, and
 * take_events() waits for the manager before handing them over. Written bytes gather in a cache of
 * one piece first, so the host file can lag behind until a close or a release.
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
#include <vector>

#include <gtest/gtest.h>

namespace {
// 131072 bytes, the unit in which the smallest cache passes data on to the file.
constexpr size_t kPiece = 128 * 1024;
constexpr int kCreate = O_WRONLY | O_CREAT | O_TRUNC;   // 0x241

using fs_events::on_event;
using fs_events::take_events;

// Since 131 is odd, the bytes run through 256 different values before they repeat, so a small
// shift or a lost stretch shows up in a comparison. Seed 1 gives 1, 132, 7, and so on; another
// seed starts elsewhere in the cycle.
std::string pattern(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + static_cast<size_t>(seed)) & 0xff);
    return s;
}

// The card with a drive folder installed in the manager.
class FsFile : public ::testing::Test {
protected:
    // The row and both counts must be in place before fs_manage_init. The two take calls at the
    // end throw away the bit rate pair and the events that the setup itself caused.
    void SetUp() override {
        FS_STORAGE_PATH& r = fs_storage_tbl[0];
        memset(&r, 0, sizeof r);
        snprintf(r.storage_path, sizeof r.storage_path, "/mnt/sdcard/Drive");
        r.storage_percent = 50;
        r.filesize = 1024;
        r.filetype = VIDEOFILE_TYPE;
        r.video_type = 10;
        storage_path_num = STORAGE_PATH_NUM = 1;
        ASSERT_EQ(fs_manage_init(0, 0), 0);
        fs_msg_file_reg_callback(on_event);
        fs_cache_set_bitrate(0, 0);   // the smallest cache: one piece
        fs_cache_bitrate_take();
        take_events();
    }
    // The manager is released while on_event is still registered and the row still counted; only
    // then are both withdrawn. After the release test this is a second fs_manage_deinit.
    void TearDown() override {
        fs_manage_trace(false);
        fs_manage_deinit(0);
        fs_msg_file_reg_callback(nullptr);
        storage_path_num = STORAGE_PATH_NUM = 0;
    }
    // Asks the host file system rather than the manager, so bytes still in the cache are not
    // counted. A missing file gives -1, which differs from an empty one.
    long long host_size(const char* devpath) {
        struct stat st;
        return ::stat(m_Root.path(devpath).c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    }
    TestRoot m_Root;
};

const char* const kFile = "/mnt/sdcard/Drive/20240305-140709_DRV_D2R.mp4";
}  // namespace

TEST_F(FsFile, WritesReachTheFileInWholePiecesAndAllOfItByClose) {
    int fd = fs_manage_open(kFile, kCreate, 0666);
    ASSERT_GE(fd, 0);
    std::string a = pattern(100, 1);
    ASSERT_EQ(fs_manage_write(fd, a.data(), a.size()), 100);
    EXPECT_EQ(host_size(kFile), 0) << "a short write waits in the cache";
    // 100 + 131072 bytes have now been written. One piece of 131072 leaves the cache and 100 bytes
    // stay behind, yet fstat must answer 131172.
    std::string b = pattern(kPiece, 2);
    ASSERT_EQ(fs_manage_write(fd, b.data(), b.size()), static_cast<ssize_t>(kPiece));
    EXPECT_EQ(host_size(kFile), static_cast<long long>(kPiece)) << "one whole piece went out";
    struct stat st;
    ASSERT_EQ(fs_manage_fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(100 + kPiece)) << "the size query sees the cached bytes";
    ASSERT_EQ(fs_manage_close(fd), 0);
    EXPECT_EQ(m_Root.read(kFile), a + b);
}

TEST_F(FsFile, SeekingBackToPatchTheHeaderKeepsEveryByte) {
    // The shape of an MP4 writer: data, then a patch of the header, then more data at the end.
    int fd = fs_manage_open(kFile, O_RDWR | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0);
    std::string body = pattern(300000, 3);
    ASSERT_EQ(fs_manage_write(fd, body.data(), body.size()), 300000);
    // 300000 bytes are two pieces and 37856 more, so the patch goes back to an offset far behind
    // the write position. The bytes around offsets 8 to 15 must survive it.
    ASSERT_EQ(fs_manage_lseek(fd, 8, SEEK_SET), 8);
    ASSERT_EQ(fs_manage_write(fd, "PATCHED!", 8), 8);
    // The end must count cached bytes as well: 300000 here, as the patch lies inside the file, and
    // 300004 after the tail.
    ASSERT_EQ(fs_manage_lseek(fd, 0, SEEK_END), 300000);
    ASSERT_EQ(fs_manage_write(fd, "tail", 4), 4);
    EXPECT_EQ(fs_manage_get_tailoff(fd), 300004);

    ASSERT_EQ(fs_manage_lseek(fd, 0, SEEK_SET), 0);
    char head[16];
    ASSERT_EQ(fs_manage_read(fd, head, sizeof head), 16);
    EXPECT_EQ(std::string(head + 8, 8), "PATCHED!");
    EXPECT_EQ(fs_manage_lseek(fd, -1, SEEK_SET), -1);
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(fs_manage_close(fd), 0);

    std::string want = body;
    want.replace(8, 8, "PATCHED!");
    want += "tail";
    EXPECT_EQ(m_Root.read(kFile), want);
}

TEST_F(FsFile, ARecordingIsReportedNewOnceAndFinishedOnce) {
    int fd = fs_manage_open(kFile, kCreate, 0666);
    ASSERT_GE(fd, 0);
    fs_manage_write(fd, "x", 1);
    ASSERT_EQ(fs_manage_close(fd), 0);
    auto events = take_events();
    // An exact count is possible because take_events() waited for the manager to become idle; a
    // repeated FILE_NEW or FILE_END would make it three.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], std::make_pair(int(FILE_NEW), std::string(kFile)));
    EXPECT_EQ(events[1], std::make_pair(int(FILE_END), std::string(kFile)));

    // Reading a recording back, or writing a picture, is no new recording.
    fd = fs_manage_open(kFile, O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    fs_manage_close(fd);
    EXPECT_EQ(fs_picture_mjpg_write("/mnt/sdcard/Drive/20240305-140709_DRV_D2R.jpg", "\xff\xd8\xff\xd9", 4), 4);
    EXPECT_EQ(m_Root.read("/mnt/sdcard/Drive/20240305-140709_DRV_D2R.jpg"), "\xff\xd8\xff\xd9");
    // This file is created for writing just as the recording was, but it lies outside the
    // installed folder, so it raises no event.
    fd = fs_manage_open("/tmp/outside.bin", kCreate, 0666);
    ASSERT_GE(fd, 0);
    fs_manage_close(fd);
    EXPECT_TRUE(take_events().empty());
}

TEST_F(FsFile, RefusesWhatWouldLoseData) {
    int fd = fs_manage_open(kFile, kCreate, 0666);
    ASSERT_GE(fd, 0);
    fs_manage_write(fd, "first", 5);
    // Cleared first, so that the EBUSY below can come only from the refused open. The refusal must
    // come before the truncation, or "first" would be gone from the file.
    errno = 0;
    EXPECT_EQ(fs_manage_open(kFile, kCreate, 0666), -1) << "a second file of the same name would truncate the first";
    EXPECT_EQ(errno, EBUSY);
    ASSERT_EQ(fs_manage_close(fd), 0);
    EXPECT_EQ(m_Root.read(kFile), "first");
    int again = fs_manage_open(kFile, kCreate, 0666);
    EXPECT_GE(again, 0) << "free again once closed";
    fs_manage_close(again);

    errno = 0;
    EXPECT_EQ(fs_manage_write(12345, "x", 1), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(fs_manage_close(12345), -1);

    // The folder row is still installed, but the card now reads as unmounted. The open has to fail
    // with ENODEV instead of creating a file under the bare mount point.
    m_Root.write("/run/card", "mounted=0\n");
    errno = 0;
    EXPECT_EQ(fs_manage_open("/mnt/sdcard/Drive/x.mp4", kCreate, 0666), -1);
    EXPECT_EQ(errno, ENODEV);
}

TEST_F(FsFile, ReleaseClosesOutOpenRecordingsWithoutReusingTheirDescriptors) {
    int fd = fs_manage_open(kFile, kCreate, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fs_manage_write(fd, "kept", 4), 4);
    // Takes FILE_NEW out of the list, so that the FILE_END raised by the release stands alone
    // below.
    take_events();
    ASSERT_EQ(fs_manage_deinit(0), 0);
    EXPECT_EQ(m_Root.read(kFile), "kept") << "the cache is written out";
    auto events = take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, FILE_END);

    errno = 0;
    // EIO, not the EBADF of an unknown number: the manager still knows the descriptor but takes no
    // more data for it. Were the number given to the next file opened, the late write would land
    // in that file.
    EXPECT_EQ(fs_manage_write(fd, "late", 4), -1);
    EXPECT_EQ(errno, EIO);
    int other = fs_manage_open("/tmp/other.bin", kCreate, 0666);
    EXPECT_NE(other, fd) << "the writer's descriptor is still held";
    fs_manage_close(other);
    EXPECT_EQ(fs_manage_close(fd), 0);
    EXPECT_TRUE(take_events().empty()) << "finished once only";
    EXPECT_EQ(m_Root.read(kFile), "kept");
}

TEST_F(FsFile, TraceAndBitRatesAreRecordedForTheirCallers) {
    fs_manage_trace(true);
    int fd = fs_manage_open(kFile, kCreate, 0666);
    std::string big = pattern(300000, 4);
    for (size_t off = 0; off < big.size(); off += kPiece)
        fs_manage_write(fd, big.data() + off, std::min(kPiece, big.size() - off));
    fs_manage_close(fd);
    // The trace holds the sizes as the caller passed them: 300000 bytes in steps of 131072 leave
    // 37856 for the last write.
    EXPECT_EQ(fs_manage_trace_take(),
              (std::vector<std::string>{std::string("open 0x241 ") + kFile, "write 131072", "write 131072", "write 37856",
                                        "close"}));

    fs_cache_set_bitrate(8000000, 12000000);
    // A zero rate is recorded like another value, and the pairs keep the order of the calls.
    fs_cache_set_bitrate(0, 12000000);
    EXPECT_EQ(fs_cache_bitrate_take(), (std::vector<std::pair<int, int>>{{8000000, 12000000}, {0, 12000000}}));
}
