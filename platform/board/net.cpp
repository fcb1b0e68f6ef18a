/*
 * Keeps the program's IPv4 traffic on the host's loopback interface. bind moves other addresses to
 * loopback, connect refuses them, and sendto redirects the general broadcast and refuses the rest.
 * Calls with no address or another family go to the libc call with their address unaltered. The
 * link port can be set through the environment and is noted in a file.
 */
#include "board/net.h"

#include "board/files.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>

namespace {
bool is_loopback(in_addr_t net_order) { return (ntohl(net_order) >> 24) == 127; }

bool parse_port(const char* s, int* port) {
    if (!s || !*s) return false;
    char* end = nullptr;
    long v = strtol(s, &end, 10);
    // Rejects trailing text such as "80x" and numbers above 65535; 0 is accepted. The caller's
    // port is written only after this check.
    if (*end != '\0' || v < 0 || v > 65535) return false;
    *port = static_cast<int>(v);
    return true;
}
}  // namespace

int board_link_port(int device_port) {
    int port = device_port;
    const char* env = getenv("VEXMORA_LINK_PORT");
    if (env && *env && !parse_port(env, &port)) {
        fprintf(stderr, "board: VEXMORA_LINK_PORT \"%s\" is not a port; using %d\n", env, device_port);
        port = device_port;
    }
    return port;
}

int board_note_link_port(int port) {
    char text[16];
    int n = snprintf(text, sizeof text, "%d\n", port);
    return board_write_file("/run/link.port", text, static_cast<size_t>(n), false) == n ? 0 : -1;
}

int board_bind(int sock, const struct sockaddr* addr, socklen_t len) {
    if (!addr || addr->sa_family != AF_INET || len < sizeof(sockaddr_in)) return ::bind(sock, addr, len);
    sockaddr_in in;
    memcpy(&in, addr, sizeof in);
    if (!is_loopback(in.sin_addr.s_addr)) in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::bind(sock, reinterpret_cast<const sockaddr*>(&in), sizeof in);
}

int board_connect(int sock, const struct sockaddr* addr, socklen_t len) {
    if (addr && addr->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
        sockaddr_in in;
        memcpy(&in, addr, sizeof in);
        if (!is_loopback(in.sin_addr.s_addr)) {
            errno = ENETUNREACH;
            return -1;
        }
    }
    return ::connect(sock, addr, len);
}

ssize_t board_sendto(int sock, const void* buf, size_t len, int flags, const struct sockaddr* addr,
                     socklen_t alen) {
    // A closed peer then gives EPIPE instead of a SIGPIPE, which would end the process by default.
    flags |= MSG_NOSIGNAL;
    if (!addr || addr->sa_family != AF_INET || alen < sizeof(sockaddr_in)) return ::sendto(sock, buf, len, flags, addr, alen);
    sockaddr_in in;
    memcpy(&in, addr, sizeof in);
    if (in.sin_addr.s_addr == htonl(INADDR_BROADCAST)) {
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else if (!is_loopback(in.sin_addr.s_addr)) {
        errno = ENETUNREACH;
        return -1;
    }
    return ::sendto(sock, buf, len, flags, reinterpret_cast<const sockaddr*>(&in), sizeof in);
}

int board_resolve_host(const char* name, char* out, size_t size) {
    if (!name || !out || size < INET_ADDRSTRLEN) return -1;
    in_addr a;
    if (strcmp(name, "localhost") == 0) {
        a.s_addr = htonl(INADDR_LOOPBACK);
    } else if (inet_pton(AF_INET, name, &a) != 1) {
        return -1;
    }
    return inet_ntop(AF_INET, &a, out, static_cast<socklen_t>(size)) ? 0 : -1;
}
