// Socket helpers of the link's library on loopback: the option table read back, bind
// failures, the connect time-out, broadcasts, and the address texts.

#include "link/okarn/lib/LibSocket.h"

#include "support/test_root.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int get_int(int s, int level, int name) {
    // The -1 stays in place if getsockopt fails, so a failed call cannot pass for an option value
    // of 0 or 1.
    int v = -1;
    socklen_t len = sizeof v;
    getsockopt(s, level, name, &v, &len);
    return v;
}

timeval get_tv(int s, int name) {
    timeval tv = {-1, -1};
    socklen_t len = sizeof tv;
    getsockopt(s, SOL_SOCKET, name, &tv, &len);
    return tv;
}

// Reads a socket buffer limit from the machine's own /proc, not from a test root, because the real
// kernel applies it. A file that cannot be opened or parsed gives 0.
int host_limit(const char* name) {
    int v = 0;
    if (FILE* f = fopen((std::string("/proc/sys/net/core/") + name).c_str(), "r")) {
        if (fscanf(f, "%d", &v) != 1) v = 0;
        fclose(f);
    }
    return v;
}

// Sets the options and reads them back from the kernel. It needs a TCP socket, as TCP_NODELAY does
// not exist for other kinds.
void check_options(int s) {
    // The 0 does not switch these two off: address reuse and no-delay both read back as 1. For
    // linger, the 0 does read back as off.
    SocketOption(s, SOCK_REUSE, 0);
    SocketOption(s, SOCK_NODELAY, 0);
    SocketOption(s, SOCK_LINGER, 0);
    SocketOption(s, SOCK_RCVTIMEO_MS, 10000);
    // The time-outs are given in milliseconds and split for the kernel: 1500 becomes 1 second and
    // 500000 microseconds.
    SocketOption(s, SOCK_SNDTIMEO_MS, 1500);
    SocketOption(s, SOCK_RCVBUFFER, 200000);
    SocketOption(s, SOCK_SNDBUFFER, 200000);
    EXPECT_EQ(SocketOption(s, 99, 1), 1);
    EXPECT_EQ(get_int(s, SOL_SOCKET, SO_REUSEADDR), 1);
    EXPECT_EQ(get_int(s, IPPROTO_TCP, TCP_NODELAY), 1);
    linger l = {-1, -1};
    socklen_t len = sizeof l;
    getsockopt(s, SOL_SOCKET, SO_LINGER, &l, &len);
    EXPECT_EQ(l.l_onoff, 0);
    EXPECT_EQ(get_tv(s, SO_RCVTIMEO).tv_sec, 10);
    EXPECT_EQ(get_tv(s, SO_SNDTIMEO).tv_sec, 1);
    EXPECT_EQ(get_tv(s, SO_SNDTIMEO).tv_usec, 500000);
    // The kernel doubles what it is asked, up to twice its limit.
    EXPECT_EQ(get_int(s, SOL_SOCKET, SO_RCVBUF), 2 * std::min(200000, host_limit("rmem_max")));
    // With a limit of 212992, the 200000 asked for fits and reads back as 400000. With a limit of
    // 100000 it would be cut first and read back as 200000.
    EXPECT_EQ(get_int(s, SOL_SOCKET, SO_SNDBUF), 2 * std::min(200000, host_limit("wmem_max")));
}
}  // namespace

TEST(LibSocket, OptionsReadBackAlsoOnAcceptedSockets) {
    int l = SocketCreate();
    check_options(l);
    // Port 0 lets the kernel pick a free port, which SocketLocalPort then looks up, so test runs
    // do not clash over a fixed number.
    ASSERT_EQ(SocketBind(l, 0, BIND_ONLY_LOCAL), 1);
    int port = SocketLocalPort(l);
    int c = SocketCreate();
    // The kernel completes the handshake from the listener's backlog, so one thread can connect
    // first and accept afterwards.
    ASSERT_EQ(SocketConnect(c, "127.0.0.1", port, 5), 1);
    sockaddr_in peer = {};
    int a = SocketAccept(l, &peer);
    ASSERT_GE(a, 0);
    EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    check_options(a);
    EXPECT_EQ(SocketShutdown(a), 1);
    char b;
    // The shutdown ends the stream while the descriptor is still open. The peer reads 0, meaning
    // end of stream, and the socket still has to be closed.
    EXPECT_EQ(recv(c, &b, 1, 0), 0);
    SocketClose(a);
    SocketClose(c);
    SocketClose(l);
}

TEST(LibSocket, BindFailuresSayWhy) {
    int a = SocketCreate();
    // The first socket is bound and listening, so a second bind to its port fails even where
    // address reuse is set.
    ASSERT_EQ(SocketBind(a, 0, BIND_NORMAL), 1);
    int taken = SocketLocalPort(a);
    int b = SocketCreate();
    testing::internal::CaptureStdout();
    EXPECT_EQ(SocketBind(b, taken, BIND_NORMAL), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "<LibSocket::SocketBind> Bind Failed - -1\n");
    int u = socket(AF_INET, SOCK_DGRAM, 0);   // binds, but cannot listen
    testing::internal::CaptureStdout();
    EXPECT_EQ(SocketBind(u, 0, BIND_ONLY_LOCAL), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "<LibSocket::SocketBind> Listen Failed - -1\n");
    close(u);
    close(b);
    close(a);
}

// A listener whose backlog is full takes no more handshakes: the connect runs out of time.
// Addresses off the machine are refused before anything is sent.
TEST(LibSocket, ConnectTimesOutAndStaysOnLoopback) {
    // Built with plain socket calls so that the backlog can be set to 0.
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(l, 0), 0);
    const int port = SocketLocalPort(l);
    std::vector<int> held;
    int timed_out = -1;
    // Even with a backlog of 0 the kernel completes a connection or so before the queue is full.
    // The loop therefore tries up to eight times and stops at the first failure.
    for (int i = 0; i < 8 && timed_out < 0; ++i) {
        int s = SocketCreate();
        if (SocketConnect(s, "127.0.0.1", port, 1) == 1) {
            // Nothing is ever accepted, so each connection that succeeds keeps its place in the
            // queue.
            held.push_back(s);
            continue;
        }
        // errno is saved at once, before another call can change it. If all eight attempts
        // connected, the -1 would remain and the check below would fail.
        timed_out = errno;
    }
    EXPECT_EQ(timed_out, ETIMEDOUT);
    for (int s : held) close(s);
    close(l);

    int s = SocketCreate();
    // Cleared first, so the value checked below must come from this connect and not from the
    // time-out before it.
    errno = 0;
    EXPECT_EQ(SocketConnect(s, "10.1.2.3", 80, 1), 0);
    EXPECT_EQ(errno, ENETUNREACH);
    close(s);
}

TEST(LibSocket, BroadcastArrivesOnLoopback) {
    testing::internal::CaptureStdout();
    int r = SocketCreate_UdpBroadCast();
    int s = SocketCreate_UdpBroadCast();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("<SocketCreate_UdpBroadCast> Socket = "), std::string::npos);
    ASSERT_EQ(SocketBind_UdpBroadCast(r, 0), 1);
    int port = SocketLocalPort(r);
    EXPECT_EQ(SocketSend_UdpBroadCast(s, port, "hello", 5), 5);
    // Waits until the datagram can be read, so the recv below does not block.
    EXPECT_EQ(SocketEvent(r, 2, 0), 1);
    char buf[8] = {};
    EXPECT_EQ(recv(r, buf, sizeof buf, 0), 5);
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(SocketSend_UdpBroadCast(s, "127.0.0.1", port, "hi", 2), 2);
    // Two bytes overwrite the start of "hello" and leave "hillo" in the buffer, so only the length
    // is compared.
    EXPECT_EQ(recv(r, buf, sizeof buf, 0), 2);
    EXPECT_EQ(SocketSend_UdpBroadCast(s, "192.168.100.7", port, "hi", 2), -1);
    // Confirms that the refused send put nothing on the wire for this receiver.
    EXPECT_EQ(SocketEvent(r, 0, 50), 0);
    close(r);
    close(s);
}

TEST(LibSocket, AddressTextsRoundTrip) {
    uint64_t mac = 0;
    SocketUtil_Mac_StrToInt("AA:BB:CC:DD:EE:0F", &mac);
    // The first pair becomes the highest of the six bytes, so AA ends up in bits 40 to 47.
    EXPECT_EQ(mac, 0xAABBCCDDEE0Full);
    // Six pairs and five colons make 17 characters, plus the terminator.
    char text[18];
    SocketUtil_Mac_IntToStr(mac, text);
    EXPECT_STREQ(text, "AA:BB:CC:DD:EE:0F");
    // A text that is too short or has other separators sets the result to 0 and does not leave the
    // earlier address standing.
    SocketUtil_Mac_StrToInt("AA:BB:CC", &mac);
    EXPECT_EQ(mac, 0u);
    SocketUtil_Mac_StrToInt("AA-BB-CC-DD-EE-FF", &mac);
    EXPECT_EQ(mac, 0u);
    uint32_t ip = 0;
    SocketUtil_IP_StrToInt("192.168.100.1", &ip);
    // The first number goes into the top byte: 192 is C0, 168 is A8, 100 is 64 and 1 is 01.
    EXPECT_EQ(ip, 0xC0A86401u);
    char dotted[16];
    SocketUtil_IP_IntToStr(ip, dotted);
    EXPECT_STREQ(dotted, "192.168.100.1");
    char host[16];
    EXPECT_EQ(GetHostIP("localhost", host), 1);
    EXPECT_STREQ(host, "127.0.0.1");
    testing::internal::CaptureStdout();
    EXPECT_EQ(GetHostIP("example.com", host), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "gethostbyname() FAILED\n");
}

// Device facts come from files under the root; device names that could leave their folder
// or reach a shell line are refused.
TEST(LibSocket, DeviceInfoTakesOnlyPlainDeviceNames) {
    TestRoot root;
    // The file holds lower-case digits and a newline; the result must be upper case with the
    // newline gone.
    root.write("/sys/class/net/wlan0/address", "02:56:4d:52:41:01\n");
    char mac[21] = "";
    EXPECT_EQ(SocketUtil_Mac_Info("wlan0", mac), 1);
    EXPECT_STREQ(mac, "02:56:4D:52:41:01");
    char ip[20], mask[20];
    // The long name has 19 characters, while Linux allows 15 for an interface.
    for (const char* bad : {"", "..", "wlan0/../x", "wlan0;reboot", "a-very-long-device0", "wl an0"}) {
        EXPECT_EQ(SocketUtil_Mac_Info(bad, mac), 0) << bad;
        EXPECT_EQ(SocketUtil_IP_Info(bad, ip, mask), 0) << bad;
    }
    EXPECT_EQ(SocketUtil_IP_Info("wlan0", ip, mask), 1);
    EXPECT_STREQ(ip, "0.0.0.0");   // the host runs no ifconfig
    EXPECT_STREQ(mask, "0.0.0.0");
    EXPECT_NE(root.read("/run/shell.log").find("ifconfig wlan0\n"), std::string::npos);

    char gw[16];
    // Here 1 means that no gateway was found and 0 means success, the reverse of the two helpers
    // above.
    EXPECT_EQ(SocketUtil_GW_Info(gw), 1);
    root.write("/proc/net/route",
               "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
               "wlan0\t0064A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\n"
               "wlan0\t00000000\t0164A8C0\t0003\t0\t0\t0\t00000000\n");
    // The default route is the row with destination 0. Its gateway 0164A8C0 is stored lowest byte
    // first, so the bytes read C0, A8, 64, 01, which is 192.168.100.1.
    EXPECT_EQ(SocketUtil_GW_Info(gw), 0);
    EXPECT_STREQ(gw, "192.168.100.1");
}
