#pragma once
// IPv4 socket helpers of the phone link's library: TCP set-up with an option table, a
// connect with a time-out, UDP broadcast, and MAC and IP address texts. Ports are given in
// host order. On the host every bind, connect and send goes through the network seam
// (board/net.h): only loopback is reached. Helpers answer 1 for success and 0 for failure
// unless said otherwise.

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <sys/types.h>

enum SocketOptionType {
    SOCK_REUSE = 0,
    SOCK_NODELAY = 1,
    SOCK_LINGER = 2,
    SOCK_RCVTIMEO_MS = 3,
    SOCK_SNDTIMEO_MS = 4,
    SOCK_RCVBUFFER = 5,
    SOCK_SNDBUFFER = 6,
};

enum SocketBindType { BIND_ONLY_LOCAL = 0, BIND_NORMAL = 1 };

int SocketInit();
int SocketUninit();
int SocketCreate();   // a TCP stream socket, -1 on failure
// Sets one option of the table; any other type does nothing. 1.
int SocketOption(int sock, int type, int arg);
// Binds to 127.0.0.1 (BIND_ONLY_LOCAL) or every local address (BIND_NORMAL) and the port,
// then listens with a backlog of 10. 1, or 0 after a "Bind Failed" or "Listen Failed" line.
int SocketBind(int sock, int port, int bindtype);
// The accepted socket (-1 on failure), the peer's address in addr when given.
int SocketAccept(int sock, struct sockaddr_in* addr);
int SocketShutdown(int sock);   // both directions; 1
int SocketClose(int sock);      // 1
// The port a socket is bound to, -1 when unknown.
int SocketLocalPort(int sock);
// Connects to the dotted ip and port within timeout_sec seconds (0: no limit). On failure
// the socket is closed (except when connect refuses at once), errno tells why (ETIMEDOUT
// when no answer came in time) and 0 is returned; on success the socket's flags are as
// before and 1 is returned.
int SocketConnect(int sock, const char* ip, int port, int timeout_sec);
// Waits until sock is readable, at most sec seconds plus msec milliseconds: select's result.
int SocketEvent(int sock, int sec, int msec);

int SocketCreate_UdpBroadCast();   // a UDP socket with SO_BROADCAST, -1 on failure
int SocketBind_UdpBroadCast(int sock, int port);
// sendto's result.
ssize_t SocketSend_UdpBroadCast(int sock, int port, const void* buffer, int size);
ssize_t SocketSend_UdpBroadCast(int sock, const char* ip, int port, const void* buffer, int size);

// "AA:BB:CC:DD:EE:FF" (17 characters or more) to the low 48 bits, first pair most
// significant; anything else gives 0.
void SocketUtil_Mac_StrToInt(const char* text, uint64_t* value);
void SocketUtil_Mac_IntToStr(uint64_t value, char* text);   // 18 bytes
// The device's MAC address from /sys/class/net/DEVICE/address, trimmed and in upper case,
// into text (at least 21 bytes). Device names are 1 to 15 characters of [A-Za-z0-9_.-];
// any other is refused. 1, or 0.
int SocketUtil_Mac_Info(const char* device, char* text);
void SocketUtil_IP_StrToInt(const char* text, uint32_t* value);   // first number most significant
void SocketUtil_IP_IntToStr(uint32_t value, char* text);          // 16 bytes
// The device's address and mask as ifconfig reports them, "0.0.0.0" when it does not (ip and
// mask of at least 20 bytes). Device names as for SocketUtil_Mac_Info. 1, or 0 when refused.
int SocketUtil_IP_Info(const char* device, char* ip, char* mask);
// The default gateway of /proc/net/route as a dotted address (text of at least 16 bytes):
// 0, or 1 when there is none.
int SocketUtil_GW_Info(char* text);

// "localhost" or a dotted address into its dotted form (ip of at least 16 bytes). 1, or 0
// after "gethostbyname() FAILED".
int GetHostIP(const char* name, char* ip);

// True for a network device name the helpers above accept.
bool SocketUtil_DeviceNameOk(const char* device);
