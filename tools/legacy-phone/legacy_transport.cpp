/*
 * Carries request texts from a loopback TCP connection to cmd_resolve on a background thread.
 * Start opens the listener and an eventfd, then Loop accepts a client and Serve stays with it
 * until it leaves, falls silent or the transport stops. Stop clears m_Run before it writes the
 * eventfd, so a thread woken in WaitReadable already sees the stop. The descriptors are reset only
 * after the join, because the thread polls them until then.
 */
#include "legacy_transport.h"

#include "board/clock.h"
#include "link/legacy/tcp_func.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {
constexpr size_t kRequestMax = 1023;
constexpr int kTimeoutMs = 10000;
constexpr int kBacklog = 8;

int host_ms(int virtual_ms) {
    // Rounds up to whole host milliseconds, so a short positive wait does not become a poll of 0:
    // 1,200,000 ns gives 2 ms.
    return static_cast<int>((board_host_ns(static_cast<int64_t>(virtual_ms) * 1000000) + 999999) / 1000000);
}

// Replies go out as they are written: a handler writing two in a row must not wait for the
// phone's delayed acknowledgement of the first.
void set_options(int fd) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int ms = host_ms(kTimeoutMs);
    struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}
}  // namespace

LegacyTransport::~LegacyTransport() { Stop(); }

int LegacyTransport::Start(int port) {
    if (m_Run) return m_Port;
    m_Listen.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    m_Wake.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!m_Listen.valid() || !m_Wake.valid()) return -1;
    const int one = 1;
    setsockopt(m_Listen.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof addr;
    if (bind(m_Listen.get(), reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(m_Listen.get(), kBacklog) != 0 ||
        getsockname(m_Listen.get(), reinterpret_cast<struct sockaddr*>(&addr), &len) != 0) {
        m_Listen.reset();
        return -1;
    }
    // Read back through getsockname, because with port 0 the system picks the number.
    m_Port = ntohs(addr.sin_port);
    m_Run = true;
    m_Thread = std::thread([this] { Loop(); });
    return m_Port;
}

void LegacyTransport::Stop() {
    // The exchange lets one call do the teardown; a repeated Stop, or one without a successful
    // Start, returns here.
    if (!m_Run.exchange(false)) return;
    const uint64_t one = 1;
    if (write(m_Wake.get(), &one, sizeof one) < 0) {
        // The thread still sees m_Run at its next wake-up, at most one time-out later.
    }
    if (m_Thread.joinable()) m_Thread.join();
    m_Listen.reset();
    m_Wake.reset();
}

bool LegacyTransport::WaitReadable(int fd, int ms) {
    // The eventfd is not read after a wake-up, so it stays readable and later waits return at once
    // too.
    struct pollfd p[2] = {{fd, POLLIN, 0}, {m_Wake.get(), POLLIN, 0}};
    for (;;) {
        const int rc = poll(p, 2, ms < 0 ? -1 : host_ms(ms));
        if (rc < 0 && errno == EINTR) continue;
        // Hang-up and error count as readable, so that the following recv or accept reports them.
        // A stop wins even when fd has data.
        return rc > 0 && m_Run && (p[0].revents & (POLLIN | POLLHUP | POLLERR));
    }
}

void LegacyTransport::Loop() {
    while (m_Run) {
        if (!WaitReadable(m_Listen.get(), -1)) continue;
        UniqueFd client(accept4(m_Listen.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client.valid()) continue;
        set_options(client.get());
        Serve(client.get());
    }
}

void LegacyTransport::Serve(int fd) {
    // One byte more than recv may fill leaves room for the terminating zero.
    char text[kRequestMax + 1];
    while (m_Run) {
        if (!WaitReadable(fd, kTimeoutMs)) return;
        const ssize_t n = recv(fd, text, kRequestMax, 0);
        if (n <= 0) return;
        text[n] = '\0';
        cmd_resolve(fd, text);
    }
}
