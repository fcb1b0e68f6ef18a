// board_select: a stand-in's node shows the conditions its wait handler reports, and a
// notification ends a wait in progress; other descriptors behave as under select().

#include "board/devwait.h"

#include "board/files.h"
#include "support/test_root.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {
// Atomic because the second test stores to it from another thread while a wait may be calling the
// handler.
std::atomic<int> g_Conditions{0};
int node_conditions(int, const char*) { return g_Conditions.load(); }

// Takes over a descriptor that is already open and closes it at the end of the scope; a negative
// one is left alone.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};
}  // namespace

TEST(DeviceWait, ANodeShowsWhatItsHandlerReports) {
    TestRoot root;
    root.write("/dev/wait-node", "");
    board_register_device_wait("/dev/wait-node", node_conditions);
    Fd node(board_open("/dev/wait-node", O_RDWR));
    ASSERT_GE(node.fd, 0);
    struct Case {
        int conditions;
        bool read, write, except;
        int want;
    };
    // The result counts set bits over all three sets, as select() does, so one node that is both
    // writable and exceptional gives 2.
    const Case cases[] = {
        {0, true, true, true, 0},   // a regular file would be ready: the node is not
        {BOARD_WAIT_EXCEPT, true, true, true, 1},
        {BOARD_WAIT_WRITE | BOARD_WAIT_EXCEPT, false, true, true, 2},
        {BOARD_WAIT_WRITE, false, false, true, 0},   // not asked for
    };
    for (const Case& c : cases) {
        g_Conditions = c.conditions;
        // board_select overwrites the sets with its answer, so they are built anew for each case.
        fd_set r, w, e;
        FD_ZERO(&r);
        FD_ZERO(&w);
        FD_ZERO(&e);
        if (c.read) FD_SET(node.fd, &r);
        if (c.write) FD_SET(node.fd, &w);
        if (c.except) FD_SET(node.fd, &e);
        struct timeval none = {0, 0};
        EXPECT_EQ(board_select(node.fd + 1, &r, &w, &e, &none), c.want) << c.conditions;
        EXPECT_EQ(FD_ISSET(node.fd, &e) != 0, (c.conditions & BOARD_WAIT_EXCEPT) && c.except);
        EXPECT_EQ(FD_ISSET(node.fd, &w) != 0, (c.conditions & BOARD_WAIT_WRITE) && c.write);
        EXPECT_FALSE(FD_ISSET(node.fd, &r));
    }
}

TEST(DeviceWait, ANotificationEndsAWaitAndOrdinaryDescriptorsCount) {
    TestRoot root;
    root.write("/dev/wait-node", "");
    board_register_device_wait("/dev/wait-node", node_conditions);
    Fd node(board_open("/dev/wait-node", O_RDWR));
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    Fd rd(p[0]), wr(p[1]);
    g_Conditions = 0;
    // Nothing orders this thread against the wait below, so the condition may arrive before the
    // wait or during it, and the wait must return 1 either way. The condition is stored before the
    // notice, so a waiter woken by it finds the new value.
    std::thread later([] {
        g_Conditions = BOARD_WAIT_EXCEPT;
        board_device_notify();
    });
    fd_set e;
    FD_ZERO(&e);
    FD_SET(node.fd, &e);
    EXPECT_EQ(board_select(node.fd + 1, nullptr, nullptr, &e, nullptr), 1);   // no time-out: the notice ends it
    later.join();

    // With the node quiet again, only the byte in the pipe can make the next wait return.
    g_Conditions = 0;
    ASSERT_EQ(write(wr.fd, "x", 1), 1);
    fd_set r;
    FD_ZERO(&r);
    FD_SET(rd.fd, &r);
    FD_SET(node.fd, &r);
    EXPECT_EQ(board_select(std::max(rd.fd, node.fd) + 1, &r, nullptr, nullptr, nullptr), 1);
    EXPECT_TRUE(FD_ISSET(rd.fd, &r));
    EXPECT_FALSE(FD_ISSET(node.fd, &r));

    fd_set bad;
    FD_ZERO(&bad);
    FD_SET(wr.fd, &bad);
    close(wr.fd);
    // Keeps the destructor from closing the same number twice. The old number lives on in p[1] and
    // in the set, which is what makes the call below meet a closed descriptor.
    wr.fd = -1;
    struct timeval none = {0, 0};
    EXPECT_EQ(board_select(p[1] + 1, &bad, nullptr, nullptr, &none), -1);
    EXPECT_EQ(errno, EBADF);
}
