// The file helpers of the link's library, on device paths under a test root.

#include "link/okarn/lib/LibFile.h"

#include "support/test_root.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {
// Reduces a listing to its names in list order, so one comparison checks both which entries came
// back and how they were sorted.
std::vector<std::string> names(const StringList& list) {
    std::vector<std::string> out;
    for (const StringNode_T& n : list) out.push_back(n.name);
    return out;
}
}  // namespace

TEST(LibFile, FolderCreateUnderTheRoot) {
    TestRoot root;
    // The result is 1 only when this call makes the folder; the same call on a folder that is
    // already there gives 0.
    EXPECT_EQ(FolderCreate("/mnt/sdcard/NEW"), 1);
    EXPECT_TRUE(root.exists("/mnt/sdcard/NEW"));
    EXPECT_EQ(FolderCreate("/mnt/sdcard/NEW"), 0);
    // The two parent steps would cancel mnt and sdcard and leave /escape, so this path is expected
    // to be refused with 0.
    EXPECT_EQ(FolderCreate("/mnt/sdcard/../../escape"), 0);
}

TEST(LibFile, ListsOneFolderInEitherOrder) {
    TestRoot root;
    ASSERT_EQ(mkdir(root.path("/mnt/sdcard/L").c_str(), 0755), 0);
    // b is made before a, and c before ab, so the order of creation cannot pass for a sorted
    // order. The file inside a must not show up, since a listing covers one level only.
    ASSERT_EQ(mkdir(root.path("/mnt/sdcard/L/b").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(root.path("/mnt/sdcard/L/a").c_str(), 0755), 0);
    root.write("/mnt/sdcard/L/c", "12345");
    root.write("/mnt/sdcard/L/ab", "1");
    root.write("/mnt/sdcard/L/a/deeper", "x");

    struct Case {
        // 1 keeps folders, 0 keeps files and 2 keeps both. A type outside these, such as 7, still
        // gives a list, but an empty one.
        int type;
        int order;
        std::vector<std::string> want;
    } cases[] = {
        {1, ORDER_BY_ASC, {"a", "b"}},
        {1, ORDER_BY_DESC, {"b", "a"}},
        {0, ORDER_BY_ASC, {"ab", "c"}},
        {2, ORDER_BY_ASC, {"a", "ab", "b", "c"}},   // a name that begins another comes first
        {2, ORDER_BY_DESC, {"c", "b", "ab", "a"}},
        {7, ORDER_BY_ASC, {}},
    };
    for (const Case& c : cases) {
        auto list = _List("/mnt/sdcard/L", c.order, c.type);
        // A null list would be dereferenced on the next line, so the test stops here.
        ASSERT_TRUE(list);
        EXPECT_EQ(names(*list), c.want) << "type " << c.type << " order " << c.order;
    }
    // The folder is given with a trailing slash this time; the full path below must still have a
    // single slash before the name.
    auto files = FileList("/mnt/sdcard/L/", ORDER_BY_ASC);
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 2u);
    // Ascending order puts ab at 0 and c at 1, and 5 is the byte count of "12345".
    EXPECT_EQ((*files)[1].fullpath, "/mnt/sdcard/L/c");
    EXPECT_EQ((*files)[1].filesize, 5);
    EXPECT_EQ((*files)[1].type, OBT_FILE);
    auto folders = FolderList("/mnt/sdcard/L", ORDER_BY_ASC);
    EXPECT_EQ((*folders)[0].filesize, 0);
    EXPECT_EQ((*folders)[0].type, OBT_FOLDER);
    // A folder that does not exist gives no list at all, which callers can tell from an empty
    // list.
    EXPECT_FALSE(FolderList("/mnt/sdcard/none", ORDER_BY_ASC));
}

TEST(LibFile, ListLeavesOutFullPathsOverTheLimit) {
    TestRoot root;
    const std::string folder = "/mnt/sdcard/" + std::string(200, 'f');
    ASSERT_EQ(mkdir(root.path(folder.c_str()).c_str(), 0755), 0);
    // The folder path has 12 + 200 = 212 characters, so the name gets 255 - 212 - 1 = 42, the 1
    // being the slash. One more character makes 256, and that entry is left out.
    const std::string fits(255 - folder.size() - 1, 'n');   // the full path is exactly 255
    root.write((folder + "/" + fits).c_str(), "");
    root.write((folder + "/" + fits + "x").c_str(), "");
    auto list = TreeList(folder.c_str(), ORDER_BY_NONE);
    ASSERT_TRUE(list);
    EXPECT_EQ(names(*list), std::vector<std::string>{fits});
}

TEST(LibFile, FilesAreCreatedRenamedAndRemovedOnlyAsAsked) {
    TestRoot root;
    root.write("/mnt/sdcard/old", "abc");
    root.write("/mnt/sdcard/taken", "xy");
    // Plain POSIX rename would replace the target. This one must refuse and leave both files as
    // they were.
    EXPECT_EQ(FileRename("/mnt/sdcard/old", "/mnt/sdcard/taken"), 0);
    EXPECT_EQ(root.read("/mnt/sdcard/old"), "abc");
    EXPECT_EQ(root.read("/mnt/sdcard/taken"), "xy");
    EXPECT_EQ(FileRename("/mnt/sdcard/missing", "/mnt/sdcard/new"), 0);
    EXPECT_EQ(FileRename("/mnt/sdcard/old", "/mnt/sdcard/new"), 1);
    EXPECT_EQ(root.read("/mnt/sdcard/new"), "abc");

    EXPECT_EQ(FileCreate("/mnt/sdcard/new"), 0);
    EXPECT_EQ(FileSize("/mnt/sdcard/new"), 3);
    EXPECT_EQ(FileCreate("/mnt/sdcard/empty"), 1);
    EXPECT_EQ(FileSize("/mnt/sdcard/empty"), 0);
    // -1 marks a missing file, because 0 is the true size of an empty one.
    EXPECT_EQ(FileSize("/mnt/sdcard/missing"), -1);
    EXPECT_EQ(FileExist("/mnt/sdcard/empty"), 1);
    EXPECT_EQ(FolderExist("/mnt/sdcard"), 1);
    EXPECT_EQ(_Exist("/mnt/sdcard/missing"), 0);
    // The delete helpers answer 0 for success, while create and rename answer 1.
    EXPECT_EQ(FileDelete("/mnt/sdcard/empty"), 0);
    EXPECT_EQ(FileDelete("/mnt/sdcard/empty"), -1);
    EXPECT_EQ(FolderCreate("/mnt/sdcard/D"), 1);
    EXPECT_EQ(FolderRename("/mnt/sdcard/D", "/mnt/sdcard/E"), 1);
    EXPECT_EQ(FolderDelete("/mnt/sdcard/E"), 0);
    EXPECT_EQ(FolderExist("/mnt/sdcard/E"), 0);
    EXPECT_EQ(FolderSize("/mnt/sdcard"), 0);
}

TEST(LibFile, DiskSizesOfTheFileSystemHoldingAPath) {
    TestRoot root;
    const int64_t total = DiskTotalSize("/mnt/sdcard");
    const int64_t used = DiskUseSize("/mnt/sdcard");
    const int64_t free_bytes = DiskFreeSize("/mnt/sdcard");
    EXPECT_GT(total, 0);
    EXPECT_GE(used, 0);
    EXPECT_GT(free_bytes, 0);
    // The sum may fall short of the total, since a file system can hold back blocks that ordinary
    // users cannot get.
    EXPECT_LE(used + free_bytes, total);
    testing::internal::CaptureStdout();
    EXPECT_EQ(DiskTotalSize("/mnt/sdcard/missing"), -1);
    EXPECT_EQ(DiskFreeSize(nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "<ERROR> Get VFS Info Failed\n<ERROR> Get VFS Info Failed\n");
}
