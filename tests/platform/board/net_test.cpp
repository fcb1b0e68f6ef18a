// The network seam: binds land on loopback, broadcasts reach loopback, anything else off the
// machine is refused before a byte leaves, and host names never reach a resolver.

#include "board/net.h"

#include "support/test_root.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <unistd.h>

namespace {
// Port 0 is a useful argument here: bind() then picks a free port, which local_name() reads back.
sockaddr_in address(const char* ip, int port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// Asks the kernel where the socket really sits, so a test sees where a bind landed and not what it
// asked for.
sockaddr_in local_name(int sock) {
    sockaddr_in a = {};
    socklen_t len = sizeof a;
    getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len);
    return a;
}

const sockaddr* sa(const sockaddr_in& a) { return reinterpret_cast<const sockaddr*>(&a); }
}  // namespace

TEST(Net, BindsEveryLocalAddressOnLoopback) {
    for (const char* ip : {"0.0.0.0", "192.168.100.1", "127.0.0.1"}) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = address(ip, 0);
        ASSERT_EQ(board_bind(s, sa(a), sizeof a), 0) << ip;
        EXPECT_EQ(local_name(s).sin_addr.s_addr, htonl(INADDR_LOOPBACK)) << ip;
        close(s);
    }
}

TEST(Net, ConnectsAndSendsOnlyToLoopback) {
    // A plain connect() on a datagram socket sends nothing and may well succeed where a route
    // exists; the seam must refuse it all the same.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in off = address("192.168.100.2", 9);
    // Cleared before each call, so an ENETUNREACH left by an earlier one cannot pass for this
    // one's.
    errno = 0;
    EXPECT_EQ(board_connect(s, sa(off), sizeof off), -1);
    EXPECT_EQ(errno, ENETUNREACH);
    errno = 0;
    EXPECT_EQ(board_sendto(s, "x", 1, 0, sa(off), sizeof off), -1);
    EXPECT_EQ(errno, ENETUNREACH);

    int r = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any = address("0.0.0.0", 0);
    ASSERT_EQ(board_bind(r, sa(any), sizeof any), 0);
    // The kernel chose the receiver's port, so the broadcast is aimed at that port; the five bytes
    // arrive although the receiver is bound to loopback.
    sockaddr_in bcast = address("255.255.255.255", ntohs(local_name(r).sin_port));
    EXPECT_EQ(board_sendto(s, "hello", 5, 0, sa(bcast), sizeof bcast), 5);
    // Eight zeroed bytes leave a terminator behind the five of "hello", which EXPECT_STREQ needs.
    char buf[8] = {};
    EXPECT_EQ(recv(r, buf, sizeof buf, 0), 5);
    EXPECT_STREQ(buf, "hello");
    close(r);
    close(s);
}

TEST(Net, ResolvesOnlyLocalhostAndDottedAddresses) {
    // Room for the longest dotted address, 15 characters, and its terminator.
    char ip[16];
    ASSERT_EQ(board_resolve_host("localhost", ip, sizeof ip), 0);
    EXPECT_STREQ(ip, "127.0.0.1");
    ASSERT_EQ(board_resolve_host("10.1.2.3", ip, sizeof ip), 0);
    EXPECT_STREQ(ip, "10.1.2.3");
    EXPECT_EQ(board_resolve_host("example.com", ip, sizeof ip), -1);
    EXPECT_EQ(board_resolve_host("", ip, sizeof ip), -1);
}

TEST(Net, LinkPortFollowsTheEnvironmentAndIsRecorded) {
    TestRoot root;
    unsetenv("VEXMORA_LINK_PORT");
    EXPECT_EQ(board_link_port(7994), 7994);
    // A 0 is taken as given, while 70000 lies above the highest port, 65535, and falls back to the
    // caller's 7994.
    setenv("VEXMORA_LINK_PORT", "0", 1);
    EXPECT_EQ(board_link_port(7994), 0);
    setenv("VEXMORA_LINK_PORT", "70000", 1);
    EXPECT_EQ(board_link_port(7994), 7994);
    unsetenv("VEXMORA_LINK_PORT");
    ASSERT_EQ(board_note_link_port(41234), 0);
    EXPECT_EQ(root.read("/run/link.port"), "41234\n");
}
