// FFmpeg's I/O over the file-system manager: the open modes it hands the manager, writes in
// pieces, the size query, forward seeks, handing a file to the manager, and what a failing
// card does to a write.

#include "media/muxer/fs_avio.h"

#include "board/files.h"
#include "fsmanage/fs_manage.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {
constexpr const char* kPath = "/mnt/sdcard/Drive/a.mp4";

std::mutex g_EventMutex;
std::vector<int> g_Events;

void on_event(int code, void*, void*) {
    std::lock_guard<std::mutex> lock(g_EventMutex);
    g_Events.push_back(code);
}

class FsAvio : public ::testing::Test {
protected:
    void SetUp() override {
        board_mkdirs("/mnt/sdcard/Drive", 0755);
        fs_cache_set_bitrate(0, 0);   // a cache of one piece
        fs_manage_trace(true);
    }
    void TearDown() override {
        fs_manage_trace(false);
        fs_msg_file_reg_callback(nullptr);
    }
    // The manager's calls since the last look, without the given kinds.
    static std::vector<std::string> Calls(const char* only = nullptr) {
        std::vector<std::string> out;
        for (std::string& line : fs_manage_trace_take())
            if (!only || line.rfind(only, 0) == 0) out.push_back(line);
        return out;
    }
    TestRoot root;
};

TEST_F(FsAvio, OpenModes) {
    struct Case {
        int avio_flags;
        FileOptions options;
        const char* want;
    };
    FileOptions keep;
    keep.trunc = 0;
    FileOptions exclusive;
    exclusive.exclusive = true;
    const Case cases[] = {
        {AVIO_FLAG_WRITE, FileOptions(), "open 0x241 "},
        {AVIO_FLAG_WRITE, keep, "open 0x41 "},
        {AVIO_FLAG_READ_WRITE, FileOptions(), "open 0x242 "},
        {AVIO_FLAG_READ_WRITE, keep, "open 0x42 "},
        {AVIO_FLAG_READ, FileOptions(), "open 0x0 "},
        {AVIO_FLAG_WRITE, exclusive, "open 0xc1 "},   // a recording: never over a file
    };
    for (const Case& c : cases) {
        board_unlink(kPath);
        if (c.avio_flags == AVIO_FLAG_READ) root.write(kPath, "x");
        AVIOContext* pb = nullptr;
        ASSERT_EQ(fs_avio_open(&pb, (std::string("file:") + kPath).c_str(), c.avio_flags, c.options), 0) << c.want;
        EXPECT_EQ(fs_avio_closep(&pb), 0);
        std::vector<std::string> opens = Calls("open");
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(opens[0], std::string(c.want) + kPath);
    }
    // An exclusive open of an existing file fails with the manager's error.
    AVIOContext* pb = nullptr;
    EXPECT_EQ(fs_avio_open(&pb, kPath, AVIO_FLAG_WRITE, exclusive), AVERROR(EEXIST));
    EXPECT_EQ(pb, nullptr);
}

TEST_F(FsAvio, DirectPieceWritesGoOutInPieces) {
    AVIOContext* pb = nullptr;
    ASSERT_EQ(fs_avio_open(&pb, kPath, AVIO_FLAG_WRITE | AVIO_FLAG_DIRECT_PIECE), 0);
    Calls();
    std::vector<uint8_t> block(300000, 0x5a);
    avio_wb32(pb, 0x01020304);   // a box header, collected in the buffer
    avio_w8(pb, 5);
    avio_write(pb, block.data(), static_cast<int>(block.size()));
    EXPECT_EQ(avio_tell(pb), 300005);
    EXPECT_EQ(Calls("write"), (std::vector<std::string>{"write 5", "write 131072", "write 131072", "write 37856"}));
    // A block of 0 bytes only pushes out what the buffer holds.
    avio_wb32(pb, 7);
    avio_write(pb, block.data(), 0);
    EXPECT_EQ(Calls("write"), (std::vector<std::string>{"write 4"}));
    EXPECT_EQ(fs_avio_closep(&pb), 0);
    EXPECT_EQ(root.read(kPath).size(), 300009u);
}

TEST_F(FsAvio, SizeQueryAndForwardSeek) {
    AVIOContext* pb = nullptr;
    ASSERT_EQ(fs_avio_open(&pb, kPath, AVIO_FLAG_WRITE | AVIO_FLAG_DIRECT_PIECE), 0);
    avio_write(pb, reinterpret_cast<const uint8_t*>("head"), 4);
    // A seek past the end leaves zeros behind, written, not a hole.
    EXPECT_EQ(avio_seek(pb, 4 + 3 * 4096, SEEK_SET), 4 + 3 * 4096);
    avio_write(pb, reinterpret_cast<const uint8_t*>("tail"), 4);
    EXPECT_EQ(avio_size(pb), 4 + 3 * 4096 + 4);
    EXPECT_EQ(fs_avio_closep(&pb), 0);
    std::string bytes = root.read(kPath);
    EXPECT_EQ(bytes, "head" + std::string(3 * 4096, '\0') + "tail");
    std::vector<std::string> writes = Calls("write");
    EXPECT_EQ(std::count(writes.begin(), writes.end(), "write 4096"), 3);

    // The size query of a reader answers the file's size, so that a demuxer finds the end.
    ASSERT_EQ(fs_avio_open(&pb, kPath, AVIO_FLAG_READ), 0);
    EXPECT_EQ(avio_size(pb), static_cast<int64_t>(bytes.size()));
    uint8_t four[4];
    EXPECT_EQ(avio_read(pb, four, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(four), 4), "head");
    EXPECT_EQ(fs_avio_closep(&pb), 0);
}

TEST_F(FsAvio, HandsAFileBeingWrittenToTheManager) {
    // Nothing for no context, or for one that is not over the manager.
    EXPECT_EQ(rk_avio_sendmsg(nullptr), 0);
    EXPECT_EQ(rk_avio_get_offset(nullptr), 0);
    uint8_t* buffer = static_cast<uint8_t*>(av_malloc(4096));
    AVIOContext* other = avio_alloc_context(buffer, 4096, 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(rk_avio_sendmsg(other), 0);
    EXPECT_EQ(rk_avio_get_offset(other), 0);
    av_freep(&other->buffer);
    avio_context_free(&other);

    // A recording's bytes wait in the manager's cache until the hand-over writes them out.
    AVIOContext* pb = nullptr;
    ASSERT_EQ(fs_avio_open(&pb, kPath, AVIO_FLAG_WRITE | AVIO_FLAG_DIRECT_PIECE), 0);
    std::vector<uint8_t> block(5000, 3);
    avio_write(pb, block.data(), static_cast<int>(block.size()));
    EXPECT_EQ(rk_avio_get_offset(pb), 5000);
    EXPECT_EQ(root.read(kPath).size(), 0u);
    EXPECT_EQ(rk_avio_sendmsg(pb), 0);
    EXPECT_EQ(root.read(kPath).size(), 5000u);
    EXPECT_EQ(fs_avio_closep(&pb), 0);
}

TEST_F(FsAvio, NoPieceAfterAFailedOne) {
    // A card of 1 MiB, 800 KiB of it taken: the second piece of a block no longer fits.
    root.write("/run/card", "size_mib=1\n");
    root.write("/mnt/sdcard/other.bin", std::string(800 * 1024, 'o'));
    fs_msg_file_reg_callback(on_event);
    AVIOContext* pb = nullptr;
    ASSERT_EQ(fs_avio_open(&pb, kPath, AVIO_FLAG_WRITE | AVIO_FLAG_DIRECT_PIECE), 0);
    Calls();
    std::vector<uint8_t> block(300000, 1);
    avio_write(pb, block.data(), static_cast<int>(block.size()));
    EXPECT_EQ(pb->error, AVERROR(ENOSPC));
    avio_write(pb, block.data(), static_cast<int>(block.size()));
    EXPECT_EQ(Calls("write"), (std::vector<std::string>{"write 131072", "write 131072"}));
    EXPECT_EQ(fs_avio_closep(&pb), AVERROR(ENOSPC));
    ASSERT_TRUE(fs_event_wait_idle(5000));
    std::lock_guard<std::mutex> lock(g_EventMutex);
    EXPECT_EQ(g_Events, (std::vector<int>{FS_NOSPC}));
}
}  // namespace
