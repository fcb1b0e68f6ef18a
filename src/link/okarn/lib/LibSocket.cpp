/*
 * Wraps TCP and UDP broadcast sockets and looks up the addresses of network devices, the gateway
 * and hosts. A TCP server goes through create, option, bind (which also listens) and accept; a
 * client goes through create and connect. Bind, connect and send calls go through the board layer,
 * and the waits in SocketConnect and SocketEvent are converted from the program's clock to host
 * time. Most calls return 1 for success and 0 for failure, but SocketUtil_GW_Info has it the other
 * way round.
 */
#include "link/okarn/lib/LibSocket.h"

#include "board/clock.h"
#include "board/files.h"
#include "board/net.h"
#include "board/shell.h"
#include "link/okarn/lib/LibString.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr int kBacklog = 10;
constexpr size_t kDeviceNameMax = 15;
constexpr int kChunkMax = 19;

// Takes the address already in network order but the port in host order, hence the htonl calls at
// the callers that pass constants.
sockaddr_in address_of(in_addr_t net_addr, int port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = net_addr;
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

void set_timeout(int sock, int name, int ms) {
    timeval tv;
    // 2500 ms becomes 2 s and 500000 microseconds; tv_usec has to stay below a million.
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    setsockopt(sock, SOL_SOCKET, name, &tv, sizeof tv);
}

void set_int(int sock, int level, int name, int v) { setsockopt(sock, level, name, &v, sizeof v); }

int host_ms(int64_t virtual_ms) {
    // Rounds up, so a wait of 1 ns becomes 1 ms and not 0, which would turn a short wait into a
    // mere poll.
    return static_cast<int>((board_host_ns(virtual_ms * 1000000) + 999999) / 1000000);
}

// The word after marker in text, at most kChunkMax characters, into out.
void copy_after(const char* text, const char* marker, char* out) {
    const char* at = strstr(text, marker);
    // Without the marker, out keeps what it held, which lets the caller set a default beforehand.
    if (at) StringCopyChunk(at + strlen(marker), out, kChunkMax + 1);
}
}  // namespace

int SocketInit() { return 1; }
int SocketUninit() { return 1; }

// SOCK_CLOEXEC keeps the descriptor out of the commands this process starts, which could otherwise
// hold the connection open after it is closed here.
int SocketCreate() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

int SocketOption(int sock, int type, int arg) {
    switch (type) {
        case SOCK_REUSE: set_int(sock, SOL_SOCKET, SO_REUSEADDR, 1); break;
        case SOCK_NODELAY: set_int(sock, IPPROTO_TCP, TCP_NODELAY, 1); break;
        case SOCK_LINGER: {
            // arg is the on switch and the linger time is 0: a non-zero arg makes close drop
            // unsent data and reset the connection, while 0 keeps the normal close.
            linger l = {arg, 0};
            setsockopt(sock, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            break;
        }
        case SOCK_RCVTIMEO_MS: set_timeout(sock, SO_RCVTIMEO, arg); break;
        case SOCK_SNDTIMEO_MS: set_timeout(sock, SO_SNDTIMEO, arg); break;
        case SOCK_RCVBUFFER: set_int(sock, SOL_SOCKET, SO_RCVBUF, arg); break;
        case SOCK_SNDBUFFER: set_int(sock, SOL_SOCKET, SO_SNDBUF, arg); break;
        default: break;
    }
    // Returned for an unknown type or a refused option as well.
    return 1;
}

int SocketBind(int sock, int port, int bindtype) {
    sockaddr_in a = address_of(htonl(bindtype == BIND_ONLY_LOCAL ? INADDR_LOOPBACK : INADDR_ANY), port);
    int rc = board_bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (rc != 0) {
        printf("<LibSocket::SocketBind> Bind Failed - %d\n", rc);
        return 0;
    }
    rc = listen(sock, kBacklog);
    if (rc != 0) {
        printf("<LibSocket::SocketBind> Listen Failed - %d\n", rc);
        return 0;
    }
    return 1;
}

int SocketAccept(int sock, struct sockaddr_in* addr) {
    sockaddr_in a = {};
    socklen_t len = sizeof a;
    int s = accept4(sock, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
    // addr is written only for an accepted connection and may be null.
    if (s >= 0 && addr) *addr = a;
    return s;
}

int SocketShutdown(int sock) {
    shutdown(sock, SHUT_RDWR);
    return 1;
}

int SocketClose(int sock) {
    close(sock);
    return 1;
}

int SocketLocalPort(int sock) {
    sockaddr_in a = {};
    socklen_t len = sizeof a;
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return -1;
    return ntohs(a.sin_port);
}

// Connects in non-blocking mode so that poll can limit the wait, then restores the socket's flags.
// Ownership on failure depends on the stage: once the connection is in progress, a timeout or
// error closes sock here, but a bad address, a failed fcntl or an immediate refusal leaves it open
// for the caller.
int SocketConnect(int sock, const char* ip, int port, int timeout_sec) {
    sockaddr_in a = {};
    if (!ip || inet_pton(AF_INET, ip, &a.sin_addr) != 1) {
        errno = EINVAL;
        return 0;
    }
    a = address_of(a.sin_addr.s_addr, port);
    const int flags = fcntl(sock, F_GETFL);
    if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) != 0) return 0;
    if (board_connect(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // EINPROGRESS is the normal answer of a non-blocking connect; anything else is a real
        // failure.
        if (errno != EINPROGRESS) return 0;
        pollfd p = {sock, POLLIN | POLLOUT, 0};
        int n;
        do {
            // A timeout of 0 or less waits without limit. A signal restarts the wait with the full
            // time.
            n = poll(&p, 1, timeout_sec > 0 ? host_ms(timeout_sec * 1000LL) : -1);
        } while (n < 0 && errno == EINTR);
        if (n == 0) {
            close(sock);
            // Set after close, which may change errno itself.
            errno = ETIMEDOUT;
            return 0;
        }
        int err = 0;
        socklen_t len = sizeof err;
        // poll only tells that the attempt has ended; SO_ERROR tells whether it succeeded.
        if (n < 0 || getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        if (err != 0) {
            close(sock);
            errno = err;
            return 0;
        }
    }
    // Puts back the original flags, so a socket that was blocking blocks again in later reads and
    // writes.
    fcntl(sock, F_SETFL, flags);
    return 1;
}

int SocketEvent(int sock, int sec, int msec) {
    fd_set set;
    FD_ZERO(&set);
    // An fd_set holds only descriptors below FD_SETSIZE, so sock must be in that range.
    FD_SET(sock, &set);
    const int ms = host_ms(static_cast<int64_t>(sec) * 1000 + msec);
    timeval tv = {ms / 1000, (ms % 1000) * 1000};
    // Positive when there is something to read, which includes a closed or pending connection, 0
    // when the time ran out, -1 on error.
    return select(sock + 1, &set, nullptr, nullptr, &tv);
}

int SocketCreate_UdpBroadCast() {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Without this option the system refuses to send to a broadcast address.
    if (s >= 0) set_int(s, SOL_SOCKET, SO_BROADCAST, 1);
    printf("<SocketCreate_UdpBroadCast> Socket = %d\n", s);
    return s;
}

int SocketBind_UdpBroadCast(int sock, int port) {
    // Has to come before the bind to have an effect on it.
    set_int(sock, SOL_SOCKET, SO_REUSEADDR, 1);
    sockaddr_in a = address_of(htonl(INADDR_ANY), port);
    if (board_bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        printf("[UDPServer] fail to bind\n");
        return 0;
    }
    return 1;
}

ssize_t SocketSend_UdpBroadCast(int sock, int port, const void* buffer, int size) {
    if (size < 0) return -1;
    sockaddr_in a = address_of(htonl(INADDR_BROADCAST), port);
    return board_sendto(sock, buffer, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

ssize_t SocketSend_UdpBroadCast(int sock, const char* ip, int port, const void* buffer, int size) {
    in_addr ia;
    if (!ip || size < 0 || inet_pton(AF_INET, ip, &ia) != 1) {
        errno = EINVAL;
        return -1;
    }
    sockaddr_in a = address_of(ia.s_addr, port);
    return board_sendto(sock, buffer, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

void SocketUtil_Mac_StrToInt(const char* text, uint64_t* value) {
    *value = 0;
    // Six pairs of digits and five colons make 17 characters; whatever follows them is not looked
    // at.
    if (!text || strnlen(text, 17) < 17) return;
    uint64_t v = 0;
    for (int i = 0; i < 6; ++i) {
        const char* p = text + i * 3;
        if (!isxdigit(static_cast<unsigned char>(p[0])) || !isxdigit(static_cast<unsigned char>(p[1])) ||
            (i < 5 && p[2] != ':'))
            return;
        // Each pair pushes the earlier ones up by a byte, so 00:1A:2B:00:00:01 becomes
        // 0x001A2B000001. The result is stored only after the sixth pair, so malformed text leaves
        // 0.
        v = (v << 8) | static_cast<uint64_t>(AXTOI_POS(p, 0, 2));
    }
    *value = v;
}

void SocketUtil_Mac_IntToStr(uint64_t value, char* text) {
    // text needs 18 bytes: 17 characters and the terminator.
    snprintf(text, 18, "%02X:%02X:%02X:%02X:%02X:%02X", unsigned(value >> 40 & 0xff), unsigned(value >> 32 & 0xff),
             unsigned(value >> 24 & 0xff), unsigned(value >> 16 & 0xff), unsigned(value >> 8 & 0xff),
             unsigned(value & 0xff));
}

// The callers paste the name into a path under /sys and into a command line, so only letters,
// digits, underscore, dot and hyphen pass, and the two directory names are refused. The bounded
// strnlen stops reading an overlong name at 16 characters.
bool SocketUtil_DeviceNameOk(const char* device) {
    if (!device) return false;
    size_t n = strnlen(device, kDeviceNameMax + 1);
    if (n == 0 || n > kDeviceNameMax || strcmp(device, ".") == 0 || strcmp(device, "..") == 0) return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(device[i]);
        if (!isalnum(c) && c != '_' && c != '.' && c != '-') return false;
    }
    return true;
}

int SocketUtil_Mac_Info(const char* device, char* text) {
    if (!SocketUtil_DeviceNameOk(device)) return 0;
    char path[64];
    snprintf(path, sizeof path, "/sys/class/net/%s/address", device);
    char buf[21];
    // On failure text is left untouched, since everything happens in buf first.
    if (board_read_file(path, buf, sizeof buf) < 0) return 0;
    StringTrim(buf);
    for (char* p = buf; *p; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    memcpy(text, buf, strlen(buf) + 1);
    return 1;
}

void SocketUtil_IP_StrToInt(const char* text, uint32_t* value) {
    int a = 0, b = 0, c = 0, d = 0;
    *value = 0;
    if (!text || sscanf(text, "%d.%d.%d.%d", &a, &b, &c, &d) != 4) return;
    *value = (uint32_t(a & 0xff) << 24) | (uint32_t(b & 0xff) << 16) | (uint32_t(c & 0xff) << 8) | uint32_t(d & 0xff);
}

void SocketUtil_IP_IntToStr(uint32_t value, char* text) {
    snprintf(text, 16, "%d.%d.%d.%d", int(value >> 24 & 0xff), int(value >> 16 & 0xff), int(value >> 8 & 0xff),
             int(value & 0xff));
}

int SocketUtil_IP_Info(const char* device, char* ip, char* mask) {
    // Set before the first return, so the caller gets readable addresses whatever happens. Only a
    // refused name returns 0; a command that cannot start returns 1 with these defaults.
    strcpy(ip, "0.0.0.0");
    strcpy(mask, "0.0.0.0");
    if (!SocketUtil_DeviceNameOk(device)) return 0;
    // The command word and space take 9 bytes and a name at most 15, so 25 with the terminator.
    char cmd[32];
    snprintf(cmd, sizeof cmd, "ifconfig %s", device);
    FILE* p = board_popen(cmd, "r");
    if (!p) return 1;
    char out[1024];
    size_t n = fread(out, 1, sizeof out - 1, p);
    out[n] = '\0';
    board_pclose(p);
    copy_after(out, "inet addr:", ip);
    copy_after(out, "Mask:", mask);
    // Covers a marker that was found with no word after it.
    if (!*ip) strcpy(ip, "0.0.0.0");
    if (!*mask) strcpy(mask, "0.0.0.0");
    return 1;
}

int SocketUtil_GW_Info(char* text) {
    FILE* f = board_fopen("/proc/net/route", "r");
    if (!f) return 1;
    char line[256];
    int rc = 1;
    while (fgets(line, sizeof line, f)) {
        char iface[32], dest[16], gw[16];
        // A destination of all zeros marks the default route. The table's heading line also has
        // three words but fails this comparison.
        if (sscanf(line, "%31s %15s %15s", iface, dest, gw) != 3 || strcmp(dest, "00000000") != 0) continue;
        unsigned v = 0;
        if (sscanf(gw, "%x", &v) != 1) continue;
        // The kernel prints the address as the word it holds in network order.
        in_addr a;
        a.s_addr = v;
        // On a little-endian machine the text 0100A8C0 is stored as the bytes C0 A8 00 01 and
        // prints as 192.168.0.1.
        if (!inet_ntop(AF_INET, &a, text, 16)) continue;
        rc = 0;
        break;
    }
    fclose(f);
    return rc;
}

int GetHostIP(const char* name, char* ip) {
    // ip must have room for 16 bytes, the longest dotted address with its terminator.
    if (board_resolve_host(name, ip, 16) != 0) {
        printf("gethostbyname() FAILED\n");
        return 0;
    }
    return 1;
}
