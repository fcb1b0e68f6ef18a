/*
 * Checks how device paths become paths under the sandbox root, which roots and names are refused,
 * and how files and FIFOs below the root are opened, written and read. The TestRoot in a test
 * supplies the root the board calls work under, so it has to be made before them and outlive them.
 * Refusals show as -1, with errno telling the causes apart where it matters.
 */
#include "board/root.h"

#include "board/files.h"
#include "support/test_root.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

TEST(Root, RefusesRootsThatAreNotASandbox) {
    TestRoot root;
    // One entry for each kind of refusal: empty, relative, the machine's own root, a missing
    // folder, and a path that is no folder.
    const char* bad[] = {"", "relative/dir", "/", "/nonexistent-vexmora-root", "/etc/hostname"};
    for (const char* dir : bad) EXPECT_EQ(board_set_root(dir), -1) << dir;
    // The environment passes the same check: "/" is turned down, and a variable that is not set is
    // an error too.
    setenv("VEXMORA_ROOT", "/", 1);
    EXPECT_EQ(board_root_init(), -1);
    unsetenv("VEXMORA_ROOT");
    EXPECT_EQ(board_root_init(), -1);
    EXPECT_STREQ(board_root(), root.dir().c_str()) << "a refused root leaves the old one";
}

TEST(Root, MapsDevicePathsAndRefusesClimbing) {
    TestRoot root;
    EXPECT_EQ(board_path("/mnt/sdcard/Drive"), root.dir() + "/mnt/sdcard/Drive");
    struct Case {
        const char* path;
        int err;
    } refused[] = {
        {"mnt/sdcard", EINVAL}, {"/mnt/sdcard/../../etc", EACCES}, {"/..", EACCES}, {"/a/../b", EACCES},
    };
    char out[4096];
    // A path without its leading slash gives EINVAL. A ".." part gives EACCES even in /a/../b,
    // which would still end inside the root.
    for (const Case& c : refused) {
        errno = 0;
        EXPECT_EQ(board_map(c.path, out, sizeof out), -1) << c.path;
        EXPECT_EQ(errno, c.err) << c.path;
    }
    EXPECT_EQ(board_map("/mnt/sdcard/x..y", out, sizeof out), 0) << "dots inside a name are fine";
    // Eight bytes cannot hold /mnt/sdcard, let alone the root in front of it; the path is refused
    // and not cut short.
    char tiny[8];
    EXPECT_EQ(board_map("/mnt/sdcard", tiny, sizeof tiny), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(board_open("/mnt/../../etc/passwd", 0), -1);
}

// A name must be a single path part. Two dots matter only as the whole name, so "..hidden" passes.
TEST(Root, NamesFromOutside) {
    struct Case {
        const char* name;
        bool ok;
    } cases[] = {{"20240305-140709_DRV_D2R.mp4", true}, {"..", false}, {".", false}, {"", false},
                 {"a/b", false}, {"/etc", false}, {"..hidden", true}};
    for (const Case& c : cases) EXPECT_EQ(board_name_ok(c.name), c.ok) << c.name;
    EXPECT_FALSE(board_name_ok(nullptr));
}

TEST(Files, MkdirsWriteAndRead) {
    TestRoot root;
    ASSERT_EQ(board_mkdirs("/mnt/sdcard/a/b/c", 0755), 0);
    // A folder that exists already counts as success.
    EXPECT_EQ(board_mkdirs("/mnt/sdcard/a/b/c", 0755), 0);
    EXPECT_EQ(board_write_file("/mnt/sdcard/a/b/c/f", "12", 2, false), 2);
    // The last argument asks for appending: "12" and then "3" leave three bytes. The read must add
    // the terminator itself, since buf starts uninitialised.
    EXPECT_EQ(board_write_file("/mnt/sdcard/a/b/c/f", "3", 1, true), 1);
    char buf[8];
    EXPECT_EQ(board_read_file("/mnt/sdcard/a/b/c/f", buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "123");
    EXPECT_EQ(board_read_file("/mnt/sdcard/missing", buf, sizeof buf), -1);
}

TEST(Files, InputFifosOpenReadWriteWithoutWaitingForAWriter) {
    TestRoot root;
    ASSERT_EQ(board_mkfifo("/dev/input/event4", 0600), 0);
    ASSERT_EQ(board_mkfifo("/tmp/fifo", 0600), 0);
    int fd = board_open("/dev/input/event4", O_RDONLY);   // would block for a writer
    ASSERT_GE(fd, 0);
    // Asked for read-only, the input FIFO opens read-write. Holding a write end itself, it reads
    // EAGAIN when empty, where a FIFO without writers would read 0, the end of file.
    EXPECT_EQ(fcntl(fd, F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDWR | O_NONBLOCK);
    char c;
    EXPECT_EQ(read(fd, &c, 1), -1) << "empty, and no hang-up when nobody writes";
    EXPECT_EQ(errno, EAGAIN);
    close(fd);
    fd = board_open("/tmp/fifo", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY) << "other FIFOs open as asked";
    close(fd);
}
