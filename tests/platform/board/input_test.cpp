// The board's input nodes: a device's name is the kernel's sysfs name, and a FIFO under
// /dev/input opens so that no scan waits for a writer and no writer's close hangs it up.

#include "board/devreq.h"
#include "board/files.h"
#include "board/input.h"
#include "support/test_root.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <poll.h>
#include <unistd.h>

TEST(BoardInput, NameRequestAnswersFromSysfsForEventNodesOnly) {
    TestRoot root;
    root.write("/sys/class/input/input3/name", "gsensor\n");
    ASSERT_EQ(board_mkfifo("/dev/input/event3", 0600), 0);
    root.write("/dev/input/mouse0", "");
    root.write("/dev/input/event4", "");   // no sysfs entry

    struct Case { const char* node; unsigned limit; int rc; const char* name; };
    const Case cases[] = {
        {"/dev/input/event0", 255, 8, "vexmora"},   // the board input every root has
        {"/dev/input/event3", 255, 8, "gsensor"},
        {"/dev/input/event3", 4, 4, "gsen"},        // cut to the caller's size, as the kernel does
        {"/dev/input/event4", 255, -1, ""},
        {"/dev/input/mouse0", 255, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        const int fd = board_open(c.node, O_RDONLY);
        ASSERT_GE(fd, 0);
        char name[256] = {};
        EXPECT_EQ(board_ioctl(fd, EVIOCGNAME(c.limit), name), c.rc);
        EXPECT_EQ(std::string(name, strnlen(name, c.limit)), c.name);
        close(fd);
    }
    // Another request on an input node is not a name request.
    const int fd = board_open("/dev/input/event0", O_RDONLY);
    int version = 0;
    errno = 0;
    EXPECT_EQ(board_ioctl(fd, EVIOCGVERSION, &version), -1);
    EXPECT_EQ(errno, ENOTTY);
    close(fd);
}

TEST(BoardInput, FifoOpensReadWriteAndNonBlockingWhateverIsAsked) {
    TestRoot root;
    // A read-only blocking open of a FIFO without a writer would hang here.
    const int reader = board_open("/dev/input/event0", O_RDONLY);
    ASSERT_GE(reader, 0);
    const int flags = fcntl(reader, F_GETFL);
    EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
    EXPECT_TRUE(flags & O_NONBLOCK);
    char byte;
    EXPECT_EQ(read(reader, &byte, 1), -1);
    EXPECT_EQ(errno, EAGAIN);

    // A writer that comes and goes leaves no hang-up behind: the reader keeps its own end.
    const int writer = open(root.path("/dev/input/event0").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const board_input_event ev = {1, 2, 4, 1, 1};
    ASSERT_EQ(write(writer, &ev, sizeof ev), static_cast<ssize_t>(sizeof ev));
    close(writer);
    struct pollfd p = {reader, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    board_input_event got{};
    EXPECT_EQ(read(reader, &got, sizeof got), static_cast<ssize_t>(sizeof got));
    EXPECT_EQ(got.value, 1);
    p.revents = 0;
    EXPECT_EQ(poll(&p, 1, 0), 0) << "revents " << p.revents;

    // Elsewhere the caller's flags stand.
    const int plain = board_open("/dev/rtc0", O_RDONLY);
    EXPECT_EQ(fcntl(plain, F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDONLY);
    close(plain);
    close(reader);
}
