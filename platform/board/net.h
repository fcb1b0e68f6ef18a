#pragma once
// The board's network on the host. The device's sockets reach nothing but loopback here:
// a bind to every local address binds 127.0.0.1, a broadcast to 255.255.255.255 goes to
// 127.0.0.1, and any other destination outside 127.0.0.0/8 is refused with ENETUNREACH, so
// that no test or host run ever sends traffic off the machine. Host names resolve only as
// "localhost" or a dotted address, never through the host's resolver.

#include <cstddef>
#include <sys/socket.h>
#include <sys/types.h>

// The port the phone link listens on: VEXMORA_LINK_PORT when it names one (0 asks for a
// free port), else the device's own port.
int board_link_port(int device_port);

// Records the port the phone link got in run/link.port under the root, so that tools and
// tests find it. 0, or -1 when the file cannot be written.
int board_note_link_port(int port);

// bind(2) with every local address (and any address outside 127.0.0.0/8) taken as
// 127.0.0.1. Other families pass through unchanged.
int board_bind(int sock, const struct sockaddr* addr, socklen_t len);

// connect(2) to loopback only: an IPv4 destination outside 127.0.0.0/8 fails with
// ENETUNREACH before anything is sent.
int board_connect(int sock, const struct sockaddr* addr, socklen_t len);

// sendto(2) with the broadcast address mapped to 127.0.0.1 and any other destination
// outside 127.0.0.0/8 refused (ENETUNREACH, -1). Always MSG_NOSIGNAL.
ssize_t board_sendto(int sock, const void* buf, size_t len, int flags, const struct sockaddr* addr,
                     socklen_t alen);

// Resolves "localhost" or a dotted IPv4 address into its dotted form (out of at least 16
// bytes). 0, or -1 for any other name (nothing is looked up).
int board_resolve_host(const char* name, char* out, size_t size);
