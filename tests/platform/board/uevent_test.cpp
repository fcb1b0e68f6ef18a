// The host's kernel-event socket: bound under the root for the program's own user only, a
// stale one replaced, a root too long for a socket address refused.

#include "board/root.h"
#include "board/uevent.h"
#include "board/unique_fd.h"
#include "support/test_root.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(BoardUevent, BindsModeSixHundredAndCarriesDatagramsWhole) {
    TestRoot root;
    errno = 0;
    EXPECT_EQ(board_uevent_send("x", 1), -1) << "nobody bound yet";
    EXPECT_EQ(errno, ENOENT);

    // A socket file left by an earlier run is replaced.
    {
        UniqueFd stale(board_uevent_socket());
        ASSERT_EQ(board_uevent_bind(stale.get()), 0);
    }
    errno = 0;
    EXPECT_EQ(board_uevent_send("x", 1), -1);
    EXPECT_EQ(errno, ECONNREFUSED);

    UniqueFd fd(board_uevent_socket());
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(board_uevent_bind(fd.get()), 0);
    struct stat st;
    ASSERT_EQ(stat(root.path("/run/uevent").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string big(2000, 'a');
    ASSERT_EQ(board_uevent_send(big.data(), big.size()), 0);
    char buf[16];
    EXPECT_EQ(recv(fd.get(), buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC), 2000) << "the real length";
}

TEST(BoardUevent, RootTooLongForAnAddressIsRefused) {
    TestRoot root;
    std::string deep = root.dir() + "/" + std::string(100, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    ASSERT_EQ(board_set_root(deep.c_str()), 0);
    UniqueFd fd(board_uevent_socket());
    testing::internal::CaptureStderr();
    errno = 0;
    EXPECT_EQ(board_uevent_bind(fd.get()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("too long for a socket address"), std::string::npos);
    board_set_root(root.dir().c_str());
}
