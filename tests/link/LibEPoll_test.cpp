// The epoll and thread wrappers: refusals are reported, a ready descriptor is found, and a
// thread ends when its flag is cleared.

#include "link/okarn/lib/LibEPoll.h"
#include "link/okarn/lib/LibThread.h"

#include <atomic>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

TEST(LibEPoll, ReportsRefusalsAndFindsReadyDescriptors) {
    EPoll_Source* ep = ep_create("test");
    ASSERT_NE(ep, nullptr);
    EXPECT_STREQ(ep->epoll_name, "test");
    int fd = eventfd(0, EFD_CLOEXEC);
    EXPECT_EQ(ep_add(ep, fd, 7), -1);                // no such event type
    EXPECT_EQ(ep_add(ep, -1, EPOLL_EVENT_IN), -1);   // no such descriptor
    ASSERT_EQ(ep_add(ep, fd, EPOLL_EVENT_IN), 0);
    EXPECT_EQ(ep_add(ep, fd, EPOLL_EVENT_IN), -1);   // twice
    EXPECT_EQ(ep_wait(ep, 0), 0);
    uint64_t one = 1;
    ASSERT_EQ(write(fd, &one, sizeof one), 8);
    ASSERT_EQ(ep_wait(ep, 1000), 1);
    EXPECT_EQ(ep_event_fd(ep, 0), fd);
    EXPECT_EQ(ep_watch(ep, fd, false, false), 0);
    EXPECT_EQ(ep_wait(ep, 0), 0);
    EXPECT_EQ(ep_del(ep, fd), 0);
    close(fd);
    EXPECT_EQ(ep_free(ep), 0);
    EXPECT_EQ(ep_add(nullptr, 0, EPOLL_EVENT_IN), -1);
}

TEST(LibThread, JoinClearsTheFlagAndWaits) {
    static std::atomic<int> rounds{0};
    rounds = 0;
    ThreadCaller_Source* tc = ThreadStart(
        [](void* arg) -> void* {
            auto* self = static_cast<ThreadCaller_Source*>(arg);
            while (self->live.load()) rounds.fetch_add(1);
            return nullptr;
        },
        nullptr);
    ASSERT_NE(tc, nullptr);
    while (rounds.load() == 0) {
    }
    ThreadJoin(tc);   // returns only once the thread saw live cleared
    const int seen = rounds.load();
    EXPECT_EQ(rounds.load(), seen);
    ThreadJoin(nullptr);
    ThreadWait(nullptr);
}
