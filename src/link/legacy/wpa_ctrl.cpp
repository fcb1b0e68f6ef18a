/*
 * Talks to a Wi-Fi daemon over a Unix datagram socket. Opening binds a local name, to which the
 * daemon can answer, and connects to the daemon's path; closing removes that name. A request sends
 * its command, then waits and reads until a datagram arrives that does not start with '<', handing
 * those that do to the callback. Attach and detach are such requests, while pending and recv serve
 * a caller that reads messages itself.
 */
#include "link/legacy/wpa_ctrl.h"

#include "board/clock.h"
#include "board/root.h"
#include "board/unique_fd.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr int kReplyWaitMs = 10000;
constexpr int kPendingWaitMs = 1000;
constexpr int kBusyRetryMs = 1000;
constexpr int64_t kBusyGiveUpMs = 5000;

// Shared by all opens in the process, so that each connection binds a name of its own.
std::atomic<int> counter{0};

// The device path mapped into a socket address; false when it is refused or does not fit.
bool socket_address(const char* devpath, struct sockaddr_un* addr) {
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    char mapped[4096];
    if (!devpath || board_map(devpath, mapped, sizeof mapped) != 0) return false;
    const size_t n = strlen(mapped);
    // Equality is refused too, because the terminator needs the last byte of sun_path.
    if (n >= sizeof addr->sun_path) return false;
    memcpy(addr->sun_path, mapped, n + 1);
    return true;
}

bool bind_local(int s, const struct sockaddr_un& local) {
    const auto* addr = reinterpret_cast<const struct sockaddr*>(&local);
    if (bind(s, addr, sizeof local) == 0) return true;
    // A name left by a crashed process of the same id and count: taken over, once.
    if (errno != EADDRINUSE) return false;
    unlink(local.sun_path);
    return bind(s, addr, sizeof local) == 0;
}

// Waits until the socket is readable: 1, 0 on time-out, -1 when the wait failed.
int wait_readable(int s, int virtual_ms) {
    // Converts program time to host time and rounds up: 1,500,000 ns becomes 2 ms. Rounding down
    // could turn a short wait into 0, with which poll returns at once.
    const int64_t host_ms = (board_host_ns(static_cast<int64_t>(virtual_ms) * 1000000) + 999999) / 1000000;
    struct pollfd p = {s, POLLIN, 0};
    for (;;) {
        const int rc = poll(&p, 1, static_cast<int>(host_ms));
        if (rc < 0 && errno == EINTR) continue;
        return rc < 0 ? -1 : (rc > 0 ? 1 : 0);
    }
}

// Sends the command, retrying a busy socket each second for 5 s. 0 or -1.
int send_command(int s, const char* cmd, size_t cmd_len) {
    int64_t first_busy = -1;
    errno = 0;
    for (;;) {
        if (send(s, cmd, cmd_len, MSG_NOSIGNAL) >= 0) return 0;
        if (errno != EAGAIN && errno != EBUSY) return -1;
        const int64_t now = board_mono_ms();
        if (first_busy < 0) first_busy = now;
        if (now - first_busy > kBusyGiveUpMs) return -1;
        board_sleep_ms(kBusyRetryMs);
    }
}

// An unsolicited message, terminated inside the buffer, to the callback.
void hand_unsolicited(char* reply, size_t len, size_t capacity, wpa_msg_cb msg_cb) {
    if (!msg_cb || capacity == 0) return;
    if (len >= capacity) len = capacity - 1;
    reply[len] = '\0';
    msg_cb(reply, len);
}
}  // namespace

// Returns a connection the caller must give to wpa_ctrl_close, or null. On each failure the
// UniqueFd closes the socket by itself.
struct wpa_ctrl* wpa_ctrl_open(const char* ctrl_path) {
    auto* ctrl = new (std::nothrow) wpa_ctrl();
    if (!ctrl) return nullptr;
    UniqueFd s(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    char name[64];
    snprintf(name, sizeof name, "/tmp/wpa_ctrl_%d-%d", static_cast<int>(getpid()), counter.fetch_add(1) + 1);
    if (!s.valid() || !socket_address(name, &ctrl->local) || !bind_local(s.get(), ctrl->local)) {
        delete ctrl;
        return nullptr;
    }
    if (!socket_address(ctrl_path, &ctrl->dest) ||
        connect(s.get(), reinterpret_cast<struct sockaddr*>(&ctrl->dest), sizeof ctrl->dest) != 0) {
        // From here on the local name exists in the file system, so failing must remove it; the
        // earlier failure has none to remove.
        unlink(ctrl->local.sun_path);
        delete ctrl;
        return nullptr;
    }
    // Non-blocking mode lets a full socket show up as EAGAIN for the retry in send_command, and
    // keeps recv from hanging. Failure is only printed and the connection is still returned.
    const int flags = fcntl(s.get(), F_GETFL);
    if (flags < 0 || fcntl(s.get(), F_SETFL, flags | O_NONBLOCK) < 0) perror("fcntl(ctrl->s, O_NONBLOCK)");
    ctrl->s = s.release();
    return ctrl;
}

void wpa_ctrl_close(struct wpa_ctrl* ctrl) {
    if (!ctrl) return;
    unlink(ctrl->local.sun_path);
    close(ctrl->s);
    delete ctrl;
}

// *reply_len is the buffer's size on entry and the reply's length on success; on failure it is
// unchanged. The reply is not terminated here. -2 means time-out, -1 any other failure.
int wpa_ctrl_request(struct wpa_ctrl* ctrl, const char* cmd, size_t cmd_len, char* reply, size_t* reply_len,
                     wpa_msg_cb msg_cb) {
    if (!ctrl || !cmd || !reply || !reply_len) return -1;
    if (send_command(ctrl->s, cmd, cmd_len) != 0) return -1;
    const size_t capacity = *reply_len;
    for (;;) {
        const int ready = wait_readable(ctrl->s, kReplyWaitMs);
        if (ready < 0) return -1;
        if (ready == 0) return -2;
        const ssize_t n = recv(ctrl->s, reply, capacity, 0);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return -1;
        }
        const size_t len = static_cast<size_t>(n);
        // Unsolicited messages share the socket with replies. Each one starts a new 10 s wait, so
        // the whole call can last longer than that.
        if (len >= 1 && reply[0] == '<') {
            hand_unsolicited(reply, len, capacity, msg_cb);
            continue;
        }
        *reply_len = len;
        return 0;
    }
}

namespace {
int attach_helper(struct wpa_ctrl* ctrl, const char* cmd) {
    char buf[10];
    size_t len = sizeof buf;
    // 6 is the length of both "ATTACH" and "DETACH". With a null callback, messages that arrive
    // before the answer are dropped.
    const int rc = wpa_ctrl_request(ctrl, cmd, 6, buf, &len, nullptr);
    if (rc < 0) return rc;
    return len == 3 && memcmp(buf, "OK\n", 3) == 0 ? 0 : -1;
}
}  // namespace

int wpa_ctrl_attach(struct wpa_ctrl* ctrl) { return attach_helper(ctrl, "ATTACH"); }
int wpa_ctrl_detach(struct wpa_ctrl* ctrl) { return attach_helper(ctrl, "DETACH"); }

// Reads one datagram without waiting and without sorting out replies; an empty queue gives -1, so
// wpa_ctrl_pending is normally asked first.
int wpa_ctrl_recv(struct wpa_ctrl* ctrl, char* reply, size_t* reply_len) {
    if (!ctrl || !reply || !reply_len) return -1;
    const ssize_t n = recv(ctrl->s, reply, *reply_len, 0);
    if (n < 0) return -1;
    *reply_len = static_cast<size_t>(n);
    return 0;
}

int wpa_ctrl_pending(struct wpa_ctrl* ctrl) {
    if (!ctrl) return 0;
    // Waits up to a second of program time; a failed wait counts as nothing pending.
    return wait_readable(ctrl->s, kPendingWaitMs) == 1 ? 1 : 0;
}

int wpa_ctrl_get_fd(struct wpa_ctrl* ctrl) { return ctrl ? ctrl->s : -1; }

int os_get_random(unsigned char* buf, size_t len) {
    // The host's own source of randomness, which the sandbox leaves to the host.
    UniqueFd fd(open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        printf("Could not open /dev/urandom.\n");
        return -1;
    }
    if (!buf) return -1;
    const ssize_t n = read(fd.get(), buf, len);
    // A short read is a failure, so on 0 the whole buffer is filled.
    return n >= 0 && static_cast<size_t>(n) == len ? 0 : -1;
}

int wpa_ctrl_randum(char* buf, size_t len) {
    if (!buf) return -1;
    auto* bytes = reinterpret_cast<unsigned char*>(buf);
    if (os_get_random(bytes, len) != 0) return -1;
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // 62 is the number of characters in kChars: byte 200 gives index 14, 'O'. Exactly len
    // characters are written, with no terminator.
    for (size_t i = 0; i < len; ++i) buf[i] = kChars[bytes[i] % 62];
    return 0;
}
